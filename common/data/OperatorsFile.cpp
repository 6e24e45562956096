#include "OperatorsFile.h"

#include "BinData.h"
#include "Logging.h"
#include "WholeFile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <utility>

QString OperatorsFile::filePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("Base/operators.bin"));
}

OperatorsFile::Load OperatorsFile::read(const QString &path, OperatorsFile &out)
{
    if (!QFile::exists(path))
        return Load::Missing;
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, bindata::OperatorsFile, payload, stamp) <= 0)
        return Load::Refused;
    QDataStream in(payload);
    if (!bindata::startReading(in)) {
        qCWarning(torvWarnings, "%s: not the operators format this program reads", qPrintable(path));
        return Load::Refused;
    }
    // Read whole or not at all: half the items would be saved back without the rest.
    OperatorsFile read;
    in >> read.operatorNames >> read.operatorPasswords >> read.operatorPriorities >> read.operatorLevels >>
        read.zoneRights >> read.levelNames >> read.relayRights >> read.readerRights >>
        read.configuratorPasswordHash;
    if (in.status() != QDataStream::Ok) {
        qCWarning(torvWarnings, "%s: the operators file ends before its last item", qPrintable(path));
        return Load::Refused;
    }
    out = std::move(read);
    return Load::Read;
}

QByteArray OperatorsFile::payload() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    bindata::startPayload(out);
    // No password is a zero-length array, never the null one (whose length reads as 0xFFFFFFFF).
    const QByteArray password =
        configuratorPasswordHash.isEmpty() ? QByteArray("", 0) : configuratorPasswordHash;
    out << operatorNames << operatorPasswords << operatorPriorities << operatorLevels << zoneRights
        << levelNames << relayRights << readerRights << password;
    return bytes;
}

bool OperatorsFile::write(const QString &path) const
{
    // The operators' digests make their login answers; the configurator's password digest is here too.
    return bindata::saveBinFile(path, bindata::OperatorsFile, payload(), 0, WholeFile::groupSecret) > 0;
}
