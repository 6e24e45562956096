/*
 * Checks which entries a unit's menu on a plan offers and which messages leave when an entry is
 * chosen or the plan is clicked. Each test builds a MenuPlan, connects its link where messages
 * matter, and delivers the operator's rights as a server message; unitMenu() then makes the
 * entries from these rights and from the names and states held by the console. An entry's data
 * goes back through chooseEntry(), directly or after a mouse press, and becomes a request that
 * sentSince() reads at the server's end. Expected requests come from the small builder functions
 * ahead of the test class.
 */
#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ConsoleRequests.h"
#include "DisplayLookups.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "RawServerLink.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmScene.h"

#include <QGraphicsView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The command menu of each unit kind on a plan under the operator's rights, the commands it sends,
// the presses and double clicks on the plan view, and the picture of a zone's menu.

namespace {

using namespace ConsoleRequest;

const QString uid = QStringLiteral("S00000000C01");
constexpr quint8 console = 5;
// Server index in the high byte, console in the low one; the menu text for two consoles shows the
// same pair as "3/5".
constexpr quint16 key = quint16(RawServerLink::serverIndex) << 8 | console;
// The zone type that brings the fire-test entries into a menu. Zone 2.1 gets it in MenuPlan, zone
// 2.2 has type 1 and so serves as the counterexample.
constexpr quint8 fireZoneType = 2;

using Rights = QMap<quint16, quint8>;

// Device in the high byte, number on that device in the low one: unit(5, 2) is 0x0502. Zones,
// relays and readers are numbered like this; partitions and devices go by their plain number, such
// as 1 or 2.
quint16 unit(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

// A console with zones 2.1 (fire, partition 1) and 2.2 (partition 1), relays 2.1 and 2.3 (2.3 belongs
// to actuator 2), reader 5.1 and button 5.2 of an access controller, reader 6.1 of another device
// type, partition 1 and device 2, on a plan, linked to a raw server that gives the rights.
struct MenuPlan
{
    // The order of the members matters. They are destroyed from the last to the first, so the view
    // goes before its scene, the scene before the link and the registry it works with, and the
    // folder goes last.
    QTemporaryDir dir;
    VadazCPKU registry;
    RawServerLink link;
    // Borrowed from the registry, which hands it out for the key; not to be used once the console
    // has been removed there.
    VadazPKU *pku = nullptr;
    bmScene scene;
    QGraphicsView view;
    ScriptedDialogs dialogs;

    // Fills the console's tables first, then writes the item file, and only then loads the scene,
    // because loadPKU() reads the symbols from that file. The link is left unconnected and no
    // rights are given, so a test can also look at the state before a login.
    MenuPlan()
    {
        AppPaths::setDataDir(dir.path());
        ClientCache::ensureCacheDirs();
        AppPaths::ensurePath(planDir(uid));
        pku = registry.getPKU(key);
        pku->namePKU = QStringLiteral("Пульт 5");
        pku->devType = {{2, 2}, {5, 16}, {6, 7}};
        pku->devDescr = {{2, QStringLiteral("Сигма-20 склада")}};
        // This actuator is what takes relay 2.3 out of the operator's hands, while relay 2.1 stays
        // free to switch.
        pku->devActuator = {{2, {2}}};
        pku->devSh = {{2, {1, 2}}};
        pku->shType = {{unit(2, 1), fireZoneType}, {unit(2, 2), 1}};
        pku->shPart = {{unit(2, 1), 1}, {unit(2, 2), 1}};
        pku->shDescr = {{unit(2, 1), QStringLiteral("Дымовой склад")}, {unit(2, 2), QStringLiteral("Дверь склада")}};
        pku->partName = {{1, QStringLiteral("Склад")}};
        // Relay 2.3, button 5.2 and reader 6.1 get no description on purpose: their menus then
        // show only the numbered line, such as "Реле 2/3".
        pku->rlDescr = {{unit(2, 1), QStringLiteral("Сирена")}};
        pku->rdDescr = {{unit(5, 1), QStringLiteral("Вход склада")}};
        // The tables above are assigned directly, so the lookups derived from them have to be
        // rebuilt after the last assignment.
        pku->rebuildIndexes();
        pku->setServerLink(&link.client);
        link.client.setRegistry(&registry);
        // Each record starts with the unit's kind, the same number that unitMenu() takes: 0 zone,
        // 1 relay, 2 reader or button, 3 partition, 4 device. The mouse tests click at these
        // positions. The partition's second point is its size: it covers x 150 to 210 and y 20 to
        // 60, which is why a double click at (200, 30) hits it.
        PlanFixtures::writeItems(planItemsFile(uid, RawServerLink::serverIndex, console),
                                 {{0, unit(2, 1), 0x10, QPolygonF({{40, 40}})},
                                  {0, unit(2, 2), 0x10, QPolygonF({{80, 40}})},
                                  {1, unit(2, 1), 0x60, QPolygonF({{40, 80}})},
                                  {1, unit(2, 3), 0x60, QPolygonF({{80, 80}})},
                                  {2, unit(5, 1), 0x50, QPolygonF({{40, 120}})},
                                  {2, unit(5, 2), 0x51, QPolygonF({{80, 120}})},
                                  {2, unit(6, 1), 0x50, QPolygonF({{120, 120}})},
                                  {3, 1, 0x00, QPolygonF({{150, 20}, {60, 40}})},
                                  {4, 2, 0x70, QPolygonF({{40, 160}})}});
        scene.init(uid, &registry);
        scene.loadPKU(key);
        view.setScene(&scene);
        view.resize(300, 220);
    }

    // Plays the server's answer to a login as "Оператор". The maps give right bits for each unit;
    // for zones 0x01 allows arming and 0x02 disarming. With full set, empty maps or zero bits
    // still allow everything. The link must be connected, and the result says whether the message
    // was delivered.
    bool rights(bool full, const QMap<quint16, quint8> &zones, const QMap<quint16, quint8> &relays = {},
                const QMap<quint16, quint8> &readers = {})
    {
        return link.deliver(RawServerLink::rightsMessage(QStringLiteral("Оператор"), full,
                                                         RawServerLink::rights(console, zones),
                                                         RawServerLink::rights(console, relays),
                                                         RawServerLink::rights(console, readers)));
    }

    // Returns the texts in menu order with "-" for each separator, so a comparison also fixes the
    // grouping. The variant tells a reader (0) from an exit button (1), which share kind 2. The
    // caller owns the menu that unitMenu() returns.
    QStringList entries(quint16 number, int kind, quint8 variant = 0)
    {
        const std::unique_ptr<QMenu> menu(scene.unitMenu(key, number, kind, variant));
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

    // Carries out the menu entry of that text.
    void choose(quint16 number, int kind, const QString &text, quint8 variant = 0)
    {
        // The menu is built anew from the present rights and states and is never shown. A text
        // that matches no action chooses nothing and reports nothing, so it is the check of the
        // sent messages that notices it.
        const std::unique_ptr<QMenu> menu(scene.unitMenu(key, number, kind, variant));
        for (const QAction *action : menu->actions()) {
            if (action->text() == text)
                scene.chooseEntry(key, number, kind, action->data());
        }
    }

    // The requests the link sent after the first `from`, up to a marker.
    QList<QByteArray> sentSince(int from)
    {
        // The marker follows the requests on the same connection; once it has arrived, whatever
        // was sent before it has arrived too. This makes an empty list mean that nothing was sent,
        // not that it was read too early.
        link.client.sendCommand(0x7F);
        // On a timeout the list gets a text that equals no request, so a test that expects no
        // messages fails as well.
        if (!QTest::qWaitFor([&] { return link.sentFrom(from).contains(QByteArray(1, char(0x7F))); }))
            return {QByteArray("no marker")};
        QList<QByteArray> sent = link.sentFrom(from);
        // Takes out all markers, not just the last: a second call with the same start also finds
        // the marker of the first call.
        sent.removeAll(QByteArray(1, char(0x7F)));
        return sent;
    }

    // Mouse events need viewport pixels, and the view may place the scene with an offset.
    QPoint at(const QPointF &scenePos) { return view.mapFromScene(scenePos); }
};

// The codes used in these tests are 2 to arm, 0 to disarm, 9 to start the fire test and 10 to
// cancel it. The zones travel as a set, here with one member.
QByteArray zoneRequest(quint8 code, quint16 zone)
{
    return RawServerLink::consoleMessage(ZoneControl, console, code, QSet<quint16>{zone});
}

// Action 1 switches the relay on and 2 switches it off. The fields behind the relay are zero in
// the requests sent from a plan.
QByteArray relayRequest(quint8 action, quint16 relay)
{
    return RawServerLink::consoleMessage(RelayControl, console, action, relay, quint8(0), quint16(0), quint16(0));
}

// Action 7 opens the door for everyone; action 0 is what a double click on a reader sends.
QByteArray readerRequest(quint8 action, quint16 reader)
{
    return RawServerLink::consoleMessage(ReaderControl, console, action, reader);
}

} // namespace

class TestSceneMenu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void zoneMenuUnderRights_data();
    void zoneMenuUnderRights();
    void zoneCommands();
    void partitionMenu_data();
    void partitionMenu();
    void relayMenu();
    void readerMenus_data();
    void readerMenus();
    void deviceMenu();
    void menusBeforeLogin_data();
    void menusBeforeLogin();
    void consoleLineWithTwoConsoles();
    void pressOpensTheMenu();
    void pressBesideStopsTheHighlight();
    void doubleClicks_data();
    void doubleClicks();
    void zoneMenuPicture();
};

void TestSceneMenu::initTestCase()
{
    bindata::registerFileVersions();
    initStateColors();
    ClientCache::useCacheFolders();
    // Set here instead of loaded from files, so the state lines have known texts: a zone in state
    // 109 ends its menu with "Снят", a relay in state 1 with "Включено".
    VadazStatic::nameTables.stateTexts = {{109, QStringLiteral("Снят")}, {24, QStringLiteral("Взят")}};
    VadazStatic::relayStateTexts = {{1, QStringLiteral("Включено")}, {2, QStringLiteral("Выключено")}};
}

// The rows show what each entry depends on. Full access counts even with zero bits. The fire-test
// pair needs the option and the right to disarm, so "arm only" lacks it although the option is on.
// The ADC request needs no right, and its separator stays even when no command stands before it.
void TestSceneMenu::zoneMenuUnderRights_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<quint8>("right");
    QTest::addColumn<bool>("fireTest");
    QTest::addColumn<QStringList>("commands");
    const QString adc = QStringLiteral("Запросить АЦП");
    QTest::newRow("full") << true << quint8(0) << false << QStringList{"Взять", "Снять", "-", adc};
    QTest::newRow("full, fire test") << true << quint8(0) << true
                                     << QStringList{"Взять", "Снять", "-", "Пожарное тестирование",
                                                    "Отмена пожарного тестирования", "-", adc};
    QTest::newRow("arm only") << false << quint8(0x01) << true << QStringList{"Взять", "-", adc};
    QTest::newRow("disarm only") << false << quint8(0x02) << true
                                 << QStringList{"Снять", "-", "Пожарное тестирование",
                                                "Отмена пожарного тестирования", "-", adc};
    QTest::newRow("none") << false << quint8(0) << true << QStringList{"-", adc};
}

void TestSceneMenu::zoneMenuUnderRights()
{
    QFETCH(bool, full);
    QFETCH(quint8, right);
    QFETCH(bool, fireTest);
    QFETCH(QStringList, commands);
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    QVERIFY(plan.rights(full, {{unit(2, 1), right}}));
    plan.scene.fireTestMenu = fireTest;
    plan.pku->setZoneStates({{unit(2, 1), 109}});
    // Below the commands every row has the same information: partition name with zone description,
    // the partition and zone numbers, and the text of state 109.
    const QStringList expected = commands + QStringList{"-", "Склад (Дымовой склад)", "Раздел 1, ШС 2/1", "-", "Снят"};
    QCOMPARE(plan.entries(unit(2, 1), 0), expected);
    // Zone 2.2 is no fire zone: never the fire-test pair.
    QVERIFY(!plan.entries(unit(2, 2), 0).contains(QStringLiteral("Пожарное тестирование")));
}

// Six entries are chosen, but five messages are expected: the four zone commands in the order of
// the choices, then one history request that carries device and zone as two separate bytes. The
// ADC entry and the information line are seen through one signal each.
void TestSceneMenu::zoneCommands()
{
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    QVERIFY(plan.rights(true, {}));
    plan.scene.fireTestMenu = true;
    QSignalSpy adc(&plan.registry, &VadazCPKU::signalShowADC);
    QSignalSpy info(&plan.scene, &bmScene::signalChangeInfo);
    const int from = int(plan.link.peer.messages().size());
    plan.choose(unit(2, 1), 0, QStringLiteral("Взять"));
    plan.choose(unit(2, 1), 0, QStringLiteral("Снять"));
    plan.choose(unit(2, 1), 0, QStringLiteral("Пожарное тестирование"));
    plan.choose(unit(2, 1), 0, QStringLiteral("Отмена пожарного тестирования"));
    plan.choose(unit(2, 1), 0, QStringLiteral("Запросить АЦП"));
    plan.choose(unit(2, 1), 0, QStringLiteral("Раздел 1, ШС 2/1"));
    const QList<QByteArray> sent = plan.sentSince(from);
    QCOMPARE(sent, (QList<QByteArray>{zoneRequest(2, unit(2, 1)), zoneRequest(0, unit(2, 1)), zoneRequest(9, unit(2, 1)),
                                      zoneRequest(10, unit(2, 1)),
                                      RawServerLink::consoleMessage(HistorySize, console, quint8(2), quint8(1))}));
    QCOMPARE(adc.size(), 1);
    // The signal's second argument is the zone's full number, 0x0201, not the number on its
    // device.
    QCOMPARE(adc.first().at(1).value<ushort>(), unit(2, 1));
    QCOMPARE(info.size(), 1);
    // A console gone between the menu and the choice: nothing.
    const std::unique_ptr<QMenu> menu(plan.scene.unitMenu(key, unit(2, 1), 0));
    // The menu was built while the console existed, so its action still carries valid data;
    // chooseEntry() has to look the console up again at the moment of the choice.
    plan.registry.removePKU(key);
    plan.scene.chooseEntry(key, unit(2, 1), 0, menu->actions().first()->data());
    // Counted from the same start as before, so an equal size means that the late choice added
    // nothing.
    QCOMPARE(plan.sentSince(from).size(), sent.size());
}

// A partition offers a command as soon as one of its zones may take it. In the first row that is
// zone 2.2, which is no fire zone; in the second it is 2.1, whose type also brings the fire-test
// pair.
void TestSceneMenu::partitionMenu_data()
{
    QTest::addColumn<Rights>("zones");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("one zone may be armed") << Rights{{unit(2, 2), 0x01}} << QStringList{"Взять"};
    QTest::newRow("fire zone may be disarmed")
        << Rights{{unit(2, 1), 0x02}}
        << QStringList{"Снять", "-", "Пожарное тестирование", "Отмена пожарного тестирования"};
    QTest::newRow("none") << Rights{} << QStringList{};
}

void TestSceneMenu::partitionMenu()
{
    QFETCH(Rights, zones);
    QFETCH(QStringList, commands);
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    QVERIFY(plan.rights(false, zones));
    plan.scene.fireTestMenu = true;
    // The note has two lines, and the menu shows only the first of them as its last entry.
    plan.pku->setNotes({{1, QStringLiteral("Сдан под охрану\nключи у охраны")}});
    plan.pku->setZoneStates({{unit(2, 1), 109}, {unit(2, 2), 109}});
    const QStringList tail = {"-", "Раздел 1, (Склад)", "-", "Снят", "Сдан под охрану"};
    QCOMPARE(plan.entries(1, 3), commands + tail);
    // The row without rights has no command to choose, and first() must not be called on an empty
    // list.
    if (!commands.isEmpty()) {
        const int from = int(plan.link.peer.messages().size());
        plan.choose(1, 3, commands.first());
        // The partition's zones in one request.
        const QList<QByteArray> sent = plan.sentSince(from);
        QCOMPARE(sent.size(), 1);
        // The first command of a row is either "Взять", code 2, or "Снять", code 0.
        const quint8 code = commands.first() == QStringLiteral("Взять") ? 2 : 0;
        const QSet<quint16> zoneSet = {unit(2, 1), unit(2, 2)};
        QCOMPARE(sent.first(), RawServerLink::consoleMessage(ZoneControl, console, code, zoneSet));
    }
}

// A relay that belongs to an actuator (2.3 after actuator 2) has no switching entries even with full
// access; the others switch.
void TestSceneMenu::relayMenu()
{
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    QVERIFY(plan.rights(true, {}));
    // Only relay 2.1 gets a state. The menu of 2.3 therefore ends with the separator after its
    // number, with no state text behind it.
    plan.pku->setRelayStates({{unit(2, 1), 1}});
    QCOMPARE(plan.entries(unit(2, 1), 1),
             (QStringList{"Включить реле", "Выключить реле", "-", "Сирена", "Реле 2/1", "-", "Включено"}));
    QCOMPARE(plan.entries(unit(2, 3), 1), (QStringList{"-", "Реле 2/3", "-"}));
    const int from = int(plan.link.peer.messages().size());
    plan.choose(unit(2, 1), 1, QStringLiteral("Выключить реле"));
    QCOMPARE(plan.sentSince(from), QList<QByteArray>{relayRequest(2, unit(2, 1))});
}

// The bits are the reader's state: 1 is a blocked button, 2 a blocked reader and 4 free passage,
// so 6 gives both reader lines at once. Door commands and blocking need the right on the reader
// and a controller of type 16; on device 6, of type 7, even a granted right and a set bit add no
// entry.
void TestSceneMenu::readerMenus_data()
{
    QTest::addColumn<quint16>("reader");
    QTest::addColumn<quint8>("variant");
    QTest::addColumn<quint8>("bits");
    QTest::addColumn<bool>("right");
    QTest::addColumn<QStringList>("expected");
    const QStringList door = {"Открыть дверь для одного", "Открыть дверь для всех", "Заблокировать дверь",
                              "Вернуться в обычный режим", "-"};
    QTest::newRow("reader, blocked, free passage")
        << unit(5, 1) << quint8(0) << quint8(6) << true
        << door + QStringList{"Разблокировать считыватель", "Заблокировать считыватель", "-", "Вход склада",
                              "Считыватель 5/1", "-", "Считыватель заблокирован.", "Свободный проход!"};
    QTest::newRow("button, blocked")
        << unit(5, 2) << quint8(1) << quint8(1) << true
        << door + QStringList{"Разблокировать кнопку \"Выход\"", "Заблокировать кнопку \"Выход\"", "-",
                              "Кнопка 5/2", "-", "Кнопка заблокирована."};
    QTest::newRow("reader without the right")
        << unit(5, 1) << quint8(0) << quint8(0) << false
        << QStringList{"-", "Вход склада", "Считыватель 5/1", "-", "Считыватель не заблокирован."};
    QTest::newRow("another device type") << unit(6, 1) << quint8(0) << quint8(2) << true
                                         << QStringList{"-", "Считыватель 6/1", "-"};
}

void TestSceneMenu::readerMenus()
{
    QFETCH(quint16, reader);
    QFETCH(quint8, variant);
    QFETCH(quint8, bits);
    QFETCH(bool, right);
    QFETCH(QStringList, expected);
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    // The reader's right goes into the third map; the zones and relays before it stay without
    // rights.
    QVERIFY(plan.rights(false, {}, {}, right ? Rights{{reader, 1}} : Rights{}));
    plan.pku->setDeviceList(260, {{5, 16}, {6, 7}}, {});
    plan.pku->setReaderStates({{reader, bits}});
    QCOMPARE(plan.entries(reader, 2, variant), expected);
    // Holds for the first row alone: the third has the same reader but no right, and its menu has
    // no door command to choose.
    if (right && reader == unit(5, 1)) {
        const int from = int(plan.link.peer.messages().size());
        plan.choose(reader, 2, QStringLiteral("Открыть дверь для всех"));
        QCOMPARE(plan.sentSince(from), QList<QByteArray>{readerRequest(7, reader)});
    }
}

// No rights are delivered here. A device takes no commands, so its menu starts with the separator
// and has no line about a login either.
void TestSceneMenu::deviceMenu()
{
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    plan.pku->setDeviceList(260, {{2, 2}}, {{2, 203}});
    QSignalSpy info(&plan.scene, &bmScene::signalChangeInfo);
    const QStringList entries = plan.entries(2, 4);
    QCOMPARE(entries.value(0), QStringLiteral("-"));
    // Only the beginning is compared; the text in the brackets is left open.
    QVERIFY(entries.value(1).startsWith(QStringLiteral("Сигма-20 склада (")));
    QCOMPARE(entries.value(2), QStringLiteral("Прибор 2"));
    plan.choose(2, 4, QStringLiteral("Прибор 2"));
    QCOMPARE(info.size(), 1);
    // The signal's third argument is the kind of the unit, 4 for a device.
    QCOMPARE(info.first().at(2).toInt(), 4);
}

void TestSceneMenu::menusBeforeLogin_data()
{
    QTest::addColumn<quint16>("number");
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint8>("variant");
    QTest::addColumn<bool>("line"); // the menu says where its commands come from
    // The last column is true for units that could take a command after a login, and false for
    // those whose menu stays without commands under any rights.
    QTest::newRow("zone") << unit(2, 1) << 0 << quint8(0) << true;
    QTest::newRow("relay") << unit(2, 1) << 1 << quint8(0) << true;
    QTest::newRow("reader") << unit(5, 1) << 2 << quint8(0) << true;
    QTest::newRow("exit button") << unit(5, 2) << 2 << quint8(1) << true;
    QTest::newRow("partition") << quint16(1) << 3 << quint8(0) << true;
    // Units that take no command whoever logs in.
    QTest::newRow("actuator's relay") << unit(2, 3) << 1 << quint8(0) << false;
    QTest::newRow("reader of another device type") << unit(6, 1) << 2 << quint8(0) << false;
    QTest::newRow("device") << quint16(2) << 4 << quint8(0) << false;
}

// Before anyone logs in on the server the menus carry no command: in their place one line that cannot
// be chosen says that they come after a login on "Авторизация". After a login without rights the
// menus are those of the rights (zoneMenuUnderRights), without that line.
void TestSceneMenu::menusBeforeLogin()
{
    QFETCH(quint16, number);
    QFETCH(int, kind);
    QFETCH(quint8, variant);
    QFETCH(bool, line);
    const QString loginFirst =
        QStringLiteral("Оператор не авторизован: команды появятся после входа на вкладке «Авторизация»");
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    // Connected but without a rights message: an empty operator name is how the client shows that
    // nobody has logged in.
    QVERIFY(plan.link.client.operatorName().isEmpty());
    plan.pku->setDeviceList(260, {{2, 2}, {5, 16}, {6, 7}}, {});
    const std::unique_ptr<QMenu> menu(plan.scene.unitMenu(key, number, kind, variant));
    const QList<QAction *> actions = menu->actions();
    const auto said = std::find_if(actions.cbegin(), actions.cend(),
                                   [&](const QAction *action) { return action->text() == loginFirst; });
    // After this check the iterator points at an action whenever line is true, so the block below
    // may dereference it.
    QCOMPARE(said != actions.cend(), line);
    if (line) {
        // In the commands' place, first, and not to be chosen.
        QCOMPARE(said, actions.cbegin());
        QVERIFY(!(*said)->isEnabled());
        QVERIFY(!(*said)->icon().isNull());
    }
    // No command of the unit's kind is offered.
    for (const QString &command : QStringList{"Взять", "Снять", "Включить реле", "Открыть дверь для одного"})
        QVERIFY2(!plan.entries(number, kind, variant).contains(command), qPrintable(command));

    // Logged in without rights: the rights' menu, no line.
    QVERIFY(plan.rights(false, {}));
    // The name shows that the login has been taken in before the menu is built again.
    QTRY_COMPARE(plan.link.client.operatorName(), QStringLiteral("Оператор"));
    QVERIFY(!plan.entries(number, kind, variant).contains(loginFirst));
}

// With one console in the registry its name would add nothing, so the line is left out. Asking the
// registry for 0x0307, console 7 of server 3, creates a second console, and that alone brings the
// line; the second one need not be on the plan. No connection is needed for this.
void TestSceneMenu::consoleLineWithTwoConsoles()
{
    MenuPlan plan;
    QVERIFY(!plan.entries(unit(2, 2), 0).join(QLatin1Char(' ')).contains(QStringLiteral("Пульт №")));
    plan.registry.getPKU(0x0307);
    QVERIFY(plan.entries(unit(2, 2), 0).contains(QStringLiteral("Пульт №3/5, Пульт 5")));
}

// A press on a unit marks it, says which unit was picked and opens its menu; the chosen entry is sent.
void TestSceneMenu::pressOpensTheMenu()
{
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    QVERIFY(plan.rights(true, {}));
    plan.view.show();
    QSignalSpy picked(&plan.scene, &bmScene::signalChangeNum);
    // Prepared before the click, because the menu opens and is answered while the click is still
    // being handled.
    plan.dialogs.chooseNextMenuEntry(QStringLiteral("Снять"));
    const int from = int(plan.link.peer.messages().size());
    QTest::mouseClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at(QPointF(80, 40)));
    QCOMPARE(picked.size(), 1);
    QCOMPARE(picked.first().at(1).value<ushort>(), unit(2, 2));
    QCOMPARE(plan.dialogs.menus().size(), 1);
    QCOMPARE(plan.dialogs.menus().first().first(), QStringLiteral("Взять"));
    QCOMPARE(plan.sentSince(from), QList<QByteArray>{zoneRequest(0, unit(2, 2))});
    // The highlight that the press started ends together with its menu.
    QVERIFY(!plan.scene.isAnimating());
    // With the double-click option a press only marks the unit.
    plan.scene.doubleClickMode = true;
    // The point is relay 2.1. The counts go on from the first press: a second pick is reported,
    // but the number of menus stays at one. The mark now remains, as no menu closes to end it.
    QTest::mouseClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at(QPointF(40, 80)));
    QCOMPARE(picked.size(), 2);
    QCOMPARE(plan.dialogs.menus().size(), 1);
    QVERIFY(plan.scene.isAnimating());
    QCOMPARE(plan.scene.pkuItems().value(key)->highlightMarkers.size(), 1);
}

void TestSceneMenu::pressBesideStopsTheHighlight()
{
    MenuPlan plan;
    plan.view.show();
    // The highlight is started directly, without a press, so the signal spy sees only what the
    // click beside the units does. At (250, 200) there is no symbol.
    plan.scene.startAnimation(key, unit(2, 1), 0);
    QSignalSpy picked(&plan.scene, &bmScene::signalChangeNum);
    QTest::mouseClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at(QPointF(250, 200)));
    QVERIFY(!plan.scene.isAnimating());
    QCOMPARE(picked.size(), 0);
    QCOMPARE(plan.dialogs.menus().size(), 0);
}

// The list of expected requests also decides how often the test double clicks: two entries for the
// relay mean two double clicks, and an empty list means one that must be refused.
void TestSceneMenu::doubleClicks_data()
{
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QList<QByteArray>>("sent");
    // Zone 2.2 disarmed (109): arm; armed: disarm. Relay 2.1 without a switch state: on, then off.
    QTest::newRow("disarmed zone") << QPointF(80, 40) << true << QList<QByteArray>{zoneRequest(2, unit(2, 2))};
    QTest::newRow("relay alternates") << QPointF(40, 80) << true
                                      << QList<QByteArray>{relayRequest(1, unit(2, 1)), relayRequest(2, unit(2, 1))};
    QTest::newRow("reader") << QPointF(40, 120) << true << QList<QByteArray>{readerRequest(0, unit(5, 1))};
    // Partition 1 holds both zones, and both are disarmed, so one request arms them together.
    QTest::newRow("partition") << QPointF(200, 30) << true
                               << QList<QByteArray>{RawServerLink::consoleMessage(
                                      ZoneControl, console, quint8(2), QSet<quint16>{unit(2, 1), unit(2, 2)})};
    // Refused: the actuator's relay, and every unit without the rights.
    QTest::newRow("actuator's relay") << QPointF(80, 80) << true << QList<QByteArray>{};
    QTest::newRow("zone without rights") << QPointF(80, 40) << false << QList<QByteArray>{};
    QTest::newRow("relay without rights") << QPointF(40, 80) << false << QList<QByteArray>{};
    QTest::newRow("device") << QPointF(40, 160) << true << QList<QByteArray>{};
}

void TestSceneMenu::doubleClicks()
{
    QFETCH(QPointF, position);
    QFETCH(bool, full);
    QFETCH(QList<QByteArray>, sent);
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    QVERIFY(plan.rights(full, {}));
    // Both zones are disarmed, so a permitted double click on a zone or on the partition has to
    // send the arming code 2.
    plan.pku->setZoneStates({{unit(2, 1), 109}, {unit(2, 2), 109}});
    // Without this option the press that belongs to a double click would open the unit's menu.
    plan.scene.doubleClickMode = true;
    plan.view.show();
    QSignalSpy picked(&plan.scene, &bmScene::signalChangeNum);
    const int from = int(plan.link.peer.messages().size());
    // At least one round, so that the rows expecting nothing still perform a double click.
    for (int i = 0; i < qMax(1, int(sent.size())); ++i)
        QTest::mouseDClick(plan.view.viewport(), Qt::LeftButton, {}, plan.at(position));
    QCOMPARE(plan.sentSince(from), sent);
    // Also a refused double click picks its unit. Only a lower bound is checked, since each double
    // click contains a press of its own.
    QVERIFY(picked.size() >= 1);
    QCOMPARE(plan.dialogs.menus().size(), 0);
}

void TestSceneMenu::zoneMenuPicture()
{
    MenuPlan plan;
    QVERIFY(plan.link.connect());
    QVERIFY(plan.rights(true, {}));
    // The second console, the fire-test option, full access and a known state together make the
    // longest zone menu, with every kind of line it can have in these tests.
    plan.registry.getPKU(0x0307);
    plan.scene.fireTestMenu = true;
    plan.pku->setZoneStates({{unit(2, 1), 109}});
    const std::unique_ptr<QMenu> menu(plan.scene.unitMenu(key, unit(2, 1), 0));
    // The menu is never popped up, so it has to be brought to its full size before the picture is
    // taken.
    menu->adjustSize();
    TORV_SAVE_SCREEN(menu.get(), QStringLiteral("ClientTorv"), QStringLiteral("plan-menu-zone"));
    // Every command and information line has its picture.
    for (const QAction *action : menu->actions())
        QVERIFY2(action->isSeparator() || !action->icon().isNull(), qPrintable(action->text()));
}

QTEST_MAIN(TestSceneMenu)
#include "tst_scenemenu.moc"
