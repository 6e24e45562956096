#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QMap>
#include <QString>

// The servers the operator client connects to, kept in "Base/CConfig.bin" (a data file of type 139):
// by server index (1-255) a description, an address (literal or host name), a port and the SHA-1 of
// the server's password, plus the SHA-1 of the operator password for the automatic login. The hosts
// map decides which servers exist.
//
// Payload (big-endian, stream version 12): qint8 format 12, then four maps each as a qint32 count
// followed by (qint8 index, value) in ascending index order - names (QString), hosts (QString), ports
// (qint16 holding the unsigned port), passwords (QByteArray) - and the auto-login digest (QByteArray).
//
// A file that cannot be read (refused container, another format, a payload that ends early) leaves
// the list empty and marks it unreadable: while it is, the client must not take the empty list for the
// operator's choice (no cache is purged) and no save replaces the file. The first change the operator
// makes ends that; the next save then keeps the damaged file beside the new one as "CConfig.bin.bad".
// A missing file is an empty list and nothing more.
class ServerList
{
public:
    enum class Load
    {
        Missing,
        Loaded,
        Damaged
    };

    // More servers than this and adding does nothing.
    static constexpr int maxServers = 254;
    static constexpr quint16 defaultPort = 54321;
    // Ports the table accepts.
    static constexpr quint16 lowestPort = 1001;
    static constexpr quint16 highestPort = 65534;
    // The file holds password digests: its owner's alone.
    static constexpr QFileDevice::Permissions filePermissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // "<program folder>/Base/CConfig.bin"
    static QString defaultPath();

    QMap<quint8, QString> &names() { return serverNames; }
    QMap<quint8, QString> &hosts() { return serverHosts; }
    QMap<quint8, quint16> &ports() { return serverPorts; }
    QMap<quint8, QByteArray> &passwords() { return serverPasswords; }
    const QMap<quint8, QString> &names() const { return serverNames; }
    const QMap<quint8, QString> &hosts() const { return serverHosts; }
    const QMap<quint8, quint16> &ports() const { return serverPorts; }
    const QMap<quint8, QByteArray> &passwords() const { return serverPasswords; }
    const QByteArray &autoLoginDigest() const { return autoLogin; }
    // An empty text clears the digest; any other text sets the digest of it. A change of the list.
    void setAutoLoginPassword(const QString &password);

    // Replaces the list with the file's; see the class comment for a file that cannot be read.
    Load load(const QString &path);
    // Writes the list (creating the folder); false, with a critical log line, when it was not written
    // - also while the list is unreadable and unchanged, which leaves the damaged file in place.
    bool save(const QString &path);

    // The smallest free index with the defaults ("Сервер<n>", "127.0.0.1", 54321, no password); 0 when
    // the list is full. A change of the list.
    quint8 add();
    // Removes the entries of the index; false when it is not listed. A change of the list.
    bool remove(quint8 index);
    // The operator changed an entry in place (the table's edits).
    void markEdited() { unreadable = false; }

    // The last load met a damaged file and nothing was changed since.
    bool isUnreadable() const { return unreadable; }
    // The file's payload and its reading; a payload that does not read whole leaves the list empty.
    QByteArray payload() const;
    bool readPayload(const QByteArray &payload);

private:
    void clear();

    QMap<quint8, QString> serverNames;
    QMap<quint8, QString> serverHosts;
    QMap<quint8, quint16> serverPorts;
    QMap<quint8, QByteArray> serverPasswords;
    QByteArray autoLogin;
    bool unreadable = false;
    // The damaged file is to be kept aside by the next save.
    bool keepDamaged = false;
};
