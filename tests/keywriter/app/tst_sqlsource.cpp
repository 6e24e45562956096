// SQL mode of the TorvPass window against a real database server the test starts (PostgreSQL through
// Qt's own driver or through unixODBC, or MariaDB) and the controller bus simulator on an unpaced
// pty. The test plays the outside program: it makes the key tables, sets rows to status 1 and reads
// back what the programmer reported. A trigger logs every status the device table takes.

#include "BmKEY.h"
#include "ControllerBus.h"
#include "ControllerFixtures.h"
#include "ControllerSimulator.h"
#include "DataKeys.h"
#include "DeviceListFile.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "KeyGroupsFile.h"
#include "PassWindowRig.h"
#include "ScreenShots.h"
#include "SerialPorts.h"
#include "SqlTestServers.h"
#include "StoredPassword.h"
#include "WindowFixture.h"
#include "WindowMessages.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <type_traits>

using ControllerFixtures::simKey;
using ControllerFixtures::typedCode;

namespace {

// The controller bus in a thread of its own, as real controllers answer whatever the program's thread is
// doing: this test's thread blocks on queries to the outside database, which on a loaded machine can
// outlast a search's answer window. Each call crosses to the simulator's thread and waits for it.
class BusOnItsThread
{
public:
    BusOnItsThread()
    {
        thread.start();
        anchor.moveToThread(&thread);
        call([this] { bus = new ControllerSimulator; });
    }
    ~BusOnItsThread()
    {
        QThread *const home = QThread::currentThread();
        call([this, home] {
            delete bus;
            anchor.moveToThread(home);
        });
        thread.quit();
        thread.wait();
    }
    BusOnItsThread(const BusOnItsThread &) = delete;
    BusOnItsThread &operator=(const BusOnItsThread &) = delete;

    void setController(const SimDevice &d)
    {
        call([&] { bus->setController(d); });
    }
    bool start(const SimLinkSetup &link, QString *error)
    {
        return call([&] { return bus->start(link, error); });
    }
    QString where()
    {
        return call([&] { return bus->where(); });
    }
    quint16 localPort()
    {
        return call([&] { return bus->localPort(); });
    }
    void setAnswerNumbers(ControllerSimulator::AnswerNumbers numbers, quint16 first)
    {
        call([&] { bus->setAnswerNumbers(numbers, first); });
    }
    void setEchoRequests(bool on)
    {
        call([&] { bus->setEchoRequests(on); });
    }
    // The fault strikes the answer to the first request for the record; true once it has.
    std::shared_ptr<std::atomic<bool>> faultOnRecord(quint16 record, ControllerFault fault)
    {
        auto struck = std::make_shared<std::atomic<bool>>(false);
        call([&] {
            QObject::connect(bus, &ControllerSimulator::requestReceived, bus,
                             [this, record, fault, struck](const QByteArray &request) mutable {
                                 if (*struck || quint8(request.at(3)) != ControllerBus::readKey ||
                                     (quint8(request.at(5)) | quint8(request.at(6)) << 8) != record)
                                     return;
                                 *struck = true;
                                 fault.command = ControllerBus::readKey;
                                 bus->injectFault(fault);
                             });
        });
        return struck;
    }
    // What holdRecord did: the requests for the record that were held or went unanswered, whether the
    // release is armed, the answers released.
    struct Hold
    {
        std::atomic<int> sends{0};
        std::atomic<bool> armed{false};
        std::atomic<int> released{0};
    };
    // The answers to the first `held` requests for the record are held back, and its other requests up to
    // five in all go unanswered; once armed, one of the answers held leaves just ahead of the answer to
    // the next request for record `at` (which follows it after the controller's turnaround when
    // `turnaround`: ControllerFixtures::ownAnswerBehindLate).
    std::shared_ptr<Hold> holdRecord(quint16 record, quint16 at, int held = 5, bool turnaround = false)
    {
        auto hold = std::make_shared<Hold>();
        call([&] {
            QObject::connect(
                bus, &ControllerSimulator::requestReceived, bus,
                [this, record, at, held, turnaround, hold](const QByteArray &request) {
                    if (quint8(request.at(3)) != ControllerBus::readKey)
                        return;
                    const int asked = quint8(request.at(5)) | quint8(request.at(6)) << 8;
                    if (asked == record && hold->sends < 5) {
                        bus->injectFault(ControllerFault(hold->sends++ < held ? ControllerFault::Held
                                                                              : ControllerFault::Silence,
                                                         1, ControllerBus::readKey));
                    } else if (asked == at && hold->armed && hold->released == 0) {
                        hold->released = bus->releaseHeld();
                        if (turnaround)
                            bus->injectFault(ControllerFixtures::ownAnswerBehindLate(quint8(request.at(0))));
                    }
                });
        });
        return hold;
    }
    QList<QByteArray> requests()
    {
        return call([&] { return bus->requests(); });
    }
    void clearRequests()
    {
        call([&] { bus->clearRequests(); });
    }
    SimDevice controller(quint8 address)
    {
        return call([&] { return bus->controller(address); });
    }
    void injectFault(const ControllerFault &fault)
    {
        call([&] { bus->injectFault(fault); });
    }
    void clearFaults()
    {
        call([&] { bus->clearFaults(); });
    }

private:
    template <class F> std::invoke_result_t<F> call(F &&f)
    {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(&anchor, std::forward<F>(f), Qt::BlockingQueuedConnection);
        } else {
            R result{};
            QMetaObject::invokeMethod(
                &anchor, [&] { result = f(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    QThread thread;
    QObject anchor;
    ControllerSimulator *bus = nullptr;
};

#if defined(TORV_SQL_MARIADB)
using Server = MariaDbTestServer;
const QString formDriver = QStringLiteral("QMYSQL");
#elif defined(TORV_SQL_ODBC)
using Server = PostgresTestServer;
const QString formDriver = QStringLiteral("QODBC");
// Registered for this process only, under a name other than the one the form offers by default.
const QString odbcName = QStringLiteral("PostgreSQL Torv");
#else
using Server = PostgresTestServer;
const QString formDriver = QStringLiteral("QPSQL");
#endif

const QString openedText = QStringLiteral("Установлена связь с базой данных.");

// How often the test looks at the device table while it waits for a status.
constexpr int statusPollMs = 20;

// The window's link waits longer for an answer than the controllers need: on a loaded machine the
// simulator's thread, or the link's, can be held up past half a second, and a write ends at its first
// unanswered request. What these tests check is the SQL source's protocol, not the answer time.
VadazDevice::Timings patientLink()
{
    VadazDevice::Timings timings = ControllerFixtures::quickTimings();
    timings.answerMs = 2000;
    return timings;
}

const QByteArray k1 = typedCode(2001);
const QByteArray k2 = typedCode(2002);
const QByteArray k3 = typedCode(2003);
const QByteArray k4 = typedCode(2004);
const QByteArray k5 = typedCode(2005);

// One row of a key table, as the outside program writes it.
struct KeyRow
{
    QByteArray code;
    int level;
    int type;
    bool blocked;
    QDate start;
    QDate end;
};

// What a controller holds in its counted records: code text -> type byte, level, period.
using Held = QMap<QByteArray, std::tuple<quint8, quint8, QDate, QDate>>;

Held memoryOf(const SimDevice &device)
{
    Held held;
    for (int i = 0; i < device.keyCount && i < device.keys.size(); ++i) {
        const SimKey &k = device.keys.at(i);
        // The simulators call the type byte "level" and the level "type".
        held.insert(keyCodeText(k.code), {k.level, k.type, k.start, k.end});
    }
    return held;
}

Held heldAfter(const QList<KeyRow> &rows)
{
    Held held;
    for (const KeyRow &r : rows)
        held.insert(r.code.trimmed().toLower(),
                    {DataKeys::typeByte(quint8(r.type), r.blocked), quint8(r.level), r.start, r.end});
    return held;
}

SimDevice controllerAt(quint8 address, const QList<SimKey> &keys, quint16 version = 102)
{
    SimDevice d;
    d.address = address;
    d.type = 16;
    d.version = version;
    d.keyStore = true;
    d.keys = keys;
    d.keyCount = quint16(keys.size());
    return d;
}

QList<SimKey> heldKeys()
{
    return {simKey(k1, 0x00, 1), simKey(k2, 0x03, 2),
            simKey(k3, 0x20, 1, QDate(2024, 1, 1), QDate(2030, 12, 31))};
}

// The key table the outside program wants: k2 revoked, k3 unblocked, k4 new with a period; codes in
// upper case, as an outside program may write them.
QList<KeyRow> wantedRows()
{
    return {{k1.toUpper(), 4, 0, false, {}, {}},
            {k3.toUpper(), 1, 0, false, QDate(2024, 1, 1), QDate(2030, 12, 31)},
            {k4.toUpper(), 7, 2, false, QDate(2025, 3, 1), QDate(2026, 2, 28)}};
}

QString dateLiteral(const QDate &date)
{
    return date.isValid() ? QStringLiteral("'%1'").arg(date.toString(Qt::ISODate)) : QStringLiteral("NULL");
}

// Clicks the check box in the group box's title, as the user switches SQL mode.
void clickCheckBox(QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.text = box->title();
    option.features = QStyleOptionFrame::None;
    const QRect check =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, check.center());
}

} // namespace

class TestSqlSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyDatabaseGetsTables();
    void loginWithoutItsOwnDatabase();
    void loginThatMayNotCreateDatabases();
    void neverReadControllerIsReadThenWritten();
    void controllerHoldingItsKeysIsUpdatedAtOnce();
    void twoRowsTakeTwoPasses();
    void searchRowAddsFoundDevices_data();
    void searchRowAddsFoundDevices();
    void devicesAddedByHandAreRecorded();
    void refusedRows_data();
    void refusedRows();
    void revokedGroupMemberStaysRevoked();
    void doubledAnswerCostsNoKey();
    void heldAnswerOfAFailedReadCostsNoKey_data();
    void heldAnswerOfAFailedReadCostsNoKey();
    void readRunningARecordBehindSaysSo_data();
    void readRunningARecordBehindSaysSo();
    void heldAnswerPastTheDoubtOnALine_data();
    void heldAnswerPastTheDoubtOnALine();
    void uncheckedReadSaysSo();
    void emptyControllerOnALineAddingBytes();
    void countChangedAsksForANewRead();
    void writeCutBySilentController();
    void pollWaitsForTheUsersSearch();
    void refusedTableName();
    void switchedOff();
    void serverStopsAndReturns();

private:
    // Opens the window on the simulator's pty with the device list holding the controllers, fills the
    // SQL fields as a user does and connects; waits for the connection.
    void connectWindow(const QString &table = QStringLiteral("devices"), bool waitOpened = true);
    // The bus on an unpaced pty (or one paced at 9600 Bd) or behind the simulator's converter.
    void startSimulator(const QList<SimDevice> &controllers, bool udp = false, bool paced = false);
    // The window's direct link through the simulator's converter.
    void useConverter();
    // Controllers 5 and 9 and a device of another type (17) on the bus (on a line that gives every request
    // back when `echo`), the window connected.
    void startMixedBus(bool echo = false);
    // The device table's rows: address, type, version, status, by address.
    QList<QList<int>> deviceRows();
    // Controller 5 holding heldKeys() on the bus, in the device list and read by the program.
    void readControllerFive();
    // Controller 5, never read, holding 40 keys (code 3000 + n at level n) on a serial line or behind a
    // converter numbering its answers as given, the window connected, and its key table listing the same
    // keys with record 30's at the level given. Returns the controller.
    SimDevice fortyKeysToUpdate(bool udp, ControllerSimulator::AnswerNumbers numbers, int level30);
    void installDevices(const QList<quint8> &addresses);
    // A PostgreSQL login with the rights given, without a database of its own name; the window's login.
    void createLogin(const QString &name, const QString &rights);
    // The test's own connection to the database, as the outside program's.
    QSqlQuery outside() const;
    void run(const QString &statement);
    void logStatuses();
    void createKeyTable(quint8 address, const QList<KeyRow> &rows);
    void setStatus(int address, int status);
    int statusOf(int address);
    QString errorOf(int address);
    // (address, status) pairs the device table took, in order.
    QList<std::pair<int, int>> statusLog(int address = -1);
    bool waitStatus(int address, int status, int timeoutMs = 30000);
    QList<quint8> askedFor(quint8 command) const;
    QString label() const { return rig->child<QLabel>(QStringLiteral("labelBD_state"))->text(); }

    std::unique_ptr<Server> server;
    std::unique_ptr<PassWindowRig> rig;
    std::unique_ptr<BusOnItsThread> sim;
    QString database;
    // The login the window connects with.
    QString login;
    int databases = 0;
};

void TestSqlSource::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
    server = std::make_unique<Server>();
    QString error;
    QVERIFY2(server->start(&error), qPrintable(error));
#if defined(TORV_SQL_ODBC)
    QVERIFY2(server->registerOdbcDriver(odbcName, &error), qPrintable(error));
#endif
}

void TestSqlSource::init()
{
    rig = std::make_unique<PassWindowRig>();
    SerialPorts::clearOfferedPorts();
    // A database of its own for every test.
    database = QStringLiteral("torv_%1").arg(++databases);
    login = server->login();
}

void TestSqlSource::cleanup()
{
    rig.reset();
    sim.reset();
    SerialPorts::clearOfferedPorts();
    showMessageBoxes = true;
    QSqlDatabase::removeDatabase(QStringLiteral("outside"));
}

void TestSqlSource::startSimulator(const QList<SimDevice> &controllers, bool udp, bool paced)
{
    sim = std::make_unique<BusOnItsThread>();
    for (const SimDevice &d : controllers)
        sim->setController(d);
    SimLinkSetup link;
    link.paced = paced;
    link.baud = VadazDevice::baudRate;
    link.transport = udp ? SimLinkSetup::Udp : SimLinkSetup::Pty;
    if (udp)
        link.address = QStringLiteral("127.0.0.2");
    QString error;
    QVERIFY2(sim->start(link, &error), qPrintable(error));
    if (udp)
        return;
    SerialPorts::addOfferedPort(sim->where(), QStringLiteral("ControllerSim"));
    QSettings settings(MainWindow::settingsFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Options/portName"), sim->where());
}

void TestSqlSource::useConverter()
{
    rig->child<QComboBox>(QStringLiteral("comboBoxConType"))->setCurrentIndex(1);
    rig->child<QLineEdit>(QStringLiteral("lineEditIP"))->setText(QStringLiteral("127.0.0.2"));
    rig->child<QSpinBox>(QStringLiteral("spinBoxPort"))->setValue(sim->localPort());
}

void TestSqlSource::readControllerFive()
{
    const SimDevice five = controllerAt(5, heldKeys());
    startSimulator({five});
    installDevices({5});
    QVERIFY(saveKeyFile(deviceFileName(5), ControllerFixtures::keyListOf(five)));
}

SimDevice TestSqlSource::fortyKeysToUpdate(bool udp, ControllerSimulator::AnswerNumbers numbers, int level30)
{
    QList<SimKey> forty;
    QList<KeyRow> rows;
    for (int n = 1; n <= 40; ++n) {
        forty << simKey(typedCode(3000 + n), 0x00, quint8(n));
        rows.append({typedCode(3000 + n), n == 30 ? level30 : n, 0, false, {}, {}});
    }
    const SimDevice five = controllerAt(5, forty);
    startSimulator({five}, udp);
    sim->setAnswerNumbers(numbers, 0);
    installDevices({5});
    connectWindow();
    if (udp)
        useConverter();
    createKeyTable(5, rows);
    return five;
}

void TestSqlSource::installDevices(const QList<quint8> &addresses)
{
    DeviceList list;
    for (const quint8 address : addresses) {
        list.types.insert(address, 16);
        list.descriptions.insert(address, QStringLiteral("Проходная %1").arg(address));
    }
    QVERIFY(list.save());
}

void TestSqlSource::connectWindow(const QString &table, bool waitOpened)
{
#if defined(TORV_SQL_ODBC)
    WindowFixture::writeSettings({{QStringLiteral("SQL/odbcDriver"), odbcName}});
#endif
    rig->open();
    QVERIFY(rig->window);
    rig->window->setSqlPollInterval(150);
    rig->window->setLinkTimings(patientLink());
    auto *kind = rig->child<QComboBox>(QStringLiteral("comboBoxBdType"));
    kind->setCurrentIndex(kind->findData(formDriver));
    rig->child<QLineEdit>(QStringLiteral("lineEditBdName"))->setText(database);
    rig->child<QLineEdit>(QStringLiteral("lineEditBdTable"))->setText(table);
    rig->child<QLineEdit>(QStringLiteral("lineEditBdHost"))->setText(server->host());
    rig->child<QSpinBox>(QStringLiteral("spinBoxBdPort"))->setValue(server->port());
    rig->child<QLineEdit>(QStringLiteral("lineEditBdLogin"))->setText(login);
    rig->child<QLineEdit>(QStringLiteral("lineEditBdPassword"))->setText(Server::password());
    auto *mode = rig->child<QGroupBox>(QStringLiteral("groupBoxSQL"));
    if (!mode->isChecked())
        clickCheckBox(mode);
    QVERIFY(mode->isChecked());
    rig->clickButton(QStringLiteral("pushButtonBD"));
    if (waitOpened)
        QVERIFY2(PassWindowRig::waitFor([this] { return label() == openedText; }),
                 qPrintable(rig->child<QPlainTextEdit>(QStringLiteral("plainTextEditBdErr"))->toPlainText()));
}

QSqlQuery TestSqlSource::outside() const
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("outside"), false);
    if (!db.isValid() || !db.isOpen()) {
        QSqlDatabase::removeDatabase(QStringLiteral("outside"));
        db = server->connect(QStringLiteral("outside"), database);
    }
    return QSqlQuery(db);
}

void TestSqlSource::run(const QString &statement)
{
    QSqlQuery query = outside();
    QVERIFY2(query.exec(statement), qPrintable(statement + QStringLiteral(": ") + query.lastError().text()));
}

void TestSqlSource::logStatuses()
{
#if defined(TORV_SQL_MARIADB)
    run(QStringLiteral(
        "CREATE TABLE statuslog (id INT AUTO_INCREMENT PRIMARY KEY, address INT, status INT)"));
    run(QStringLiteral("CREATE TRIGGER devices_i AFTER INSERT ON devices FOR EACH ROW "
                       "INSERT INTO statuslog (address, status) VALUES (NEW.address, NEW.status)"));
    run(QStringLiteral("CREATE TRIGGER devices_u AFTER UPDATE ON devices FOR EACH ROW "
                       "INSERT INTO statuslog (address, status) VALUES (NEW.address, NEW.status)"));
#else
    run(QStringLiteral("CREATE TABLE statuslog (id SERIAL PRIMARY KEY, address INT, status INT)"));
    run(QStringLiteral(
        "CREATE FUNCTION logstatus() RETURNS trigger AS $$ BEGIN "
        "INSERT INTO statuslog (address, status) VALUES (NEW.address, NEW.status); RETURN NEW; "
        "END $$ LANGUAGE plpgsql"));
    run(QStringLiteral("CREATE TRIGGER devices_log AFTER INSERT OR UPDATE ON devices FOR EACH ROW "
                       "EXECUTE FUNCTION logstatus()"));
#endif
}

void TestSqlSource::createKeyTable(quint8 address, const QList<KeyRow> &rows)
{
    const QString table = QStringLiteral("devices%1").arg(address);
    // Wider than the programmer's own key table, so that a level it refuses can be stored.
    run(QStringLiteral(
            "CREATE TABLE %1 (code CHAR(16), level SMALLINT, type SMALLINT, blocked BIT, period BIT, "
            "date1 DATE, date2 DATE)")
            .arg(table));
    for (const KeyRow &r : rows) {
        run(QStringLiteral("INSERT INTO %1 VALUES ('%2', %3, %4, B'%5', B'%6', %7, %8)")
                .arg(table, QString::fromLatin1(r.code))
                .arg(r.level)
                .arg(r.type)
                .arg(r.blocked ? 1 : 0)
                .arg(r.start.isValid() ? 1 : 0)
                .arg(dateLiteral(r.start), dateLiteral(r.end)));
    }
}

void TestSqlSource::setStatus(int address, int status)
{
    QSqlQuery query = outside();
    query.prepare(QStringLiteral("SELECT address FROM devices WHERE address = ?"));
    query.addBindValue(address);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    if (query.next())
        run(QStringLiteral("UPDATE devices SET status = %1, error = '' WHERE address = %2")
                .arg(status)
                .arg(address));
    else
        run(QStringLiteral("INSERT INTO devices VALUES (%1, 16, 0, %2, '')").arg(address).arg(status));
}

int TestSqlSource::statusOf(int address)
{
    QSqlQuery query = outside();
    if (!query.exec(QStringLiteral("SELECT status FROM devices WHERE address = %1").arg(address)) ||
        !query.next())
        return -1;
    return query.value(0).toInt();
}

QString TestSqlSource::errorOf(int address)
{
    QSqlQuery query = outside();
    if (!query.exec(QStringLiteral("SELECT error FROM devices WHERE address = %1").arg(address)) ||
        !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).toString();
}

QList<std::pair<int, int>> TestSqlSource::statusLog(int address)
{
    QList<std::pair<int, int>> log;
    QSqlQuery query = outside();
    if (!query.exec(QStringLiteral("SELECT address, status FROM statuslog ORDER BY id")))
        return log;
    while (query.next()) {
        if (address < 0 || query.value(0).toInt() == address)
            log.append({query.value(0).toInt(), query.value(1).toInt()});
    }
    return log;
}

bool TestSqlSource::waitStatus(int address, int status, int timeoutMs)
{
    // A look is a query to the database: not a thousand a second, which would load the machine the
    // programmer and the simulator share.
    if (PassWindowRig::waitFor([&] { return statusOf(address) == status; }, timeoutMs, statusPollMs))
        return true;
    // What the row says instead (3 with the programmer's error text: the operation failed).
    qWarning("Row %d: status %d, error \"%s\"", address, statusOf(address), qUtf8Printable(errorOf(address)));
    return false;
}

QList<quint8> TestSqlSource::askedFor(quint8 command) const
{
    QList<quint8> addresses;
    for (const QByteArray &request : sim->requests()) {
        if (quint8(request.at(3)) == command)
            addresses << quint8(request.at(0));
    }
    return addresses;
}

void TestSqlSource::emptyDatabaseGetsTables()
{
    startSimulator({});
    connectWindow();
    QSqlQuery query = outside();
    QVERIFY2(query.exec(QStringLiteral("SELECT address, type, version, status, error FROM devices")),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.record().count(), 5);
    for (int column = 0; column < 4; ++column)
        QCOMPARE(query.value(column).toInt(), 0);
    QCOMPARE(query.value(4).toString(), QString());
    QVERIFY(!query.value(4).isNull());
    QVERIFY(!query.next());
    QVERIFY2(query.exec(QStringLiteral("SELECT * FROM devices0")), qPrintable(query.lastError().text()));
    QCOMPARE(query.record().count(), 7);
    QVERIFY(!query.next());
    // A second connection finds both and adds nothing.
    rig->clickButton(QStringLiteral("pushButtonBD"));
    QVERIFY(PassWindowRig::waitFor([this] { return label() == openedText; }));
    QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM devices")) && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    // What was connected is kept, the password as the settings keep passwords.
    QCOMPARE(WindowFixture::storedSetting(QStringLiteral("SQL/type")).toString(), formDriver);
    QCOMPARE(WindowFixture::storedSetting(QStringLiteral("SQL/name")).toString(), database);
    QCOMPARE(decodeStoredPassword(WindowFixture::storedSetting(QStringLiteral("SQL/password")).toString()),
             Server::password().toUtf8());

#if !defined(TORV_SQL_MARIADB) && !defined(TORV_SQL_ODBC)
    auto *tabs = rig->child<QTabWidget>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(3);
    TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"), QStringLiteral("torvpass-sql"));
#endif
}

void TestSqlSource::createLogin(const QString &name, const QString &rights)
{
    login = name;
    {
        QSqlDatabase admin = server->connect(QStringLiteral("admin"), QStringLiteral("postgres"));
        QVERIFY2(admin.isOpen(), qPrintable(admin.lastError().text()));
        QSqlQuery query(admin);
        QVERIFY2(query.exec(QStringLiteral("CREATE ROLE %1 LOGIN %2 PASSWORD '%3'")
                                .arg(login, rights, Server::password())),
                 qPrintable(query.lastError().text()));
        QVERIFY(
            query.exec(QStringLiteral("SELECT COUNT(*) FROM pg_database WHERE datname = '%1'").arg(login)));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
}

void TestSqlSource::loginWithoutItsOwnDatabase()
{
#if defined(TORV_SQL_PSQL)
    // A login that may create databases but has none of its own name, as an administrator makes one
    // for the programmer: the database named in the window is created and used.
    createLogin(QStringLiteral("torvkeys"), QStringLiteral("CREATEDB"));
    startSimulator({});
    connectWindow();
    QCOMPARE(rig->child<QPlainTextEdit>(QStringLiteral("plainTextEditBdErr"))->toPlainText(), QString());
    // The database is the login's own, with the device table in it.
    QSqlQuery query = outside();
    QVERIFY2(query.exec(QStringLiteral("SELECT pg_catalog.pg_get_userbyid(datdba) FROM pg_database "
                                       "WHERE datname = current_database()")),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), login);
    QVERIFY2(query.exec(QStringLiteral("SELECT COUNT(*) FROM devices")),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
#else
    QSKIP("PostgreSQL's own driver only: there a connection without a database goes to the login's.");
#endif
}

void TestSqlSource::loginThatMayNotCreateDatabases()
{
#if defined(TORV_SQL_PSQL)
    // A login without the right to create databases, and the named database missing: the form says why
    // it is missing, not only that it is.
    createLogin(QStringLiteral("torvnocreate"), QStringLiteral("NOCREATEDB"));
    startSimulator({});
    connectWindow(QStringLiteral("devices"), false);
    auto *errors = rig->child<QPlainTextEdit>(QStringLiteral("plainTextEditBdErr"));
    QVERIFY(PassWindowRig::waitFor([&] { return label() == QStringLiteral("Ошибка."); }));
    const QString shown = errors->toPlainText();
    QVERIFY2(shown.startsWith(QStringLiteral("Не удалось создать базу данных %1: ").arg(database)),
             qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("permission denied to create database")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("database \"%1\" does not exist").arg(database)),
             qPrintable(shown));
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(3);
    TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"),
                     QStringLiteral("torvpass-sql-no-createdb"));
#else
    QSKIP("PostgreSQL's own driver only: there a login is refused the creation of a database by a right of "
          "its own.");
#endif
}

void TestSqlSource::neverReadControllerIsReadThenWritten()
{
    startSimulator({controllerAt(5, heldKeys())});
    installDevices({5});
    connectWindow();
    logStatuses();
    createKeyTable(5, wantedRows());
    sim->clearRequests();
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0));
    QVERIFY(rig->waitIdle());
    // 2 while it reads, 1 again once read, 2 while it writes, 0 when written.
    QCOMPARE(statusLog(5), (QList<std::pair<int, int>>{{5, 1}, {5, 2}, {5, 1}, {5, 2}, {5, 0}}));
    QCOMPARE(askedFor(ControllerBus::describe).first(), quint8(5));
    QVERIFY(!askedFor(ControllerBus::readKey).isEmpty());
    QVERIFY(!askedFor(ControllerBus::writeKey).isEmpty());
    QCOMPARE(memoryOf(sim->controller(5)), heldAfter(wantedRows()));
    QCOMPARE(errorOf(5), QString());

    // The codes were taken in their own form: asked again, nothing is rewritten.
    sim->clearRequests();
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0));
    QVERIFY(askedFor(ControllerBus::writeKey).isEmpty());
    QVERIFY(askedFor(ControllerBus::readKey).isEmpty());
}

void TestSqlSource::controllerHoldingItsKeysIsUpdatedAtOnce()
{
    readControllerFive();
    connectWindow();
    logStatuses();
    // The table lists what the controller holds; a short code padded by its CHAR(16) column.
    createKeyTable(5, {{k1, 1, 0, false, {}, {}},
                       {k2, 2, 1, false, {}, {}},
                       {k3, 1, 0, true, QDate(2024, 1, 1), QDate(2030, 12, 31)}});
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0));
    QCOMPARE(statusLog(5), (QList<std::pair<int, int>>{{5, 1}, {5, 2}, {5, 0}}));
    QVERIFY(sim->requests().isEmpty());
    // The program file holds the table's keys.
    DataKeys stored(5);
    QVERIFY(stored.loadProgram());
    QCOMPARE(QSet<QByteArray>(stored.programKeys().keyBegin(), stored.programKeys().keyEnd()),
             (QSet<QByteArray>{k1, k2, k3}));
}

void TestSqlSource::twoRowsTakeTwoPasses()
{
    startSimulator({controllerAt(5, heldKeys()), controllerAt(9, {simKey(k5, 0x00, 3)}, 300)});
    installDevices({5, 9});
    for (const quint8 address : {5, 9}) {
        const SimDevice d = sim->controller(address);
        QVERIFY(saveKeyFile(deviceFileName(address), ControllerFixtures::keyListOf(d)));
    }
    connectWindow();
    logStatuses();
    createKeyTable(5, wantedRows());
    createKeyTable(9, {{k5, 9, 0, false, {}, {}}, {k1, 1, 3, true, {}, {}}});
    setStatus(5, 1);
    setStatus(9, 1);
    QVERIFY(waitStatus(5, 0));
    QVERIFY(waitStatus(9, 0));
    // The second row waits until the first one's write has ended.
    QList<std::pair<int, int>> log = statusLog();
    log.removeAll(std::pair<int, int>{5, 1});
    log.removeAll(std::pair<int, int>{9, 1});
    QCOMPARE(log, (QList<std::pair<int, int>>{{5, 2}, {5, 0}, {9, 2}, {9, 0}}));
    QCOMPARE(memoryOf(sim->controller(5)), heldAfter(wantedRows()));
    QCOMPARE(memoryOf(sim->controller(9)), heldAfter({{k5, 9, 0, false, {}, {}}, {k1, 1, 3, true, {}, {}}}));
}

void TestSqlSource::startMixedBus(bool echo)
{
    SimDevice other;
    other.address = 17;
    other.type = 1;
    other.version = 210;
    startSimulator({controllerAt(5, heldKeys()), controllerAt(9, {}, 300), other});
    sim->setEchoRequests(echo);
    connectWindow();
}

QList<QList<int>> TestSqlSource::deviceRows()
{
    QList<QList<int>> rows;
    QSqlQuery query = outside();
    if (!query.exec(QStringLiteral("SELECT address, type, version, status FROM devices ORDER BY address")))
        qWarning("%s", qPrintable(query.lastError().text()));
    while (query.next())
        rows.append(
            {query.value(0).toInt(), query.value(1).toInt(), query.value(2).toInt(), query.value(3).toInt()});
    return rows;
}

void TestSqlSource::searchRowAddsFoundDevices_data()
{
    QTest::addColumn<bool>("echo");
    QTest::newRow("clean line") << false;
    // A half-duplex adapter gives every request back: no row for an address where nothing answered.
    QTest::newRow("line giving every request back") << true;
}

void TestSqlSource::searchRowAddsFoundDevices()
{
    QFETCH(bool, echo);
    startMixedBus(echo);
    setStatus(0, 1);
    QVERIFY(waitStatus(0, 0, 60000));
    QCOMPARE(deviceRows(),
             (QList<QList<int>>{{0, 0, 0, 0}, {5, 16, 102, 0}, {9, 16, 300, 0}, {17, 1, 210, 0}}));
    // The access controllers joined the device list, which was saved.
    QVERIFY(rig->waitIdle());
    DeviceList saved;
    QCOMPARE(saved.load(), KeyFileLoad::Loaded);
    QCOMPARE(saved.types.keys(), (QList<quint8>{5, 9}));
}

void TestSqlSource::devicesAddedByHandAreRecorded()
{
    startMixedBus();
    // The user's own search; of what it found, the controller 5 and the other device are added.
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    auto *found = rig->child<QListWidget>(QStringLiteral("listRsDev"));
    QVERIFY(PassWindowRig::waitFor([found] { return found->count() == 3; }, 60000));
    QVERIFY(rig->waitIdle(60000));
    for (int row = 0; row < found->count(); ++row) {
        const QString text = found->item(row)->text();
        found->item(row)->setSelected(text.startsWith(QStringLiteral("5.")) ||
                                      text.startsWith(QStringLiteral("17.")));
    }
    rig->clickButton(QStringLiteral("btnAddFindDev"));
    QCOMPARE(deviceRows(), (QList<QList<int>>{{0, 0, 0, 0}, {5, 16, 102, 0}, {17, 1, 210, 0}}));
    // Only the access controller joined the device list.
    QCOMPARE(rig->devices()->model()->rowCount(), 1);
    QCOMPARE(rig->deviceText(5, 0), QStringLiteral("5"));
}

void TestSqlSource::refusedRows_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("error");
    QTest::newRow("bad code, with an apostrophe")
        << 5 << QStringLiteral("('it''s', 1, 0, B'0', B'0', NULL, NULL)")
        << QStringLiteral("Неверный код ключа: it's");
    QTest::newRow("not hexadecimal") << 5 << QStringLiteral("(' 12G4', 1, 0, B'0', B'0', NULL, NULL)")
                                     << QStringLiteral("Неверный код ключа: 12g4");
    QTest::newRow("level 300")
        << 5 << QStringLiteral("('%1', 300, 0, B'0', B'0', NULL, NULL)").arg(QString::fromLatin1(k4))
        << QStringLiteral("Неверный уровень доступа ключа %1: 300").arg(QString::fromLatin1(k4));
    // Types the controller has no key type for: refused, not written as some other type.
    QTest::newRow("type 7")
        << 5 << QStringLiteral("('%1', 1, 7, B'0', B'0', NULL, NULL)").arg(QString::fromLatin1(k4))
        << QStringLiteral("Неверный тип ключа %1: 7").arg(QString::fromLatin1(k4));
    QTest::newRow("type -1")
        << 5 << QStringLiteral("('%1', 1, -1, B'0', B'0', NULL, NULL)").arg(QString::fromLatin1(k4))
        << QStringLiteral("Неверный тип ключа %1: -1").arg(QString::fromLatin1(k4));
    // What the row does not give is not taken as 0 (a main key, or no access level).
    QTest::newRow("type NULL")
        << 5 << QStringLiteral("('%1', 1, NULL, B'0', B'0', NULL, NULL)").arg(QString::fromLatin1(k4))
        << QStringLiteral("Не указан тип ключа %1").arg(QString::fromLatin1(k4));
    QTest::newRow("level NULL")
        << 5 << QStringLiteral("('%1', NULL, 0, B'0', B'0', NULL, NULL)").arg(QString::fromLatin1(k4))
        << QStringLiteral("Не указан уровень доступа ключа %1").arg(QString::fromLatin1(k4));
    QTest::newRow("blocked NULL")
        << 5 << QStringLiteral("('%1', 1, 0, NULL, B'0', NULL, NULL)").arg(QString::fromLatin1(k4))
        << QStringLiteral("Не указано, заблокирован ли ключ %1").arg(QString::fromLatin1(k4));
    QTest::newRow("period from 1999")
        << 5
        << QStringLiteral("('%1', 1, 0, B'0', B'1', '1999-12-31', '2030-01-01')").arg(QString::fromLatin1(k4))
        << QStringLiteral("Неверный период ключа %1: 31.12.1999 - 01.01.2030").arg(QString::fromLatin1(k4));
    // A key meant to expire is not written as one valid for ever.
    QTest::newRow("period without its start")
        << 5 << QStringLiteral("('%1', 1, 0, B'0', B'1', NULL, '2030-01-01')").arg(QString::fromLatin1(k4))
        << QStringLiteral("Не указана дата начала периода ключа %1").arg(QString::fromLatin1(k4));
    QTest::newRow("period without its end")
        << 5 << QStringLiteral("('%1', 1, 0, B'0', B'1', '2024-01-01', NULL)").arg(QString::fromLatin1(k4))
        << QStringLiteral("Не указана дата окончания периода ключа %1").arg(QString::fromLatin1(k4));
    // A key that would never open.
    QTest::newRow("period ending before it starts")
        << 5
        << QStringLiteral("('%1', 1, 0, B'0', B'1', '2030-01-02', '2030-01-01')").arg(QString::fromLatin1(k4))
        << QStringLiteral("Дата начала периода ключа %1 позже даты окончания").arg(QString::fromLatin1(k4));
#if !defined(TORV_SQL_MARIADB)
    // (MariaDB's device table keeps addresses in an unsigned byte.)
    QTest::newRow("address 300") << 300 << QString() << QStringLiteral("Неверный адрес прибора: 300");
#endif
}

void TestSqlSource::refusedRows()
{
    QFETCH(int, address);
    QFETCH(QString, row);
    QFETCH(QString, error);
    readControllerFive();
    QVERIFY(saveKeyFile(programFileName(5), ControllerFixtures::keyListOf(controllerAt(5, heldKeys()))));
    QFile programFile(programFileName(5));
    QVERIFY(programFile.open(QIODevice::ReadOnly));
    const QByteArray programBefore = programFile.readAll();
    programFile.close();
    connectWindow();
    createKeyTable(5, {{k1, 1, 0, false, {}, {}}});
    if (!row.isEmpty())
        run(QStringLiteral("INSERT INTO devices5 VALUES %1").arg(row));
    setStatus(address, 1);
    QVERIFY(waitStatus(address, 3));
    QCOMPARE(errorOf(address), error);
    // Nothing reached the controller, and its program stays as it was.
    QVERIFY(sim->requests().isEmpty());
    QVERIFY(programFile.open(QIODevice::ReadOnly));
    QCOMPARE(programFile.readAll(), programBefore);
    // The form stays connected: a refused row is no database error.
    QCOMPARE(label(), openedText);
}

void TestSqlSource::revokedGroupMemberStaysRevoked()
{
    // k2 holds its access through the group "Охрана", defined in controller 5.
    readControllerFive();
    {
        DataKeys keys(5);
        QVERIFY(keys.setGroup(QStringLiteral("Охрана"), 2, 0x03, {}, {}));
        QVERIFY(keys.saveGroups());
    }
    QVERIFY(KeyGroupsFile::save({{k2, QStringLiteral("Охрана")}}));
    connectWindow();
    QCOMPARE(rig->keyModel()->keyGroups.value(k2), QStringLiteral("Охрана"));
    // The table revokes k2.
    createKeyTable(5, {{k1, 1, 0, false, {}, {}}, {k3, 1, 0, true, QDate(2024, 1, 1), QDate(2030, 12, 31)}});
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0));
    QVERIFY(!memoryOf(sim->controller(5)).contains(k2));
    QMap<QByteArray, QString> groups;
    QCOMPARE(KeyGroupsFile::load(&groups), KeyFileLoad::Loaded);
    QVERIFY(!groups.contains(k2));
    // Loaded again, the key list gives k2 no access through its old group.
    rig->open();
    DataKeys stored(5);
    QVERIFY(stored.loadProgram());
    QVERIFY(!stored.keyLevels().contains(k2));
    QVERIFY(!rig->keyModel()->keyGroups.contains(k2));
}

void TestSqlSource::doubledAnswerCostsNoKey()
{
    // A controller never read, behind a converter that answers every request with the number 0; the
    // key table lists exactly what it holds. Record 4's answer comes again as record 5 is asked, ahead
    // of record 5's: the read still gives the controller's list, so the pass after it finds nothing to
    // write (the copy taken for record 5 would have shifted the list and cost record 12 its key).
    QList<SimKey> twelve;
    for (int n = 1; n <= 12; ++n)
        twelve << simKey(typedCode(3000 + n), 0x00, quint8(n));
    const SimDevice five = controllerAt(5, twelve);
    startSimulator({five}, true);
    sim->setAnswerNumbers(ControllerSimulator::AnswerNumbers::Fixed, 0);
    const auto struck = sim->faultOnRecord(4, ControllerFault(ControllerFault::DoubleAtNext));
    installDevices({5});
    connectWindow();
    useConverter();
    logStatuses();
    QList<KeyRow> rows;
    for (int n = 1; n <= 12; ++n)
        rows.append({typedCode(3000 + n), n, 0, false, {}, {}});
    createKeyTable(5, rows);
    sim->clearRequests();
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0));
    QVERIFY(rig->waitIdle());
    QVERIFY(*struck);
    // Read (2, then 1 again), compared (2), nothing to write (0).
    QCOMPARE(statusLog(5), (QList<std::pair<int, int>>{{5, 1}, {5, 2}, {5, 1}, {5, 2}, {5, 0}}));
    QVERIFY(askedFor(ControllerBus::writeKey).isEmpty());
    QCOMPARE(memoryOf(sim->controller(5)), memoryOf(five));
    // What the program stores as the controller's keys is what it holds.
    QByteArray stored;
    QCOMPARE(loadKeyFile(deviceFileName(5),
                         [&](const QByteArray &content) {
                             stored = content;
                             return true;
                         }),
             KeyFileLoad::Loaded);
    QCOMPARE(stored, ControllerFixtures::keyListOf(five));
    QCOMPARE(errorOf(5), QString());
}

void TestSqlSource::heldAnswerOfAFailedReadCostsNoKey_data()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("numbers");
    QTest::newRow("serial line") << false << int(Numbers::Echo);
    QTest::newRow("converter answering with 0") << true << int(Numbers::Fixed);
}

void TestSqlSource::heldAnswerOfAFailedReadCostsNoKey()
{
    // A controller never read holds 40 keys; the key table wants the same with record 30's key at level
    // 77. Record 30's answers are held back: the first read ends naming the controller. Asked again, one
    // of them comes just ahead of record 10's answer in the read: the read is still the controller's, so
    // the write changes that one key, costs no other, and only then is the row at 0.
    QFETCH(bool, udp);
    QFETCH(int, numbers);
    const SimDevice five = fortyKeysToUpdate(udp, ControllerSimulator::AnswerNumbers(numbers), 77);
    const auto hold = sim->holdRecord(30, 10);
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 3, 120000));
    QCOMPARE(errorOf(5), QStringLiteral("Прибор №5 не отвечает."));
    QVERIFY(rig->waitIdle());
    QVERIFY(!QFile::exists(deviceFileName(5)));

    hold->armed = true;
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0, 120000));
    QVERIFY(rig->waitIdle());
    QCOMPARE(hold->released.load(), 1);
    QList<SimKey> wanted = five.keys;
    wanted[29].type = 77; // the simulators' name for the level
    QCOMPARE(ControllerFixtures::keyListOf(sim->controller(5)),
             ControllerFixtures::keyListOf(controllerAt(5, wanted)));
    QCOMPARE(errorOf(5), QString());
}

void TestSqlSource::readRunningARecordBehindSaysSo_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("serial line") << false;
    QTest::newRow("converter answering with 0") << true;
}

void TestSqlSource::readRunningARecordBehindSaysSo()
{
    // A controller never read holds 40 keys, and its key table lists the same. The window has just
    // started, and every record answer is passed on two requests late: both requests for a record (a
    // link just started asks each twice) are answered with the record before it. The row says the read
    // could not be checked, naming the controller; nothing is stored as read and nothing written. Asked
    // again once answers come in time, the read finds the controller holding what the table lists: the
    // row is at 0 and nothing was written.
    QFETCH(bool, udp);
    const SimDevice five = fortyKeysToUpdate(udp, ControllerSimulator::AnswerNumbers::Fixed, 30);
    sim->injectFault(ControllerFault(ControllerFault::Behind, -1, ControllerBus::readKey, 2));
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 3, 120000));
    QCOMPARE(errorOf(5), QStringLiteral("Не удалось проверить ключи, считанные из прибора №5."));
    QVERIFY(rig->waitIdle());
    QVERIFY(!QFile::exists(deviceFileName(5)));

    sim->clearFaults();
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0, 120000));
    QVERIFY(rig->waitIdle());
    QVERIFY(askedFor(ControllerBus::writeKey).isEmpty());
    QCOMPARE(ControllerFixtures::keyListOf(sim->controller(5)), ControllerFixtures::keyListOf(five));
    QCOMPARE(errorOf(5), QString());
}

void TestSqlSource::heldAnswerPastTheDoubtOnALine_data()
{
    ControllerFixtures::addReleaseRows();
}

void TestSqlSource::heldAnswerPastTheDoubtOnALine()
{
    // A controller never read holds 60 keys on a serial line at 9600 Bd, and its key table wants the same
    // with key 45 at level 99. Record 30's first answer is held back and its repeats go unanswered: the
    // read ends naming the controller. Key 30 then leaves the controller (someone else removed it), and
    // once nothing can be owed any more the row asks again: what was held comes, at the line's pace,
    // just ahead of another record's own answer. The read is the controller's, so the write puts key 30
    // back behind the others and raises key 45, and only then is the row at 0.
    QFETCH(int, releaseAt);
    QList<SimKey> sixty;
    QList<KeyRow> rows;
    for (int n = 1; n <= 60; ++n) {
        sixty << simKey(typedCode(3000 + n), 0x00, quint8(n));
        rows.append({typedCode(3000 + n), n == 45 ? 99 : n, 0, false, {}, {}});
    }
    const SimDevice five = controllerAt(5, sixty);
    startSimulator({five}, false, true);
    installDevices({5});
    connectWindow();
    // The program's own waits, patient for an answer as the other tests here are.
    VadazDevice::Timings timings;
    timings.answerMs = patientLink().answerMs;
    rig->window->setLinkTimings(timings);
    createKeyTable(5, rows);
    const auto hold = sim->holdRecord(30, quint16(releaseAt), 1, true);
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 3, 180000));
    QCOMPARE(errorOf(5), QStringLiteral("Прибор №5 не отвечает."));
    QVERIFY(rig->waitIdle());
    QElapsedTimer sinceFailed;
    sinceFailed.start();
    QVERIFY(!QFile::exists(deviceFileName(5)));

    SimDevice without = five;
    without.keys.removeAt(29);
    without.keyCount = 59;
    sim->setController(without);
    // Asked again once the doubt has ended by its time: the records are asked once.
    QVERIFY(ControllerFixtures::waitNothingOwed(rig->window->directLink(), 5, sinceFailed));
    hold->armed = true;
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0, 180000));
    QVERIFY(rig->waitIdle());
    QCOMPARE(hold->released.load(), 1);
    QList<SimKey> wanted = without.keys;
    wanted[43].type = 99; // key 45, at record 44 now; the simulators' name for the level
    wanted.append(five.keys.at(29));
    QCOMPARE(ControllerFixtures::keyListOf(sim->controller(5)),
             ControllerFixtures::keyListOf(controllerAt(5, wanted)));
    QCOMPARE(errorOf(5), QString());
}

void TestSqlSource::uncheckedReadSaysSo()
{
    // Every record answer carries another level (a record rewritten while it is read): the read cannot
    // be checked, and the row says so, naming the controller. Nothing is stored as read, and nothing is
    // written.
    startSimulator({controllerAt(5, heldKeys())}, true);
    sim->setAnswerNumbers(ControllerSimulator::AnswerNumbers::Own, 900);
    ControllerFault unsteady(ControllerFault::Unsteady, -1, ControllerBus::readKey);
    unsteady.address = 5;
    sim->injectFault(unsteady);
    installDevices({5});
    connectWindow();
    useConverter();
    createKeyTable(5, wantedRows());
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 3, 60000));
    QCOMPARE(errorOf(5), QStringLiteral("Не удалось проверить ключи, считанные из прибора №5."));
    QVERIFY(rig->waitIdle());
    QVERIFY(!QFile::exists(deviceFileName(5)));
    QVERIFY(askedFor(ControllerBus::writeKey).isEmpty());
    QCOMPARE(memoryOf(sim->controller(5)), memoryOf(controllerAt(5, heldKeys())));
}

void TestSqlSource::emptyControllerOnALineAddingBytes()
{
    // Controller 5 holds no keys (a new or cleared one) and a byte comes behind every answer of its;
    // controller 9 was read before and its key table asks for a change. Row 5 asks first: its read ends,
    // the row naming the line, and then row 9, asked for while 5 was being read, is served.
    startSimulator({controllerAt(5, {}, 300), controllerAt(9, {simKey(k5, 0x00, 3)}, 300)});
    ControllerFault trailing(ControllerFault::Trailing, -1, -1, 1);
    trailing.address = 5;
    sim->injectFault(trailing);
    installDevices({5, 9});
    QVERIFY(saveKeyFile(deviceFileName(9), ControllerFixtures::keyListOf(sim->controller(9))));
    connectWindow();
    createKeyTable(5, wantedRows());
    const QList<KeyRow> nine{{k5, 9, 0, false, {}, {}}};
    createKeyTable(9, nine);
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 2));
    setStatus(9, 1);
    QVERIFY(waitStatus(5, 3, 180000));
    QCOMPARE(errorOf(5), QStringLiteral("Линия добавляет байты за ответами прибора №5."));
    QVERIFY(waitStatus(9, 0, 180000));
    QVERIFY(rig->waitIdle());
    QCOMPARE(memoryOf(sim->controller(9)), heldAfter(nine));
    QVERIFY(!QFile::exists(deviceFileName(5)));
    QVERIFY(askedFor(ControllerBus::writeKey).contains(quint8(9)));
    QVERIFY(!askedFor(ControllerBus::writeKey).contains(quint8(5)));
}

void TestSqlSource::countChangedAsksForANewRead()
{
    // The controller holds a key more than when it was read: the write stops at its count check, and
    // the row's reason, within its 64 characters, says that the keys must be read again. Asked once
    // more, the program reads them first, then writes.
    readControllerFive();
    QList<SimKey> more = heldKeys();
    more << simKey(k5, 0x00, 9);
    sim->setController(controllerAt(5, more));
    connectWindow();
    createKeyTable(5, wantedRows());
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 3));
    QCOMPARE(errorOf(5), QStringLiteral("Число ключей в приборе №5 изменилось, нужно считать их заново."));
    QVERIFY(rig->waitIdle());
    QVERIFY(askedFor(ControllerBus::writeKey).isEmpty());
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0));
    QCOMPARE(memoryOf(sim->controller(5)), heldAfter(wantedRows()));
}

void TestSqlSource::writeCutBySilentController()
{
    readControllerFive();
    connectWindow();
    logStatuses();
    createKeyTable(5, wantedRows());
    // The controller falls silent once the key records are being written.
    ControllerFault silence(ControllerFault::Silence, -1, ControllerBus::writeKey);
    silence.address = 5;
    sim->injectFault(silence);
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 3));
    QVERIFY(rig->waitIdle());
    QVERIFY(!errorOf(5).isEmpty());
    QVERIFY(!statusLog(5).contains(std::pair<int, int>{5, 0}));
    // Status 3 is not polled again: the row keeps the error.
    QTest::qWait(500);
    QCOMPARE(statusOf(5), 3);
}

void TestSqlSource::pollWaitsForTheUsersSearch()
{
    readControllerFive();
    connectWindow();
    logStatuses();
    createKeyTable(5, wantedRows());
    // While the user's search asks the bus, the row asked for meanwhile is left alone: controller 5 is
    // asked for nothing but the search's own question until the search has ended.
    sim->clearRequests();
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    setStatus(5, 1);
    QVERIFY(waitStatus(5, 0, 60000));
    const QList<QByteArray> asked = sim->requests();
    int lastSearch = -1;
    int firstForRow = -1;
    for (int i = 0; i < asked.size(); ++i) {
        const auto address = quint8(asked.at(i).at(0));
        const auto command = quint8(asked.at(i).at(3));
        if (command == ControllerBus::describe && address > 100)
            lastSearch = i;
        else if (address == 5 && command != ControllerBus::describe && firstForRow < 0)
            firstForRow = i;
    }
    QVERIFY(lastSearch >= 0);
    QVERIFY2(firstForRow > lastSearch, qPrintable(QStringLiteral("%1 %2").arg(firstForRow).arg(lastSearch)));
    QCOMPARE(memoryOf(sim->controller(5)), heldAfter(wantedRows()));
}

void TestSqlSource::refusedTableName()
{
    startSimulator({});
    connectWindow(QStringLiteral("devices; DROP TABLE x"), false);
    QVERIFY(PassWindowRig::waitFor([this] { return label() == QStringLiteral("Ошибка."); }));
    QCOMPARE(rig->child<QPlainTextEdit>(QStringLiteral("plainTextEditBdErr"))->toPlainText(),
             QStringLiteral("Недопустимое имя таблицы: devices; DROP TABLE x"));
    // The database is there, but no table was made in it.
    outside();
    QVERIFY(QSqlDatabase::database(QStringLiteral("outside")).isOpen());
    QVERIFY(QSqlDatabase::database(QStringLiteral("outside")).tables().isEmpty());
}

void TestSqlSource::switchedOff()
{
    startSimulator({controllerAt(5, heldKeys())});
    installDevices({5});
    connectWindow();
    auto *mode = rig->child<QGroupBox>(QStringLiteral("groupBoxSQL"));
    clickCheckBox(mode);
    QVERIFY(!mode->isChecked());
    QCOMPARE(label(), QString());
    QCOMPARE(WindowFixture::storedSetting(QStringLiteral("SQL/enable")).toBool(), false);
    // No poll runs any more.
    createKeyTable(5, wantedRows());
    setStatus(5, 1);
    QTest::qWait(600);
    QCOMPARE(statusOf(5), 1);
    QVERIFY(sim->requests().isEmpty());
}

void TestSqlSource::serverStopsAndReturns()
{
    startSimulator({});
    connectWindow();
    server->stop();
    QVERIFY(PassWindowRig::waitFor([this] { return label() == QStringLiteral("Ошибка."); }, 15000));
    QVERIFY(!rig->child<QPlainTextEdit>(QStringLiteral("plainTextEditBdErr"))->toPlainText().isEmpty());
    QString error;
    QVERIFY2(server->restart(&error), qPrintable(error));
    QElapsedTimer back;
    back.start();
    QVERIFY(PassWindowRig::waitFor([this] { return label() == openedText; }, 15000));
    qInfo("connected again %lld ms after the server's return (retry every 3000 ms)", back.elapsed());
    QVERIFY(back.elapsed() < 8000);
    QVERIFY(rig->child<QPlainTextEdit>(QStringLiteral("plainTextEditBdErr"))->toPlainText().isEmpty());
}

QTEST_MAIN(TestSqlSource)
#include "tst_sqlsource.moc"
