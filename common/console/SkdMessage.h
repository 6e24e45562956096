#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDate>
#include <QIODevice>
#include <QList>
#include <QString>

#include <optional>

// The messages of the access-key service on channel 3 of the local channel. Each payload is one
// QDataStream (default version, big-endian) that begins with a qint8 code.
//
// Programmer to server: 2 open a session [QByteArray password]; 4 stop the task; 5 search the
// controllers; 8 read the keys of a controller [qint8 address]; 10 write keys [qint8 address,
// QByteArray DeviceKeyTable].
// Server to programmer: 1 error, the task has ended [bool true, QString text]; 3 session answer [bool
// granted, qint8 reason]; 4 search finished; 6 a controller found [qint8 progress, qint8 address, qint8
// type, qint16 version]; 7 progress [qint8 percent]; 9 keys read [qint8 address, QByteArray
// DeviceKeyList]; 11 writing finished [qint8 address].
namespace SkdMessage {

enum Request : qint8
{
    OpenSession = 2,
    StopTask = 4,
    Search = 5,
    ReadKeys = 8,
    WriteKeys = 10
};

enum Reply : qint8
{
    Error = 1,
    SessionAnswer = 3,
    SearchFinished = 4,
    DeviceFound = 6,
    Progress = 7,
    KeyList = 9,
    WriteFinished = 11
};

// One message: the code, then the fields in the order given, each as QDataStream writes it.
template <typename... Fields> QByteArray message(qint8 code, const Fields &...fields)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << code;
    ((out << fields), ...);
    return bytes;
}

// Reasons of a session answer.
enum SessionReason : qint8
{
    Granted = 0,
    WrongPassword = 1,
    AuthorisationRequired = 2,
    SessionHeld = 3
};

// Two bytes of a key record follow its code. The programmer calls the first the type byte (key type,
// 0x20 blocked, 0x80 an empty record) and the second the access level; the server's access-key
// service names the same two bytes level and type the other way round. The bytes, the lists and their
// order on the wire are the same for both: `types` is the byte after the code, `levels` the next one.

// The keys to write into one controller. A record position below countReadBefore overwrites the
// existing record (position + 1); any other position adds a new record. The six lists have one entry
// per key, in ascending record positions.
struct DeviceKeyTable
{
    quint16 countReadBefore = 0; // the device count: keys the programmer read from the controller before
    quint16 countToWrite = 0;    // the program count: keys the controller is to hold afterwards
    QList<quint16> records;      // 0-based record positions
    QList<QByteArray> codes;     // 8-byte codes in text order (the controller stores them reversed)
    QList<quint8> types;         // the byte after the code (the server's "level")
    QList<quint8> levels;        // the byte after that (the server's "type")
    QList<QDate> startDates;     // invalid: no validity period
    QList<QDate> endDates;

    QByteArray encode() const;
    // Nothing when the bytes are not one whole table (trailing bytes included). List counts are
    // checked against the bytes that are left before anything is allocated.
    static std::optional<DeviceKeyTable> decode(const QByteArray &bytes);
};

// The keys read from one controller, in record order 1, 2, 3 ... The programmer stores the same
// layout as its per-controller key files.
struct DeviceKeyList
{
    QList<QByteArray> codes;
    QList<quint8> types;  // the byte after the code (the server's "level")
    QList<quint8> levels; // the byte after that (the server's "type")
    QList<QDate> startDates;
    QList<QDate> endDates;

    QByteArray encode() const;
    // Nothing when the bytes are not one whole list; the five lists may differ in length.
    static std::optional<DeviceKeyList> decode(const QByteArray &bytes);
    // The same, with *exact telling whether encode gives the bytes back exactly. Bytes as encode writes
    // them are read straight, without a stream.
    static std::optional<DeviceKeyList> decode(const QByteArray &bytes, bool *exact);
};

} // namespace SkdMessage
