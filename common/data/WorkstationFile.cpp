/*
 * Turns a WorkstationFile into the payload of the workstation access file and back. Reading passes
 * the container loader and the format check before any map is filled; writing builds the payload
 * in memory and hands it to the data-file writer. The stream names no fields, so both directions
 * must keep the same map order.
 */
#include "WorkstationFile.h"

#include "BinData.h"
#include "WholeFile.h"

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
    // Tested first so that an absent file is told apart from one that fails to load.
    if (!QFile::exists(path))
        return Load::Missing;
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, bindata::WorkstationAccessFile, payload, stamp) <= 0)
        return Load::Refused;
    QDataStream in(payload);
    if (!bindata::startReading(in))
        return Load::Refused;
    in >> out.armNames >> out.armIdent >> out.armAddresses >> out.armIdentifiers >> out.armPasswords >>
        out.armPkus >> out.armPlans >> out.armGroups >> out.groupCodes >> out.groupNumbers;
    return Load::Read;
}

void WorkstationFile::addFixedGroups()
{
    // insert replaces a number the file gave under the same name.
    groupNumbers.insert(allGroupName, allGroup);
    groupNumbers.insert(noneGroupName, noneGroup);
}

QByteArray WorkstationFile::payload(const QStringList &plans) const
{
    // Looping over plans on the outside gives their order: plans A, B, C with armPlans 1 -> C, A
    // yields 1 -> A, C. A key appears only on a match.
    QMap<quint8, QStringList> shownPlans;
    for (const QString &uid : plans) {
        for (auto it = armPlans.cbegin(); it != armPlans.cend(); ++it) {
            if (it.value().contains(uid))
                shownPlans[it.key()].append(uid);
        }
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    bindata::startPayload(out);
    out << armNames << armIdent << armAddresses << armIdentifiers << armPasswords << armPkus << shownPlans
        << armGroups << groupCodes << groupNumbers;
    return bytes;
}

bool WorkstationFile::write(const QString &path, const QStringList &plans) const
{
    // Each workstation's digest is the secret its client answers the challenge with.
    return bindata::saveBinFile(path, bindata::WorkstationAccessFile, payload(plans), 0,
                                WholeFile::groupSecret) > 0;
}
