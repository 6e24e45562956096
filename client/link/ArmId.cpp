/*
 * Joins the processor, network and host name pieces into one text without separators, hashes it
 * and folds the digest into a number. The piece order, number format and adapter filters all shape
 * that text, so changing one of them gives the same machine a different identifier.
 */
#include "ArmId.h"

#include "WorkstationInfo.h"

#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QStringList>
#include <QtEndian>

#include <algorithm>

namespace {

// Adapters of these names are virtual ones another system makes and drops by itself (compared
// case-sensitively).
const QStringList &virtualAdapterWords()
{
    static const QStringList words = {QStringLiteral("VirtualBox"), QStringLiteral("Teredo"),
                                      QStringLiteral("Tunneling"), QStringLiteral("Pseudo"),
                                      QStringLiteral("isatap")};
    return words;
}

// Leaves 0 to 3, each register as a signed decimal number; leaf 1's EBX holds the number of the core
// the code happens to run on, so it counts as 0.
QString processorPiece(const WorkstationInfo &info)
{
    // Without CPUID leaf 0, the machine id stands in for the whole processor piece.
    if (!info.cpuid(0))
        return QString::fromLatin1(info.machineId());
    QString piece;
    for (quint32 leaf = 0; leaf <= 3; ++leaf) {
        // A leaf that cannot be read counts as four zero registers and still adds "0000".
        const WorkstationInfo::CpuidRegisters r =
            info.cpuid(leaf).value_or(WorkstationInfo::CpuidRegisters{});
        piece += QStringLiteral("%1%2%3%4")
                     .arg(qint32(r.eax))
                     .arg(leaf == 1 ? 0 : qint32(r.ebx))
                     .arg(qint32(r.ecx))
                     .arg(qint32(r.edx));
    }
    return piece;
}

bool allZero(const QString &hardwareAddress)
{
    // Only the first six groups decide, so a longer address starting with six "00" groups counts
    // as zero. An empty address splits into one empty part and is not zero, hence the caller's
    // separate check.
    const QStringList parts = hardwareAddress.split(QLatin1Char(':'), Qt::KeepEmptyParts).mid(0, 6);
    return std::all_of(parts.cbegin(), parts.cend(),
                       [](const QString &p) { return p == QLatin1String("00"); });
}

QString networkPiece(const WorkstationInfo &info)
{
    QString piece;
    const QList<WorkstationInfo::Adapter> adapters = info.adapters();
    for (const WorkstationInfo::Adapter &a : adapters) {
        if (a.flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QStringList &words = virtualAdapterWords();
        if (std::any_of(words.cbegin(), words.cend(), [&a](const QString &w) {
                return a.humanReadableName.contains(w, Qt::CaseSensitive);
            }))
            continue;
        if (a.hardwareAddress.isEmpty() || allZero(a.hardwareAddress))
            continue;
        // Addresses join in the order adapters() lists them, so that order affects the identifier
        // too.
        piece += a.hardwareAddress;
    }
    return piece;
}

} // namespace

quint32 armId()
{
    return armId(WorkstationInfo::system());
}

quint32 armId(const WorkstationInfo &info)
{
    const QString text = processorPiece(info) + networkPiece(info) + info.hostName();
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    quint32 value = 0;
    // XORs the five 4-byte words of the 20-byte digest; the fixed byte order gives the same value
    // on any processor.
    for (int word = 0; word + 4 <= digest.size(); word += 4)
        value ^= qFromLittleEndian<quint32>(digest.constData() + word);
    return value;
}

QString armIdHex(quint32 value)
{
    uchar bytes[4];
    // Fixes the byte order before the hex conversion: 0x12345678 becomes "78563412".
    qToLittleEndian<quint32>(value, bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 4).toHex());
}
