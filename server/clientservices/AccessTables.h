#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The server's access configuration: operator workstations, operators with the rights of their access
// levels, and the holders of access keys. Loaded once at start from the files the configurator writes
// ("Base/armAccess.bin", "Base/operators.bin", "Base/KEYS/keys.csv") and only read afterwards; a
// changed file takes effect at the next start.
class AccessTables
{
public:
    using ObjectRights = QMap<quint16, quint8>; // object number -> rights byte

    enum class RightsKind
    {
        Zone,  // bit 0 arming, bit 1 disarming (zones and partitions)
        Relay, // bit 0 control
        Reader // bit 0 control
    };

    // Identification modes (identification flags & 3).
    enum IdentMode : quint8
    {
        ByAddress = 0,
        Nobody = 1,
        ByArmidAndAddress = 2,
        ByArmid = 3
    };

    static constexpr int defaultLookupTimeoutMs = 5000;

    // Workstations, from "Base/armAccess.bin" (container type 138). A missing file is skipped
    // silently; a damaged map is left empty and reading goes on with the next one. Address texts that
    // are host names are resolved together, waiting at most lookupTimeoutMs.
    void loadWorkstations(const QString &path, int lookupTimeoutMs = defaultLookupTimeoutMs);
    // Operators and the rights of their access levels, from "Base/operators.bin" (container type 141).
    void loadOperators(const QString &path);
    // Key holders, from "Base/KEYS/keys.csv".
    void loadKeys(const QString &path);

    // Lookups.
    std::optional<quint8> workstationOfArmid(const QString &armid) const;
    // The lowest workstation with that network address.
    std::optional<quint8> workstationOfAddress(const QHostAddress &address) const;
    bool workstationHasAddress(quint8 workstation, const QHostAddress &address) const;
    quint8 identMode(quint8 workstation) const { return workstationIdent.value(workstation) & 3; }
    // The lowest operator whose stored digest equals the bytes; 0 when none.
    quint8 operatorOfDigest(const QByteArray &digest) const;
    // The rights byte of the operator for one object of a console (0 when not granted); an operator of
    // level 1 has every right, which callers test with operatorLevel themselves.
    quint8 rightsByte(RightsKind kind, quint8 op, quint8 console, quint16 object) const;
    const QMap<quint16, ObjectRights> &rightsTable(RightsKind kind) const;
    static quint16 rightsKey(quint8 level, quint8 console) { return quint16(quint16(level) << 8 | console); }

    // Workstation tables.
    QMap<quint8, QString> workstationNames;
    QMap<quint8, quint8> workstationIdent;
    // Every address a workstation's address text stands for: the numeric address, or the IPv4
    // addresses a host name resolves to (the listener is IPv4), else its first address.
    QMap<quint8, QList<QHostAddress>> workstationAddresses;
    QMap<QString, quint8> workstationByArmid;
    QMap<quint8, QByteArray> workstationSecrets;
    QMap<quint8, QSet<quint8>> workstationConsoles;
    QMap<quint8, QStringList> workstationPlans;
    QMap<quint8, quint8> workstationRelayGroup;
    QMap<quint8, QSet<quint32>> relayGroupCodes;

    // Operator tables.
    QMap<quint8, QString> operatorNames;
    QMap<quint8, QByteArray> operatorSecrets;
    QMap<quint8, quint8> operatorPriority;
    QMap<quint8, quint8> operatorLevel;
    QMap<quint8, QString> levelNames;
    QMap<quint16, ObjectRights> levelZoneRights;
    QMap<quint16, ObjectRights> levelRelayRights;
    QMap<quint16, ObjectRights> levelReaderRights;

    // Key holder tables, keyed by the key code text in Latin-1, ASCII letters lower-cased.
    QMap<QByteArray, QString> keyHolders;
    QMap<QByteArray, QString> keyNotes;
    QMap<QByteArray, QString> keyDepartments;
    QMap<QByteArray, QString> keyPositions;

private:
    void resolveAddresses(const QMap<quint8, QString> &texts, int lookupTimeoutMs);
};
