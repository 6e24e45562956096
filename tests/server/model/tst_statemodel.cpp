/*
 * Exercises the in-memory state of a console: which codes the setters store, what they derive for
 * partitions, groups and devices, and which signals they send in which order. Table rows hold
 * small scripts: run plays the setup, a SignalLog is attached, run plays the action, and the log
 * and a snapshot are compared with the row. The priorities live in a static table shared by the
 * whole process, so tests that depend on them set them first. The last tests cover nested writers
 * and readers in other threads.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "TestConsole.h"
#include "TestFolders.h"
#include "VadazStatic.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// SignalLog adds the number to an entry only when it differs from this one, so a signal sent for a
// wrong console shows up in the comparison.
constexpr quint16 consoleNumber = 200;

// Every state signal of a console in one list, in the order they arrived.
class SignalLog
{
public:
    // The lambdas have no receiver object: they run directly in the thread that emits and stay
    // connected as long as the state lives. They write to this log, so nothing may be emitted
    // after the log is gone.
    explicit SignalLog(VadazState &state)
    {
        // Keys appear as four lower-case hexadecimal digits, so 0x0301 reads "0301".
        const auto key = [](ushort k) { return QStringLiteral("%1").arg(k, 4, 16, QLatin1Char('0')); };
        const auto add = [this](ushort pku, const QString &entry) {
            entries.append(pku == consoleNumber ? entry : entry + QStringLiteral(" (console %1)").arg(pku));
        };
        QObject::connect(&state, &VadazState::signalPollFinished, [=](ushort p) { add(p, "Poll"); });
        QObject::connect(&state, &VadazState::signalUpdateDeviceList, [=](ushort p) { add(p, "DevList"); });
        QObject::connect(&state, &VadazState::signalUpdateDeviceState,
                         [=](ushort p, uchar a) { add(p, QStringLiteral("DevState %1").arg(a)); });
        QObject::connect(&state, &VadazState::signalUpdateDeviceAgreg,
                         [=](ushort p, uchar a) { add(p, QStringLiteral("Agreg %1").arg(a)); });
        QObject::connect(&state, &VadazState::signalUpdateRd,
                         [=](ushort p, ushort k) { add(p, "Rd " + key(k)); });
        QObject::connect(&state, &VadazState::signalUpdateRl,
                         [=](ushort p, ushort k) { add(p, "Rl " + key(k)); });
        QObject::connect(&state, &VadazState::signalUpdateEx,
                         [=](ushort p, ushort k) { add(p, "Ex " + key(k)); });
        QObject::connect(&state, &VadazState::signalUpdateSh,
                         [=](ushort p, ushort k) { add(p, "Sh " + key(k)); });
        QObject::connect(&state, &VadazState::signalUpdatePart,
                         [=](ushort p, ushort n) { add(p, QStringLiteral("Part %1").arg(n)); });
        QObject::connect(&state, &VadazState::signalUpdateGPart,
                         [=](ushort p, ushort n) { add(p, QStringLiteral("GPart %1").arg(n)); });
        QObject::connect(
            &state, &VadazState::signalKey, [=](ushort p, ushort k, QByteArray text, QString holder) {
                // An empty holder leaves a blank at the end of the entry, which expected lists
                // must contain too.
                add(p, QStringLiteral("Key %1 %2 %3").arg(key(k), QString::fromLatin1(text), holder));
            });
        QObject::connect(&state, &VadazState::signalZone,
                         [=](ushort p, ushort k, ushort zone, QString person) {
                             add(p, QStringLiteral("Zone %1 %2 %3").arg(key(k)).arg(zone).arg(person));
                         });
        QObject::connect(&state, &VadazState::signalUpdateInfo,
                         [=](ushort p, uchar kind) { add(p, QStringLiteral("Info %1").arg(kind)); });
    }
    QStringList entries;
};

// The console of the tables below:
//   device 1, power supply (type 33): loops 1, 2, 3 (1 and 2 in partition 20, 3 in none), exit 1
//     (partition 20), relays 1 and 2 (relay 1 is also its exit 1); the device is in partition 10;
//   device 2, type 14: loops 7, 8, 1 (7 in partition 30); the device is in partition 30;
//   device 3, type 2: loop 1 (partition 40), exit 2 (partition 40), relay 5; the device in partition 40;
//   device 4, power supply (type 54) without loops; device 5, type 2, loop 1 without a partition;
//   device 6, type 2, loop 1 in partition 60; the console itself (address 0) is in partition 50;
//   groups 100 = {10, 20} and 101 = {20, 30, 40}.
void configure(VadazData &config)
{
    // Device 4 is missing from the loop table below, which makes it a power supply without loops.
    config.devType = {{1, 33}, {2, 14}, {3, 2}, {4, 54}, {5, 2}, {6, 2}};
    config.devSh = {{1, {1, 2, 3}}, {2, {7, 8, 1}}, {3, {1}}, {5, {1}}, {6, {1}}};
    config.devEx = {{1, {1}}, {3, {2}}};
    config.devRl = {{1, {1, 2}}, {3, {5}}};
    config.devPart = {{0, 50}, {1, 10}, {2, 30}, {3, 40}};
    // A key holds the device address in its high byte and the loop in its low byte: 0x0207 is loop
    // 7 of device 2. Loops 0x0103, 0x0208, 0x0201 and 0x0501 are left out on purpose of the rows
    // that need a loop without a partition.
    config.shPart = {{0x0101, 20}, {0x0102, 20}, {0x0207, 30}, {0x0301, 40}, {0x0601, 60}};
    config.exPart = {{0x0101, 20}, {0x0302, 40}};
    // Partition 20 belongs to both groups, so one change in it can announce two of them.
    config.gpartParts = {{100, {10, 20}}, {101, {20, 30, 40}}};
    config.rebuildIndexes();
}

// Priorities of the tables: code 77 is missing. With zeroListed code 0 is the least important code
// (as the shipped tables list it), otherwise it is missing too.
void setPriorities(bool zeroListed)
{
    // The smaller number is the more important one: code 1 with 10 beats code 5 with 50. Codes 198
    // and 199 share 25 so that rows can test a tie. The assignment replaces the whole table,
    // including one loaded by an earlier test.
    VadazStatic::nameTables.eventPriorities = {{1, 10},   {2, 20},   {3, 30},   {4, 40},  {5, 50},
                                               {149, 15}, {152, 60}, {198, 25}, {199, 25}};
    if (zeroListed)
        VadazStatic::nameTables.eventPriorities.insert(0, 255);
}

// Runs "op args; op args; ..." against the console. Keys of zones, exits, relays and readers and
// device words are hexadecimal, everything else decimal.
void run(TestConsole &console, const QString &script)
{
    const auto hex = [](const QString &s) { return s.toUShort(nullptr, 16); };
    // Skipping empty parts makes an empty script do nothing, which many rows use as their setup.
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList a = step.simplified().split(QLatin1Char(' '));
        const QString &op = a.at(0);
        // Reads an argument as decimal; the hex lambda above serves keys and device words. Mixing
        // them up gives a valid but different key, since "0301" is 769 in one and 301 in the
        // other.
        const auto num = [&](int i) { return a.at(i).toUShort(); };
        if (op == "sh")
            console.setShState(hex(a[1]), quint8(num(2)));
        else if (op == "ex")
            console.setExState(hex(a[1]), quint8(num(2)));
        else if (op == "rl")
            console.setRlState(hex(a[1]), quint8(num(2)));
        else if (op == "rd")
            console.setRdState(hex(a[1]), quint8(num(2)));
        else if (op == "dev")
            console.setDeviceState(quint8(num(1)), hex(a[2]));
        else if (op == "aspt")
            console.updateDeviceState(quint8(num(1)));
        else if (op == "zones")
            console.updateDeviceZones(quint8(num(1)));
        else if (op == "agreg")
            console.updateDeviceAgreg(quint8(num(1)));
        else if (op == "part")
            console.updatePart(num(1));
        else if (op == "presence")
            console.updateDevicePresence(quint8(num(1)));
        else if (op == "present" || op == "absent") {
            {
                // The type is stored directly in the state; the partition, group and aggregate
                // follow from the updateDevicePresence call after this block.
                VadazState::Writer writer(console);
                if (op == "present")
                    writer->deviceTypes.insert(quint8(num(1)), quint8(num(2)));
                else
                    writer->deviceTypes.remove(quint8(num(1)));
            }
            console.updateDevicePresence(quint8(num(1)));
        } else if (op == "version") {
            // Only the version is stored; partition 50 stays as it was until a part or presence
            // step recomputes it.
            VadazState::Writer writer(console);
            writer->pkuVersion = num(1);
        } else if (op == "setpart") {
            // Plants a value the rules would not produce, so a row can tell whether it was
            // recomputed or left alone.
            VadazState::Writer writer(console);
            writer->partState.insert(num(1), quint8(num(2)));
        } else if (op == "info")
            console.setInfo(a.mid(1).join(QLatin1Char(' ')));
        else
            QFAIL(qPrintable("unknown step " + step));
    }
}

// "map key" -> the stored value as text, "-" when the key is absent.
QString stored(const VadazStateMaps &s, const QString &map, const QString &keyText)
{
    // Absence is shown as "-", because a missing entry and a stored 0 mean different things in the
    // rows.
    const auto show8 = [](const auto &m, auto k) {
        return m.contains(k) ? QString::number(m.value(k)) : "-";
    };
    const auto show16 = [](const auto &m, auto k) {
        return m.contains(k) ? QStringLiteral("0x%1").arg(m.value(k), 4, 16, QLatin1Char('0')) : "-";
    };
    // The text is read both ways and the map name decides which one counts. Zones, exits, relays
    // and readers use the hexadecimal key, partitions and devices the decimal one.
    const quint16 hexKey = keyText.toUShort(nullptr, 16);
    const quint16 decKey = keyText.toUShort();
    if (map == "shState")
        return show8(s.shState, hexKey);
    if (map == "exState")
        return show8(s.exState, hexKey);
    if (map == "rlState")
        return show8(s.rlState, hexKey);
    if (map == "rdState")
        return show8(s.rdState, hexKey);
    if (map == "partState")
        return show8(s.partState, decKey);
    if (map == "deviceState")
        return show8(s.deviceState, quint8(decKey));
    if (map == "deviceAgreg")
        return show8(s.deviceAgreg, quint8(decKey));
    if (map == "deviceWord")
        return show16(s.deviceWord, quint8(decKey));
    // An expected value is a single word, so this text can never match and a mistyped map name
    // fails the row.
    return QStringLiteral("no map %1").arg(map);
}

} // namespace

// The tests build their own consoles, so no console state passes from one to the next. What does
// persist is static: the priority table and the data folder.
class TestStateModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { bindata::registerFileVersions(); }
    void setterSignals_data();
    void setterSignals();
    void deviceTypes_data();
    void deviceTypes();
    void deviceWordBytes_data();
    void deviceWordBytes();
    void shippedTablesKeepNoStateLeast();
    void infoKinds();
    void openBindsEverythingToTheConsole();
    void writersNestAndSignalAfterTheLock();
    void readersDuringWrites();
};

// The signals of the setup are not compared, only those of the action, in their exact order. An
// empty values list means that the row checks signals alone.
void TestStateModel::setterSignals_data()
{
    QTest::addColumn<bool>("zeroListed");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("signalList");
    QTest::addColumn<QStringList>("values"); // "map key value", value "-" for an absent key

    using L = QStringList;
    // Zones, exits, relays and readers.
    QTest::newRow("zone: same code again emits nothing") << true << "sh 0301 3"
                                                         << "sh 0301 3" << L{} << L{"shState 0301 3"};
    // The zone itself gets an entry even for 0, but a partition or group that comes out as 0
    // without having had an entry gets none and stays silent. Compare the row two below, where an
    // earlier alarm left entries that then go to 0.
    QTest::newRow("zone: new key with code 0 is stored and announced")
        << true << ""
        << "sh 0301 0" << L{"Sh 0301"} << L{"shState 0301 0", "partState 40 -", "partState 101 -"};
    // Device 3 is not registered as present here, so it has no aggregate.
    QTest::newRow("zone: alarm raises its partition and the group")
        << true << ""
        << "sh 0301 1" << L{"Sh 0301", "Part 40", "GPart 101"}
        << L{"partState 40 1", "partState 101 1", "deviceAgreg 3 -"};
    QTest::newRow("zone: partition back to 0 once it had an entry")
        << true << "sh 0301 1"
        << "sh 0301 0" << L{"Sh 0301", "Part 40", "GPart 101"} << L{"partState 40 0", "partState 101 0"};
    // Loop 1 sets the low byte of the device word to 1. The device's own partition 10 and group
    // 100 follow, then its aggregate, its state and relay 2, which is not an exit and is announced
    // as Ex 0102. Last comes the loop's partition 20. It lies in both groups, but group 100
    // already stands at 1, so only 101 is announced.
    QTest::newRow("zone: power supply, the whole chain in order")
        << true << "present 1 33"
        << "sh 0101 1"
        << L{"Sh 0101", "Part 10", "GPart 100", "Agreg 1", "DevState 1", "Ex 0102", "Part 20", "GPart 101"}
        << L{"deviceWord 1 0x0001", "deviceState 1 1", "deviceAgreg 1 1", "partState 10 1",
             "partState 20 1",      "partState 100 1", "partState 101 1"};
    // Code 1 beats the 5 of loop 7 in the aggregate, while the word keeps 5, because loop 1 gives
    // a type 14 device no power byte.
    QTest::newRow("zone: loop without partition changes only the aggregate")
        << true << "present 2 14; sh 0207 5"
        << "sh 0201 1" << L{"Sh 0201", "Agreg 2"}
        << L{"deviceWord 2 0x0005", "deviceAgreg 2 1", "partState 30 5"};
    QTest::newRow("zone: type 14 takes its power byte from loop 7")
        << true << "present 2 14"
        << "sh 0207 5" << L{"Sh 0207", "Part 30", "GPart 101", "Agreg 2", "DevState 2"}
        << L{"deviceWord 2 0x0005", "deviceState 2 5", "deviceAgreg 2 5", "partState 30 5",
             "partState 101 5"};
    // Codes 198 and 199 both have priority 25. The word changes from 199 to 198, which is 0xc6.
    QTest::newRow("zone: type 14 with equal priorities takes loop 7")
        << true << "present 2 14; sh 0208 199"
        << "sh 0207 198" << L{"Sh 0207", "Part 30", "GPart 101", "Agreg 2", "DevState 2"}
        << L{"deviceWord 2 0x00c6", "deviceState 2 198", "deviceAgreg 2 198", "partState 30 198"};
    // Only the low byte changes, from 0x00 to 0x03. The high byte 0x95 is code 149 with priority
    // 15 and still beats code 3 with 30, so the state stays 149; DevState is sent because the word
    // changed.
    QTest::newRow("zone: type 14 keeps the tamper byte")
        << true << "present 2 14; dev 2 9500"
        << "sh 0208 3" << L{"Sh 0208", "DevState 2"} << L{"deviceWord 2 0x9503", "deviceState 2 149"};
    // The loop is not in the device's list but still causes the word to be recomputed. The low
    // byte goes from 1 to 0, and the state from 1 to 149.
    QTest::newRow("zone: power supply without loops gets power byte 0")
        << true << "dev 4 9501"
        << "sh 0401 3" << L{"Sh 0401", "DevState 4"} << L{"deviceWord 4 0x9500", "deviceState 4 149"};
    // In the word 77 ranks with 255, does not beat 0, and the word is stored as 0x0000. That
    // replaces the 152 of mere presence in partition 10 by 0. In the aggregate 77 ranks with 0,
    // the most important value, and beats everything listed.
    QTest::newRow("zone: missing code is 255 for the word, 0 for the aggregate")
        << true << "present 1 33"
        << "sh 0103 77" << L{"Sh 0103", "Part 10", "GPart 100", "Agreg 1", "DevState 1", "Ex 0102"}
        << L{"deviceWord 1 0x0000", "deviceState 1 0", "deviceAgreg 1 77", "partState 10 0"};
    // Code 77 ranks before code 1 in partition 20 and in both groups. The word keeps the 1 of loop
    // 1, so no DevState is sent.
    QTest::newRow("zone: missing code beats earlier listed codes in a partition")
        << true << "sh 0101 1"
        << "sh 0102 77" << L{"Sh 0102", "Part 20", "GPart 100", "GPart 101"}
        << L{"deviceWord 1 0x0001", "deviceState 1 1", "partState 20 77", "partState 100 77",
             "partState 101 77"};
    // Loop 1 has no state and counts as code 0, which is missing from the table here too. Loop 2
    // only ties with it and the earlier member stays, so partition 20 comes out as 0 and gets no
    // entry.
    QTest::newRow("zone: missing code loses to an earlier missing code")
        << false << ""
        << "sh 0102 77" << L{"Sh 0102", "DevState 1", "Ex 0102"}
        << L{"deviceWord 1 0x0000", "partState 20 -", "deviceAgreg 1 -"};
    // With code 0 unlisted it would rank first and push out the 152, so the unchanged aggregate
    // shows that the loop was left out.
    QTest::newRow("zone: loop without partition at 0 stays out of the aggregate")
        << false << "present 5 2"
        << "sh 0501 0" << L{"Sh 0501"} << L{"deviceAgreg 5 152"};
    // The loop counts here even before it has a state: its unlisted 0 beats the 152 of the present
    // device, so the aggregate comes out as 0 and never gets an entry.
    QTest::newRow("zone: loop in a partition at 0 takes part in the aggregate")
        << false << "present 6 2"
        << "sh 0601 0" << L{"Sh 0601"} << L{"deviceAgreg 6 -"};
    QTest::newRow("exit: partition and both groups in list order")
        << true << ""
        << "ex 0101 2" << L{"Ex 0101", "Part 20", "GPart 100", "GPart 101"}
        << L{"exState 0101 2", "partState 20 2", "partState 100 2", "partState 101 2", "deviceAgreg 1 -"};
    QTest::newRow("exit: of a present device, with the aggregate")
        << true << "present 3 2"
        << "ex 0302 1" << L{"Ex 0302", "Part 40", "GPart 101", "Agreg 3"}
        << L{"partState 40 1", "deviceAgreg 3 1"};
    // An exit that the device does not list is stored and announced but leaves the aggregate at
    // 152.
    QTest::newRow("exit: without partition and outside the device's list")
        << true << "present 3 2"
        << "ex 0303 4" << L{"Ex 0303"} << L{"exState 0303 4", "deviceAgreg 3 152"};
    QTest::newRow("exit: same code again emits nothing") << true << "ex 0302 1"
                                                         << "ex 0302 1" << L{} << L{};
    QTest::newRow("relay and reader: stored and announced once")
        << true << ""
        << "rl 0305 1; rl 0305 1; rd 0301 0; rd 0301 0" << L{"Rl 0305", "Rd 0301"}
        << L{"rlState 0305 1", "rdState 0301 0", "partState 40 -"};
    // Device words.
    QTest::newRow("word: equal priorities keep the tamper code")
        << true << ""
        << "dev 3 c7c6" << L{"DevState 3", "Ex 0305"} << L{"deviceState 3 199", "partState 40 -"};
    // The high byte 0x95 is code 149 with priority 15; the low byte is code 1 with 10 and wins.
    QTest::newRow("word: more important power code wins")
        << true << ""
        << "dev 3 9501" << L{"DevState 3", "Ex 0305"} << L{"deviceState 3 1"};
    // The low byte 0x4d is the missing code 77, which counts as 255 in a word and loses to 149.
    QTest::newRow("word: missing code never wins")
        << true << ""
        << "dev 3 954d" << L{"DevState 3", "Ex 0305"} << L{"deviceState 3 149"};
    QTest::newRow("word: same word again emits nothing") << true << "dev 3 0101"
                                                         << "dev 3 0101" << L{} << L{};
    // The derived values are announced before the device's own state, unlike a zone, whose own
    // signal comes first. Relay 5 is not an exit of device 3 and follows as Ex 0305.
    QTest::newRow("word: present device moves its partition, group and aggregate")
        << true << "present 3 2"
        << "dev 3 0001" << L{"Part 40", "GPart 101", "Agreg 3", "DevState 3", "Ex 0305"}
        << L{"deviceState 3 1", "deviceAgreg 3 1", "partState 40 1", "partState 101 1"};
    // Of the loop codes 5 and 2 the second is more important, 20 against 50. The setters already
    // stored that word, so recomputing it sends nothing.
    QTest::newRow("word: recomputed power supply word")
        << true << "sh 0102 2; sh 0101 5"
        << "zones 1" << L{} << L{"deviceWord 1 0x0002", "deviceState 1 2"};
    // Presence, partitions and groups.
    QTest::newRow("presence: a registered device counts as 152")
        << true << ""
        << "present 1 33" << L{"Part 10", "GPart 100", "Agreg 1"}
        << L{"partState 10 152", "partState 100 152", "deviceAgreg 1 152"};
    // The entries made while the device was present remain and go to 0 instead of being removed.
    QTest::newRow("presence: a vanished device counts as 0")
        << true << "present 3 2"
        << "absent 3" << L{"Part 40", "GPart 101", "Agreg 3"}
        << L{"partState 40 0", "partState 101 0", "deviceAgreg 3 0"};
    QTest::newRow("partition: console itself absent before its version")
        << true << ""
        << "part 50" << L{} << L{"partState 50 -"};
    QTest::newRow("partition: console itself present with a version")
        << true << "version 210"
        << "part 50" << L{"Part 50"} << L{"partState 50 152"};
    // Address 0 stands for the console itself: the version makes it count as 152 in partition 50,
    // but no aggregate is kept for it.
    QTest::newRow("partition: console version through the presence rule")
        << true << ""
        << "version 210; presence 0" << L{"Part 50"} << L{"partState 50 152", "deviceAgreg 0 -"};
    QTest::newRow("partition: all members at 0 and no entry emits nothing")
        << true << "sh 0101 0; sh 0102 0; ex 0101 0"
        << "part 20" << L{} << L{"partState 20 -"};
    // Recomputing group 100 would give 3, which beats the planted 4. The 4 survives because
    // partition 20 did not change and its groups were not visited.
    QTest::newRow("partition: unchanged partition leaves its groups alone")
        << true << "sh 0102 3; setpart 100 4"
        << "part 20" << L{} << L{"partState 20 3", "partState 100 4"};
    QTest::newRow("info: unchanged text still announced") << true << "info abc"
                                                          << "info abc" << L{"Info 1"} << L{};
}

void TestStateModel::setterSignals()
{
    QFETCH(bool, zeroListed);
    QFETCH(QString, setup);
    QFETCH(QString, action);
    QFETCH(QStringList, signalList);
    QFETCH(QStringList, values);

    setPriorities(zeroListed);
    TestConsole console(consoleNumber);
    configure(console);
    run(console, setup);
    // Attached after the setup, so the list starts with the first signal of the action.
    SignalLog log(console);
    run(console, action);
    QCOMPARE(log.entries, signalList);
    const VadazStateMaps state = console.snapshot();
    for (const QString &value : values) {
        const QStringList v = value.split(QLatin1Char(' '));
        // Both sides carry the expected entry, so a failed comparison names the map and key it
        // concerns.
        QCOMPARE(stored(state, v[0], v[1]) + " for " + value, v[2] + " for " + value);
    }
}

void TestStateModel::deviceTypes_data()
{
    QTest::addColumn<int>("reported");   // -1: the device has not answered
    QTest::addColumn<int>("configured"); // -1: not configured
    QTest::addColumn<bool>("rip");
    QTest::addColumn<bool>("aspt");
    // The rows below include the neighbours of these types, such as 32 and 34 around 33, to pin
    // down each edge of the set.
    for (int type : {33, 38, 39, 48, 49, 53, 54, 55, 79, 80})
        QTest::addRow("power supply %d", type) << type << -1 << true << false;
    for (int type : {0, 1, 13, 15, 32, 34, 37, 40, 47, 50, 52, 56, 78, 81, 97, 255})
        QTest::addRow("other %d", type) << type << -1 << false << false;
    QTest::newRow("type 14") << 14 << -1 << false << true;
    QTest::newRow("configured power supply") << -1 << 54 << true << false;
    QTest::newRow("configured type 14") << -1 << 14 << false << true;
    // The device reports 14 but is configured as 33; it must count as type 14 and no longer as a
    // power supply.
    QTest::newRow("reported type wins") << 14 << 33 << false << true;
    QTest::newRow("unknown device") << -1 << -1 << false << false;
}

void TestStateModel::deviceTypes()
{
    QFETCH(int, reported);
    QFETCH(int, configured);
    QFETCH(bool, rip);
    QFETCH(bool, aspt);
    TestConsole console;
    // The configured type belongs to the configuration maps of the console, the reported one to
    // its state, which is changed through a Writer.
    if (configured >= 0)
        console.devType.insert(9, quint8(configured));
    if (reported >= 0) {
        VadazState::Writer writer(console);
        writer->deviceTypes.insert(9, quint8(reported));
    }
    QCOMPARE(console.isTypeRip(9), rip);
    QCOMPARE(console.isTypeAspt(9), aspt);
    // Address 10 is neither configured nor reported and must match neither type.
    QVERIFY(!console.isTypeRip(10));
    QVERIFY(!console.isTypeAspt(10));
}

// The word is 0x95C6: selector 1 takes the high byte 0x95, the other selectors tried take the low
// byte 0xC6, and a device without a word gives 0.
void TestStateModel::deviceWordBytes_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint8>("selector");
    QTest::addColumn<quint8>("byte");
    QTest::newRow("tamper") << quint8(3) << quint8(1) << quint8(0x95);
    QTest::newRow("power") << quint8(3) << quint8(0) << quint8(0xC6);
    QTest::newRow("any other selector is power") << quint8(3) << quint8(2) << quint8(0xC6);
    QTest::newRow("absent device") << quint8(4) << quint8(1) << quint8(0);
}

void TestStateModel::deviceWordBytes()
{
    QFETCH(quint8, address);
    QFETCH(quint8, selector);
    QFETCH(quint8, byte);
    QCOMPARE(deviceWordByte({{3, 0x95C6}}, address, selector), byte);
}

// With the shipped name tables, a member without state never hides a device's state in the
// device's aggregate or in a partition.
void TestStateModel::shippedTablesKeepNoStateLeast()
{
    // Replaces the test priorities with the shipped ones, so a later test that compares derived
    // values has to call setPriorities again.
    QVERIFY(VadazStatic::loadNameTables(binDir()));
    TestConsole console(consoleNumber);
    configure(console);
    // Device 6 has a loop at 0; device 3 has a loop and an exit without any entry. Both are
    // present, and 152 must win over these zeros, so the tables have to rank code 0 below 152.
    run(console, "present 6 2; present 3 2; sh 0601 0");
    const VadazStateMaps state = console.snapshot();
    QCOMPARE(state.deviceAgreg.value(6), quint8(152));
    QCOMPARE(state.deviceAgreg.value(3), quint8(152));
    QCOMPARE(state.partState.value(40), quint8(152));
    QCOMPARE(state.partState.value(101), quint8(152));
}

void TestStateModel::infoKinds()
{
    TestConsole console;
    // Kind 1 is a valid but empty text before anything is set, whereas the kinds checked at the
    // end give a null QVariant.
    QVERIFY(console.info(1).isValid());
    QCOMPARE(console.info(1).toString(), QString());
    console.setInfo(QStringLiteral("10.0.0.7"));
    QCOMPARE(console.info(1).toString(), QStringLiteral("10.0.0.7"));
    // A number is accepted and read back as text.
    console.setInfo(QVariant(42));
    QCOMPARE(console.info(1).toString(), QStringLiteral("42"));
    for (quint8 kind : {0, 2, 255})
        QVERIFY(console.info(kind).isNull());
}

void TestStateModel::openBindsEverythingToTheConsole()
{
    // Declared before the console, so it is destroyed after it, when the console no longer uses
    // the files in it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
    TestConsole console;
    configure(console);
    // The number is larger than a byte, which would show a place where it is cut to 5. The folder
    // checked below carries it in two parts: 261 = 1 * 256 + 5 gives A001-P005.
    console.open(261);
    QCOMPARE(console.pku, quint16(261));
    QCOMPARE(console.events.pkuId(), quint16(261));
    QCOMPARE(console.alarms.pkuId(), quint16(261));
    QCOMPARE(console.adc.pkuId(), quint16(261));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("ADC/A001-P005"))).isDir());
    const QStringList journal = QDir(VadazEvent::folderPath(261)).entryList(QDir::Files);
    // Both journals are open in the console's folder: the event journal with its user column, the
    // alarm journal with its treatment columns.
    QVERIFY(journal.contains(QStringLiteral("eEvent.bin")));
    QVERIFY(journal.contains(QStringLiteral("ePaswd.bin")));
    QVERIFY(journal.contains(QStringLiteral("aEvent.bin")));
    QVERIFY(journal.contains(QStringLiteral("aMark.bin")));
    SignalLog log(console);
    console.setShState(0x0301, 1);
    // The suffix proves that signals carry the number given to open.
    QCOMPARE(log.entries.first(), QStringLiteral("Sh 0301 (console 261)"));
}

void TestStateModel::writersNestAndSignalAfterTheLock()
{
    setPriorities(true);
    TestConsole console(consoleNumber);
    configure(console);
    SignalLog log(console);

    // While a signal is delivered, another thread can take a snapshot: the lock is already released.
    QStringList seenFromOtherThread;
    QObject::connect(&console, &VadazState::signalUpdateSh, [&](ushort, ushort) {
        // The snapshot must be taken in another thread: nested writers work within one thread, so
        // a call from here would not show that the lock is free.
        auto other = std::async(std::launch::async, [&] { return console.snapshot(); });
        if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            seenFromOtherThread.append(QStringLiteral("blocked"));
            return;
        }
        seenFromOtherThread.append(QString::number(other.get().partState.value(40)));
    });

    {
        VadazState::Writer outer(console);
        outer->personReader.insert(QStringLiteral("Иванов"), 0x0301);
        outer->personZone.insert(QStringLiteral("Иванов"), 7);
        // A signal passed to notify is kept until the outermost Writer ends, and kept signals go
        // out in the order they were queued.
        outer.notify(&VadazState::signalZone, console.pku, 0x0301, 7, QStringLiteral("Иванов"));
        // The setter's own change nests in the outer Writer, so its three signals wait too and
        // take their place between Zone and Key.
        console.setShState(0x0301, 1);
        outer.notify(&VadazState::signalKey, console.pku, 0x0301, QByteArray("0a1b"), QString());
        outer.notify(&VadazState::signalUpdateDeviceList, console.pku);
        // Checked while the outer Writer is alive: nothing may have been delivered yet.
        QVERIFY(log.entries.isEmpty());
    }
    QCOMPARE(log.entries, (QStringList{"Zone 0301 7 Иванов", "Sh 0301", "Part 40", "GPart 101",
                                       "Key 0301 0a1b ", "DevList"}));
    // The receiver saw the state of the whole change, not of its first step.
    QCOMPARE(seenFromOtherThread, QStringList{"1"});
    QCOMPARE(console.snapshot().personZone.value(QStringLiteral("Иванов")), quint16(7));
}

// One thread writes as the polling thread does, others read as the client services and the scripts
// do; every snapshot must be whole: a zone's partition always agrees with the zone.
void TestStateModel::readersDuringWrites()
{
    setPriorities(true);
    TestConsole console(consoleNumber);
    configure(console);

    std::atomic<bool> done{false};
    // Failures and counts are gathered in atomics and checked by the test thread at the end,
    // because the QtTest macros are meant for that thread.
    std::atomic<int> writes{0};
    std::atomic<int> torn{0};
    std::atomic<qint64> checksum{0};
    QElapsedTimer clock;
    clock.start();

    std::thread writer([&] {
        quint32 n = 0;
        while (clock.elapsed() < 2000) {
            // Codes run from 0 to 5, and in the test priorities 1 to 5 are listed. Zone 0x0301 is
            // the only member of partition 40 with a state here, so the partition must equal it
            // exactly.
            const quint8 code = quint8(n % 6);
            console.setShState(0x0301, code);
            // Cycles through loops 1 to 3 of the power supply, which drives its word, aggregate,
            // partitions and groups at the same time.
            console.setShState(quint16(0x0100 | (n % 3 + 1)), quint8((n / 3) % 5));
            console.setExState(quint16(0x0101), quint8(n % 4));
            // Device 3 (partition 40) is left alone, so partition 40 follows zone 0x0301 only.
            static const quint8 devices[] = {1, 2, 4, 5, 6};
            const quint8 device = devices[n % 5];
            // Up to 255 this puts the same code in both bytes: n = 5 gives 0x0505.
            console.setDeviceState(device, quint16(n * 0x0101 & 0xFFFF));
            // The modulo bounds the map at 300 keys while still letting it grow during the reads;
            // the value simply wraps at 256.
            console.setRlState(quint16(0x1000 + n % 300), quint8(n));
            console.setRdState(quint16(0x2000 + n % 200), quint8(n));
            {
                VadazState::Writer w(console);
                // An even step removes the address that the next odd step inserts: 2 removes 13
                // and 3 puts it in. The addresses start above those configured, so device 3 stays
                // absent and cannot disturb partition 40.
                if (n % 2)
                    w->deviceTypes.insert(quint8(10 + n % 100), 33);
                else
                    w->deviceTypes.remove(quint8(10 + (n + 1) % 100));
                w->personReader.insert(QStringLiteral("p%1").arg(n % 500), quint16(n));
                w.notify(&VadazState::signalZone, console.pku, quint16(n), quint16(1), QStringLiteral("p"));
            }
            console.updateDevicePresence(device);
            if (n % 16 == 0)
                console.setInfo(QStringLiteral("info %1").arg(n));
            ++n;
            writes.store(int(n));
        }
        done = true;
    });

    // Each reader walks its own snapshot until the writer is done and returns how many it took.
    const auto reader = [&] {
        int reads = 0;
        while (!done) {
            const VadazStateMaps s = console.snapshot();
            // The value lookup gives 0 for a missing entry, so the comparison also holds before
            // the first write and while partition 40 has no entry yet.
            if (s.partState.value(40) != s.shState.value(0x0301))
                ++torn;
            qint64 sum = s.infoText.size();
            for (const auto &maps : {s.shState, s.exState, s.rlState, s.rdState, s.partState})
                for (auto it = maps.cbegin(); it != maps.cend(); ++it)
                    sum += it.key() + it.value();
            for (auto it = s.personReader.cbegin(); it != s.personReader.cend(); ++it)
                sum += it.key().size() + it.value();
            sum += deviceWordByte(s.deviceWord, 1, 1) + s.deviceTypes.size() + s.deviceAgreg.value(1);
            // These calls read the live console and not the snapshot, so they run against the
            // writer as well.
            sum += console.isTypeRip(quint8(reads)) + console.info(1).toString().size();
            // The total is never compared; it makes the readers go through the contents of each
            // copy.
            checksum += sum;
            ++reads;
        }
        return reads;
    };
    std::vector<std::future<int>> readers;
    // The async policy forces separate threads; a deferred task would run only at get, after the
    // writer had finished.
    for (int i = 0; i < 4; ++i)
        readers.push_back(std::async(std::launch::async, reader));
    // The writer sets done as its last act, so once it is joined the readers leave their loops and
    // the get calls return.
    writer.join();
    int reads = 0;
    for (auto &r : readers)
        reads += r.get();
    QCOMPARE(torn.load(), 0);
    // Without enough work on both sides the absence of torn reads would prove little, so a run in
    // which either side was starved fails.
    QVERIFY2(writes > 1000 && reads > 1000,
             qPrintable(QStringLiteral("%1 writes, %2 reads").arg(writes).arg(reads)));
}

QTEST_GUILESS_MAIN(TestStateModel)
#include "tst_statemodel.moc"
