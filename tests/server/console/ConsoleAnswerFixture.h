#pragma once

#include "EventRecord.h"
#include "FakeHostClock.h"
#include "NameTables.h"
#include "PkuCommand.h"
#include "VadazPKU.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>

Q_DECLARE_METATYPE(PkuCommand)

// Codes the tests give classes of their own (the shipped name tables name no loop alarm, fire or relay
// action): a fire and a loop alarm (alarm, partition in other1, unit is a loop), a relay action, and
// a code absent from every table.
namespace TestCodes {
constexpr quint8 fire = 3;
constexpr quint8 loopAlarm = 40;
constexpr quint8 relayOn = 70;
constexpr quint8 unlisted = 90;
} // namespace TestCodes

// The shipped name tables plus the rows of TestCodes.
NameTables answerNameTables();
// Writes answerNameTables() into "<dataDir>/Data" and loads them as the process-wide tables.
bool loadAnswerNameTables(const QString &dataDir);

// Console 200 (its number above 127 on purpose) as the answer processing sees it: the sample
// configuration of DataFixtures (device 1 of type 2, access controller 2 of type 4, partitions 1 and
// 2, group 100), its journals in a temporary data folder with answerNameTables(), and a fake host
// clock that is also the console object's time source.
class AnswerConsole
{
public:
    static constexpr quint16 number = 200;
    static QDateTime defaultNow() { return QDateTime(QDate(2024, 3, 5), QTime(12, 0, 0)); }

    explicit AnswerConsole(const QDateTime &now = defaultNow());
    ~AnswerConsole();
    AnswerConsole(const AnswerConsole &) = delete;
    AnswerConsole &operator=(const AnswerConsole &) = delete;

    QString dataDir() const { return dir.path(); }
    // The server starts again on the same data folder: a new console object opens the journals.
    void restart();

    // One answer as the polling thread hands it over.
    void answer(quint8 type, const QByteArray &payload = {}, quint8 frameSequence = 0);
    // A data answer (type 4), each under a new frame sequence as a console numbers them.
    void data(const QByteArray &payload) { answer(0x04, payload, ++dataSequence); }
    // The commands queued so far, taken out of the queue.
    QList<PkuCommand> takeQueue();
    // The device as the console described it, without queuing anything.
    void describe(quint8 address, quint8 type, quint16 version);

    QList<EventRecord> eventRecords();
    QList<EventRecord> alarmRecords();

    QTemporaryDir dir;
    FakeHostClock clock;
    std::unique_ptr<VadazPKU> pku;
    quint8 dataSequence = 0;
};

// Every signal of a console object's state and journals, in order, as texts such as "Sh(513)"
// ("Key(...)" and "Zone(...)" carry their texts): the order of changes is part of what the answers do.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    explicit SignalLog(VadazPKU &console);
    QStringList entries;
    // Entries that start with prefix.
    QStringList only(const QString &prefix) const;
    void clear() { entries.clear(); }
};

// Bytes written as numbers; a 16-bit value low byte first.
QByteArray bytes(std::initializer_list<int> values);
QByteArray word(int value);
// A queued command as "0957 2 6 [01 02]": code, param1, param2, param3 when not 0, data.
QString commandText(const PkuCommand &command);
QStringList commandTexts(const QList<PkuCommand> &commands);

// Payload builders, byte by byte as the consoles send them.
QByteArray pollAnswer(quint8 function, const QByteArray &data);
QByteArray controlAnswer(quint8 device, quint8 function, const QByteArray &data, quint8 commandSequence = 0);
// hour (with flag bits), minute, second, day, month, year - 2000
QByteArray clockBytes(const QDateTime &time, quint8 hourFlags = 0);
// [kind, device, code, unit, extra..., date and time]
QByteArray eventAnswer(quint8 device, quint8 code, quint8 unit, const QByteArray &extra,
                       const QByteArray &when, quint8 kind = 2);
