#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QMap>
#include <QString>
#include <QtGlobal>

// One message of the operator-client protocol: the payload of one TcpFrame, a QDataStream image
// (stream version 12, big-endian) that begins with the command byte (qint8 on the wire, dispatched as
// an unsigned byte) and goes on with the command's fields.
//
// A ClientMessage is either being written (constructed from a command) or being read (constructed
// from a received payload); it is neither copied nor moved, since its stream points into its buffer.
class ClientMessage
{
public:
    static constexpr QDataStream::Version streamVersion = QDataStream::Qt_4_6; // 12
    static constexpr qint16 protocolVersion = 0x020F;

    // The commands of the login.
    enum Command : quint8
    {
        Identify = 0x01,        // [QString workstation identifier]
        Challenge = 0x02,       // [qint32 challenge]
        LoginAnswer = 0x03,     // [QByteArray digest]
        LoginAccepted = 0x04,   // no fields
        Version = 0x05,         // no fields
        VersionReply = 0x06,    // [qint16 protocol version]
        ServerTime = 0x4C,      // no fields
        ServerTimeReply = 0x4D, // [QDateTime, UTC]
        OperatorLogin = 0x50,   // [QByteArray digest]
        OperatorReply = 0x51,   // [QString name, bool full access, three rights maps]

        // Plans and key holders' photographs.
        FileRequest = 0x11,   // [qint8 sub, QString uid or key, (sub 3 and 4) qint8 console]
        FileChunk = 0x12,     // [qint8 sub, QString name, (3, 4) qint8 console, qint32 offset, qint32 size,
                              //  QByteArray data]
        PlanList = 0x27,      // no fields
        PlanListReply = 0x28, // [QStringList plans, entries to the end of the message]
    };

    // Console number -> object number -> rights byte.
    using RightsMap = QMap<quint8, QMap<quint16, quint8>>;

    // Writing: the buffer holds the command byte; append the fields with << or stream().
    explicit ClientMessage(quint8 command);
    // Reading: the command byte is read at once; read the fields with >> or stream().
    explicit ClientMessage(const QByteArray &payload);

    ClientMessage(const ClientMessage &) = delete;
    ClientMessage &operator=(const ClientMessage &) = delete;

    quint8 command() const { return commandByte; }
    QDataStream &stream() { return data; }
    const QByteArray &bytes() const { return buffer; }
    // Every read so far found its bytes and was well-formed.
    bool isValid() const { return data.status() == QDataStream::Ok; }
    // Reading: nothing is left after the fields read so far.
    bool atEnd() const { return data.atEnd(); }

    template <typename T> ClientMessage &operator<<(const T &value)
    {
        data << value;
        return *this;
    }
    template <typename T> ClientMessage &operator>>(T &value)
    {
        data >> value;
        return *this;
    }

    // The login answer to a challenge: SHA-1 over the challenge's four bytes, least significant
    // first (the message carries it big-endian), followed by the secret's bytes.
    static QByteArray answerDigest(qint32 challenge, const QByteArray &secret);
    // What a workstation or operator password is kept and compared as: SHA-1 of its UTF-8 bytes.
    static QByteArray passwordDigest(const QString &password);

    // The rights maps of the operator reply: qint32 number of consoles, then per console in ascending
    // order qint8 console, qint32 number of objects, and per object qint16 number and qint8 rights.
    static void writeRights(QDataStream &out, const RightsMap &rights);
    // Counts are bounded by the bytes left in the message; false on a damaged map.
    static bool readRights(QDataStream &in, RightsMap &rights);

private:
    QByteArray buffer;
    QDataStream data;
    quint8 commandByte = 0;
};
