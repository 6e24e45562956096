// The measurement window against ServerTorv polling consoles 200 and 201 of the client scenario: the
// journal tab fetches the server's measurement journal of zone 2.4 (request 41), the zone tab logs one
// reading per period of its repeated request 43, the partition and device tables take the latest
// reading of each zone, copying gives tab-separated lines, a repeat box toggled quickly leaves one
// request chain (the request frames on the wire are counted), and showADC sets the tabs as the window's
// rules say for each of their edge cases.

#include "ClientInstallation.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "SimConsole.h"
#include "SimModel.h"
#include "TcpRelay.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "WADC.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTime>

#include <memory>

namespace {

constexpr quint8 console200 = ClientInstallation::mainConsole;
constexpr quint8 console201 = ClientInstallation::secondConsole;
constexpr quint16 journalZone = ClientInstallation::journalZone;
const quint16 key200 = ClientInstallation::keyOf(console200);
const quint16 key201 = ClientInstallation::keyOf(console201);
const QString program = QStringLiteral("ClientTorv");

// Request frames of one kind for console 200 that the client sent.
int framesSent(const TcpRelay &relay, quint8 request)
{
    int count = 0;
    for (const QByteArray &m : relay.clientMessages()) {
        if (m.size() > 1 && quint8(m.at(0)) == request && quint8(m.at(1)) == console200)
            ++count;
    }
    return count;
}

QString cell(const QAbstractItemModel &model, int row, int column)
{
    return model.index(row, column).data().toString();
}

} // namespace

class TestWadc : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void builtEmpty();
    void consoleLists();
    void journalFromTheServer();
    void zoneLogPerPeriod();
    void tenTogglesLeaveOneChain();
    void partitionAndDeviceTables();
    void copy_data();
    void copy();
    void showUnknownConsole();
    void showSameZoneChangesNothing();
    void showKeepsTheZoneTabsConsole();
    void readingsWhileHiddenAndClose();
    void pictures();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    QComboBox *combo(const char *name) const { return child<QComboBox>(QString::fromLatin1(name)); }
    VadazPKU *console(quint8 number) const { return site.console(number); }
    // The readings the zone or partition table waits for: the console's own.
    void waitForReadings(const bmADCD &table, int rows);

    ClientInstallation site;
    std::unique_ptr<WADC> window;
    QMetaObject::Connection readings;
};

void TestWadc::initTestCase()
{
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    QVERIFY2(site.connectClient(), qPrintable(site.errorText()));
    QVERIFY2(site.waitForConsoles(), qPrintable(site.errorText()));
}

void TestWadc::init()
{
    // As the main window keeps it: the registry, the console lists, every current reading handed on
    // by the main window (the window's own links to the registry end when it closes).
    window = std::make_unique<WADC>();
    window->setRegistry(&site.consoles());
    window->refillConsoles();
    WADC *measurements = window.get();
    readings = connect(&site.consoles(), qOverload<ushort, ushort, uchar>(&VadazCPKU::signalUpdateADC), this,
                       [measurements](ushort key, ushort zone, uchar adc) { measurements->slotUpdateADC(key, zone, adc); });
}

void TestWadc::cleanup()
{
    disconnect(readings);
    window.reset();
}

void TestWadc::builtEmpty()
{
    WADC fresh;
    QCOMPARE(fresh.windowTitle(), QStringLiteral("АЦП"));
    QCOMPARE(fresh.count(), 5);
    const QStringList tabs{QStringLiteral("Журнал АЦП"), QStringLiteral("АЦП"), QStringLiteral("АЦП ШС в разделе"),
                           QStringLiteral("АЦП ШС в ПКП"), QStringLiteral("Справка")};
    for (int i = 0; i < tabs.size(); ++i)
        QCOMPARE(fresh.tabText(i), tabs.at(i));
    QCOMPARE(fresh.currentIndex(), 0);
    QCOMPARE(fresh.size(), QSize(534, 480));
    for (const char *name : {"cboxPkuADC1", "cboxPkuADC2", "cboxPkuADC2_2", "cboxPkuADC2_3"}) {
        auto *box = namedChild<QComboBox>(&fresh, QString::fromLatin1(name));
        QCOMPARE(box->count(), 0);
        QCOMPARE(box->maxVisibleItems(), 20);
    }
    for (const char *name : {"sboxSecADC1", "sboxSecADC2", "sboxSecADC2_2", "sboxSecADC2_3"}) {
        auto *spin = namedChild<QSpinBox>(&fresh, QString::fromLatin1(name));
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 10);
        QCOMPARE(spin->value(), 1);
    }
    QVERIFY(namedChild<QCheckBox>(&fresh, QStringLiteral("checkBoxAutoScrolADC"))->isChecked());
    QCOMPARE(namedChild<QCheckBox>(&fresh, QStringLiteral("cboxUpdateADC2"))->text(),
             QStringLiteral("автозапрос с интервалом, сек:"));
    QCOMPARE(namedChild<QPushButton>(&fresh, QStringLiteral("btnUpdateADC2_3"))->text(), QStringLiteral("Запрос АЦП"));
    auto *zones = namedChild<QTableView>(&fresh, QStringLiteral("tableViewADC2"));
    QCOMPARE(zones->columnWidth(1), 200);
    QCOMPARE(zones->verticalHeader()->defaultSectionSize(), 21);
    QCOMPARE(namedChild<QTableView>(&fresh, QStringLiteral("tableViewADC"))->selectionMode(),
             QAbstractItemView::ExtendedSelection);
    QVERIFY(namedChild<QTextBrowser>(&fresh, QStringLiteral("textBrowser"))
                ->toPlainText()
                .contains(QStringLiteral("Выделенные строки можно копировать в буфер обмена (Ctrl+C).")));
    // No console: the tab's key is one no console has, and nothing is asked.
    QCOMPARE(fresh.journalConsole(), WADC::noConsole);
    fresh.showADC(key200, journalZone);
    QCOMPARE(fresh.journalConsole(), WADC::noConsole);
}

void TestWadc::consoleLists()
{
    const QStringList consoles{QStringLiteral("1/200 Главный корпус"), QStringLiteral("1/201 Проходная")};
    for (const char *name : {"cboxPkuADC1", "cboxPkuADC2", "cboxPkuADC2_2", "cboxPkuADC2_3"}) {
        QComboBox *box = combo(name);
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), consoles.at(0));
        QCOMPARE(box->itemText(1), consoles.at(1));
    }
    // Every tab on the first console, its first device and zone or "Все разделы".
    QCOMPARE(window->journalConsole(), key200);
    QCOMPARE(window->zoneTabConsole(), key200);
    QCOMPARE(window->partitionTabConsole(), key200);
    QCOMPARE(window->deviceTabConsole(), key200);
    QCOMPARE(combo("cboxDeviceADC1")->count(), console(console200)->devType.size());
    QVERIFY(combo("cboxDeviceADC1")->currentText().startsWith(QStringLiteral("2 ")));
    QCOMPARE(combo("cboxShADC1")->currentText(), QStringLiteral("1 Окно каб. 101"));
    QCOMPARE(window->journalZone(), quint16(0x0201));
    QCOMPARE(window->zoneTabZones(), QSet<quint16>{0x0201});
    QCOMPARE(combo("cboxDeviceADC2_2")->itemText(0), QStringLiteral("Все разделы"));
    QCOMPARE(combo("cboxDeviceADC2_2")->itemText(3), QStringLiteral("3 Склад"));
    QCOMPARE(combo("cboxDeviceADC2_2")->count(), 5);

    // The second console on the device tab: its devices and the zones of its first one.
    combo("cboxPkuADC2_3")->setCurrentIndex(1);
    QCOMPARE(window->deviceTabConsole(), key201);
    QCOMPARE(combo("cboxDeviceADC2_3")->itemText(0), QStringLiteral("1 Сигма-20, проходная"));
    QCOMPARE(window->deviceTabZones(), (QSet<quint16>{0x0101, 0x0102, 0x0103, 0x0104}));
    QCOMPARE(cell(window->deviceModel(), 3, 1), QStringLiteral("1/4 Дверь КПП"));

    // A console list changed while the repeat boxes ran: they are unchecked.
    auto *repeat = child<QCheckBox>(QStringLiteral("cboxUpdateADC2_3"));
    repeat->setChecked(true);
    QVERIFY(window->repeatTimer(3).isActive());
    window->refillConsoles();
    QVERIFY(!repeat->isChecked());
    QVERIFY(!window->repeatTimer(3).isActive());
}

void TestWadc::journalFromTheServer()
{
    VadazADC &archive = console(console200)->adc;
    QCOMPARE(archive.recordCount(journalZone), 0);
    window->showADC(key200, journalZone);
    QVERIFY(window->isVisible());
    QCOMPARE(window->currentIndex(), 0);
    QCOMPARE(window->journalZone(), journalZone);
    QCOMPARE(combo("cboxShADC1")->currentText(), QStringLiteral("4 ИК-датчик бухгалтерии"));
    // The zone tab on the same zone.
    QCOMPARE(window->zoneTabZones(), QSet<quint16>{journalZone});
    QCOMPARE(window->journalModel().rowCount(), 0);

    const int before = framesSent(site.frames(), 41);
    auto *table = child<QTableView>(QStringLiteral("tableViewADC"));
    QSignalSpy inserted(&window->journalModel(), &QAbstractItemModel::rowsInserted);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnUpdateADC1")), Qt::LeftButton);
    QTRY_COMPARE(framesSent(site.frames(), 41), before + 1);
    // The server keeps recording the zone: its journal may have grown past the records written first.
    QTRY_VERIFY_WITH_TIMEOUT(window->journalModel().rowCount() >= ClientInstallation::journalRecords, 15000);
    QVERIFY(!inserted.isEmpty());
    QTRY_COMPARE(window->journalModel().rowCount(), archive.recordCount(journalZone));
    // Row i is the journal's record i.
    const QString first = cell(window->journalModel(), 0, 2);
    QCOMPARE(first, QString::number(ClientInstallation::journalValue(0)));
    // Auto-scrolled to the newest record.
    QTRY_VERIFY(table->rowAt(table->viewport()->height() - 2) >= ClientInstallation::journalRecords - 25);
}

void TestWadc::zoneLogPerPeriod()
{
    window->showADC(key200, journalZone);
    auto *repeat = child<QCheckBox>(QStringLiteral("cboxUpdateADC2"));
    child<QSpinBox>(QStringLiteral("sboxSecADC2"))->setValue(1);
    const int before = framesSent(site.frames(), 43);
    repeat->setChecked(true);
    QTRY_VERIFY(framesSent(site.frames(), 43) >= before + 1);
    // One reading logged per request, each period.
    QTRY_VERIFY_WITH_TIMEOUT(window->zoneModel().rowCount() >= 3, 10000);
    const bmADCT &log = window->zoneModel();
    const quint8 code = quint8(cell(log, 0, 2).toUInt());
    for (int row = 0; row < 3; ++row) {
        QVERIFY(QTime::fromString(cell(log, row, 0), QStringLiteral("hh:mm:ss")).isValid());
        QCOMPARE(cell(log, row, 1), QStringLiteral("4 ИК-датчик бухгалтерии"));
    }
    // Device 2 is of type 2, firmware 3.10.
    QCOMPARE(cell(log, 0, 3), VadazStatic::adcValueText(2, 4, code, 310));
    QVERIFY(framesSent(site.frames(), 43) >= before + 3);

    // Unchecked, the chain ends: no further request.
    repeat->setChecked(false);
    QVERIFY(!window->repeatTimer(1).isActive());
    const int stopped = framesSent(site.frames(), 43);
    QTest::qWait(1500);
    QCOMPARE(framesSent(site.frames(), 43), stopped);
}

void TestWadc::tenTogglesLeaveOneChain()
{
    window->show();
    window->setCurrentIndex(3);
    combo("cboxPkuADC2_3")->setCurrentIndex(0);
    QCOMPARE(window->deviceTabZones().size(), console(console200)->devSh.value(2).size());
    child<QSpinBox>(QStringLiteral("sboxSecADC2_3"))->setValue(1);
    auto *repeat = child<QCheckBox>(QStringLiteral("cboxUpdateADC2_3"));
    const int before = framesSent(site.frames(), 43);
    // Ten toggles and one more: six checks, each sending once at once, within one period.
    for (int i = 0; i < 11; ++i)
        repeat->setChecked(!repeat->isChecked());
    QVERIFY(repeat->isChecked());
    QTRY_COMPARE(framesSent(site.frames(), 43), before + 6);
    QElapsedTimer clock;
    clock.start();
    // Three more periods: one chain sends three requests, a second chain would send them in half the time.
    QTRY_VERIFY_WITH_TIMEOUT(framesSent(site.frames(), 43) >= before + 9, 10000);
    QVERIFY2(clock.elapsed() >= 2700, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(framesSent(site.frames(), 43) <= before + 10);
    // The period read at each firing: 3 s from the next one on.
    child<QSpinBox>(QStringLiteral("sboxSecADC2_3"))->setValue(3);
    const int slower = framesSent(site.frames(), 43);
    QTRY_VERIFY_WITH_TIMEOUT(framesSent(site.frames(), 43) >= slower + 2, 10000);
    QCOMPARE(window->repeatTimer(3).interval(), 3000);
    repeat->setChecked(false);
}

void TestWadc::waitForReadings(const bmADCD &table, int rows)
{
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (int row = 0; row < rows; ++row) {
                if (cell(table, row, 2).isEmpty())
                    return false;
            }
            return true;
        }(),
        10000);
}

void TestWadc::partitionAndDeviceTables()
{
    window->show();
    // "Все разделы": every zone of the console's partitions, in zone order, no reading yet.
    window->setCurrentIndex(2);
    combo("cboxPkuADC2_2")->setCurrentIndex(0);
    QCOMPARE(combo("cboxDeviceADC2_2")->currentText(), QStringLiteral("Все разделы"));
    VadazPKU *main = console(console200);
    QSet<quint16> all;
    for (auto it = main->partName.cbegin(); it != main->partName.cend(); ++it) {
        const QList<quint16> zones = main->partSh.value(it.key());
        all.unite(QSet<quint16>(zones.cbegin(), zones.cend()));
    }
    QVERIFY(!all.isEmpty());
    QCOMPARE(window->partitionTabZones(), all);
    const bmADCD &parts = window->partitionModel();
    QCOMPARE(parts.rowCount(), all.size());
    QCOMPARE(cell(parts, 0, 1), QStringLiteral("2/1 Окно каб. 101"));
    QCOMPARE(cell(parts, 0, 2), QString());

    // Partition 2: its zones alone, then their readings from the console.
    combo("cboxDeviceADC2_2")->setCurrentIndex(2);
    const QList<quint16> accounts = main->partSh.value(2);
    QCOMPARE(window->partitionTabZones(), QSet<quint16>(accounts.cbegin(), accounts.cend()));
    QCOMPARE(parts.rowCount(), accounts.size());
    const int before = framesSent(site.frames(), 43);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnUpdateADC2_2")), Qt::LeftButton);
    QTRY_COMPARE(framesSent(site.frames(), 43), before + 1);
    waitForReadings(parts, parts.rowCount());
    SimConsole *sim = site.rig.simConsoleAt(console200);
    for (int row = 0; row < parts.rowCount(); ++row) {
        const quint16 zone = accounts.at(row);
        const quint8 code = sim->device(quint8(zone >> 8)).zones.value(quint8(zone & 0xFF)).adc;
        QCOMPARE(cell(parts, row, 2), QString::number(code));
        QCOMPARE(cell(parts, row, 3), VadazStatic::adcValueText(2, quint8(zone & 0xFF), code, 310));
    }

    // The device tab: device 2 of console 200, every zone of it, read in one request.
    window->setCurrentIndex(3);
    combo("cboxPkuADC2_3")->setCurrentIndex(0);
    const QList<quint8> numbers = main->devSh.value(2);
    QCOMPARE(window->deviceModel().rowCount(), numbers.size());
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnUpdateADC2_3")), Qt::LeftButton);
    waitForReadings(window->deviceModel(), numbers.size());
    QCOMPARE(cell(window->deviceModel(), 0, 1), QStringLiteral("2/1 Окно каб. 101"));
}

void TestWadc::copy_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("copied");

    QTest::newRow("Ctrl+C") << 2 << int(Qt::Key_C) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+Shift+C") << 2 << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("C alone") << 2 << int(Qt::Key_C) << int(Qt::NoModifier) << false;
    QTest::newRow("Copy key with Shift") << 2 << int(Qt::Key_Copy) << int(Qt::ShiftModifier) << true;
    QTest::newRow("help tab") << 4 << int(Qt::Key_C) << int(Qt::ControlModifier) << false;
}

void TestWadc::copy()
{
    QFETCH(int, tab);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, copied);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->setCurrentIndex(2);
    combo("cboxPkuADC2_2")->setCurrentIndex(0);
    combo("cboxDeviceADC2_2")->setCurrentIndex(2);
    const bmADCD &parts = window->partitionModel();
    QVERIFY(parts.rowCount() >= 2);
    auto *table = child<QTableView>(QStringLiteral("tableViewADC3"));
    table->selectionModel()->select(QItemSelection(parts.index(0, 0), parts.index(1, 3)),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const auto press = [&] {
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        // Sent as the keyboard sends it (the test library has no text for the Copy key).
        QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QApplication::sendEvent(window.get(), &event);
        return QApplication::clipboard()->text();
    };
    const auto line = [&](int row) {
        return QStringLiteral("%1\t%2\t%3\t%4\r\n")
            .arg(cell(parts, row, 0), cell(parts, row, 1), cell(parts, row, 2), cell(parts, row, 3));
    };

    // Rows without a reading yet: only their zone text between the tabs.
    window->setCurrentIndex(tab);
    QString text = press();
    if (!copied) {
        QCOMPARE(text, QStringLiteral("kept"));
        return;
    }
    QCOMPARE(text, QStringLiteral("\t%1\t\t\r\n\t%2\t\t\r\n").arg(cell(parts, 0, 1), cell(parts, 1, 1)));

    // With the readings, the four cells of each selected row.
    window->setCurrentIndex(2);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnUpdateADC2_2")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!cell(parts, 0, 2).isEmpty() && !cell(parts, 1, 2).isEmpty(), 10000);
    window->setCurrentIndex(tab);
    text = press();
    QCOMPARE(text, line(0) + line(1));
    QVERIFY(text.startsWith(cell(parts, 0, 0) + QLatin1Char('\t')));
}

void TestWadc::showUnknownConsole()
{
    auto *journalRepeat = child<QCheckBox>(QStringLiteral("cboxUpdateADC1"));
    auto *partRepeat = child<QCheckBox>(QStringLiteral("cboxUpdateADC2_2"));
    const int journalFrames = framesSent(site.frames(), 41);
    journalRepeat->setChecked(true);
    partRepeat->setChecked(true);
    // Checking the journal box asks once at once.
    QTRY_COMPARE(framesSent(site.frames(), 41), journalFrames + 1);
    window->setCurrentIndex(3);
    const quint16 journalBefore = window->journalZone();
    window->showADC(ClientInstallation::keyOf(77), 0x0201);
    QVERIFY(!journalRepeat->isChecked());
    QVERIFY(!partRepeat->isChecked());
    QCOMPARE(window->currentIndex(), 0);
    QVERIFY(window->isVisible());
    QCOMPARE(window->journalConsole(), key200);
    QCOMPARE(window->journalZone(), journalBefore);
    // Unchecked before the next period: nothing more is asked.
    QTest::qWait(1500);
    QCOMPARE(framesSent(site.frames(), 41), journalFrames + 1);
}

void TestWadc::showSameZoneChangesNothing()
{
    window->showADC(key200, 0x0203);
    QCOMPARE(window->journalZone(), quint16(0x0203));
    QSignalSpy zones(combo("cboxShADC1"), &QComboBox::currentIndexChanged);
    QSignalSpy devices(combo("cboxDeviceADC1"), &QComboBox::currentIndexChanged);
    QSignalSpy consoles(combo("cboxPkuADC1"), &QComboBox::currentIndexChanged);
    window->showADC(key200, 0x0203);
    QCOMPARE(zones.size(), 0);
    QCOMPARE(devices.size(), 0);
    QCOMPARE(consoles.size(), 0);
}

void TestWadc::showKeepsTheZoneTabsConsole()
{
    // The zone tab on the other console; the journal tab on console 200 already.
    combo("cboxPkuADC2")->setCurrentIndex(1);
    QCOMPARE(window->zoneTabConsole(), key201);
    QCOMPARE(window->journalConsole(), key200);
    window->showADC(key200, 0x0203);
    // The console lists are left alone ...
    QCOMPARE(combo("cboxPkuADC2")->currentIndex(), 1);
    QCOMPARE(window->zoneTabConsole(), key201);
    // ... and the zone tab's device and zone take the positions of console 200's device 2, zone 3:
    // the second console's first device and its third zone.
    const int devicePosition = int(console(console200)->devType.keys().indexOf(2));
    QCOMPARE(combo("cboxDeviceADC2")->currentIndex(), devicePosition);
    QCOMPARE(combo("cboxShADC2")->currentIndex(), 2);
    QCOMPARE(window->zoneTabZones(), QSet<quint16>{quint16(0x0100 | console(console201)->devSh.value(1).at(2))});
    QCOMPARE(combo("cboxShADC1")->currentText(), QStringLiteral("3 Окно бухгалтерии"));
}

void TestWadc::readingsWhileHiddenAndClose()
{
    window->showADC(key200, journalZone);
    window->close();
    QVERIFY(!window->isVisible());
    // Hidden, the zone tab still logs its zone.
    console(console200)->requestADC({journalZone}, 0);
    QTRY_COMPARE_WITH_TIMEOUT(window->zoneModel().rowCount(), 1, 10000);
    // Only a close empties it; the next reading is its first row again.
    window->show();
    window->close();
    QCOMPARE(window->zoneModel().rowCount(), 0);
    console(console200)->requestADC({journalZone}, 0);
    QTRY_COMPARE_WITH_TIMEOUT(window->zoneModel().rowCount(), 1, 10000);

    // The journal's growth is followed only between showADC and the close.
    const int rows = window->journalModel().rowCount();
    console(console200)->adc.addValue(journalZone, 77);
    QTest::qWait(100);
    QCOMPARE(window->journalModel().rowCount(), rows);
    window->showADC(key200, journalZone);
    console(console200)->adc.addValue(journalZone, 78);
    QTRY_COMPARE(window->journalModel().rowCount(), console(console200)->adc.recordCount(journalZone));
}

void TestWadc::pictures()
{
    window->resize(640, 480);
    window->showADC(key200, journalZone);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QPushButton>(QStringLiteral("btnUpdateADC1"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(window->journalModel().rowCount() >= ClientInstallation::journalRecords, 15000);
    QTest::qWait(50);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("wadc-journal"));

    // Live readings of zone 2.4 as the console's value moves.
    SimConsole *sim = site.rig.simConsoleAt(console200);
    SimDevice device = sim->device(2);
    const quint8 previous = device.zones[4].adc;
    window->setCurrentIndex(1);
    for (const quint8 code : {quint8(96), quint8(101), quint8(104), quint8(99), quint8(97)}) {
        device.zones[4].adc = code;
        sim->setDevice(device);
        const int rows = window->zoneModel().rowCount();
        child<QPushButton>(QStringLiteral("btnUpdateADC2"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->zoneModel().rowCount() > rows, 10000);
    }
    device.zones[4].adc = previous;
    sim->setDevice(device);
    QTest::qWait(50);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("wadc-zone"));

    window->setCurrentIndex(2);
    combo("cboxDeviceADC2_2")->setCurrentIndex(0);
    child<QPushButton>(QStringLiteral("btnUpdateADC2_2"))->click();
    waitForReadings(window->partitionModel(), window->partitionModel().rowCount());
    QTest::qWait(50);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("wadc-partition"));

    window->setCurrentIndex(3);
    combo("cboxDeviceADC2_3")->setCurrentIndex(0);
    child<QPushButton>(QStringLiteral("btnUpdateADC2_3"))->click();
    waitForReadings(window->deviceModel(), window->deviceModel().rowCount());
    QTest::qWait(50);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("wadc-device"));

    window->setCurrentIndex(4);
    QTest::qWait(50);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("wadc-help"));
}

QTEST_MAIN(TestWadc)
#include "tst_wadc.moc"
