/*
 * Fills the access tables from their files and answers the questions asked of them when a client
 * identifies itself or wants to act on an object. The three load methods must run before the
 * lookups, which are const and change nothing. Workstation loading goes on to derive two further
 * tables from what it read, addresses and identifiers, and the workstation lookups search these
 * rather than the file's own texts. A table that was not loaded stays empty, so its lookups find
 * nothing and grant nothing.
 */
#include "AccessTables.h"

#include "BinData.h"
#include "HostLookup.h"
#include "KeyHolderFile.h"

#include <QDataStream>
#include <QFile>

namespace {

// The payload of a table file: the format byte, then the maps in their order. Qt's container readers
// empty a map that fails in the middle and the next map reads on.
bool openPayload(const QString &path, bindata::FileType type, QByteArray &payload)
{
    if (!QFile::exists(path))
        return false;
    qint64 stamp = 0;
    // Zero counts as failure just as a negative result does; the stamp is only there because the
    // call needs it.
    return bindata::loadBinFile(path, type, payload, stamp) > 0;
}

} // namespace

void AccessTables::loadWorkstations(const QString &path, int lookupTimeoutMs)
{
    QMap<quint8, QString> addressTexts;
    QMap<quint8, QString> armids;
    QByteArray payload;
    if (openPayload(path, bindata::WorkstationAccessFile, payload)) {
        QDataStream in(payload);
        // The format byte precedes the maps, so this has to run before the first map is read.
        if (bindata::startReading(in)) {
            in >> workstationNames >> workstationIdent >> addressTexts >> armids >> workstationSecrets >>
                workstationConsoles >> workstationPlans >> workstationRelayGroup >> relayGroupCodes;
        }
    }
    // Runs even when nothing was read: with no texts it returns before any lookup.
    resolveAddresses(addressTexts, lookupTimeoutMs);
    // Keys ascend and insert replaces, so if workstations 3 and 7 share an identifier, it leads to
    // 7.
    for (auto it = armids.cbegin(); it != armids.cend(); ++it) {
        // An empty identifier names no workstation: a client that sends none must not log in as one.
        if (!it.value().isEmpty())
            workstationByArmid.insert(it.value(), it.key());
    }
}

void AccessTables::resolveAddresses(const QMap<quint8, QString> &texts, int lookupTimeoutMs)
{
    QStringList names;
    // First pass: numeric texts are stored at once, and each host name is collected once however
    // many workstations use it.
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        QHostAddress address;
        if (address.setAddress(it.value()))
            workstationAddresses.insert(it.key(), {address});
        else if (!it.value().isEmpty() && !names.contains(it.value()))
            names << it.value();
    }
    if (names.isEmpty())
        return;

    const QHash<QString, QList<QHostAddress>> resolved = HostLookup::resolve(names, lookupTimeoutMs);
    // Second pass over the texts, not the names, so that workstations sharing a name each get its
    // addresses. Numeric texts were not looked up and keep their entry from the first pass.
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QList<QHostAddress> all = resolved.value(it.value());
        if (all.isEmpty())
            continue;
        // The listener is IPv4 and a name often resolves to an IPv6 address first: take its IPv4 ones.
        QList<QHostAddress> ipv4;
        for (const QHostAddress &address : all) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                ipv4 << address;
        }
        workstationAddresses.insert(it.key(), ipv4.isEmpty() ? QList<QHostAddress>{all.first()} : ipv4);
    }
}

void AccessTables::loadOperators(const QString &path)
{
    QByteArray payload;
    if (!openPayload(path, bindata::OperatorsFile, payload))
        return;
    QDataStream in(payload);
    if (!bindata::startReading(in))
        return;
    in >> operatorNames >> operatorSecrets >> operatorPriority >> operatorLevel >> levelZoneRights >>
        levelNames >> levelRelayRights >> levelReaderRights;
}

void AccessTables::loadKeys(const QString &path)
{
    // The holders' texts the server hands out; the personnel numbers are the key programmer's own.
    KeyHolders holders;
    KeyHolderFile::load(path, &holders);
    keyHolders = holders.names;
    keyNotes = holders.notes;
    keyDepartments = holders.departments;
    keyPositions = holders.positions;
}

std::optional<quint8> AccessTables::workstationOfArmid(const QString &armid) const
{
    // Searching with find keeps an unknown identifier distinct from workstation 0, which value()
    // would return for both.
    const auto it = workstationByArmid.constFind(armid);
    if (it == workstationByArmid.cend())
        return std::nullopt;
    return it.value();
}

std::optional<quint8> AccessTables::workstationOfAddress(const QHostAddress &address) const
{
    if (address.isNull())
        return std::nullopt;
    // QMap iterates by ascending key, so the first match is the lowest workstation.
    for (auto it = workstationAddresses.cbegin(); it != workstationAddresses.cend(); ++it) {
        if (it.value().contains(address))
            return it.key();
    }
    return std::nullopt;
}

bool AccessTables::workstationHasAddress(quint8 workstation, const QHostAddress &address) const
{
    // An unknown workstation yields an empty list, hence false, and adds no entry.
    return !address.isNull() && workstationAddresses.value(workstation).contains(address);
}

quint8 AccessTables::operatorOfDigest(const QByteArray &digest) const
{
    for (auto it = operatorSecrets.cbegin(); it != operatorSecrets.cend(); ++it) {
        if (it.value() == digest)
            return it.key();
    }
    return 0;
}

const QMap<quint16, AccessTables::ObjectRights> &AccessTables::rightsTable(RightsKind kind) const
{
    switch (kind) {
    case RightsKind::Relay:
        return levelRelayRights;
    case RightsKind::Reader:
        return levelReaderRights;
    case RightsKind::Zone:
        // Leaves the switch for the return below, which also serves a value outside the enum.
        break;
    }
    return levelZoneRights;
}

quint8 AccessTables::rightsByte(RightsKind kind, quint8 op, quint8 console, quint16 object) const
{
    const quint8 level = operatorLevel.value(op);
    // Level 0 is what an unknown operator gets from value(). Level 1 also ends here with 0, so
    // that result alone does not mean a refusal.
    if (level <= 1)
        return 0;
    // Level 2 on console 5 gives the key 2 * 256 + 5 = 517; a missing key or object yields 0.
    return rightsTable(kind).value(rightsKey(level, console)).value(object);
}
