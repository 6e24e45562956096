#pragma once

#include <QByteArray>
#include <QDate>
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

// Reasons of a session answer.
enum SessionReason : qint8
{
    Granted = 0,
    WrongPassword = 1,
    AuthorisationRequired = 2,
    SessionHeld = 3
};

// The keys to write into one controller. A record position below countReadBefore overwrites the
// existing record (position + 1); any other position adds a new record. The six lists have one entry
// per key.
struct DeviceKeyTable
{
    quint16 countReadBefore = 0; // keys the programmer read from the controller before
    quint16 countToWrite = 0;    // keys the controller is to hold afterwards
    QList<quint16> records;
    QList<QByteArray> codes;
    QList<qint8> levels;
    QList<qint8> types;
    QList<QDate> startDates;
    QList<QDate> endDates;

    QByteArray encode() const;
    // Nothing when the bytes are not one whole table. List counts are checked against the bytes that
    // are left before anything is allocated.
    static std::optional<DeviceKeyTable> decode(const QByteArray &bytes);
};

// The keys read from one controller, in record order 1, 2, 3 ...
struct DeviceKeyList
{
    QList<QByteArray> codes;
    QList<qint8> levels;
    QList<qint8> types;
    QList<QDate> startDates;
    QList<QDate> endDates;

    QByteArray encode() const;
    static std::optional<DeviceKeyList> decode(const QByteArray &bytes);
};

} // namespace SkdMessage
