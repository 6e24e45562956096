/*
 * Locates and reads the workstation access file, keeping an absent file apart from one that is
 * refused, and registers the fixed groups on request.
 */
#include "WorkstationFile.h"

#include "BinData.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

const QString WorkstationFile::allGroupName = QStringLiteral("Транслировать все");
const QString WorkstationFile::noneGroupName = QStringLiteral("Не транслировать");

QString WorkstationFile::filePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("Base/armAccess.bin"));
}

WorkstationFile::Load WorkstationFile::read(const QString &path, WorkstationFile &out)
{
    // Tested before loading, because loadBinFile's result alone is turned into Refused.
    if (!QFile::exists(path))
        return Load::Missing;
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, bindata::WorkstationAccessFile, payload, stamp) <= 0)
        return Load::Refused;
    // Nothing has been written to out so far, so Missing and Refused leave the caller's object as
    // it was.
    QDataStream in(payload);
    if (!bindata::startReading(in))
        return Load::Refused;
    in >> out.armNames >> out.armIdent >> out.armAddresses >> out.armIdentifiers >> out.armPasswords >>
        out.armPkus >> out.armPlans >> out.armGroups >> out.groupCodes >> out.groupNumbers;
    return Load::Read;
}

// read does not call this; the caller adds the groups itself.
void WorkstationFile::addFixedGroups()
{
    groupNumbers.insert(allGroupName, allGroup);
    groupNumbers.insert(noneGroupName, noneGroup);
}
