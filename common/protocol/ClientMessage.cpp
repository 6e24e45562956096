/*
 * Builds and parses messages that start with a command byte, and computes the digests and the
 * rights table they carry. One constructor opens the stream for writing, the other for reading
 * with the command already consumed, so the fields that follow are next in line.
 */
#include "ClientMessage.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QtEndian>

ClientMessage::ClientMessage(quint8 command) : data(&buffer, QIODevice::WriteOnly), commandByte(command)
{
    data.setVersion(streamVersion);
    data << qint8(command);
}

// The stream reads from the member buffer, which therefore has to be declared before it. An empty
// payload gives command 0 and a failed stream.
ClientMessage::ClientMessage(const QByteArray &payload) : buffer(payload), data(buffer)
{
    data.setVersion(streamVersion);
    qint8 command = 0;
    data >> command;
    commandByte = quint8(command);
}

QByteArray ClientMessage::answerDigest(qint32 challenge, const QByteArray &secret)
{
    uchar bytes[4];
    // Fixes the byte order on any machine: challenge 1 is hashed as 01 00 00 00, ahead of the
    // secret.
    qToLittleEndian<qint32>(challenge, bytes);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(QByteArrayView(reinterpret_cast<const char *>(bytes), 4));
    sha1.addData(secret);
    return sha1.result();
}

QByteArray ClientMessage::passwordDigest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

void ClientMessage::writeRights(QDataStream &out, const RightsMap &rights)
{
    // One console with two objects takes 4 + 5 + 2 * 3 = 15 bytes.
    out << qint32(rights.size());
    for (auto console = rights.cbegin(); console != rights.cend(); ++console) {
        out << qint8(console.key()) << qint32(console.value().size());
        for (auto object = console.value().cbegin(); object != console.value().cend(); ++object)
            out << qint16(object.key()) << qint8(object.value());
    }
}

// After false the map may hold the part read so far, so the caller must not use it.
bool ClientMessage::readRights(QDataStream &in, RightsMap &rights)
{
    rights.clear();
    qint32 consoles = 0;
    in >> consoles;
    // Each console takes at least 5 bytes and each object 3: a count the message cannot hold is damage.
    const auto left = [&in]() { return in.device() ? in.device()->bytesAvailable() : 0; };
    // Multiplied in 64 bits, since a large count times 5 would overflow 32. With 20 bytes left, 5
    // consoles are refused.
    if (in.status() != QDataStream::Ok || consoles < 0 || qint64(consoles) * 5 > left())
        return false;
    for (qint32 c = 0; c < consoles; ++c) {
        qint8 console = 0;
        qint32 objects = 0;
        in >> console >> objects;
        if (in.status() != QDataStream::Ok || objects < 0 || qint64(objects) * 3 > left())
            return false;
        // Creates the entry even when no objects follow. A console sent twice is merged, the later
        // value of an object winning.
        QMap<quint16, quint8> &map = rights[quint8(console)];
        for (qint32 o = 0; o < objects; ++o) {
            qint16 object = 0;
            qint8 value = 0;
            in >> object >> value;
            map.insert(quint16(object), quint8(value));
        }
    }
    return in.status() == QDataStream::Ok;
}
