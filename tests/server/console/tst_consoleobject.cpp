// The console object: link reset, link events, the saved device codes, the ageing of commanded
// objects with their state re-requests, the measurement requests and the recording of measured values.

#include "AppPaths.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "EventRecord.h"
#include "JournalFixtures.h"
#include "PackedDateTime.h"
#include "VadazPKU.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Exercises console objects without a line to real equipment: a slot fills public members, calls
// the method under test and compares the queue, maps, signals, journal records or files left
// behind. The state maps are changed through a Writer, while link fields, pending marks and
// request maps are set directly. Before a slot or data row runs, init() points the data directory
// at a new temporary folder, so saved codes cannot leak from one to the next. Slots with a _data
// partner take their rows from it, and declaring the metatype lets lists of commands travel in
// those rows.
Q_DECLARE_METATYPE(PkuCommand)

namespace {

// Console 200: numbers above 127 must be used whole wherever they are keys.
constexpr quint16 console200 = 200;

// Enters the device on both sides, as configured (devType) and as reported (deviceTypes,
// deviceVersions), with one type. Ageing sends re-requests only while the two agree; zoneAgeing()
// overwrites devType afterwards to see them stop.
void reportDevice(VadazPKU &console, quint8 device, quint8 type, quint16 version)
{
    console.devType.insert(device, type);
    VadazState::Writer writer(console);
    writer->deviceTypes.insert(device, type);
    writer->deviceVersions.insert(device, version);
}

// Runs ageing passes 1..passes; returns the pass numbers that queued something, and what they queued.
QMap<int, QList<PkuCommand>> agePasses(VadazPKU &console, int passes)
{
    QMap<int, QList<PkuCommand>> queued;
    for (int pass = 1; pass <= passes; ++pass) {
        // Emptied before the pass, so an entry of the result holds what that pass alone queued.
        // The commands of the last pass stay in the console's queue on return.
        console.commandQueue.clear();
        console.ageRequests();
        // Quiet passes get no key, so keys() of the result is exactly the list of passes that sent
        // requests.
        if (!console.commandQueue.isEmpty())
            queued.insert(pass, console.commandQueue);
    }
    return queued;
}

// A file that cannot be read gives an empty array. It cannot be mistaken for saved data, since
// even three empty maps make a payload of 13 bytes.
QByteArray payloadOf(const QString &fileName)
{
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(fileName, bindata::ConsoleStateFile, payload, stamp) == 0)
        return QByteArray();
    return payload;
}

// A console whose state file saves wait at a gate the test opens.
class GatedSaves : public VadazPKU
{
public:
    // Counts the saves that have come to the gate, including those still waiting there, so a test
    // can tell that a save is being held up.
    int reached()
    {
        const std::lock_guard<std::mutex> lock(gate);
        return arrived;
    }
    // The gate stays open from then on: later saves pass without waiting, and a second call
    // changes nothing. The test relies on this, calling it once itself and once more from its
    // scope guard.
    void openGate()
    {
        {
            const std::lock_guard<std::mutex> lock(gate);
            closed = false;
        }
        // Notified after the mutex is released, so a woken saver does not run straight into a lock
        // still held here.
        opened.notify_all();
    }

protected:
    // Runs in the thread that saves. The image arrives as an argument, so it was taken before the
    // wait and does not see changes made to the console while the gate is closed.
    bool writeStateFile(const QString &file, const QByteArray &image, QString *error) override
    {
        {
            std::unique_lock<std::mutex> lock(gate);
            // Counted before the wait; counted after it, reached() would stay 0 as long as the
            // gate is closed and the test could not know when to go on.
            ++arrived;
            // The condition covers both a spurious wakeup and a gate opened before this save
            // arrived, in which case there is no wait at all.
            opened.wait(lock, [this] { return !closed; });
        }
        // The gate's mutex is already released here, so the real write does not block reached() or
        // another arriving save.
        return VadazPKU::writeStateFile(file, image, error);
    }

private:
    std::mutex gate;
    std::condition_variable opened;
    bool closed = true;
    int arrived = 0;
};

} // namespace

// Qt Test runs the private slots in the order of declaration, initTestCase() once and init()
// before each slot, and again for each data row.
class TestConsoleObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void resetForgetsLinkAndState();
    void linkEvents();
    void savedStateRoundTrip();
    void savedStateFollowsTheLatestChange();
    void damagedSavedState_data();
    void damagedSavedState();
    void savedStateAfterAKillOrAPowerCut_data();
    void savedStateAfterAKillOrAPowerCut();
    void saveDuringACommitKeepsTheImageBefore();

    void zoneAgeing();
    void readerAndRelayAgeing();
    void clearPendingZone_data();
    void clearPendingZone();
    void queueBuilders_data();
    void queueBuilders();
    void requestParam();
    void measuredValues();

private:
    // Replacing the pointer in init() deletes the previous folder with its files, so nothing may
    // use a path from an earlier slot.
    std::unique_ptr<QTemporaryDir> dataDir;
};

void TestConsoleObject::initTestCase()
{
    // Done once, before any slot encodes or loads a data file.
    bindata::registerFileVersions();
}

void TestConsoleObject::init()
{
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
    // Paths such as VadazPKU::stateFilePath() are built from this directory, so it must be set
    // before a slot asks for one or opens a console.
    AppPaths::setDataDir(dataDir->path());
}

// Gives the fields values that differ from their reset state first, so a field that resetState()
// forgets shows up as a leftover. What must survive is filled as well.
void TestConsoleObject::resetForgetsLinkAndState()
{
    VadazPKU console;
    console.open(console200);
    console.commandQueue = {PkuCommand(0x0913, 1, 1, 2), PkuCommand(0x0705)};
    console.currentCommand = PkuCommand(0x0923, 1, 2, 4);
    console.answered = true;
    console.commandsHeld = true;
    console.linkLost = false;
    console.emptyAnswerCount = 20;
    console.frameSequence = 17;
    console.commandSequence = 9;
    console.clockCheckPending = true;
    console.clockOffset = 30;
    console.consoleTime = 1234;
    console.unansweredCount = 7;
    console.pendingSh.insert(0x0101, 3);
    console.adcOnce.insert(0x0101);
    console.exitQuerySeq.insert(9, 1);
    console.tamperCodes.insert(1, 149);
    console.codeFlags.insert(1, 3);
    // Kind 0 lands in adcRequests and kind 7 in counterRequests, as requestParam() below checks,
    // so both maps have something to lose.
    console.requestParam(0x0101, 0);
    console.requestParam(0x0101, 7);
    console.setShOrigin(0x0101, 0x0101);
    {
        // The Writer has its own block so that it is gone before resetState() changes the same
        // maps.
        VadazState::Writer writer(console);
        writer->pkuType = 4;
        writer->pkuVersion = 210;
        writer->deviceTypes.insert(1, 2);
        writer->deviceAgreg.insert(1, 5);
        writer->shState.insert(0x0101, 24);
        writer->partState.insert(1, 24);
        writer->personZone.insert(QStringLiteral("Иванов"), 3);
        writer->infoText = QStringLiteral("x");
    }

    // One list for all the signals keeps their order relative to each other, which separate signal
    // spies would not show.
    QStringList emitted;
    // Builds a slot that notes the signal's name and arguments. The second parameter is auto
    // because the object number need not have the same type in all of these signals.
    const auto record = [&emitted](const char *name) {
        return [&emitted, name](ushort pku, auto object) {
            emitted << QStringLiteral("%1(%2,%3)").arg(QLatin1String(name)).arg(pku).arg(object);
        };
    };
    connect(&console, &VadazState::signalUpdateDeviceList, this,
            [&emitted](ushort pku) { emitted << QStringLiteral("DeviceList(%1)").arg(pku); });
    connect(&console, &VadazState::signalUpdateDeviceState, this, record("DeviceState"));
    // Connected although no such entry is expected: an unwanted signal would break the comparison.
    // The map behind it survives the reset, as deviceAgreg shows below.
    connect(&console, &VadazState::signalUpdateDeviceAgreg, this, record("DeviceAgreg"));
    connect(&console, &VadazState::signalUpdateRd, this, record("Rd"));
    connect(&console, &VadazState::signalUpdateRl, this, record("Rl"));
    connect(&console, &VadazState::signalUpdateSh, this, record("Sh"));
    connect(&console, &VadazState::signalUpdateEx, this, record("Ex"));
    connect(&console, &VadazState::signalUpdatePart, this, record("Part"));
    connect(&console, &VadazState::signalUpdateGPart, this, record("GPart"));

    console.resetState();
    // Object number 0 goes with each signal after the first, in place of one signal for each
    // object that was cleared.
    const QStringList expected{"DeviceList(200)", "DeviceState(200,0)", "Rd(200,0)",   "Rl(200,0)",
                               "Sh(200,0)",       "Ex(200,0)",          "Part(200,0)", "GPart(200,0)"};
    QCOMPARE(emitted, expected);

    // The next command frame carries sequence numbers 0.
    QVERIFY(console.commandQueue.isEmpty());
    QVERIFY(console.currentCommand.isEmpty());
    QCOMPARE(console.frameSequence, quint8(255));
    QCOMPARE(console.commandSequence, quint8(255));
    // The sum is computed as an int, 256, and the cast back to eight bits makes it 0. Starting
    // from 0 instead of 255 would give the first frame number 1.
    QCOMPARE(quint8(console.frameSequence + 1), quint8(0));
    QVERIFY(!console.answered && !console.commandsHeld && console.linkLost);
    QCOMPARE(console.emptyAnswerCount, 0u);
    QVERIFY(!console.isPollFinished());
    QVERIFY(!console.clockCheckPending);
    QCOMPARE(console.clockOffset, 0u);
    QCOMPARE(console.consoleTime, 0u);
    QVERIFY(console.codeFlags.isEmpty());
    QVERIFY(console.shOrigins.isEmpty());
    QVERIFY(console.adcRequests.isEmpty() && console.counterRequests.isEmpty());

    const VadazStateMaps state = console.snapshot();
    QCOMPARE(state.pkuType, quint8(0));
    QCOMPARE(state.pkuVersion, quint16(0));
    QVERIFY(state.deviceTypes.isEmpty() && state.shState.isEmpty() && state.partState.isEmpty());
    QVERIFY(state.infoText.isEmpty());
    // The two maps checked from here on are not cleared with the rest of the state.
    QCOMPARE(state.deviceAgreg.value(1), quint8(5));
    QCOMPARE(state.personZone.value(QStringLiteral("Иванов")), quint16(3));

    // Kept: the miss count, pending marks, values asked for, exit queries and saved codes.
    QCOMPARE(console.unansweredCount, 7u);
    QCOMPARE(console.pendingSh.value(0x0101), qint8(3));
    QVERIFY(console.adcOnce.contains(0x0101));
    QCOMPARE(console.exitQuerySeq.value(9), quint8(1));
    QCOMPARE(console.tamperCodes.value(1), quint8(149));

    // Nothing changed: the same eight signals again.
    emitted.clear();
    console.resetState();
    QCOMPARE(emitted, expected);
}

// Passing true reports the link as lost and enters code 250 in both journals; passing false
// reports it restored and enters code 251 among the events alone.
void TestConsoleObject::linkEvents()
{
    VadazPKU console;
    console.open(console200);
    const QDateTime now(QDate(2024, 3, 5), QTime(7, 4, 9));
    // A fixed clock, set before the first event, lets the stored date be compared exactly with
    // packDateTime(now).
    console.setTimeSource([now] { return now; });
    QSignalSpy alarmsChanged(&console.alarms, &VadazIAlarms::signalUpdateEvents);

    console.logLinkEvent(true);
    QCOMPARE(console.events.count(), 1);
    QCOMPARE(console.alarms.count(), 1);
    QCOMPARE(alarmsChanged.size(), 1);
    // The number must arrive as 200; squeezed through a signed byte it would be -56.
    QCOMPARE(alarmsChanged.at(0).at(0).value<ushort>(), ushort(console200));

    console.logLinkEvent(false);
    QCOMPARE(console.events.count(), 2);
    // The restored link neither adds an alarm nor removes the one from the loss, and sends no
    // second alarm signal.
    QCOMPARE(console.alarms.count(), 1);
    QCOMPARE(alarmsChanged.size(), 1);

    const QByteArray lost = console.events.recordBytes(0);
    const QByteArray alarm = console.alarms.recordBytes(0);
    const QByteArray restored = console.events.recordBytes(1);
    // The bytes are cast because char may be signed, and 0xC0 or 250 would then compare as
    // negative numbers.
    QCOMPARE(quint8(lost.at(EventRecord::Flags)), quint8(0xC0));
    QCOMPARE(quint8(lost.at(EventRecord::Event)), quint8(250));
    QCOMPARE(quint8(alarm.at(EventRecord::Event)), quint8(250));
    QCOMPARE(quint8(restored.at(EventRecord::Flags)), quint8(0xC0));
    QCOMPARE(quint8(restored.at(EventRecord::Event)), quint8(251));
    QCOMPARE(console.events.date(0), packDateTime(now));
    // Device, unit and the two extra words are 0.
    QCOMPARE(lost.mid(EventRecord::Device, 6), QByteArray(6, '\0'));
}

// Fixes the layout of the saved payload byte by byte, then checks that loading and saving again
// reproduces it.
void TestConsoleObject::savedStateRoundTrip()
{
    VadazPKU owner; // creates the journal folder of console 200
    owner.open(console200);
    const QString stateFile = VadazPKU::stateFilePath(console200);
    QCOMPARE(stateFile, dataDir->filePath(QStringLiteral("Events/P200/tState.bin")));
    const QString folder = QFileInfo(stateFile).path();

    VadazPKU empty;
    // This console is never opened; the path set by hand is all that saveState() and loadState()
    // need here.
    empty.stateFile = stateFile;
    QVERIFY(empty.saveState());
    // The format byte 0c is followed by three map counts of four bytes each, all zero: 1 + 3 * 4 =
    // 13 bytes.
    QCOMPARE(payloadOf(empty.stateFile).toHex(' '), QByteArray("0c 00 00 00 00 00 00 00 00 00 00 00 00"));

    VadazPKU first;
    first.stateFile = empty.stateFile;
    // Device 200 and exit key 0xC802 (device 200 in the high byte, exit 2 in the low one) check
    // that numbers above 127 survive as keys.
    first.tamperCodes = {{1, 149}, {200, 152}};
    first.powerCodes = {{1, 198}};
    first.exitCodes = {{0x0101, 7}, {0xC802, 9}};
    first.codeFlags = {{1, 3}};
    QVERIFY(first.saveState());
    // After 0c come the tamper codes, the power codes and the exit codes, each as a count and its
    // entries in ascending key order. In the first map 01 95 is 1 to 149 and c8 98 is 200 to 152;
    // exit keys take two bytes, so c802 09 is 0xC802 to 9.
    const QByteArray expected = QByteArray::fromHex("0c"
                                                    "00000002 01 95 c8 98"
                                                    "00000001 01 c6"
                                                    "00000002 0101 07 c802 09");
    QCOMPARE(payloadOf(first.stateFile).toHex(' '), expected.toHex(' '));

    VadazPKU second;
    second.stateFile = first.stateFile;
    QVERIFY(second.loadState());
    QCOMPARE(second.tamperCodes, first.tamperCodes);
    QCOMPARE(second.powerCodes, first.powerCodes);
    QCOMPARE(second.exitCodes, first.exitCodes);
    // The flags were set before the save but are not part of the payload, so a loaded console
    // starts without them.
    QVERIFY(second.codeFlags.isEmpty());

    second.stateFile = folder + QStringLiteral("/again.bin");
    QVERIFY(second.saveState());
    QCOMPARE(payloadOf(second.stateFile), payloadOf(first.stateFile));

    // A missing file leaves the maps empty without a word.
    VadazPKU missing;
    missing.stateFile = folder + QStringLiteral("/none.bin");
    // Filled in advance, so the empty map afterwards proves that loadState() clears old codes even
    // when there is nothing to load.
    missing.tamperCodes = {{1, 149}};
    QVERIFY(!missing.loadState());
    QVERIFY(missing.tamperCodes.isEmpty());
}

// A change of the codes made while a save is held up by the disk asks for another save, which follows
// the first: the file ends with the latest codes, not with the image the first save took.
void TestConsoleObject::savedStateFollowsTheLatestChange()
{
    // The first save is stopped at the gate with code 149 in its image, the code is changed to
    // 152, and a second thread then makes the save that the change asked for.
    GatedSaves console;
    console.open(console200);
    console.stateFile = VadazPKU::stateFilePath(console200);
    console.tamperCodes = {{1, 149}};
    std::thread first;
    std::thread second;
    // However the test ends, the gate opens and the savers end.
    const auto release = qScopeGuard([&] {
        // The gate must open before the joins: a saver still waiting there would never end, and
        // the guard would hang. Without the joins, destroying a running std::thread would
        // terminate the program.
        console.openGate();
        for (std::thread *saver : {&first, &second}) {
            // On the normal path both threads are already joined, and if a check fails early the
            // second one may never have been started.
            if (saver->joinable())
                saver->join();
        }
    });
    first = std::thread([&console] { console.saveState(); });
    // Once the save is at the gate its image is taken, so the change below is certain to come too
    // late for it.
    QTRY_COMPARE(console.reached(), 1);
    {
        // The save holds no lock of the console's: a change goes on meanwhile.
        const std::unique_lock<std::recursive_mutex> lock(console.mutex, std::try_to_lock);
        // Trying the lock makes a save that still holds the mutex fail the test here instead of
        // blocking it forever behind the closed gate.
        QVERIFY(lock.owns_lock());
        console.tamperCodes = {{1, 152}};
        // Announces the change, so that storeDue() below finds a save to make.
        console.stateChanged();
    }
    // Needs its own thread because it may have to wait for the first save, while this thread still
    // has to open the gate.
    second = std::thread([&console] { console.storeDue(); });
    console.openGate();
    first.join();
    second.join();
    // One write from saveState() and one from storeDue(): the change was neither swallowed by the
    // running save nor written twice.
    QCOMPARE(console.reached(), 2);
    VadazPKU reloaded;
    reloaded.stateFile = console.stateFile;
    QVERIFY(reloaded.loadState());
    // Had the first save reached the disk last, the file would hold 149.
    QCOMPARE(reloaded.tamperCodes, (QMap<quint8, quint8>{{1, 152}}));
}

// A row fills either file, raw bytes for a container that is itself broken, or payload, for a
// sound container with content that loadState() must refuse. The log column is the part of the
// error message that tells the two cases apart.
void TestConsoleObject::damagedSavedState_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("log");

    // One tamper code, 1 to 149, and two empty maps: 1 + 6 + 4 + 4 = 15 bytes.
    const QByteArray whole = QByteArray::fromHex("0c 00000001 01 95 00000000 00000000");
    QTest::newRow("not a data file") << QByteArray("garbage that is no data file") << QByteArray()
                                     << QStringLiteral("не прочитано");
    QTest::newRow("cut off") << bindata::encodeBinFile(bindata::ConsoleStateFile, whole).left(14)
                             << QByteArray() << QStringLiteral("не прочитано");
    // Three complete empty maps, so the leading 0b instead of 0c is the one thing to refuse.
    QTest::newRow("other payload format")
        << QByteArray() << QByteArray::fromHex("0b 00000000 00000000 00000000")
        << QStringLiteral("пропущено");
    // Of 15 bytes 12 remain: the first two maps are whole and the count of the third breaks off
    // after its first byte.
    QTest::newRow("maps cut off") << QByteArray() << whole.left(whole.size() - 3)
                                  << QStringLiteral("пропущено");
    // The count announces 2147483647 entries and one follows, so the reader has to stop at the end
    // of the data instead of trusting the count.
    QTest::newRow("count past the end")
        << QByteArray() << QByteArray::fromHex("0c 7fffffff 01 95") << QStringLiteral("пропущено");
}

void TestConsoleObject::damagedSavedState()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, payload);
    QFETCH(QString, log);

    VadazPKU console;
    console.stateFile = dataDir->filePath(QStringLiteral("tState.bin"));
    // An empty payload marks a row with raw file bytes. The QFile closes at the end of this block,
    // so the bytes are in the file before loadState() reads it.
    if (payload.isEmpty()) {
        QFile out(console.stateFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file), file.size());
    } else {
        QVERIFY(DataFixtures::writeDataFile(console.stateFile, bindata::ConsoleStateFile, payload));
    }
    // A code from before the load, which must not survive a refused file.
    console.tamperCodes = {{1, 149}};
    if (payload.isEmpty()) // the container names what it refused
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^\\[bindata::")));
    // Has to be registered before the call that logs. It is also a check: Qt Test fails the slot
    // if the announced message does not come.
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(QStringLiteral("\\[VadazPKU::loadState\\].*%1.*tState\\.bin").arg(log)));
    QVERIFY(!console.loadState());
    QVERIFY(console.tamperCodes.isEmpty());
    QVERIFY(console.powerCodes.isEmpty());
    QVERIFY(console.exitCodes.isEmpty());
}

void TestConsoleObject::savedStateAfterAKillOrAPowerCut_data()
{
    // The file and the one beside it, each as a stamp (0: none) and whether it is whole; the tamper code
    // of device 1 in an image is 148 + its stamp.
    QTest::addColumn<int>("fileStamp");
    QTest::addColumn<bool>("fileWhole");
    QTest::addColumn<int>("besideStamp");
    QTest::addColumn<bool>("besideWhole");
    QTest::addColumn<int>("loaded"); // the stamp of the image the start takes; 0: none

    QTest::newRow("committed, the one before beside") << 2 << true << 1 << true << 2;
    // Both images are whole, so the higher stamp decides and the one beside wins, although it was
    // never put in place.
    QTest::newRow("killed between a save and its commit") << 1 << true << 2 << true << 2;
    // Stamp 2 is newer but cut short, so the older whole image is taken: being whole counts before
    // being new.
    QTest::newRow("power cut while the save was written") << 1 << true << 2 << false << 1;
    // The mirror case: the exchange already gave the torn new image the file's own name, and the
    // good one is found beside it.
    QTest::newRow("power cut after the exchange, before the commit") << 2 << false << 1 << true << 1;
    QTest::newRow("the first save, killed before its commit") << 0 << false << 1 << true << 1;
    QTest::newRow("nothing saved yet") << 0 << false << 0 << false << 0;
}

// Whatever a kill or a power cut leaves of the saved codes, the start takes the newer whole image of the
// file and the one beside it (the file beside is what a save wrote before its commit put it in place),
// and a later save is newer than the image taken, whatever the clock says.
void TestConsoleObject::savedStateAfterAKillOrAPowerCut()
{
    QFETCH(int, fileStamp);
    QFETCH(bool, fileWhole);
    QFETCH(int, besideStamp);
    QFETCH(bool, besideWhole);
    QFETCH(int, loaded);
    const QString file = VadazPKU::stateFilePath(console200);
    // No console is opened before the files are written, so the folder has to be made by hand.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    // Stamps far ahead of the clock: a save after the start must pass them all the same.
    const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
    // Writes one image with the code 148 + stamp, so stamp 2 holds 150 and the loaded code tells
    // which image was taken. Stamp 0 writes nothing and counts as success, leaving that file
    // absent.
    const auto write = [future](const QString &path, int stamp, bool whole) {
        if (stamp == 0)
            return true;
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        bindata::startPayload(out);
        out << QMap<quint8, quint8>{{1, quint8(148 + stamp)}} << QMap<quint8, quint8>()
            << QMap<quint16, quint8>();
        QByteArray image = bindata::encodeBinFile(bindata::ConsoleStateFile, payload, future + stamp);
        // Six bytes off the end leave a container that is cut short, as an interrupted write
        // would.
        if (!whole)
            image.chop(6);
        return JournalFixtures::writeFile(path, image);
    };
    QVERIFY(write(file, fileStamp, fileWhole));
    QVERIFY(write(StagedFile::besidePath(file), besideStamp, besideWhole));

    VadazPKU console;
    console.stateFile = file;
    QCOMPARE(console.loadState(), loaded != 0);
    // Looking up a missing key gives 0, which is what the row with nothing saved expects.
    QCOMPARE(console.tamperCodes.value(1), quint8(loaded != 0 ? 148 + loaded : 0));
    // The image taken is the file now.
    if (loaded != 0) {
        qint64 stamp = 0;
        QByteArray payload;
        QCOMPARE(bindata::loadBinFile(file, bindata::ConsoleStateFile, payload, stamp) > 0, true);
        // In the row killed before its commit the file held stamp 1 before the load and must hold
        // stamp 2 after it.
        QCOMPARE(stamp, future + loaded);
    }

    // The next save, once committed, is the file, and the newest of the two.
    console.tamperCodes = {{1, 160}};
    QVERIFY(console.saveState());
    VadazPKU reloaded;
    reloaded.stateFile = file;
    QVERIFY(reloaded.loadState());
    // 160 differs from the 149 and 150 of the prepared images, so an old image cannot pass for the
    // new save.
    QCOMPARE(reloaded.tamperCodes.value(1), quint8(160));
    qint64 stamp = 0;
    QByteArray payload;
    QVERIFY(bindata::loadBinFile(file, bindata::ConsoleStateFile, payload, stamp) > 0);
    // With an image of stamp 2 taken, the new stamp must exceed future + 2 although the clock is
    // about an hour behind that. A stamp from the clock alone would make the next start prefer the
    // old image.
    if (loaded != 0)
        QVERIFY(stamp > future + loaded);
}

// Between the exchange of the two names and the end of its commit, the file beside holds the image
// committed before: the only whole one a power cut is sure to leave while the exchange and the new
// image may not be on the disk yet. A save made then leaves it as it is, and the next commit puts the
// save in place.
void TestConsoleObject::saveDuringACommitKeepsTheImageBefore()
{
    // Works on a StagedFile alone, without a console, so that the steps of a commit can be stopped
    // halfway.
    const QString file = dataDir->filePath(QStringLiteral("staged.bin"));
    const QString beside = StagedFile::besidePath(file);
    StagedFile staged;
    QString folder;
    quint64 generation = 0;
    // A whole commit: moveIntoPlace() exchanges the names and hands out a generation, and
    // committed() reports the end of that same generation. The result is true only if nothing
    // staged is left over.
    const auto commit = [&] {
        if (!staged.moveIntoPlace(false, &folder, &generation))
            return false;
        staged.committed(generation, true);
        return staged.isCommitted();
    };
    QVERIFY(staged.stage(file, "first", nullptr));
    QVERIFY(commit());
    QVERIFY(staged.stage(file, "second", nullptr));

    // The commit of the second image is under way.
    QVERIFY(staged.moveIntoPlace(false, &folder, &generation));
    // The exchange has happened but committed() has not been called: the new image has the file's
    // name and the previous one stands beside it.
    QCOMPARE(JournalFixtures::readFile(file), QByteArray("second"));
    QCOMPARE(JournalFixtures::readFile(beside), QByteArray("first"));
    // Staging succeeds, yet both files stay as they were: the third image is held back, because
    // writing it beside would destroy the first one.
    QVERIFY(staged.stage(file, "third", nullptr));
    QCOMPARE(JournalFixtures::readFile(beside), QByteArray("first"));
    QCOMPARE(JournalFixtures::readFile(file), QByteArray("second"));
    staged.committed(generation, true);
    // The generation reported belongs to the second image, so its end does not cover the third,
    // which stays due for another commit.
    QVERIFY(!staged.isCommitted());
    QVERIFY(staged.isDue());

    QVERIFY(commit());
    QCOMPARE(JournalFixtures::readFile(file), QByteArray("third"));
    // The third image was put in place by an exchange as well, which leaves the second beside it
    // as the image before.
    QCOMPARE(JournalFixtures::readFile(beside), QByteArray("second"));
}

// Follows the pending marks of commanded zones from the framing of the command to the pass that
// drops them.
void TestConsoleObject::zoneAgeing()
{
    VadazPKU console;
    // Version 100 is under the 203 from which queueBuilders() expects group reads for type 2.
    reportDevice(console, 3, 2, 100); // below the group read: single requests
    console.devSh.insert(3, {5});

    // Framed once, never reported again.
    PkuCommand zone(0x0913, 3, 5, 2);
    // Building the payload is what makes the zone pending, under the key 0x0305: device 3 in the
    // high byte, zone 5 in the low one.
    QVERIFY(!console.commandPayload(zone, 1).isEmpty());
    PkuCommand deviceItself(0x0913, 3, 0, 2);
    // Unit 0 stands for the device and becomes pending as 0x0300. It ages like a zone but gets no
    // re-request here.
    QVERIFY(!console.commandPayload(deviceItself, 2).isEmpty());

    QMap<int, QList<PkuCommand>> queued = agePasses(console, 71);
    // Requests are due on pass 2 and then on every fifth pass from 5 to 70, fifteen passes in all.
    QList<int> expectedPasses{2};
    for (int age = 5; age <= 70; age += 5)
        expectedPasses << age;
    QCOMPARE(queued.keys(), expectedPasses);
    for (const QList<PkuCommand> &commands : queued)
        QCOMPARE(commands, QList<PkuCommand>{PkuCommand(0x0919, 3, 5)});
    // Both marks are still there after 71 passes; the next one, the 72nd, drops them and asks for
    // the parameter requests.
    QCOMPARE(console.pendingSh.keys(), (QList<quint16>{0x0300, 0x0305}));
    console.ageRequests();
    QVERIFY(console.pendingSh.isEmpty());
    QVERIFY(console.paramRequestsDue);

    // A new command starts the age afresh.
    QVERIFY(!console.commandPayload(zone, 3).isEmpty());
    // Four passes, enough for the age to have moved, so the 0 checked below comes from framing the
    // command again.
    agePasses(console, 4);
    QVERIFY(!console.commandPayload(zone, 3).isEmpty());
    QCOMPARE(console.pendingSh.value(0x0305), qint8(0));

    // Not configured, not reported, or reported with another type than configured: no requests, but the
    // entries still age out.
    VadazPKU other;
    other.devSh.insert(4, {1});
    other.devSh.insert(6, {1});
    reportDevice(other, 6, 2, 300);
    // The device reported type 2, so this makes the configured type disagree with it.
    other.devType.insert(6, 9);
    // In turn: device 4 is configured but never reported, device 5 is unknown on both sides, and
    // device 6 has the two differing types.
    for (const quint16 key : {0x0401, 0x0501, 0x0601})
        other.pendingSh.insert(key, 0);
    // 72 passes, as many as it takes to drop a mark that started at age 0.
    QVERIFY(agePasses(other, 72).isEmpty());
    QVERIFY(other.pendingSh.isEmpty());
}

void TestConsoleObject::readerAndRelayAgeing()
{
    VadazPKU console;
    console.setTimeSource([] { return QDateTime(QDate(2024, 3, 5), QTime(7, 4, 9)); });
    reportDevice(console, 4, 4, 300); // groups for exits and relays
    console.devRl.insert(4, {1, 2});
    console.devEx.insert(4, {1});
    // Relay 2 is listed both as a relay and as an actuator, to see how ageing treats a unit that
    // is both.
    console.devActuator.insert(4, {2});

    PkuCommand reader(0x0923, 4, 1, 1);
    PkuCommand relay(0x0915, 4, 1, 1, QByteArray(5, '\0'));
    PkuCommand actuator(0x0915, 4, 2, 1, QByteArray(5, '\0'));
    for (PkuCommand *command : {&reader, &relay, &actuator})
        QVERIFY(!console.commandPayload(*command, 1).isEmpty());

    const QMap<int, QList<PkuCommand>> queued = agePasses(console, 10);
    // Unlike zones, these get one round of requests, on pass 3, and their marks are gone by the
    // end of the ten passes.
    QCOMPARE(queued.keys(), QList<int>{3});
    // Reader 1 is read singly, while exit 1 and relay 1 go through group reads. The relay is given
    // as a range from 1 to 1, the form used here because the console version is left at 0. No
    // request names unit 2, the actuator.
    QCOMPARE(queued.value(3),
             (QList<PkuCommand>{PkuCommand(0x0947, 4, 1), PkuCommand(0x0957, 4, 6, 0, "\x01"),
                                PkuCommand(0x0957, 4, 12, 0, QByteArray("\x01\x01", 2))}));
    QVERIFY(console.pendingRd.isEmpty());
    QVERIFY(console.pendingRl.isEmpty());
}

void TestConsoleObject::clearPendingZone_data()
{
    QTest::addColumn<int>("stored"); // -1: none
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("stillPending");
    QTest::newRow("new state") << 24 << 25 << false;
    QTest::newRow("first state") << -1 << 24 << false;
    QTest::newRow("state 23 never ends the wait") << 24 << 23 << true;
    QTest::newRow("unchanged state") << 24 << 24 << true;
    // With nothing stored, a reported 0 does not count as news and the wait goes on.
    QTest::newRow("state 0 without a stored state") << -1 << 0 << true;
}

void TestConsoleObject::clearPendingZone()
{
    QFETCH(int, stored);
    QFETCH(int, state);
    QFETCH(bool, stillPending);
    VadazPKU console;
    // The value -1 leaves the map without an entry, which is a different case from a stored state
    // 0.
    if (stored >= 0) {
        VadazState::Writer writer(console);
        writer->shState.insert(0x0305, quint8(stored));
    }
    console.pendingSh.insert(0x0305, 4);
    // A neighbouring zone of the same device, to show that the mark is removed by its whole key
    // and not by device.
    console.pendingSh.insert(0x0306, 4);
    console.clearPendingSh(0x0305, quint8(state));
    QCOMPARE(console.pendingSh.contains(0x0305), stillPending);
    QVERIFY(console.pendingSh.contains(0x0306));
}

void TestConsoleObject::queueBuilders_data()
{
    QTest::addColumn<int>("builder"); // 0 zones, 1 exits, 2 relays
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("consoleVersion");
    QTest::addColumn<QByteArray>("units");
    QTest::addColumn<QList<PkuCommand>>("expected");

    // Units come in descending order while the expected commands are ascending, so the builders
    // have to sort.
    const QByteArray twelve = QByteArray::fromHex("0c 0b 0a 09 08 07 06 05 04 03 02 01");
    QList<PkuCommand> singles;
    for (quint8 unit = 1; unit <= 12; ++unit)
        singles << PkuCommand(0x0919, 7, unit);
    // A group read takes at most eight units, so twelve become 8 + 4. The remaining four still go
    // as a group: the limit for single reads applies to the whole list, not to its last part.
    QTest::newRow("zones: 12 on a group device")
        << 0 << 2 << 203 << 0 << twelve
        << QList<PkuCommand>{PkuCommand(0x0957, 7, 2, 0, QByteArray::fromHex("0102030405060708")),
                             PkuCommand(0x0957, 7, 2, 0, QByteArray::fromHex("090a0b0c"))};
    // 202 is one below the first version with group reads, and the builder falls back to one
    // command for each zone.
    QTest::newRow("zones: below the group version") << 0 << 2 << 202 << 0 << twelve << singles;
    QTest::newRow("zones: type without group reads") << 0 << 5 << 999 << 0 << twelve << singles;
    // Four zones are the most that are read singly on a device that can do groups; the next row
    // shows five going as one.
    QTest::newRow("zones: four are read singly")
        << 0 << 2 << 203 << 0 << QByteArray::fromHex("04 02 03 01") << singles.mid(0, 4);
    QTest::newRow("zones: five make a group")
        << 0 << 2 << 203 << 0 << QByteArray::fromHex("05 04 03 02 01")
        << QList<PkuCommand>{PkuCommand(0x0957, 7, 2, 0, QByteArray::fromHex("0102030405"))};
    QTest::newRow("zones: device itself")
        << 0 << 2 << 100 << 0 << QByteArray(1, '\0') << QList<PkuCommand>{PkuCommand(0x0919, 7, 0)};

    // Exits have no such lower limit: even one goes as a group read.
    QTest::newRow("exits: group read, whatever the number")
        << 1 << 9 << 130 << 0 << QByteArray::fromHex("02")
        << QList<PkuCommand>{PkuCommand(0x0957, 7, 6, 0, "\x02")};
    QTest::newRow("exits: nine in two groups")
        << 1 << 4 << 300 << 0 << QByteArray::fromHex("09 08 07 06 05 04 03 02 01")
        << QList<PkuCommand>{PkuCommand(0x0957, 7, 6, 0, QByteArray::fromHex("0102030405060708")),
                             PkuCommand(0x0957, 7, 6, 0, "\x09")};
    QTest::newRow("exits: single reads")
        << 1 << 14 << 200 << 0 << QByteArray::fromHex("02 01")
        << QList<PkuCommand>{PkuCommand(0x0939, 7, 1, 7), PkuCommand(0x0939, 7, 2, 7)};
    // One version below the previous row's, and nothing is queued at all; there is no simpler read
    // to fall back to, as there is for zones.
    QTest::newRow("exits: too old") << 1 << 14 << 199 << 0 << QByteArray::fromHex("01")
                                    << QList<PkuCommand>{};
    QTest::newRow("exits: no units") << 1 << 9 << 130 << 0 << QByteArray() << QList<PkuCommand>{};

    // Each relay is sent as first and last of a range, so relay 3 becomes 03 03. The console's own
    // version decides this, not the device's.
    QTest::newRow("relays: console 180 reads each as a range")
        << 2 << 3 << 150 << 180 << QByteArray::fromHex("03 01")
        << QList<PkuCommand>{PkuCommand(0x0957, 7, 12, 0, QByteArray::fromHex("0101")),
                             PkuCommand(0x0957, 7, 12, 0, QByteArray::fromHex("0303"))};
    // The same device behind a newer console gets lists of up to eight: nine relays become 8 + 1.
    QTest::newRow("relays: console 200 reads lists")
        << 2 << 3 << 150 << 200 << QByteArray::fromHex("09 08 07 06 05 04 03 02 01")
        << QList<PkuCommand>{PkuCommand(0x0957, 7, 12, 0, QByteArray::fromHex("0102030405060708")),
                             PkuCommand(0x0957, 7, 12, 0, "\x09")};
    QTest::newRow("relays: too old") << 2 << 3 << 149 << 200 << QByteArray::fromHex("01")
                                     << QList<PkuCommand>{};
}

void TestConsoleObject::queueBuilders()
{
    QFETCH(int, builder);
    QFETCH(int, type);
    QFETCH(int, version);
    QFETCH(int, consoleVersion);
    QFETCH(QByteArray, units);
    QFETCH(QList<PkuCommand>, expected);

    VadazPKU console;
    {
        // Set before the builder runs, because the relay builder picks ranges or lists by this
        // version.
        VadazState::Writer writer(console);
        writer->pkuVersion = quint16(consoleVersion);
    }
    QList<quint8> list;
    // The column holds raw bytes and char may be signed, hence the cast to an unsigned unit
    // number.
    for (const char unit : units)
        list << quint8(unit);
    // The order here must match the builder column: 0 zones, 1 exits, 2 relays.
    const std::function<void(quint8, quint8, quint16, QList<quint8>)> builders[] = {
        [&](quint8 t, quint8 d, quint16 v, QList<quint8> u) { console.queueShStates(t, d, v, u); },
        [&](quint8 t, quint8 d, quint16 v, QList<quint8> u) { console.queueExStates(t, d, v, u); },
        [&](quint8 t, quint8 d, quint16 v, QList<quint8> u) { console.queueRlStates(t, d, v, u); }};
    builders[builder](quint8(type), 7, quint16(version), list);
    QCOMPARE(console.commandQueue, expected);
}

void TestConsoleObject::requestParam()
{
    VadazPKU console;
    console.open(console200);
    // The high byte of the key is the device. Devices outside 1 to 127 are refused without a
    // trace, while 0x7F00 below, device 127, is still accepted.
    console.requestParam(0x0005, 0);  // device 0
    console.requestParam(0x8005, 0);  // device 128
    console.requestParam(0xC805, 7);  // device 200
    console.requestParam(0x0105, 3);  // no such kind
    console.requestParam(0x0105, 11); // no such kind
    QVERIFY(console.adcRequests.isEmpty() && console.counterRequests.isEmpty());
    QVERIFY(console.intervalRequests.isEmpty() && console.dustRequests.isEmpty());

    console.requestParam(0x0105, 0);
    console.requestParam(0x0103, 0);
    console.requestParam(0x0105, 0);
    console.requestParam(0x7F00, 0);
    console.requestParam(0x0105, 7);
    console.requestParam(0x0206, 8);
    console.requestParam(0x0207, 10);
    // Units are kept in the order they were asked for, so 5 comes before 3, and the second request
    // for 0x0105 adds nothing. Unit 0 is a valid unit.
    QCOMPARE(console.adcRequests,
             (QMap<quint8, QByteArray>{{1, QByteArray::fromHex("0503")}, {0x7F, QByteArray(1, '\0')}}));
    QCOMPARE(console.counterRequests, (QMap<quint8, QByteArray>{{1, "\x05"}}));
    QCOMPARE(console.intervalRequests, (QMap<quint8, QByteArray>{{2, "\x06"}}));
    QCOMPARE(console.dustRequests, (QMap<quint8, QByteArray>{{2, "\x07"}}));
    QVERIFY(console.commandQueue.isEmpty()); // the idle answers send them
    // Collecting requests does not move the cursors: all four are still at 1.
    QCOMPARE(console.requestCursors, (std::array<quint8, 4>{{1, 1, 1, 1}}));
}

// Feeds a series of values to one object and checks after them what was recorded and what was
// announced, as these follow different rules.
void TestConsoleObject::measuredValues()
{
    VadazPKU console;
    console.open(console200);
    // The steps below are chosen around this limit; with another default their expected counts
    // would not hold.
    QCOMPARE(console.hysteresisADC, quint8(3));
    // The signal is overloaded, so the three-argument form has to be picked by its parameter
    // types.
    QSignalSpy live(&console.adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC));
    QSignalSpy other(&console.adc, &VadazADC::signalUpdateADCV);
    const quint16 watched = 0x0305;
    // As answer processing does: the value taken under the console's lock, recorded after it.
    const auto store = [&](quint16 object, quint8 value) {
        console.storeADCValue(object, value);
        console.storeDue();
    };
    // A watch lasts for one value: it is set anew before each value, and storing the value removes
    // it.
    const auto record = [&](quint8 value) {
        console.adcWatched.insert(watched);
        store(watched, value);
        QVERIFY(!console.adcWatched.contains(watched));
    };

    record(52); // the first value is always recorded
    record(50); // moved by less than 3: announced only
    // The distance is taken from 52, the last recorded value. Measured from the announced 50 it
    // would be 2 and the value would be lost, so a slow drift could go unrecorded.
    record(48); // moved by 4 from the last recorded: recorded
    record(51); // moved by exactly 3: recorded
    QCOMPARE(console.adc.recordCount(watched), 3);
    QCOMPARE(console.adc.value(watched, 0), quint8(52));
    QCOMPARE(console.adc.value(watched, 1), quint8(48));
    QCOMPARE(console.adc.value(watched, 2), quint8(51));
    // All four values were announced, including the 50 that was not recorded.
    QCOMPARE(live.size(), 4);
    QCOMPARE(live.at(1), (QVariantList{ushort(console200), ushort(watched), uchar(50)}));

    // Asked for once: recorded whatever it is, not announced.
    console.adcOnce.insert(watched);
    store(watched, 51);
    // The value equals the last recorded 51, a difference of 0, and is recorded all the same.
    QCOMPARE(console.adc.recordCount(watched), 4);
    QCOMPARE(live.size(), 4);

    // Neither asked for once nor watched: ignored.
    store(watched, 200);
    // This object was neither watched nor asked for, while the one before it had its single watch
    // used up by the last value.
    store(0x0306, 200);
    QCOMPARE(console.adc.recordCount(watched), 4);
    QCOMPARE(console.adc.recordCount(0x0306), 0);

    // With hysteresis 0 a value both asked for once and watched is recorded twice.
    console.hysteresisADC = 0;
    console.adcOnce.insert(watched);
    record(90);
    // The count goes from 4 to 6: one record for the single request and one for the watch, since a
    // difference of 0 is enough for a limit of 0.
    QCOMPARE(console.adc.recordCount(watched), 6);

    // This value goes out as text through the other signal, with its kind, 7, passed along
    // unchanged.
    console.emitParamValue(0x0307, QStringLiteral("123456"), 7);
    QCOMPARE(other.size(), 1);
    QCOMPARE(other.at(0), (QVariantList{ushort(console200), ushort(0x0307),
                                        QVariant(QStringLiteral("123456")), uchar(7)}));
}

// Runs the slots with a core application, so the test needs no display.
QTEST_GUILESS_MAIN(TestConsoleObject)
#include "tst_consoleobject.moc"
