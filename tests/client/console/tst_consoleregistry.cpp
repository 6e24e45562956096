#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "EventRecord.h"
#include "JournalFolders.h"
#include "LogCapture.h"
#include "OpenFileLimit.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <thread>

#include <sys/resource.h>

// The console registry of the operator client: one object per key, the cached record and notes it
// loads, the cache folders of each key, what it relays and removes, and the journal filter lists.

namespace {

constexpr quint16 firstKey = 0x0105; // server 1, console 5
constexpr qint64 recordStamp = 1700000000123;

quint16 key(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

// The sample console (devices 1 and 2, partitions 1 and 2, group 100) under its cache name.
bool writeRecord(quint16 consoleKey, const VadazData &record = DataFixtures::sampleConsole(),
                 qint64 stamp = recordStamp)
{
    return saveVadazData(record, ClientCache::recordPath(consoleKey), stamp);
}

QString cachePath(const QString &relative)
{
    return AppPaths::dataPath(relative);
}

// An alarm image as the server's blocks carry it (event code 0: one withheld from the workstation).
QByteArray alarmImage(quint8 code)
{
    EventRecord r;
    r.cdate = 0x60000000u;
    r.data.date = r.cdate;
    r.data.event = code;
    r.data.device = 1;
    return r.toBytes() + QByteArray(VadazAlarms::imageSize - EventRecord::size, '\0');
}

} // namespace

class TestConsoleRegistry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void oneObjectPerKey();
    void cacheFoldersOfAKey_data();
    void cacheFoldersOfAKey();
    void loadsRecordAndNotes();
    void unloadableRecord_data();
    void unloadableRecord();
    void damagedReloadKeepsTheConsole();
    void damagedNoteFileLeavesNoNotes();
    void everyChangeRelayedOnceAfterReloads();
    void onlyNewAlarmsRelayed();
    void removeKeepsNotesAndHistories();
    void removeOfAnUnknownKey();
    void linksReachTheConsolesItHolds();
    void registryDeletesItsConsolesAtOnce();
    void openFileLimitRaisedForMoreConsoles();
    void deviceEntriesInNumericOrder();
    void userNamesOnceAcrossConsoles();
    void partitionEntries();
    void readerEntries();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestConsoleRegistry::initTestCase()
{
    bindata::registerFileVersions();
    QTemporaryDir tables;
    QVERIFY(DataFixtures::copyShippedNameTables(tables.path()));
    QVERIFY(VadazStatic::loadNameTables(tables.path()));
}

// Every test starts on an empty program folder.
void TestConsoleRegistry::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(ClientCache::ensureCacheDirs());
}

// The server links reach a console from their own threads only while the registry holds it.
void TestConsoleRegistry::linksReachTheConsolesItHolds()
{
    VadazCPKU registry;
    VadazPKU *console = registry.getPKU(firstKey);
    const auto reached = [&registry](quint16 key) {
        VadazPKU *found = nullptr;
        std::thread link([&] { registry.copies().with(key, [&found](VadazPKU &c) { found = &c; }); });
        link.join();
        return found;
    };
    QCOMPARE(reached(firstKey), console);
    QVERIFY(!reached(0x0103));
    // On the registry's own thread as well.
    bool here = false;
    QVERIFY(registry.copies().with(firstKey, [&here](VadazPKU &) { here = true; }));
    QVERIFY(here);
    registry.removePKU(firstKey);
    QVERIFY(!reached(firstKey));
    QVERIFY(!registry.copies().with(firstKey, [](VadazPKU &) {}));
}

void TestConsoleRegistry::oneObjectPerKey()
{
    VadazCPKU registry;
    QSignalSpy changed(&registry, &VadazCPKU::signalUpdateCPKU);
    VadazPKU *first = registry.getPKU(firstKey);
    QVERIFY(first);
    QCOMPARE(registry.getPKU(firstKey), first);
    QCOMPARE(first->pku, firstKey);
    QCOMPARE(first->consoleNumber(), quint8(5));
    QCOMPARE(registry.consolesOfServers().value(1), QByteArray(1, 5));
    registry.getPKU(0x0103);
    registry.getPKU(0x0207);
    QCOMPARE(registry.consolesOfServers().value(1), QByteArray::fromHex("0503"));
    QCOMPARE(registry.consolesOfServers().value(2), QByteArray(1, 7));
    QCOMPARE(registry.consoles().keys(), (QList<quint16>{0x0103, 0x0105, 0x0207}));
    // Created, not loaded: nothing announced.
    QCOMPARE(changed.size(), 0);
}

void TestConsoleRegistry::cacheFoldersOfAKey_data()
{
    QTest::addColumn<quint16>("consoleKey");
    QTest::addColumn<QString>("journals");
    QTest::addColumn<QString>("histories");
    QTest::newRow("server 1, console 5") << quint16(0x0105) << "Cache/Events/A001-P005/"
                                         << "Cache/ADC/A001-P005";
    QTest::newRow("server 0, console 5") << quint16(0x0005) << "Cache/Events/P005/"
                                         << "Cache/ADC/P005";
    QTest::newRow("server 2, console 200") << quint16(0x02C8) << "Cache/Events/A002-P200/"
                                           << "Cache/ADC/A002-P200";
}

// The journals and histories of a console live in the client's cache, never in the server's folders.
void TestConsoleRegistry::cacheFoldersOfAKey()
{
    QFETCH(quint16, consoleKey);
    QFETCH(QString, journals);
    QFETCH(QString, histories);
    VadazCPKU registry;
    QCOMPARE(JournalFolders::events(), QStringLiteral("Cache/Events"));
    VadazPKU *console = registry.getPKU(consoleKey);
    QCOMPARE(console->events.filePrefix(), cachePath(journals) + QLatin1Char('e'));
    QCOMPARE(console->alarms.filePrefix(), cachePath(journals) + QLatin1Char('a'));
    QVERIFY(QFile::exists(cachePath(journals + QStringLiteral("eCDate.bin"))));
    QVERIFY(QFile::exists(cachePath(journals + QStringLiteral("aMark.bin"))));
    QVERIFY(QDir(cachePath(histories)).exists());
    QVERIFY(!QDir(cachePath(QStringLiteral("Events"))).exists());
    QVERIFY(!QDir(cachePath(QStringLiteral("ADC"))).exists());
}

void TestConsoleRegistry::loadsRecordAndNotes()
{
    QVERIFY(writeRecord(firstKey));
    VadazPKU notes;
    notes.pku = firstKey;
    notes.setNotes({{1, QStringLiteral("Ключ у охраны")}});

    VadazCPKU registry;
    QSignalSpy changed(&registry, &VadazCPKU::signalUpdateCPKU);
    registry.loadPKU(firstKey);
    QCOMPARE(changed.size(), 1);
    VadazPKU *console = registry.console(firstKey);
    QVERIFY(console);
    QCOMPARE(console->namePKU, DataFixtures::sampleConsole().namePKU);
    QCOMPARE(console->fileStamp, recordStamp);
    QVERIFY(console->loadedSize > 0);
    QCOMPARE(console->partSh.value(1), (QList<quint16>{key(1, 1), key(1, 2)}));
    QCOMPARE(console->notes().value(1), QStringLiteral("Ключ у охраны"));
}

void TestConsoleRegistry::unloadableRecord_data()
{
    QTest::addColumn<QByteArray>("payload"); // empty: no file
    QTest::addColumn<QString>("logged");
    const QByteArray whole = DataFixtures::recordPayload(DataFixtures::sampleConsole());
    QTest::newRow("missing") << QByteArray()
                             << "[bindata::loadBinFile] Файл не прочитан (нет такого файла или папки): %1; "
                                "копия будет получена заново";
    QTest::newRow("cut short") << whole.left(whole.size() - 5)
                               << "[loadVadazData] Данные файла повреждены или неполны: %1; копия удалена, "
                                  "она будет получена заново";
    QByteArray otherFormat = whole;
    otherFormat[0] = 11;
    QTest::newRow("other format") << otherFormat << "";
}

// The console stays registered with an empty record; nothing is announced; the container says why, in
// an information line: a record of the cache is a copy, fetched again (the damaged file goes), not a
// failure of the client's own.
void TestConsoleRegistry::unloadableRecord()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, logged);
    const QString path = ClientCache::recordPath(firstKey);
    if (!payload.isEmpty())
        QVERIFY(DataFixtures::writeDataFile(path, bindata::ConsoleFile, payload));
    VadazCPKU registry;
    QSignalSpy changed(&registry, &VadazCPKU::signalUpdateCPKU);
    LogCapture log;
    registry.loadPKU(firstKey);
    QCOMPARE(changed.size(), 0);
    VadazPKU *console = registry.console(firstKey);
    QVERIFY(console);
    QVERIFY(console->namePKU.isEmpty());
    QCOMPARE(console->fileStamp, qint64(0));
    QVERIFY(log.messages(QtCriticalMsg).isEmpty());
    if (logged.isEmpty()) {
        QVERIFY(log.messages(QtInfoMsg).isEmpty());
        QVERIFY(QFile::exists(path));
    } else {
        QCOMPARE(log.messages(QtInfoMsg), QStringList{logged.arg(path)});
        QVERIFY(!QFile::exists(path));
    }
}

// A record that arrives damaged leaves the console as it was, its stamp included: a stamp taken from
// the damaged file would match the server's and the record would never be fetched again.
void TestConsoleRegistry::damagedReloadKeepsTheConsole()
{
    QVERIFY(writeRecord(firstKey));
    VadazCPKU registry;
    registry.loadPKU(firstKey);
    QSignalSpy changed(&registry, &VadazCPKU::signalUpdateCPKU);
    VadazData newer = DataFixtures::sampleConsole();
    newer.namePKU = QStringLiteral("Новое имя");
    const QByteArray whole = DataFixtures::recordPayload(newer);
    QVERIFY(DataFixtures::writeDataFile(ClientCache::recordPath(firstKey), bindata::ConsoleFile,
                                        whole.left(whole.size() / 2)));
    LogCapture log;
    registry.loadPKU(firstKey);
    QCOMPARE(changed.size(), 0);
    VadazPKU *console = registry.console(firstKey);
    QCOMPARE(console->namePKU, DataFixtures::sampleConsole().namePKU);
    QCOMPARE(console->fileStamp, recordStamp);
    // A copy: said in an information line and removed, so that it is fetched again.
    QVERIFY(log.messages(QtCriticalMsg).isEmpty());
    QCOMPARE(
        log.messages(QtInfoMsg),
        QStringList{QStringLiteral("[loadVadazData] Данные файла повреждены или неполны: %1; копия удалена, "
                                   "она будет получена заново")
                        .arg(ClientCache::recordPath(firstKey))});
    QVERIFY(!QFile::exists(ClientCache::recordPath(firstKey)));
}

void TestConsoleRegistry::damagedNoteFileLeavesNoNotes()
{
    QVERIFY(writeRecord(firstKey));
    QMap<quint16, QString> notes{{1, QStringLiteral("заметка")}};
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(11) << notes;
    QVERIFY(DataFixtures::writeDataFile(ClientCache::notesFilePath(firstKey), bindata::NotesFile, payload));
    VadazCPKU registry;
    QSignalSpy changed(&registry, &VadazCPKU::signalUpdateCPKU);
    registry.loadPKU(firstKey);
    QCOMPARE(changed.size(), 1);
    QVERIFY(registry.console(firstKey)->notes().isEmpty());
}

// However often a console is loaded (at start from the cache, again for every new record), each change
// reaches the registry's signals once.
void TestConsoleRegistry::everyChangeRelayedOnceAfterReloads()
{
    QVERIFY(writeRecord(firstKey));
    VadazCPKU registry;
    for (int i = 0; i < 3; ++i)
        registry.loadPKU(firstKey);
    VadazPKU *console = registry.console(firstKey);

    QSignalSpy poll(&registry, &VadazCPKU::signalPollFinished);
    QSignalSpy list(&registry, &VadazCPKU::signalUpdateDeviceList);
    QSignalSpy device(&registry, &VadazCPKU::signalUpdateDeviceState);
    QSignalSpy zone(&registry, &VadazCPKU::signalUpdateSh);
    QSignalSpy relay(&registry, &VadazCPKU::signalUpdateRl);
    QSignalSpy reader(&registry, &VadazCPKU::signalUpdateRd);
    QSignalSpy exit(&registry, &VadazCPKU::signalUpdateEx);
    QSignalSpy part(&registry, &VadazCPKU::signalUpdatePart);
    QSignalSpy group(&registry, &VadazCPKU::signalUpdateGPart);
    QSignalSpy history(&registry, qOverload<ushort, ushort>(&VadazCPKU::signalUpdateADC));
    QSignalSpy value(&registry, qOverload<ushort, ushort, uchar>(&VadazCPKU::signalUpdateADC));
    QSignalSpy param(&registry, &VadazCPKU::signalUpdateADCV);
    QSignalSpy events(&registry, &VadazCPKU::signalUpdateEvents);
    QSignalSpy alarms(&registry, &VadazCPKU::signalUpdateAlarms);
    QSignalSpy names(&registry, &VadazCPKU::signalUpdateTableName);

    emit console->signalPollFinished(firstKey);
    console->setDeviceList(210, {}, {});
    console->setShState(key(1, 1), 24);
    console->setRlState(key(1, 1), 1);
    console->setRdState(key(2, 1), 15);
    console->setExState(key(2, 1), 15);
    QVERIFY(console->adc.addValue(key(1, 1), 77));
    emit console->adc.signalUpdateADC(firstKey, key(1, 1), quint8(77));
    emit console->adc.signalUpdateADCV(firstKey, key(1, 1), QVariant(5), quint8(7));
    console->events.flush();
    QVERIFY(console->alarms.writeRecord(0, alarmImage(3)));
    console->alarms.flush();
    console->events.setUserName(1, QStringLiteral("Иванов"), 0);

    for (QSignalSpy *spy :
         {&poll, &list, &zone, &relay, &reader, &exit, &history, &value, &param, &events, &alarms, &names})
        QCOMPARE(spy->size(), 1);
    QCOMPARE(zone.first().at(0).value<ushort>(), firstKey);
    // The zone's partition and its group changed with the zone (device state: the list's and the
    // exit's device).
    QCOMPARE(part.size(), 2);
    QCOMPARE(group.size(), 1);
    QCOMPARE(device.first().at(1).value<uchar>(), uchar(0));
}

// Of the alarm journal's changes the registry tells only of alarms that came: not of a flush that brought
// none, treatments fetched, alarms withheld from the workstation (blank), the copy emptied or filled
// again with the server's old alarms, which bring no window forward.
void TestConsoleRegistry::onlyNewAlarmsRelayed()
{
    QVERIFY(writeRecord(firstKey));
    VadazCPKU registry;
    registry.loadPKU(firstKey);
    VadazLocalAlarms &alarms = registry.console(firstKey)->alarms;
    QSignalSpy relayed(&registry, &VadazCPKU::signalUpdateAlarms);
    QVERIFY(alarms.writeRecord(0, alarmImage(3)));
    QVERIFY(alarms.writeRecord(1, alarmImage(3)));
    alarms.flush();
    QCOMPARE(relayed.size(), 1);
    QCOMPARE(relayed.first().at(0).value<ushort>(), firstKey);

    alarms.flush();
    QVERIFY(alarms.writeReasonRecord(0, QByteArray::fromHex("0501 0100 01000000 0100")));
    alarms.flush();
    QVERIFY(alarms.writeRecord(2, alarmImage(0)));
    alarms.flush();
    alarms.clear();
    QCOMPARE(relayed.size(), 1);
    // Into the emptied copy come the server's alarms again, which it held already: no news. One past the
    // count the server gave is.
    alarms.noteServerCount(1);
    QVERIFY(alarms.writeRecord(0, alarmImage(3)));
    alarms.flush();
    QCOMPARE(relayed.size(), 1);
    QVERIFY(alarms.writeRecord(1, alarmImage(3)));
    alarms.flush();
    QCOMPARE(relayed.size(), 2);
}

// The journals and the cached record go with the console; the notes and measurement histories stay
// for its return.
void TestConsoleRegistry::removeKeepsNotesAndHistories()
{
    QVERIFY(writeRecord(firstKey));
    VadazCPKU registry;
    registry.loadPKU(firstKey);
    VadazPKU *console = registry.console(firstKey);
    // A QPointer holds a console through its QObject part (VadazState, a virtual base).
    const QPointer<VadazState> alive = console;
    console->setNotes({{2, QStringLiteral("Сдан")}});
    QVERIFY(console->adc.addValue(key(1, 1), 90));
    EventData e;
    e.event = 24;
    QVERIFY(console->events.append(e) >= 0);
    const QString journals = cachePath(QStringLiteral("Cache/Events/A001-P005"));
    const QString histories = cachePath(QStringLiteral("Cache/ADC/A001-P005"));
    QVERIFY(QFile::exists(journals + QStringLiteral("/eEvent.bin")));

    QSignalSpy changed(&registry, &VadazCPKU::signalUpdateCPKU);
    QSignalSpy zone(&registry, &VadazCPKU::signalUpdateSh);
    registry.removePKU(firstKey);
    QCOMPARE(changed.size(), 1);
    QVERIFY(!registry.console(firstKey));
    QVERIFY(registry.consolesOfServers().value(1).isEmpty());
    QVERIFY(!QDir(journals).exists());
    QVERIFY(!QFile::exists(ClientCache::recordPath(firstKey)));
    QVERIFY(QFile::exists(ClientCache::notesFilePath(firstKey)));
    QVERIFY(QFile::exists(histories + QStringLiteral("/D001-S001A.bin")));
    // No longer relayed, and deleted once the event loop runs.
    QVERIFY(alive);
    console->setShState(key(1, 1), 24);
    QCOMPARE(zone.size(), 0);
    QTRY_VERIFY(!alive);
}

// A key the registry never held (a cached console of a server no longer listed): its files go, and
// nothing is announced.
void TestConsoleRegistry::removeOfAnUnknownKey()
{
    QVERIFY(writeRecord(0x0203));
    const QString journals = cachePath(QStringLiteral("Cache/Events/A002-P003"));
    QVERIFY(QDir().mkpath(journals));
    QFile column(journals + QStringLiteral("/eEvent.bin"));
    QVERIFY(column.open(QIODevice::WriteOnly) && column.write("\x18") == 1);
    column.close();
    VadazCPKU registry;
    QSignalSpy changed(&registry, &VadazCPKU::signalUpdateCPKU);
    registry.removePKU(0x0203);
    QCOMPARE(changed.size(), 0);
    QVERIFY(!QDir(journals).exists());
    QVERIFY(!QFile::exists(ClientCache::recordPath(0x0203)));
}

void TestConsoleRegistry::registryDeletesItsConsolesAtOnce()
{
    auto registry = std::make_unique<VadazCPKU>();
    const QPointer<VadazState> a = registry->getPKU(0x0101);
    const QPointer<VadazState> b = registry->getPKU(0x0202);
    registry.reset();
    QVERIFY(!a);
    QVERIFY(!b);
}

// Every console keeps about thirty journal files open: a registry that outgrows the soft limit raises
// it to the hard limit before it opens the next console's journals.
void TestConsoleRegistry::openFileLimitRaisedForMoreConsoles()
{
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit original = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rlim_t(OpenFileLimit::needed(3)))
        QSKIP("the hard limit is below what three consoles need");
    limit.rlim_cur = 200;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    {
        VadazCPKU registry;
        LogCapture log;
        for (quint16 key = 0x0101; key <= 0x0103; ++key)
            registry.getPKU(key);
        QCOMPARE(OpenFileLimit::current(),
                 qint64(original.rlim_max == RLIM_INFINITY ? std::numeric_limits<qint64>::max()
                                                           : qint64(original.rlim_max)));
        QCOMPARE(log.messages(QtInfoMsg).size(), 1);
    }
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &original), 0);
}

// Sorted by the address in front, as numbers: 2 before 10.
void TestConsoleRegistry::deviceEntriesInNumericOrder()
{
    VadazData record = DataFixtures::sampleConsole();
    record.devType = {{2, 2}, {10, 4}};
    record.devDescr = {{2, QStringLiteral("Сигма")}, {10, QStringLiteral("Дверь")}};
    QVERIFY(writeRecord(firstKey, record));
    VadazData other;
    other.devType = {{1, 2}, {3, 2}};
    other.devDescr = {{1, QStringLiteral("Второй пульт")}};
    QVERIFY(writeRecord(0x0106, other));
    VadazCPKU registry;
    registry.loadPKU(firstKey);
    registry.loadPKU(0x0106);
    QCOMPARE(registry.deviceFilterList(firstKey), (QStringList{"Все приборы", "ПКУ", "2 Сигма", "10 Дверь"}));
    QCOMPARE(registry.deviceList(firstKey), (QStringList{"2 Сигма", "10 Дверь"}));
    QCOMPARE(registry.deviceFilterList(0),
             (QStringList{"Все приборы", "ПКУ", "1 Второй пульт", "2 Сигма", "3 ", "10 Дверь"}));
    QCOMPARE(registry.deviceFilterList(0x0999), (QStringList{"Все приборы", "ПКУ"}));
    QVERIFY(registry.deviceList(0x0999).isEmpty());
}

// All consoles: each name once; one console: a name under two user numbers twice.
void TestConsoleRegistry::userNamesOnceAcrossConsoles()
{
    VadazCPKU registry;
    VadazPKU *a = registry.getPKU(0x0101);
    VadazPKU *b = registry.getPKU(0x0102);
    a->events.setUserNames(
        {{1, QStringLiteral("Петров")}, {2, QStringLiteral("Антонов")}, {3, QStringLiteral("Петров")}}, 0);
    b->events.setUserNames({{1, QStringLiteral("Петров")}, {7, QStringLiteral("Борисов")}}, 0);
    QCOMPARE(registry.userFilterList(0x0101), (QStringList{"Все сотрудники", "Антонов", "Петров", "Петров"}));
    QCOMPARE(registry.userFilterList(0), (QStringList{"Все сотрудники", "Антонов", "Борисов", "Петров"}));
    QCOMPARE(registry.userFilterList(0x0303), QStringList{"Все сотрудники"});
}

void TestConsoleRegistry::partitionEntries()
{
    VadazData first;
    first.partName = {{2, QStringLiteral("Офис")}, {10, QStringLiteral("Склад")}};
    VadazData second;
    second.partName = {{1, QStringLiteral("Касса")}, {2, QStringLiteral("Холл")}};
    second.gpartName = {{1, QStringLiteral("Группа")}};
    QVERIFY(writeRecord(0x0101, first));
    QVERIFY(writeRecord(0x0102, second));
    VadazCPKU registry;
    registry.loadPKU(0x0101);
    registry.loadPKU(0x0102);
    QCOMPARE(registry.partFilterList(0x0101), (QStringList{"Все разделы", "2 Офис", "10 Склад"}));
    QCOMPARE(registry.partFilterList(0),
             (QStringList{"Все разделы", "1 Касса", "2 Офис", "2 Холл", "10 Склад"}));
}

// Readers of В3000-2 (16) and В3000-4 (4) devices only, by the live type where the console reported
// one.
void TestConsoleRegistry::readerEntries()
{
    VadazData record;
    record.devType = {{1, 2}, {2, 16}, {3, 4}};
    record.devRd = {{1, {0, 1}}, {2, {0, 1}}, {3, {0, 1, 2}}};
    record.rdDescr = {{key(2, 1), QStringLiteral("Вход")}, {key(3, 2), QStringLiteral("Выход")}};
    QVERIFY(writeRecord(0x0101, record));
    VadazData none;
    none.devType = {{1, 2}};
    none.devRd = {{1, {0, 1}}};
    QVERIFY(writeRecord(0x0102, none));
    VadazCPKU registry;
    registry.loadPKU(0x0101);
    registry.loadPKU(0x0102);
    QCOMPARE(registry.readerFilterList(0x0101),
             (QStringList{"Все считыватели", "2/1 Вход", "2/2 ", "3/1 ", "3/2 Выход", "3/3 "}));
    QCOMPARE(registry.readerFilterList(0x0102), QStringList{"Все считыватели"});
    // The console reports device 2 as another type: no readers there.
    registry.console(0x0101)->setDeviceList(210, {{2, 2}}, {});
    QCOMPARE(registry.readerList(0x0101), (QStringList{"3/1 ", "3/2 Выход", "3/3 "}));
    QCOMPARE(registry.readerFilterList(0), (QStringList{"Все считыватели", "3/1 ", "3/2 Выход", "3/3 "}));
}

QTEST_GUILESS_MAIN(TestConsoleRegistry)
#include "tst_consoleregistry.moc"
