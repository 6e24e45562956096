#include "BackgroundDelegate.h"
#include "ClientInstallation.h"
#include "ConsoleRequests.h"
#include "DisplayLookups.h"
#include "ScreenShots.h"
#include "TcpRelay.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmDevInfo.h"
#include "bmOperator.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTest>

// The device card and the connections table against ServerTorv polling consoles 200 and 201 of the
// client scenario: every card kind with its rows, the zone states and readings of the supply zones and
// power supplies, the link's byte counters and the console's exchange counters; the servers' rows in
// index order, the operator logged in, and a dropped link shown at once.

namespace {

constexpr quint8 server = ClientInstallation::server;

quint16 zoneKey(quint8 device, quint8 zone)
{
    return ClientInstallation::unit(device, zone);
}

QString cell(const QAbstractItemModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

QColor brush(const QAbstractItemModel &model, int row, int column, int role)
{
    return model.data(model.index(row, column), role).value<QBrush>().color();
}

QStringList column(const QAbstractItemModel &model, int c)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << cell(model, r, c);
    return out;
}

} // namespace

class TestDevInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyBeforeChoice();
    void cardKinds_data();
    void cardKinds();
    void byteTexts_data();
    void byteTexts();
    void serverCard();
    void consoleCard();
    void exchangeCounters();
    void connectionTypes_data();
    void connectionTypes();
    void supplyZonesOfTheDevice();
    void powerSupplies();
    void sameObjectKeepsWhatItHolds();
    void missingConsole();
    void pictures();
    void serversInIndexOrder();
    void droppedLinkShownAtOnce();

private:
    // Readings of a device's zones, pushed into the card as the main window does.
    void requestReadings(bmDevInfo &card, quint8 console, const QSet<quint16> &zones);
    QTableView *cardView(bmDevInfo &card);

    ClientInstallation site;
    BackgroundDelegate delegate;
};

void TestDevInfo::initTestCase()
{
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    QVERIFY2(site.connectClient(), qPrintable(site.errorText()));
    QVERIFY2(site.waitForConsoles(), qPrintable(site.errorText()));
}

QTableView *TestDevInfo::cardView(bmDevInfo &card)
{
    auto *view = new QTableView;
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setModel(&card);
    view->setItemDelegate(&delegate);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->setDefaultSectionSize(22);
    view->setColumnWidth(0, 150);
    view->resize(360, 26 + 22 * card.rowCount() + 6);
    return view;
}

void TestDevInfo::requestReadings(bmDevInfo &card, quint8 console, const QSet<quint16> &zones)
{
    connect(&site.consoles(), QOverload<ushort, ushort, uchar>::of(&VadazCPKU::signalUpdateADC), &card,
            [&card](ushort key, ushort zone, uchar raw) { card.updateReading(key, zone, raw); });
    site.console(console)->requestADC(zones, 0);
}

void TestDevInfo::emptyBeforeChoice()
{
    bmDevInfo card;
    QAbstractItemModelTester tester(&card, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(card.rowCount(), 0);
    QCOMPARE(card.columnCount(), 2);
    QCOMPARE(card.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Параметр"));
    QCOMPARE(card.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    QCOMPARE(card.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    QVERIFY(!card.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!card.data(card.index(0, 0)).isValid());
}

void TestDevInfo::cardKinds_data()
{
    QTest::addColumn<quint8>("console");
    QTest::addColumn<quint8>("device");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("parameters");

    QTest::newRow("server") << quint8(0) << quint8(0) << 0 << 5
                            << QStringList{"Номер сервера", "Адрес", "Порт", "Принято", "Передано"};
    QTest::newRow("console") << quint8(200) << quint8(0) << 1 << 8
                             << QStringList{"Номер сервера", "Номер пульта", "Адрес RS-232", "Тип порта",
                                            "IP адрес", "IP порт", "Обменов в сек.", "Обменов в мин."};
    QTest::newRow("type 2") << quint8(200) << quint8(2) << 2 << 8
                            << QStringList{"Номер сервера", "Номер пульта", "Номер прибора", "Состояние Uп1",
                                           "Состояние Uп2", "Uп ", "Uп1", "Uп2"};
    QTest::newRow("type 16") << quint8(200) << quint8(5) << 2 << 8
                             << QStringList{"Номер сервера", "Номер пульта", "Номер прибора", "Состояние Uп1",
                                            "Состояние Uп2", "Uп ", "Uп1", "Uп2"};
    QTest::newRow("type 48") << quint8(200) << quint8(3) << 4 << 15
                             << QStringList{"Номер сервера",   "Номер пульта",    "Номер прибора",
                                            "Состояние Uвых",  "Состояние Iвых",  "Состояние Uбат1",
                                            "Состояние Uбат2", "Состояние Uзу",   "Состояние Uвх",
                                            "U выхода",        "I выхода",        "U батареи №1",
                                            "U батареи №2",    "U зарядн. устр.", "U входа"};
    QTest::newRow("type 54") << quint8(200) << quint8(6) << 4 << 15 << QStringList();
    QTest::newRow("type 33") << quint8(200) << quint8(4) << 3 << 13
                             << QStringList{"Номер сервера",  "Номер пульта",   "Номер прибора",
                                            "Состояние Uвых", "Состояние Iвых", "Состояние Uбат",
                                            "Состояние Uзу",  "Состояние Uвх",  "U выхода",
                                            "I выхода",       "U батареи",      "U зарядн. устр.",
                                            "U входа"};
    QTest::newRow("type 1") << quint8(201) << quint8(1) << 2 << 8 << QStringList();
}

void TestDevInfo::cardKinds()
{
    QFETCH(quint8, console);
    QFETCH(quint8, device);
    QFETCH(int, kind);
    QFETCH(int, rows);
    QFETCH(QStringList, parameters);
    bmDevInfo card;
    QAbstractItemModelTester tester(&card, QAbstractItemModelTester::FailureReportingMode::QtTest);
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, console, device);
    QCOMPARE(int(card.cardKind()), kind);
    QCOMPARE(card.rowCount(), rows);
    if (!parameters.isEmpty())
        QCOMPARE(column(card, 0), parameters);
    QCOMPARE(cell(card, 0, 1), QStringLiteral("1"));
    QCOMPARE(card.data(card.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!card.data(card.index(0, 0), Qt::TextAlignmentRole).isValid());
    QVERIFY(!card.data(card.index(0, 1), Qt::ToolTipRole).isValid());
    if (console != 0)
        QCOMPARE(cell(card, 1, 1), QString::number(console));
    if (device != 0)
        QCOMPARE(cell(card, 2, 1), QString::number(device));
}

void TestDevInfo::byteTexts_data()
{
    QTest::addColumn<quint32>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << quint32(0) << QStringLiteral("0 байт");
    QTest::newRow("1023") << quint32(1023) << QStringLiteral("1023 байт");
    QTest::newRow("1024") << quint32(1024) << QStringLiteral("1,0 Кбайт");
    QTest::newRow("1500") << quint32(1500) << QStringLiteral("1,476 Кбайт");
    QTest::newRow("2047") << quint32(2047) << QStringLiteral("1,1023 Кбайт");
    QTest::newRow("4 GiB - 1") << quint32(0xFFFFFFFF) << QStringLiteral("4194303,1023 Кбайт");
}

void TestDevInfo::byteTexts()
{
    QFETCH(quint32, bytes);
    QFETCH(QString, text);
    QCOMPARE(bmDevInfo::byteText(bytes), text);
}

void TestDevInfo::serverCard()
{
    bmDevInfo card;
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, 0, 0);
    const TcpClient &connection = site.client().connection();
    QCOMPARE(cell(card, 1, 1), QStringLiteral("127.0.0.1"));
    QCOMPARE(cell(card, 2, 1), QString::number(site.frames().port()));
    QVERIFY(connection.bytesReceived() > 1024);
    QCOMPARE(cell(card, 3, 1), bmDevInfo::byteText(connection.bytesReceived()));
    QVERIFY(cell(card, 3, 1).endsWith(QStringLiteral(" Кбайт")));
    QCOMPARE(cell(card, 4, 1), bmDevInfo::byteText(connection.bytesSent()));
    // A server index without a link: only its number.
    card.setObject(9, 0, 0);
    QCOMPARE(column(card, 1), (QStringList{"9", "", "", "", ""}));
    // No cell of a server card is coloured.
    for (int r = 0; r < card.rowCount(); ++r)
        QVERIFY(!card.data(card.index(r, 1), Qt::BackgroundRole).isValid());
}

void TestDevInfo::consoleCard()
{
    bmDevInfo card;
    QAbstractItemModelTester tester(&card, QAbstractItemModelTester::FailureReportingMode::QtTest);
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, 200, 0);
    const quint16 simPort = site.rig.simulatorOf(200)->localPort();
    QCOMPARE(column(card, 1), (QStringList{"1", "200", "200", "V3000-Ethernet (UDP)", "127.0.0.2",
                                           QString::number(simPort), "0/0", "0/0"}));
    // The second console is on a line of its own.
    card.setObject(server, 201, 0);
    QCOMPARE(cell(card, 5, 1), QString::number(site.rig.simulatorOf(201)->localPort()));
    QVERIFY(cell(card, 5, 1) != QString::number(simPort));
}

// Command 45 brings the console's counters; the card splits each word into its halves.
void TestDevInfo::exchangeCounters()
{
    bmDevInfo card;
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, 200, 0);
    QSignalSpy rates(&site.client(), &VadazClient::signalUpdateRS);
    connect(&site.client(), &VadazClient::signalUpdateRS, &card, &bmDevInfo::updateExchangeRates);
    QSignalSpy layout(&card, &QAbstractItemModel::layoutChanged);
    site.client().sendPkuCommand(ConsoleRequest::ExchangeCounts, 200);
    QTRY_VERIFY_WITH_TIMEOUT(!rates.isEmpty(), 10000);
    const auto perSecond = rates.last().at(1).toUInt();
    QCOMPARE(layout.size(), 1);
    QCOMPARE(cell(card, 6, 1), QStringLiteral("%1/%2").arg(perSecond >> 16).arg(perSecond & 0xFFFF));
    // A word whose high half is 5 and low half 7.
    card.updateExchangeRates(ClientInstallation::keyOf(200), 5 << 16 | 7, 300 << 16 | 420);
    QCOMPARE(cell(card, 6, 1), QStringLiteral("5/7"));
    QCOMPARE(cell(card, 7, 1), QStringLiteral("300/420"));
    // Another console's counters, or a device card, leave the card alone.
    card.updateExchangeRates(ClientInstallation::keyOf(201), 1 << 16 | 1, 1);
    QCOMPARE(cell(card, 6, 1), QStringLiteral("5/7"));
    QCOMPARE(layout.size(), 2);
    // Choosing the console again keeps them; another object and back zeroes them.
    card.setObject(server, 200, 0);
    QCOMPARE(cell(card, 6, 1), QStringLiteral("5/7"));
    card.setObject(server, 200, 2);
    card.updateExchangeRates(ClientInstallation::keyOf(200), 9, 9);
    card.setObject(server, 200, 0);
    QCOMPARE(cell(card, 6, 1), QStringLiteral("0/0"));
}

void TestDevInfo::connectionTypes_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<QStringList>("rows3to5");

    QTest::newRow("RS-232") << quint8(0)
                            << QStringList{"RS-232", "COM порт", "/dev/ttyS4", "Скорость COM", "19200"};
    QTest::newRow("Moxa TCP Server") << quint8(4)
                                     << QStringList{"Moxa TCP Server", "IP адрес", "10.0.5.20", "IP порт", "4001"};
    QTest::newRow("VirtPKU server") << quint8(7)
                                    << QStringList{"VirtPKU server", "IP адрес", "", "IP порт", "4001"};
    QTest::newRow("type 9") << quint8(9) << QStringList{"Неизвестно", "IP адрес", "10.0.5.20", "IP порт", "4001"};
}

void TestDevInfo::connectionTypes()
{
    QFETCH(quint8, type);
    QFETCH(QStringList, rows3to5);
    // The client's copy of console 201, changed where the card reads it (the server knows nothing of it).
    VadazPKU *console = site.console(201);
    const VadazData saved = *console;
    console->typeConnect = type;
    console->portRS = QStringLiteral("/dev/ttyS4");
    console->baudRate = 19200;
    console->addressEth = QStringLiteral("10.0.5.20");
    console->portEth = 4001;
    bmDevInfo card;
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, 201, 0);
    const QStringList shown = {cell(card, 3, 1), cell(card, 4, 0), cell(card, 4, 1), cell(card, 5, 0), cell(card, 5, 1)};
    if (type == 7) {
        // The info text names the bridge's link; the row is green while there is one, red without.
        QCOMPARE(shown, rows3to5);
        QCOMPARE(brush(card, 4, 1, Qt::BackgroundRole), QColor(Qt::red));
        console->setInfo(QStringLiteral("Связь через сервер 10.0.5.1"));
        card.setObject(server, 201, 0);
        QCOMPARE(cell(card, 4, 1), QStringLiteral("Связь через сервер 10.0.5.1"));
        QCOMPARE(brush(card, 4, 0, Qt::BackgroundRole), QColor(Qt::green));
        console->setInfo(QString());
    } else {
        QCOMPARE(shown, rows3to5);
        QVERIFY(!card.data(card.index(4, 1), Qt::BackgroundRole).isValid());
    }
    static_cast<VadazData &>(*console) = saved;
}

// Type 2 keeps its supply voltages on zones 21 and 22: their states colour rows 3 and 4 (background
// from the high nibble), and the readings arrive for zones 0, 21 and 22.
void TestDevInfo::supplyZonesOfTheDevice()
{
    bmDevInfo card;
    QAbstractItemModelTester tester(&card, QAbstractItemModelTester::FailureReportingMode::QtTest);
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, 200, 2);
    QCOMPARE(card.deviceType(), quint8(2));
    QCOMPARE(card.firstSupplyZone(), quint8(21));
    QCOMPARE(cell(card, 3, 1), VadazStatic::nameTables.stateTexts.value(152));
    QCOMPARE(cell(card, 3, 1), QStringLiteral("Норма"));
    QCOMPARE(cell(card, 4, 1), QStringLiteral("Нет основного питания"));
    const quint8 normal = stateColorByte(152);
    QCOMPARE(brush(card, 3, 0, Qt::BackgroundRole), stateColor(normal >> 4, Qt::white));
    QCOMPARE(brush(card, 3, 1, Qt::ForegroundRole), stateColor(normal & 0x0F, Qt::black));
    QVERIFY(!card.data(card.index(5, 1), Qt::BackgroundRole).isValid());
    QVERIFY(!card.data(card.index(2, 1), Qt::ForegroundRole).isValid());
    // Before any reading: no own voltage, the supply voltages of code 0.
    QCOMPARE(cell(card, 5, 1), QString());
    QCOMPARE(cell(card, 6, 1), VadazStatic::adcValueText(2, 21, 0, 310));

    requestReadings(card, 200, {zoneKey(2, 0), zoneKey(2, 21), zoneKey(2, 22)});
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 6, 1), VadazStatic::adcValueText(2, 21, 97, 310), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 7, 1), VadazStatic::adcValueText(2, 22, 3, 310), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 5, 1), VadazStatic::adcValueText(2, 0, 96, 310), 15000);
    QCOMPARE(cell(card, 6, 1), QStringLiteral("13 В"));

    // A device without supply zones: rows 3, 4, 6 and 7 stay empty.
    card.setObject(server, 200, 5);
    QCOMPARE(card.firstSupplyZone(), quint8(0));
    for (const int row : {3, 4, 6, 7})
        QCOMPARE(cell(card, row, 1), QString());
    QVERIFY(!card.data(card.index(3, 1), Qt::BackgroundRole).isValid());
}

void TestDevInfo::powerSupplies()
{
    bmDevInfo card;
    QAbstractItemModelTester tester(&card, QAbstractItemModelTester::FailureReportingMode::QtTest);
    card.setMaps(&site.links(), &site.consoles().consoles());
    // Two batteries (type 48): six state rows, the fourth zone reports no second battery.
    card.setObject(server, 200, 3);
    QCOMPARE(cell(card, 3, 1), QStringLiteral("Норма"));
    QCOMPARE(cell(card, 6, 1), QStringLiteral("Нет резервного питания"));
    const quint8 fault = stateColorByte(199);
    QCOMPARE(brush(card, 6, 0, Qt::BackgroundRole), stateColor(fault >> 4, Qt::white));
    QCOMPARE(brush(card, 6, 1, Qt::ForegroundRole), stateColor(fault & 0x0F, Qt::black));
    QVERIFY(!card.data(card.index(9, 1), Qt::BackgroundRole).isValid());

    // One battery (type 33): five state rows, then the readings of zones 1-5.
    card.setObject(server, 200, 4);
    QCOMPARE(cell(card, 7, 1), QStringLiteral("Нет основного питания"));
    QCOMPARE(cell(card, 8, 1), VadazStatic::adcValueText(33, 1, 0, 102));
    requestReadings(card, 200, {zoneKey(4, 1), zoneKey(4, 2), zoneKey(4, 3), zoneKey(4, 4), zoneKey(4, 5)});
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 12, 1), VadazStatic::adcValueText(33, 5, 52, 102), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 8, 1), VadazStatic::adcValueText(33, 1, 197, 102), 15000);
    QCOMPARE(cell(card, 9, 1), VadazStatic::adcValueText(33, 2, 75, 102));
    QVERIFY(!cell(card, 8, 1).isEmpty());

    // Two batteries of type 54: the readings of zones 1-6 in rows 9-14.
    card.setObject(server, 200, 6);
    requestReadings(card, 200, {zoneKey(6, 1), zoneKey(6, 2), zoneKey(6, 3), zoneKey(6, 4), zoneKey(6, 5), zoneKey(6, 6)});
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 14, 1), VadazStatic::adcValueText(54, 6, 30, 120), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 9, 1), VadazStatic::adcValueText(54, 1, 227, 120), 15000);
    // A reading of another device of the console is not this card's.
    card.updateReading(ClientInstallation::keyOf(200), zoneKey(4, 1), 10);
    QCOMPARE(cell(card, 9, 1), VadazStatic::adcValueText(54, 1, 227, 120));
}

void TestDevInfo::sameObjectKeepsWhatItHolds()
{
    bmDevInfo card;
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, 200, 4);
    card.updateReading(ClientInstallation::keyOf(200), zoneKey(4, 1), 197);
    const QString reading = cell(card, 8, 1);
    QSignalSpy resets(&card, &QAbstractItemModel::modelReset);
    card.setObject(server, 200, 4);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(cell(card, 8, 1), reading);
    // Another device drops the readings.
    card.setObject(server, 200, 3);
    card.setObject(server, 200, 4);
    QCOMPARE(cell(card, 8, 1), VadazStatic::adcValueText(33, 1, 0, 102));
}

// A console the client does not hold: the card keeps its kind and rows, and shows no states.
void TestDevInfo::missingConsole()
{
    bmDevInfo card;
    card.setMaps(&site.links(), &site.consoles().consoles());
    card.setObject(server, 200, 3);
    card.setObject(server, 250, 3);
    QCOMPARE(int(card.cardKind()), int(bmDevInfo::TwoBatteryCard));
    QCOMPARE(card.rowCount(), 15);
    QCOMPARE(cell(card, 1, 1), QStringLiteral("250"));
    QCOMPARE(cell(card, 3, 1), QString());
    QVERIFY(!card.data(card.index(3, 1), Qt::BackgroundRole).isValid());
    card.setObject(server, 250, 0);
    QCOMPARE(cell(card, 4, 0), QString());
    QCOMPARE(cell(card, 3, 1), QString());
    // The maps set again: the card goes back to an empty server card.
    card.setMaps(&site.links(), &site.consoles().consoles());
    QCOMPARE(int(card.cardKind()), int(bmDevInfo::ServerCard));
    QCOMPARE(cell(card, 0, 1), QStringLiteral("0"));
}

void TestDevInfo::pictures()
{
    bmDevInfo card;
    card.setMaps(&site.links(), &site.consoles().consoles());
    const auto shoot = [&](quint8 console, quint8 device, const QString &name) {
        card.setObject(server, console, device);
        QTableView *view = cardView(card);
        pictureView(view);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        TORV_SAVE_SCREEN(view, QStringLiteral("ClientTorv"), name);
        view->close();
    };
    shoot(0, 0, QStringLiteral("devinfo-server"));
    QSignalSpy rates(&site.client(), &VadazClient::signalUpdateRS);
    connect(&site.client(), &VadazClient::signalUpdateRS, &card, &bmDevInfo::updateExchangeRates);
    card.setObject(server, 200, 0);
    site.client().sendPkuCommand(ConsoleRequest::ExchangeCounts, 200);
    QTRY_VERIFY_WITH_TIMEOUT(!rates.isEmpty(), 10000);
    shoot(200, 0, QStringLiteral("devinfo-console"));

    card.setObject(server, 200, 2);
    requestReadings(card, 200, {zoneKey(2, 0), zoneKey(2, 21), zoneKey(2, 22)});
    QTRY_VERIFY_WITH_TIMEOUT(!cell(card, 5, 1).isEmpty() && cell(card, 7, 1) != cell(card, 6, 1), 15000);
    shoot(200, 2, QStringLiteral("devinfo-device"));

    card.setObject(server, 200, 4);
    requestReadings(card, 200, {zoneKey(4, 1), zoneKey(4, 2), zoneKey(4, 3), zoneKey(4, 4), zoneKey(4, 5)});
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 11, 1), VadazStatic::adcValueText(33, 4, 199, 102), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 12, 1), VadazStatic::adcValueText(33, 5, 52, 102), 15000);
    shoot(200, 4, QStringLiteral("devinfo-psu1"));

    card.setObject(server, 200, 6);
    requestReadings(card, 200, {zoneKey(6, 1), zoneKey(6, 2), zoneKey(6, 3), zoneKey(6, 4), zoneKey(6, 5), zoneKey(6, 6)});
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 13, 1), VadazStatic::adcValueText(54, 5, 226, 120), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(card, 14, 1), VadazStatic::adcValueText(54, 6, 30, 120), 15000);
    shoot(200, 6, QStringLiteral("devinfo-psu2"));
}

// Servers 3, 1 and 7: rows by index; 3 and 7 are never reached, 1 is the installation's.
void TestDevInfo::serversInIndexOrder()
{
    VadazClient reserve;
    reserve.setServer(3, QStringLiteral("Резервный сервер"));
    reserve.setPeer(QHostAddress(QStringLiteral("127.0.0.1")), 9);
    VadazClient branch;
    branch.setServer(7, QStringLiteral("Сервер филиала"));
    branch.setPeer(QHostAddress(QStringLiteral("10.20.0.7")), 54321);
    QMap<quint8, VadazClient *> links = {{3, &reserve}, {1, &site.client()}, {7, &branch}};
    bmOperator table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(table.rowCount(), 0);
    table.setConnections(&links);
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(table.columnCount(), 5);
    QCOMPARE(column(table, 0), (QStringList{"1", "3", "7"}));
    QCOMPARE(column(table, 1), (QStringList{"Сервер охраны", "Резервный сервер", "Сервер филиала"}));
    QCOMPARE(cell(table, 0, 2), QStringLiteral("127.0.0.1:%1").arg(site.frames().port()));
    QCOMPARE(cell(table, 2, 2), QStringLiteral("10.20.0.7:54321"));
    QCOMPARE(column(table, 3), (QStringList{"Подключен", "Не подключен", "Не подключен"}));
    QCOMPARE(column(table, 4), (QStringList{ClientRig::dispatcher().name, "", ""}));
    QStringList headers;
    for (int c = 0; c < 6; ++c)
        headers << table.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"№", "Сервер", "Адрес", "Подключение", "Авторизация оператора", ""}));
    const auto icon = [&](int row, int c) { return table.data(table.index(row, c), Qt::DecorationRole).value<QIcon>(); };
    QVERIFY(isApplyIcon(icon(0, 3)));
    QVERIFY(isApplyIcon(icon(0, 4)));
    QVERIFY(!isApplyIcon(icon(1, 3)));
    QVERIFY(!isApplyIcon(icon(1, 4)));
    QVERIFY(!table.data(table.index(0, 0), Qt::DecorationRole).isValid());
    for (int c = 0; c < 5; ++c) {
        const QVariant alignment = table.data(table.index(1, c), Qt::TextAlignmentRole);
        QCOMPARE(alignment.isValid(), c <= 2);
    }
    // The signals of a server not listed refresh nothing.
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    table.slotChangedStateAccess(9);
    QCOMPARE(changed.size(), 0);
    table.slotChangedStateAccess(7);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
    QCOMPARE(changed.first().at(1).toModelIndex().column(), 4);

    QTableView view;
    view.setModel(&table);
    view.setItemDelegate(&delegate);
    const int widths[] = {50, 180, 280, 160, 200};
    for (int c = 0; c < 5; ++c)
        view.setColumnWidth(c, widths[c]);
    view.verticalHeader()->hide();
    view.resize(880, 130);
    pictureView(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("operators"));
}

// The server goes: the row turns "Не подключен" with the cancel icon as soon as the link notices.
void TestDevInfo::droppedLinkShownAtOnce()
{
    bmOperator table;
    table.setConnections(&site.links());
    QCOMPARE(cell(table, 0, 3), QStringLiteral("Подключен"));
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    QSignalSpy dropped(&site.client(), &VadazClient::signalChangedConnection);
    site.rig.killServer();
    QTRY_VERIFY_WITH_TIMEOUT(!dropped.isEmpty(), 10000);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(cell(table, 0, 3), QStringLiteral("Не подключен"));
    QVERIFY(!isApplyIcon(table.data(table.index(0, 3), Qt::DecorationRole).value<QIcon>()));
}

QTEST_MAIN(TestDevInfo)
#include "tst_devinfo.moc"
