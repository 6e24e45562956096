/*
 * Loads a console from its two files, through local records first.
 */
#include "VadazPKU.h"

#include "AppPaths.h"

namespace TorvSetup {

VadazPKU::VadazPKU() = default;

VadazPKU::~VadazPKU() = default;

bool VadazPKU::load(const QString &fileName, quint8 number)
{
    VadazData record;
    VadazPaswd passwords;
    if (!loadVadazData(record, AppPaths::dataPath(QStringLiteral("Base/") + fileName)) ||
        !loadVadazPaswd(passwords, pwdFileName(number)))
        return false;
    // Each cast selects one base's own assignment, so the state tables and the QObject part stay
    // untouched.
    static_cast<VadazData &>(*this) = std::move(record);
    static_cast<VadazPaswd &>(*this) = std::move(passwords);
    pku = number;
    return true;
}

} // namespace TorvSetup
