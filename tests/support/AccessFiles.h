#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Writes the access files the configurator writes, for tests: "Base/armAccess.bin" (workstations) and
// "Base/operators.bin" (operators and level rights), each a data-file container whose payload is the
// format byte 12 and the maps in their order. Fill the maps, then write().
struct AccessFiles
{
    // Workstations.
    QMap<quint8, QString> workstationNames;
    QMap<quint8, quint8> workstationIdent;
    QMap<quint8, QString> workstationAddressTexts;
    QMap<quint8, QString> workstationArmids;
    QMap<quint8, QByteArray> workstationSecrets;
    QMap<quint8, QSet<quint8>> workstationConsoles;
    QMap<quint8, QStringList> workstationPlans;
    QMap<quint8, quint8> workstationRelayGroup;
    QMap<quint8, QSet<quint32>> relayGroupCodes;
    QMap<QString, quint8> relayGroupNames;

    // Operators.
    QMap<quint8, QString> operatorNames;
    QMap<quint8, QByteArray> operatorSecrets;
    QMap<quint8, quint8> operatorPriority;
    QMap<quint8, quint8> operatorLevel;
    QMap<quint16, QMap<quint16, quint8>> levelZoneRights;
    QMap<quint8, QString> levelNames;
    QMap<quint16, QMap<quint16, quint8>> levelRelayRights;
    QMap<quint16, QMap<quint16, quint8>> levelReaderRights;
    QByteArray configuratorSecret;

    // One workstation: ident 0 by address, 2 by address and ARMID, 3 by ARMID; the secret is the
    // SHA-1 of the password.
    void addWorkstation(quint8 number, quint8 ident, const QString &address, const QString &armid,
                        const QString &password, const QSet<quint8> &consoles = {});
    void addOperator(quint8 number, const QString &name, const QString &password, quint8 level,
                     quint8 priority = 0);

    QByteArray workstationPayload() const;
    QByteArray operatorPayload() const;

    // Writes both files under "<dataDir>/Base"; false when either could not be written.
    bool write(const QString &dataDir) const;
};
