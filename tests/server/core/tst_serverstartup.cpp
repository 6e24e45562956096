// Settings, console discovery and the open-file limit of the server's start-up, in process on a
// temporary data folder.

#include "AccessKeyChannel.h"
#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "DemoInstallation.h"
#include "LogCapture.h"
#include "OpenFileLimit.h"
#include "ServerConsoles.h"
#include "ServerSettings.h"
#include "SimScenario.h"
#include "VadazMain.h"
#include "VadazPKU.h"
#include "VadazPKUnet.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One console of the given connection type on the given line.
VadazData consoleOn(quint8 type, const QString &portRS, const QString &address = QString(), int port = 0)
{
    // The fields not set here keep the sample's values, so tests can compare names with
    // DataFixtures::sampleConsole(). A type that needs only a serial port leaves the address empty
    // and the port 0; a network type passes an empty portRS.
    VadazData d = DataFixtures::sampleConsole();
    d.typeConnect = type;
    d.portRS = portRS;
    d.addressEth = address;
    d.portEth = port;
    return d;
}

// Discovery needs both files, as a console without its password file is skipped, so the helper
// succeeds only if both were written. The fixture writers return an empty string on failure, and
// the password file is not tried when the console file failed.
bool writeConsole(const QString &dir, quint8 number, const VadazData &record)
{
    return !DataFixtures::writeConsole(dir, number, record).isEmpty() &&
           !DataFixtures::writePasswords(dir, number, DataFixtures::samplePasswords()).isEmpty();
}

// A console file written under another name (numbers the fixture writer cannot spell).
bool copyConsoleAs(const QString &dir, quint8 from, const QString &name)
{
    // QFile::copy does not overwrite, so this returns false if the target name is taken. The
    // source console must have been written before.
    return QFile::copy(DataFixtures::consoleFile(dir, from), dir + QStringLiteral("/Base/") + name);
}

// Keeps the order of the group, so comparing the result with a list checks the order of the
// consoles on a line as well as which ones are there.
QList<quint8> numbersOf(const QList<VadazPKU *> &group)
{
    QList<quint8> numbers;
    for (const VadazPKU *console : group)
        numbers.append(quint8(console->pku));
    return numbers;
}

// Writes only the given keys and leaves the rest of config.ini absent. QSettings saves its values
// when it is destroyed, so the file is complete on disk once this function returns and can be read
// straight away.
void writeSettings(const QString &dir, const QMap<QString, QString> &values)
{
    QDir().mkpath(dir + QStringLiteral("/Base"));
    QSettings ini(dir + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(it.key(), it.value());
}

// An access-key channel with nothing to send that counts how often a line asked it for a step.
class RecordingKeyChannel : public AccessKeyChannel
{
public:
    // Answering true lets the caller go on to buildKeyStep, which returns an empty array, so the
    // channel is asked again and again without putting a key task on the line.
    bool hasKeyStep() override
    {
        asked.fetchAndAddRelaxed(1);
        return true;
    }
    QByteArray buildKeyStep(quint8, quint8) override { return QByteArray(); }
    void handleKeyAnswer(const QByteArray &, const QByteArray &) override {}

    // Atomic because the test reads it while polling is still running. Relaxed increments are
    // enough, since the count guards no other data.
    QAtomicInt asked;
};

} // namespace

// Qt Test calls init and cleanup around every test function and every data row, so each case
// starts with an empty Base folder of its own. A test writes files there, reads them back through
// ServerSettings::read or ServerConsoles::discover, and checks the resulting fields, groups and
// log lines. A function ending in _data fills the table that the test of the same name fetches row
// by row.
class TestServerStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void settingsDefaults();
    void settingsRead_data();
    void settingsRead();
    void unreadableSettingsFile_data();
    void unreadableSettingsFile();

    void refusedAndDamagedFilesLeftOut();
    void namesDifferingInCaseGiveOneConsole();
    void noConsoleFiles();
    void consoleSettingsSavedStateAndNotes();
    void pollingGroups();
    void accessControlConsoleAnywhereInItsGroup_data();
    void accessControlConsoleAnywhereInItsGroup();
    void originWordsWarnedWithBridge_data();
    void originWordsWarnedWithBridge();

    void openFileLimitRaisedToHard();
    void openFileLimitTooLowIsLogged();

    void demoFolderPointsAtTheSimulator();

private:
    // Recreated for each case. AppPaths points at it, so ServerSettings::filePath() and the
    // discovery work inside this folder; files must be written after init has run.
    std::unique_ptr<QTemporaryDir> dir;
    // The process's own open-file limit, read once before a test changes it. cleanup puts it back,
    // and the limit tests use its hard part to decide whether they can run.
    rlimit savedLimit{};
};

void TestServerStartup::initTestCase()
{
    // Done once, before the fixtures write a binary file or the discovery reads one.
    bindata::registerFileVersions();
    QVERIFY(getrlimit(RLIMIT_NOFILE, &savedLimit) == 0);
}

// A failed QVERIFY here returns from init, so the later steps never work on a folder that could
// not be created.
void TestServerStartup::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("Base")));
}

void TestServerStartup::cleanup()
{
    // Putting the old values back works without special rights because the in-process test lowers
    // only the soft limit; the hard limit is lowered in a child process alone.
    setrlimit(RLIMIT_NOFILE, &savedLimit);
    // Destroying the QTemporaryDir deletes the folder with its contents, so no console or settings
    // file reaches the next case.
    dir.reset();
}

// Base exists here but holds no config.ini. A missing file is a normal first start: every default
// is used and nothing is logged, unlike a file that exists but gives no settings, which costs a
// critical line.
void TestServerStartup::settingsDefaults()
{
    LogCapture log;
    const ServerSettings s = ServerSettings::read(ServerSettings::filePath());
    QCOMPARE(s.onlyShInPart, true);
    QCOMPARE(s.nonResponse, quint8(20));
    QCOMPARE(s.hysteresisADC, quint8(3));
    QCOMPARE(s.pkuSKUD, quint8(1));
    QCOMPARE(s.serverPortPKU, quint16(54323));
    QCOMPARE(s.serverPort, quint16(54321));
    QCOMPARE(s.webPort, quint16(54322));
    QCOMPARE(s.webTls, false);
    QCOMPARE(s.webIdentifySeconds, 30);
    QVERIFY(log.messages().isEmpty());
}

void TestServerStartup::settingsRead_data()
{
    // One table serves booleans, bytes and ports, so the expected value is an int: false is 0 and
    // true is 1. The last column is true where the value is refused, which means the default is
    // used and one line is logged.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("logged");

    QTest::newRow("onlyShInPart false") << "Options/onlyShInPart"
                                        << "false" << 0 << false;
    QTest::newRow("webTls true") << "Options/webTls"
                                 << "true" << 1 << false;
    // Out-of-range values of this key are cut to a byte rather than refused: 260 is 256 + 4, so 4
    // is read and nothing is logged.
    QTest::newRow("hysteresis low byte") << "Options/hysteresisADC"
                                         << "260" << 4 << false;
    // 257 is 256 + 1, so the low byte is 1. The default is 1 as well, so it is the missing log
    // line that shows the value was taken and not refused.
    QTest::newRow("access console low byte") << "Options/pkuSKUD"
                                             << "257" << 1 << false;
    QTest::newRow("nonResponse 1") << "Options/nonResponse"
                                   << "1" << 1 << false;
    QTest::newRow("nonResponse 255") << "Options/nonResponse"
                                     << "255" << 255 << false;
    // Their low byte would be 0 (no link supervision) or a surprise: refused, default.
    QTest::newRow("nonResponse 0") << "Options/nonResponse"
                                   << "0" << 20 << true;
    QTest::newRow("nonResponse 256") << "Options/nonResponse"
                                     << "256" << 20 << true;
    // Cut to a byte, 300 would become 44 and -5 would become 251, both of which look like valid
    // limits. The range therefore has to be checked on the whole number, before it is narrowed.
    QTest::newRow("nonResponse 300") << "Options/nonResponse"
                                     << "300" << 20 << true;
    QTest::newRow("nonResponse 512") << "Options/nonResponse"
                                     << "512" << 20 << true;
    QTest::newRow("nonResponse -5") << "Options/nonResponse"
                                    << "-5" << 20 << true;
    QTest::newRow("nonResponse text") << "Options/nonResponse"
                                      << "many" << 20 << true;
    QTest::newRow("web identification 5 s") << "Options/webIdentifySeconds"
                                            << "5" << 5 << false;
    // No time at all, or one that keeps a stranger for more than an hour: refused, default.
    QTest::newRow("web identification 0 s") << "Options/webIdentifySeconds"
                                            << "0" << 30 << true;
    QTest::newRow("web identification 3601 s") << "Options/webIdentifySeconds"
                                               << "3601" << 30 << true;
    QTest::newRow("server port") << "Options/serverPort"
                                 << "6000" << 6000 << false;
    // Ports 1 and 65535 are the two ends of the accepted range, so both must be read as they stand
    // and without a log line.
    QTest::newRow("web port 1") << "Options/webPort"
                                << "1" << 1 << false;
    QTest::newRow("bridge port 65535") << "Options/serverPortPKU"
                                       << "65535" << 65535 << false;
    // Port 0 would listen on a random port: refused like every value outside 1-65535.
    QTest::newRow("server port text") << "Options/serverPort"
                                      << "abc" << 54321 << true;
    QTest::newRow("server port 0") << "Options/serverPort"
                                   << "0" << 54321 << true;
    // In 16 bits 65536 would wrap to 0, which for this key means that the web server is off.
    // Refusing it keeps a mistyped port from switching the web server off silently.
    QTest::newRow("web port 65536") << "Options/webPort"
                                    << "65536" << 54322 << true;
    // An explicit 0 keeps the web server off; a text or a negative number is still refused.
    QTest::newRow("web port 0") << "Options/webPort"
                                << "0" << 0 << false;
    QTest::newRow("web port text") << "Options/webPort"
                                   << "off" << 54322 << true;
    // Zero is the only special value of this key; -1 would wrap to 65535 in 16 bits, so it too
    // must be refused before narrowing.
    QTest::newRow("web port negative") << "Options/webPort"
                                       << "-1" << 54322 << true;
    QTest::newRow("bridge port negative") << "Options/serverPortPKU"
                                          << "-1" << 54323 << true;
    // A key that is present but empty counts as a bad value and is logged, while a key that is
    // absent takes its default in silence.
    QTest::newRow("bridge port empty") << "Options/serverPortPKU"
                                       << "" << 54323 << true;
}

void TestServerStartup::settingsRead()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, expected);
    QFETCH(bool, logged);

    // The file is written before the log is captured, so the lines counted below come from reading
    // it and not from preparing it.
    writeSettings(dir->path(), {{key, value}});
    LogCapture log;
    const ServerSettings s = ServerSettings::read(ServerSettings::filePath());
    // Maps each key to the field it should fill, so that one comparison serves all rows. A row
    // with a new key needs an entry here, because value() returns 0 for a key the map does not
    // hold.
    const QMap<QString, int> read = {{QStringLiteral("Options/onlyShInPart"), int(s.onlyShInPart)},
                                     {QStringLiteral("Options/webTls"), int(s.webTls)},
                                     {QStringLiteral("Options/webIdentifySeconds"), s.webIdentifySeconds},
                                     {QStringLiteral("Options/hysteresisADC"), s.hysteresisADC},
                                     {QStringLiteral("Options/pkuSKUD"), s.pkuSKUD},
                                     {QStringLiteral("Options/nonResponse"), s.nonResponse},
                                     {QStringLiteral("Options/serverPort"), s.serverPort},
                                     {QStringLiteral("Options/webPort"), s.webPort},
                                     {QStringLiteral("Options/serverPortPKU"), s.serverPortPKU}};
    QCOMPARE(read.value(key), expected);
    const QStringList lines = log.messages();
    // Only one key is in the file, so an exact count also proves that the absent keys log nothing.
    // For example, nonResponse 300 must give one line, and that line must name the key.
    QCOMPARE(lines.size(), logged ? 1 : 0);
    if (logged)
        QVERIFY2(lines.first().contains(key), qPrintable(lines.first()));
}

// A settings file that gives the server nothing is named in one critical line, every default is used
// and the file stays as it was.
void TestServerStartup::unreadableSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QByteArray noise(4096, '\0');
    // A fixed seed gives the same 4096 bytes on every run, so a failure can be repeated.
    // bounded(256) yields 0 to 255, which covers every byte value.
    QRandomGenerator random(68);
    for (char &byte : noise)
        byte = char(random.bounded(256));
    QTest::newRow("random bytes") << noise;
    // The key names are right but stand in the wrong groups. The values 6000 and 6001 must not be
    // picked up, which the comparison with the default ports shows.
    QTest::newRow("no Options group") << QByteArray("[General]\nserverPort=6000\n[Other]\nwebPort=6001\n");
    QTest::newRow("keys outside any group") << QByteArray("serverPort=6000\nwebPort=6001\n");
}

void TestServerStartup::unreadableSettingsFile()
{
    QFETCH(QByteArray, content);
    const QString path = ServerSettings::filePath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // Closing flushes the content to disk before the settings reader opens the same path, and lets
    // the file object be opened again for reading below.
    file.close();

    LogCapture log;
    const ServerSettings s = ServerSettings::read(path);
    QCOMPARE(s.serverPort, ServerSettings::defaultServerPort);
    QCOMPARE(s.webPort, ServerSettings::defaultWebPort);
    QCOMPARE(s.serverPortPKU, ServerSettings::defaultServerPortPKU);
    QCOMPARE(s.nonResponse, ServerSettings::defaultNonResponse);
    // The message must be of critical level and the only one: the next check rules out warnings
    // and information lines, such as one for each key that fell back to its default.
    const QStringList lines = log.messages(QtCriticalMsg);
    QCOMPARE(lines.size(), 1);
    QVERIFY(log.messages(QtWarningMsg).isEmpty() && log.messages(QtInfoMsg).isEmpty());
    QVERIFY2(lines.first().contains(path) &&
                 lines.first().contains(QStringLiteral("используются значения по умолчанию")),
             qPrintable(lines.first()));
    // Opening the file through QSettings must not rewrite it, so its bytes are compared with what
    // was put in. The folder listing, hidden files included, shows that no lock, backup or
    // temporary file was left beside it.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(QDir(dir->filePath(QStringLiteral("Base"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.ini")});
}

// Only whole console files with numbers 1-255 become consoles; every other file is named in the log.
void TestServerStartup::refusedAndDamagedFilesLeftOut()
{
    const QString d = dir->path();
    QVERIFY(writeConsole(d, 1, consoleOn(0, QStringLiteral("/dev/ttyS0"))));
    QVERIFY(writeConsole(d, 2, consoleOn(0, QStringLiteral("/dev/ttyS0"))));
    QVERIFY(writeConsole(d, 4, consoleOn(0, QStringLiteral("/dev/ttyS0"))));
    QVERIFY(writeConsole(d, 5, consoleOn(0, QStringLiteral("/dev/ttyS0"))));
    // These numbers do not fit 1-255. Cut to a byte, 256 would become console 0 and 258 would
    // become console 2, so the number in the name has to be checked before it is narrowed.
    QVERIFY(copyConsoleAs(d, 1, QStringLiteral("PKU000.bin")));
    QVERIFY(copyConsoleAs(d, 1, QStringLiteral("PKU256.bin")));
    QVERIFY(copyConsoleAs(d, 2, QStringLiteral("PKU258.bin"))); // would replace console 2
    // Console 4: a cut console file; console 5: no password file.
    QFile cut(DataFixtures::consoleFile(d, 4));
    QVERIFY(cut.open(QIODevice::ReadWrite));
    QVERIFY(cut.resize(cut.size() / 2));
    cut.close();
    QVERIFY(QFile::remove(DataFixtures::passwordFile(d, 5)));

    LogCapture log;
    ServerConsoles found;
    found.discover(ServerSettings());

    // Consoles 4 and 5 have valid names but bad contents, the others bad names; neither kind may
    // stop the discovery or leave a trace in the maps. The group is checked too, since it is what
    // polling works from.
    QCOMPARE(found.consoles.keys(), QList<quint8>({1, 2}));
    QCOMPARE(found.polledConsoles.keys(), QList<quint8>({1, 2}));
    QCOMPARE(numbersOf(found.serialGroups.value(QStringLiteral("/dev/ttyS0"))), QList<quint8>({1, 2}));
    // Console 2 is the one of PKU002.bin, not of PKU258.bin.
    QCOMPARE(found.consoles.value(2)->pku, quint16(2));
    const QString lines = log.messages().join(QLatin1Char('\n'));
    for (const char *name : {"PKU000.bin", "PKU256.bin", "PKU258.bin"})
        QVERIFY2(lines.contains(QLatin1String(name)), qPrintable(lines));
    QVERIFY2(lines.contains(QStringLiteral("Пульт 4 пропущен")), qPrintable(lines));
    QVERIFY2(lines.contains(QStringLiteral("Пульт 5 пропущен")), qPrintable(lines));
    // No journal folder for a console that was left out.
    QVERIFY(!QDir(d + QStringLiteral("/Events/P004")).exists());
    QVERIFY(QDir(d + QStringLiteral("/Events/P001")).exists());
}

// On a case-sensitive file system "pku003.bin" and "PKU003.bin" are two files for one console: the
// first in name order is taken, the second refused.
void TestServerStartup::namesDifferingInCaseGiveOneConsole()
{
    const QString d = dir->path();
    QVERIFY(writeConsole(d, 3, consoleOn(0, QStringLiteral("/dev/ttyS0"))));
    // The second file has another serial port on purpose: if it were loaded as well, /dev/ttyS9
    // would add a second group, and the group count of 1 below would fail.
    VadazData other = consoleOn(0, QStringLiteral("/dev/ttyS9"));
    // Number 9 is only a way to get a complete file from the fixture writer. After the rename no
    // console 9 is left, and the name alone makes the file a second console 3.
    QVERIFY(!DataFixtures::writeConsole(d, 9, other).isEmpty());
    QVERIFY(QFile::rename(DataFixtures::consoleFile(d, 9), d + QStringLiteral("/Base/pku003.bin")));

    LogCapture log;
    ServerConsoles found;
    found.discover(ServerSettings());
    QCOMPARE(found.consoles.keys(), QList<quint8>({3}));
    QCOMPARE(found.serialGroups.size(), 1);
    QCOMPARE(log.messages().filter(QStringLiteral("уже загружен")).size(), 1);
}

// An installation without consoles is valid: discovery on an empty Base folder leaves each map
// empty, and with no console offered to or reached through a peer no bridge is needed.
void TestServerStartup::noConsoleFiles()
{
    ServerConsoles found;
    found.discover(ServerSettings());
    QVERIFY(found.consoles.isEmpty());
    QVERIFY(found.polledConsoles.isEmpty());
    QVERIFY(found.exportedConsoles.isEmpty());
    QVERIFY(found.serialGroups.isEmpty() && found.udpGroups.isEmpty() && found.tcpClientGroups.isEmpty() &&
            found.tcpServerGroups.isEmpty() && found.singlePeerGroups.isEmpty());
    QVERIFY(!found.usesBridge());
}

// Console 7 gets a saved state and notes, console 200 a notes file of the wrong type and no saved
// state. One discovery run then shows that settings reach both consoles, while saved data stays
// with its own console and a bad file costs only the notes.
void TestServerStartup::consoleSettingsSavedStateAndNotes()
{
    const QString d = dir->path();
    QVERIFY(writeConsole(d, 7, consoleOn(1, QString(), QStringLiteral("127.0.0.2"), 4001)));
    QVERIFY(writeConsole(d, 200, consoleOn(1, QString(), QStringLiteral("127.0.0.3"), 4001)));
    {
        // Saved device codes of console 7.
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        bindata::startPayload(out);
        // The order is tamper, power, then exit codes. The first two maps have the same type, so
        // swapping them would still read without an error and show up only in the different values
        // 149 and 198 checked below.
        out << QMap<quint8, quint8>{{2, 149}} << QMap<quint8, quint8>{{2, 198}}
            << QMap<quint16, quint8>{{0x0501, 33}};
        QVERIFY(DataFixtures::writeDataFile(VadazPKU::stateFilePath(7), bindata::ConsoleStateFile, payload));
    }
    const QMap<quint16, QString> notes{{1, QStringLiteral("Ключ у охраны")}, {3, QStringLiteral("Склад")}};
    {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        bindata::startPayload(out);
        out << notes;
        // init creates only Base, so the Note folder below it has to be made before the files are
        // written.
        QVERIFY(QDir().mkpath(d + QStringLiteral("/Base/Note")));
        QVERIFY(DataFixtures::writeDataFile(d + QStringLiteral("/Base/Note/Note007.bin"), bindata::NotesFile,
                                            payload));
        // Console 200's notes file is not a notes file: it starts without notes.
        QVERIFY(DataFixtures::writeDataFile(d + QStringLiteral("/Base/Note/Note200.bin"),
                                            bindata::ConsoleStateFile, payload));
    }

    // These values differ from the defaults true, 20, 3 and 1, so a console that carries them must
    // have received them from the settings passed to discover.
    ServerSettings settings;
    settings.onlyShInPart = false;
    settings.nonResponse = 9;
    settings.hysteresisADC = 5;
    settings.pkuSKUD = 200;
    ServerConsoles found;
    found.discover(settings);

    QCOMPARE(found.polledConsoles.keys(), QList<quint8>({7, 200}));
    for (VadazPKU *console : std::as_const(found.polledConsoles)) {
        QCOMPARE(console->onlyShInPart, false);
        QCOMPARE(console->nonResponseLimit, quint8(9));
        // The count starts at the limit itself, here 9, and not at 0.
        QCOMPARE(console->unansweredCount, 9u);
        QCOMPARE(console->hysteresisADC, quint8(5));
        // True for console 200 alone, the one named by pkuSKUD, and false for console 7.
        QCOMPARE(console->accessControlConsole, console->pku == 200);
        QCOMPARE(console->stateFile, VadazPKU::stateFilePath(console->pku));
        QCOMPARE(console->namePKU, DataFixtures::sampleConsole().namePKU);
        QCOMPARE(console->pwdName, DataFixtures::samplePasswords().pwdName);
        QCOMPARE(console->events.pkuId(), console->pku);
    }
    VadazPKU *seven = found.polledConsoles.value(7);
    QCOMPARE(seven->tamperCodes, (QMap<quint8, quint8>{{2, 149}}));
    QCOMPARE(seven->powerCodes, (QMap<quint8, quint8>{{2, 198}}));
    QCOMPARE(seven->exitCodes, (QMap<quint16, quint8>{{0x0501, 33}}));
    // Console 200 has no state file, so it starts with no saved codes instead of being left out.
    QVERIFY(found.polledConsoles.value(200)->tamperCodes.isEmpty());
    QCOMPARE(seven->notes.notes(), notes);
    QVERIFY(found.polledConsoles.value(200)->notes.notes().isEmpty());
}

// One group per line, consoles in file order; types 1 and 2 share a port's group, types 0 and 6 a
// serial port's; type 6 is also offered to the peer; type 7 is a network console; unknown types are kept
// but not polled.
void TestServerStartup::pollingGroups()
{
    const QString d = dir->path();
    const QString ttyA = QStringLiteral("/dev/ttyUSB0");
    QVERIFY(writeConsole(d, 1, consoleOn(0, ttyA)));
    QVERIFY(writeConsole(d, 2, consoleOn(6, ttyA)));
    QVERIFY(writeConsole(d, 3, consoleOn(0, QStringLiteral("/dev/ttyUSB1"))));
    QVERIFY(writeConsole(d, 4, consoleOn(1, QString(), QStringLiteral("10.0.0.4"), 4001)));
    QVERIFY(writeConsole(d, 5, consoleOn(2, QString(), QStringLiteral("10.0.0.5"), 4001)));
    QVERIFY(writeConsole(d, 6, consoleOn(3, QString(), QStringLiteral("10.0.0.6"), 4002)));
    QVERIFY(writeConsole(d, 8, consoleOn(3, QString(), QStringLiteral("10.0.0.6"), 4002)));
    QVERIFY(writeConsole(d, 9, consoleOn(4, QString(), QStringLiteral("10.0.0.9"), 4003)));
    QVERIFY(writeConsole(d, 10, consoleOn(5, QString(), QStringLiteral("10.0.0.10"), 4004)));
    QVERIFY(writeConsole(d, 11, consoleOn(9, QString())));
    // This network console also names a serial port that is in use. Its type decides, so it must
    // not turn up in that port's group, which has to stay at consoles 1 and 2.
    QVERIFY(writeConsole(d, 12, consoleOn(7, ttyA, QStringLiteral("10.0.0.12"), 4005)));

    ServerConsoles found;
    found.discover(ServerSettings());

    QCOMPARE(found.consoles.size(), 11);
    QCOMPARE(found.serialGroups.keys(), QStringList({ttyA, QStringLiteral("/dev/ttyUSB1")}));
    QCOMPARE(numbersOf(found.serialGroups.value(ttyA)), QList<quint8>({1, 2}));
    QCOMPARE(numbersOf(found.udpGroups.value(4001)), QList<quint8>({4, 5}));
    QCOMPARE(numbersOf(found.tcpClientGroups.value(QStringLiteral("10.0.0.6:4002"))), QList<quint8>({6, 8}));
    QCOMPARE(numbersOf(found.tcpServerGroups.value(4003)), QList<quint8>({9}));
    QCOMPARE(numbersOf(found.singlePeerGroups.value(4004)), QList<quint8>({10}));
    QCOMPARE(found.exportedConsoles.keys(), QList<quint8>({2}));
    QVERIFY(found.consoles.contains(11));
    // Type 9 matches no group, yet the console is in polledConsoles as well as in consoles.
    // Presence in polledConsoles therefore does not mean that a line carries the console.
    QVERIFY(found.polledConsoles.contains(11));
    // Type 7 is a network console: among the consoles, in no polling group.
    QCOMPARE(found.networkConsoles.keys(), QList<quint8>({12}));
    // Both maps hold the same pointer, not two consoles with equal data, so a change made through
    // one is seen through the other.
    QVERIFY(found.consoles.value(12) == found.networkConsoles.value(12));
    QVERIFY(!found.polledConsoles.contains(12));
    QCOMPARE(int(found.networkConsoles.value(12)->events.pkuId()), 12);
    QCOMPARE(found.networkConsoles.value(12)->namePKU, DataFixtures::sampleConsole().namePKU);
    QVERIFY(found.usesBridge());
}

// With a bridge in use, workstations above 127 are named in the critical log (their origin words would
// read as another server's); without one nothing is said.
void TestServerStartup::originWordsWarnedWithBridge_data()
{
    // Only the second console's type varies. Types 6 and 7 each need the bridge on their own,
    // while type 1 does not and so must give an empty list.
    QTest::addColumn<int>("consoleType");
    QTest::addColumn<QList<quint8>>("named");
    QTest::newRow("polled only") << 1 << QList<quint8>();
    QTest::newRow("offered to a peer") << 6 << QList<quint8>({128, 200});
    QTest::newRow("reached through a peer") << 7 << QList<quint8>({128, 200});
}

void TestServerStartup::originWordsWarnedWithBridge()
{
    QFETCH(int, consoleType);
    QFETCH(QList<quint8>, named);
    QVERIFY(writeConsole(dir->path(), 1, consoleOn(1, QString(), QStringLiteral("10.0.0.1"), 4001)));
    QVERIFY(writeConsole(
        dir->path(), 2,
        consoleOn(quint8(consoleType), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("10.0.0.2"), 4002)));
    ServerConsoles found;
    found.discover(ServerSettings());
    // 127 and 128 stand on either side of the limit: 127 must pass without a word and 128 must be
    // named.
    const QMap<quint8, QString> workstations{{1, QStringLiteral("Пост 1")},
                                             {127, QStringLiteral("Пост 127")},
                                             {128, QStringLiteral("Пост 128")},
                                             {200, QStringLiteral("Пост 200")}};
    // Capturing starts after the discovery, so the count below covers only the lines of
    // warnOriginWords: one for each number it returns, in ascending order, which puts workstation
    // 128 first.
    LogCapture log;
    QCOMPARE(VadazMain::warnOriginWords(workstations, found.usesBridge()), named);
    QCOMPARE(log.messages().size(), named.size());
    if (!named.isEmpty())
        QVERIFY(log.messages().first().contains(QStringLiteral("Пост 128")));
}

// The second row is the telling one, as console 2 is not the first of its group. In the last row
// number 9 belongs to neither console, so the line polls both but must never ask the channel.
void TestServerStartup::accessControlConsoleAnywhereInItsGroup_data()
{
    QTest::addColumn<int>("accessConsole");
    QTest::addColumn<bool>("served");
    QTest::newRow("first of its line") << 1 << true;
    QTest::newRow("second of its line") << 2 << true;
    QTest::newRow("no such console") << 9 << false;
}

// The line of the access-control console serves the key tasks wherever the console stands in its
// group (one TCP connection to two consoles here), not only when it is the group's first.
void TestServerStartup::accessControlConsoleAnywhereInItsGroup()
{
    QFETCH(int, accessConsole);
    QFETCH(bool, served);

    ConsoleSimulator sim;
    SimConsoleSetup one;
    one.address = 1;
    SimConsoleSetup two;
    two.address = 2;
    sim.addConsole(one);
    sim.addConsole(two);
    SimLinkSetup link;
    link.transport = SimLinkSetup::TcpServer;
    link.address = QStringLiteral("127.0.0.1");
    QString error;
    // The simulator has to be listening before the records are written, because they take their
    // port from sim.localPort().
    QVERIFY2(sim.start(link, &error), qPrintable(error));

    const QString d = dir->path();
    for (quint8 n : {1, 2}) {
        VadazData record = consoleOn(3, QString(), QStringLiteral("127.0.0.1"), sim.localPort());
        // Both records lead to the same address and port, which puts them into one group with one
        // poller. This address, equal to the one set in the simulator, tells the two consoles
        // apart on the shared connection.
        record.addrRS = n;
        QVERIFY(writeConsole(d, n, record));
    }
    ServerSettings settings;
    settings.pkuSKUD = quint8(accessConsole);
    ServerConsoles found;
    found.discover(settings);
    QCOMPARE(found.tcpClientGroups.size(), 1);

    RecordingKeyChannel channel;
    VadazCOM::Timings timings;
    timings.answerTimeoutMs = 50;
    // The channel is handed over by pointer, so it has to stay alive until stopPolling has
    // returned.
    found.startPolling(&channel, timings);
    QCOMPARE(found.tcpClientPollers.size(), 1);
    // Both consoles are polled; only the line of the access-control console asks for key steps.
    QTRY_VERIFY_WITH_TIMEOUT(found.polledConsoles.value(1)->events.count() > 0 &&
                                 found.polledConsoles.value(2)->events.count() > 0,
                             10000);
    // Reading the counter only once both consoles have events gives a zero its meaning: the line
    // was running and still did not ask for a key step.
    QCOMPARE(channel.asked.loadAcquire() > 0, served);
    found.stopPolling();
    QVERIFY(found.tcpClientPollers.isEmpty());
}

void TestServerStartup::openFileLimitRaisedToHard()
{
    // Starting from the saved limit keeps the hard part unchanged, so only the soft limit drops to
    // 256 and raiseFor has room to bring it back up.
    rlimit limit = savedLimit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 256)
        QSKIP("the hard limit leaves no room below it");
    limit.rlim_cur = 256;
    QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);

    LogCapture log;
    const qint64 soft = OpenFileLimit::raiseFor(2);
    // The returned number must be the limit really in force, not just the one asked for. It goes
    // all the way to the hard limit, even though only two consoles are given.
    QCOMPARE(OpenFileLimit::current(), soft);
    QVERIFY(soft > 256);
    // With an unlimited hard limit there is no exact number to compare with, so in that case only
    // the check above 256 applies.
    if (savedLimit.rlim_max != RLIM_INFINITY)
        QCOMPARE(soft, qint64(savedLimit.rlim_max));
    QVERIFY(log.messages().isEmpty());
}

// A hard limit below what the consoles need is said in the log; the start-up goes on.
void TestServerStartup::openFileLimitTooLowIsLogged()
{
    rlimit limit{};
    limit.rlim_cur = 200;
    limit.rlim_max = 300;
    // An ordinary process cannot raise its hard limit, so the child could not set 300 if the limit
    // were already lower.
    if (savedLimit.rlim_max != RLIM_INFINITY && savedLimit.rlim_max < limit.rlim_max)
        QSKIP("the hard limit is already below the test's");
    // Lowering the hard limit is for good in this process, so the test runs in a child.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    // The child uses no QVERIFY, because a failed one would return from the test and leave a
    // second process running the remaining tests. It gathers its checks in one flag and reports
    // through the exit status: 0 for success, 1 for failure.
    if (child == 0) {
        LogCapture log;
        const bool lowered = setrlimit(RLIMIT_NOFILE, &limit) == 0;
        const qint64 soft = OpenFileLimit::raiseFor(255);
        const QStringList lines = log.messages();
        // The soft limit must go from 200 to the hard 300 and no further, with one line that names
        // the number needed for 255 consoles.
        const bool ok = lowered && soft == 300 && lines.size() == 1 &&
                        lines.first().contains(QString::number(OpenFileLimit::needed(255)));
        // _exit skips the exit handlers and does not flush the output buffers copied from the
        // parent, so the parent's test output is not written twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal must fail
    // here first.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// The demo's data folder follows from the simulator's scenario: the console is polled where the
// simulator listens.
void TestServerStartup::demoFolderPointsAtTheSimulator()
{
    SimScenario scenario;
    QString error;
    QVERIFY2(SimScenario::load(QStringLiteral(TORV_SOURCE_DIR "/sim/console/scenarios/demo.ini"), &scenario,
                               &error),
             qPrintable(error));
    DemoInstallation demo(scenario);
    // Everything below is read back from the written folder through the same calls as in the other
    // tests, so the files themselves are checked and not the scenario in memory.
    QVERIFY2(demo.write(dir->path(), &error), qPrintable(error));

    const ServerSettings settings = ServerSettings::read(ServerSettings::filePath());
    QCOMPARE(settings.serverPort, quint16(54321));
    ServerConsoles found;
    found.discover(settings);
    QCOMPARE(found.consoles.keys(), QList<quint8>({1}));
    // The group is looked up by the scenario's own port, so the test follows the scenario file
    // when its port changes.
    QCOMPARE(numbersOf(found.udpGroups.value(scenario.link.port)), QList<quint8>({1}));
    const VadazPKU *console = found.polledConsoles.value(1);
    QCOMPARE(console->typeConnect, quint8(1));
    QCOMPARE(console->addressEth, scenario.link.address);
    QCOMPARE(console->addrRS, quint8(1));
    const SimDevice &zones = scenario.consoles.first().devices.value(2);
    QCOMPARE(console->devType.value(2), zones.type);
    QCOMPARE(console->devSh.value(2).size(), zones.zones.size());
    // These keys pack two bytes: 0x0201 is 2 and 1, and 0x0502 below is 5 and 2, in line with
    // devices 2 and 5 looked up by their single number.
    QCOMPARE(console->shPart.value(0x0201), quint16(1));
    QCOMPARE(console->devRd.value(5), QList<quint8>({1, 2}));
    // The installation's names.
    QCOMPARE(console->namePKU, QStringLiteral("Главный корпус"));
    QCOMPARE(console->typeName.value(2), QStringLiteral("Сигма-20П"));
    QCOMPARE(console->partName.value(1), QStringLiteral("Склад"));
    QCOMPARE(console->shDescr.value(0x0201), QStringLiteral("Ворота склада"));
    QCOMPARE(console->rlDescr.value(0x0303), QStringLiteral("Табло «Выход»"));
    QCOMPARE(console->rdDescr.value(0x0502), QStringLiteral("Вход на склад"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included
// because a class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerStartup)
#include "tst_serverstartup.moc"
