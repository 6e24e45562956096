#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The content of "Base/armAccess.bin" as the configurator keeps it: the operator workstations, the
// event relay groups they belong to, and the groups' names. The file is a data file of type 138 whose
// payload is the format number 12 followed by the ten maps in the order below; the server reads the
// first nine of them.
struct WorkstationFile
{
    QMap<quint8, QString> armNames;          // workstation -> name
    QMap<quint8, quint8> armIdent;           // workstation -> identification flags (& 3: the mode)
    QMap<quint8, QString> armAddresses;      // workstation -> network address text or host name
    QMap<quint8, QString> armIdentifiers;    // workstation -> ARMID
    QMap<quint8, QByteArray> armPasswords;   // workstation -> SHA-1 digest of its password
    QMap<quint8, QSet<quint8>> armPkus;      // workstation -> consoles it may use
    QMap<quint8, QStringList> armPlans;      // workstation -> uids of the plans it shows
    QMap<quint8, quint8> armGroups;          // workstation -> its event relay group
    // Event relay group -> the object codes whose events the group's workstations do not receive: the
    // set the server's event relay filter withholds.
    QMap<quint8, QSet<quint32>> groupCodes;
    QMap<QString, quint8> groupNumbers;      // group name -> group number (up to 254)

    // The two groups every configuration has, whatever the file says: every event, and none.
    static const QString allGroupName;  // "Транслировать все", group 0
    static const QString noneGroupName; // "Не транслировать", group 1
    static constexpr quint8 allGroup = 0;
    static constexpr quint8 noneGroup = 1;

    // "<program folder>/Base/armAccess.bin"
    static QString filePath(const QString &programFolder);

    enum class Load
    {
        Read,    // out holds the file's maps; one that does not read whole is empty
        Missing, // there is no such file; out is untouched
        Refused  // it does not load (the container logs why) or its format number is not 12; out is untouched
    };
    // Reads the file into out, each map replacing its own, with Qt's map readers as the server reads it.
    static Load read(const QString &path, WorkstationFile &out);

    // Enters the two fixed groups into groupNumbers under their own numbers.
    void addFixedGroups();

    // The file's payload. The plan lists name only the plans given (those that exist), in their order;
    // a workstation none of whose plans exist has no list.
    QByteArray payload(const QStringList &plans) const;
    // Writes the file through the data-file writer; false when it was not written (logged).
    bool write(const QString &path, const QStringList &plans) const;
};
