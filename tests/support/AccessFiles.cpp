/*
 * Collects workstations and operators in tables keyed by number and writes them as two binary
 * files under Base in a data directory. The add methods fill the tables, the payload methods
 * stream them, and write() saves each payload through bindata. Tables that no add method fills go
 * out as they stand.
 */
#include "AccessFiles.h"

#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"

#include <QDataStream>
#include <QDir>

// Adding a number again replaces its entries. Of the password only the digest is kept.
void AccessFiles::addWorkstation(quint8 number, quint8 ident, const QString &address, const QString &armid,
                                 const QString &password, const QSet<quint8> &consoles)
{
    workstationNames[number] = QStringLiteral("АРМ %1").arg(number);
    workstationIdent[number] = ident;
    workstationAddressTexts[number] = address;
    workstationArmids[number] = armid;
    workstationSecrets[number] = ClientMessage::passwordDigest(password);
    workstationConsoles[number] = consoles;
}

void AccessFiles::addOperator(quint8 number, const QString &name, const QString &password, quint8 level,
                              quint8 priority)
{
    operatorNames[number] = name;
    operatorSecrets[number] = ClientMessage::passwordDigest(password);
    operatorLevel[number] = level;
    operatorPriority[number] = priority;
}

QByteArray AccessFiles::workstationPayload() const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    bindata::startPayload(out);
    // The order is part of the format: the stream carries no field names, so a reader must take
    // the tables in this same sequence.
    out << workstationNames << workstationIdent << workstationAddressTexts << workstationArmids
        << workstationSecrets << workstationConsoles << workstationPlans << workstationRelayGroup
        << relayGroupCodes << relayGroupNames;
    return payload;
}

QByteArray AccessFiles::operatorPayload() const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    bindata::startPayload(out);
    // Priority goes out ahead of level, the reverse of addOperator()'s parameters.
    out << operatorNames << operatorSecrets << operatorPriority << operatorLevel << levelZoneRights
        << levelNames << levelRelayRights << levelReaderRights << configuratorSecret;
    return payload;
}

bool AccessFiles::write(const QString &dataDir) const
{
    const QString base = QDir(dataDir).filePath(QStringLiteral("Base"));
    // Stops at the first failure: operators.bin is not attempted if armAccess.bin could not be
    // saved.
    return AppPaths::ensurePath(base) &&
           bindata::saveBinFile(base + QStringLiteral("/armAccess.bin"), bindata::WorkstationAccessFile,
                                workstationPayload()) > 0 &&
           bindata::saveBinFile(base + QStringLiteral("/operators.bin"), bindata::OperatorsFile,
                                operatorPayload()) > 0;
}
