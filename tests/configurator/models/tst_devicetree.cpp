// The device tree of the plans page (BmDevices) over console objects the test owns, watched by
// QAbstractItemModelTester: consoles, devices and their zones, relays and readers, the texts of each,
// the unit codes the plan editor takes, and the colours of units on no plan, one plan and more.

#include "BmDevices.h"
#include "DeviceIcons.h"
#include "VadazPKU.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QPixmap>
#include <QSet>
#include <QTest>

#include <map>
#include <memory>

using TorvSetup::VadazPKU;

namespace {

// The device goes in the high byte and the element in the low one: key(3, 9) is 3 * 256 + 9 = 777.
// The largest, key(255, 255), is 65535 and still fits.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// Both ends are included. The counter is an int because a quint8 would wrap from 255 to 0 and the
// loop for numbers(1, 255) would never end.
QList<quint8> numbers(int first, int last)
{
    QList<quint8> list;
    for (int n = first; n <= last; ++n)
        list.append(quint8(n));
    return list;
}

QString text(const QModelIndex &index)
{
    return index.data(Qt::DisplayRole).toString();
}

} // namespace

// The consoles are rebuilt by init() for every test and data row, so a test may change them
// freely. Row numbers in the tests follow from the numbers init() fills in.
class TestDeviceTree : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once, before the first init(), so the icons are loaded before a model is
    // asked for one.
    void initTestCase();
    void init();
    void cleanup();
    void largestDeviceHasAnIdPerNode();
    void consoleRows();
    void devicesAndTheirTypes();
    void elementsInOrder();
    void zonePartitionSuffixes();
    void emptyConsoleAndDevice();
    void placementColours_data();
    void placementColours();
    void unitIndexFindsEveryNode();
    void headers();
    void resetOnNewMap();

private:
    VadazPKU *addConsole(quint8 number, quint16 version = 210);

    // Outlives the map and the model, which work with plain pointers to these consoles. The
    // declaration order gives the same teardown order as cleanup().
    std::map<quint8, std::unique_ptr<VadazPKU>> owned;
    BmDevices::ConsoleMap map;
    std::unique_ptr<BmDevices> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

void TestDeviceTree::initTestCase()
{
    loadDeviceIcons();
}

// The version matters for the label and picture of the console row. The returned pointer lets
// init() fill in the console before the model first sees it.
VadazPKU *TestDeviceTree::addConsole(quint8 number, quint16 version)
{
    auto console = std::make_unique<VadazPKU>();
    console->pku = number;
    console->versionPKU = version;
    console->namePKU = QStringLiteral("Пульт %1").arg(number);
    map.insert(number, console.get());
    return (owned[number] = std::move(console)).get();
}

void TestDeviceTree::init()
{
    // The tester is attached while the model is still empty, so it also checks the reset that
    // update(map) makes at the end of init().
    model = std::make_unique<BmDevices>();
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Console 1: the largest device the PultCfg import admits (address 127: 255 zones, 127 relays and 3
    // readers), a device with two zones, a relay and a reader, and one without elements.
    VadazPKU *one = addConsole(1, 205);
    // Pairs of device number and type. Rows follow the device number, so devices 3, 5, 127 and 200
    // are rows 0, 1, 2 and 3 under console 1.
    one->devType = {{3, 2}, {5, 7}, {127, 4}, {200, 1}};
    // Type 7 of device 5 is left out and type 1 of device 200 has an empty name: two separate ways
    // for a name to be unknown.
    one->typeName = {{2, QStringLiteral("Сигма-20П")}, {4, QStringLiteral("В3000-КС")}, {1, QString()}};
    one->devDescr = {{3, QStringLiteral("Склад")}};
    // Device 127 gets zones 1 to 255, relays 1 to 127 and, below, readers 0 to 2, so the same
    // element number occurs under several kinds.
    one->devSh = {{3, {4, 9}}, {127, numbers(1, 255)}};
    one->devRl = {{3, {2}}, {127, numbers(1, 127)}};
    one->devRd = {{3, {1}}, {127, {0, 1, 2}}};
    one->shDescr = {{key(3, 4), QStringLiteral("Ворота")}, {key(3, 9), QStringLiteral("Окно")}};
    // Of the two zones just zone 9 has a partition, number 3, whose name stands in partName. Zone
    // 4 shows the plain form without a suffix.
    one->shPart = {{key(3, 9), 3}};
    one->partName = {{3, QStringLiteral("Склад, первый этаж")}};
    one->rlDescr = {{key(3, 2), QStringLiteral("Сирена")}};
    one->rdDescr = {{key(3, 1), QStringLiteral("Вход")}};
    // Console 2: no devices at all.
    addConsole(2, 150);
    model->update(map);
}

void TestDeviceTree::cleanup()
{
    // The tester listens to the model and the model points to the consoles, so each goes before
    // what it depends on.
    tester.reset();
    model.reset();
    map.clear();
    owned.clear();
}

void TestDeviceTree::largestDeviceHasAnIdPerNode()
{
    // Console 1 is row 0, and device 127 is row 2 because devices 3 and 5 come before it.
    const QModelIndex console = model->index(0, 0);
    const QModelIndex device = model->index(2, 0, console);
    QCOMPARE(text(device), QStringLiteral("[127] В3000-КС"));
    // 385 rows in all: zones in rows 0 to 254, relays in 255 to 381, readers in 382 to 384.
    QCOMPARE(model->rowCount(device), 255 + 127 + 3);

    // Every element has its own id, its own code, and finds its way back to its device.
    QSet<quintptr> ids;
    // 385 elements do not fit in one byte, and zone 1, relay 1 and reader 1 share a number, so ids
    // and codes must carry the kind as well. The sets catch any two that collide.
    QSet<quint32> codes;
    for (int row = 0; row < model->rowCount(device); ++row) {
        const QModelIndex element = model->index(row, 0, device);
        QVERIFY(!ids.contains(element.internalId()));
        ids.insert(element.internalId());
        const quint32 code = model->zoneCode(element.internalId());
        QVERIFY(!codes.contains(code));
        codes.insert(code);
        // The way back to the device has to work for each row. A wrong parent would make views
        // attach elements to another branch.
        QCOMPARE(model->parent(element), device);
        QCOMPARE(BmDevices::levelOf(element.internalId()), BmDevices::ElementLevel);
    }
    // The last zone, the first and last relays and the last reader.
    QCOMPARE(model->zoneCode(model->index(254, 0, device).internalId()),
             0u << 24 | 1u << 16 | 127u << 8 | 255u);
    // A code holds kind, console, device and element, one byte each from the top, with kind 0 for
    // zones, 1 for relays and 2 for readers. Row 255 is the first after the 255 zones, so it is
    // relay 1 with kind 1.
    QCOMPARE(model->zoneCode(model->index(255, 0, device).internalId()),
             1u << 24 | 1u << 16 | 127u << 8 | 1u);
    // 255 zones + 126 relays before it: row 381 is relay 127.
    QCOMPARE(model->zoneCode(model->index(381, 0, device).internalId()),
             1u << 24 | 1u << 16 | 127u << 8 | 127u);
    // 255 + 127 + 2 = 384. Readers are numbered from 0 here, so the third one is number 2.
    QCOMPARE(model->zoneCode(model->index(384, 0, device).internalId()),
             2u << 24 | 1u << 16 | 127u << 8 | 2u);
    QCOMPARE(text(model->index(384, 0, device)), QStringLiteral("Сч 2"));
    // A device code has no kind or element byte: 1 * 65536 + 127 = 65663.
    QCOMPARE(model->deviceCode(device.internalId()), 1u << 16 | 127u);
}

void TestDeviceTree::consoleRows()
{
    QCOMPARE(model->rowCount(), 2);
    const QModelIndex one = model->index(0, 0);
    // The model name in the label depends on the version: console 1 has 205 and reads "В3000М",
    // console 2 has 150 and reads "В3000".
    QCOMPARE(text(one), QStringLiteral("[1] В3000М"));
    QCOMPARE(text(model->index(0, 1)), QStringLiteral("Пульт 1"));
    QCOMPARE(text(model->index(1, 0)), QStringLiteral("[2] В3000"));
    // Consoles and devices show pictures of 24 x 24, elements icons.
    const QVariant decoration = one.data(Qt::DecorationRole);
    // The type is checked first, because a QIcon in the variant would be a different kind of
    // decoration for the view.
    QCOMPARE(decoration.typeId(), QMetaType::QPixmap);
    QCOMPARE(decoration.value<QPixmap>().size(), QSize(24, 24));
    QCOMPARE(decoration.value<QPixmap>().toImage(), consoleIcon(205).pixmap(24, 24).toImage());
    QVERIFY(!model->index(0, 1).data(Qt::DecorationRole).isValid());
    // The console itself has device part 0, so its code is 1 * 65536 = 65536.
    QCOMPARE(model->deviceCode(one.internalId()), 1u << 16);
    QCOMPARE(BmDevices::levelOf(one.internalId()), BmDevices::ConsoleLevel);
}

void TestDeviceTree::devicesAndTheirTypes()
{
    const QModelIndex console = model->index(0, 0);
    QCOMPARE(model->rowCount(console), 4);
    QCOMPARE(text(model->index(0, 0, console)), QStringLiteral("[3] Сигма-20П"));
    QCOMPARE(text(model->index(0, 1, console)), QStringLiteral("Склад"));
    // A type the record does not name, and a type whose name is empty.
    QCOMPARE(text(model->index(1, 0, console)), QStringLiteral("[5] Неизвестный"));
    QCOMPARE(text(model->index(3, 0, console)), QStringLiteral("[200] Неизвестный"));
    // devDescr has no entry for device 5. The description is then empty, with no replacement text
    // as the type name gets.
    QCOMPARE(text(model->index(1, 1, console)), QString());
    const QVariant decoration = model->index(1, 0, console).data(Qt::DecorationRole);
    QCOMPARE(decoration.value<QPixmap>().size(), QSize(24, 24));
    // The picture goes by the type number alone, so type 7 gets the one deviceIcon() returns even
    // though its name is unknown.
    QCOMPARE(decoration.value<QPixmap>().toImage(), deviceIcon(7).pixmap(24, 24).toImage());
    QCOMPARE(model->deviceCode(model->index(0, 0, console).internalId()), 1u << 16 | 3u);
}

void TestDeviceTree::elementsInOrder()
{
    // Device 3 of console 1, whose four elements must come as zones, then relays, then readers,
    // each kind by number.
    const QModelIndex device = model->index(0, 0, model->index(0, 0));
    QCOMPARE(model->rowCount(device), 4);
    // The zone label carries the partition's number, "(3)", while the description below carries
    // the partition's name for the same zone.
    const QStringList labels{QStringLiteral("ШС 4"), QStringLiteral("ШС 9 (3)"), QStringLiteral("Рл 2"),
                             QStringLiteral("Сч 1")};
    const QStringList descriptions{QStringLiteral("Ворота"), QStringLiteral("Окно (Склад, первый этаж)"),
                                   QStringLiteral("Сирена"), QStringLiteral("Вход")};
    const QList<quint32> codes{0u << 24 | 1u << 16 | 3u << 8 | 4u, 0u << 24 | 1u << 16 | 3u << 8 | 9u,
                               1u << 24 | 1u << 16 | 3u << 8 | 2u, 2u << 24 | 1u << 16 | 3u << 8 | 1u};
    const char *const icons[] = {":/icons/Sh.png", ":/icons/Sh.png", ":/icons/Rl.png", ":/icons/Rd.png"};
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(text(model->index(row, 0, device)), labels.at(row));
        QCOMPARE(text(model->index(row, 1, device)), descriptions.at(row));
        QCOMPARE(model->zoneCode(model->index(row, 0, device).internalId()), codes.at(row));
        const QIcon icon = model->index(row, 0, device).data(Qt::DecorationRole).value<QIcon>();
        // Needed before the pictures are compared: two icons that both failed to load would give
        // equal null images.
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(16, 16).toImage(),
                 QIcon(QString::fromLatin1(icons[row])).pixmap(16, 16).toImage());
        QVERIFY(!model->index(row, 1, device).data(Qt::DecorationRole).isValid());
        // Elements have no children.
        QCOMPARE(model->rowCount(model->index(row, 0, device)), 0);
        // rowCount() of 0 is not enough by itself. index() must also refuse to make a child below
        // an element.
        QVERIFY(!model->index(0, 0, model->index(row, 0, device)).isValid());
    }
}

void TestDeviceTree::zonePartitionSuffixes()
{
    // The object the model points to. The test calls no update() after changing it, so the texts
    // must be built on each data() call.
    VadazPKU *one = owned.at(1).get();
    const QModelIndex device = model->index(0, 0, model->index(0, 0));
    // Texts are read live: a partition given, a partition taken away, a group name for the number.
    one->shPart.insert(key(3, 4), 7);
    // Partition 7 has no entry in partName, just this one in gpartName, so the name in the
    // description must come from there.
    one->gpartName.insert(7, QStringLiteral("Группа 7"));
    QCOMPARE(text(model->index(0, 0, device)), QStringLiteral("ШС 4 (7)"));
    QCOMPARE(text(model->index(0, 1, device)), QStringLiteral("Ворота (Группа 7)"));
    // Without its partition the zone loses the suffix in both columns, although the name of
    // partition 3 is still in partName.
    one->shPart.remove(key(3, 9));
    QCOMPARE(text(model->index(1, 0, device)), QStringLiteral("ШС 9"));
    QCOMPARE(text(model->index(1, 1, device)), QStringLiteral("Окно"));
    // A partition without a name still shows its parentheses in the description.
    one->shPart.insert(key(3, 9), 12);
    // 12 is in neither name map, so an empty name is put between the parentheses.
    QCOMPARE(text(model->index(1, 1, device)), QStringLiteral("Окно ()"));
}

void TestDeviceTree::emptyConsoleAndDevice()
{
    QCOMPARE(model->rowCount(model->index(1, 0)), 0);
    const QModelIndex bare = model->index(1, 0, model->index(0, 0));
    QCOMPARE(text(bare), QStringLiteral("[5] Неизвестный"));
    QCOMPARE(model->rowCount(bare), 0);
    // Column 1 has no children.
    QCOMPARE(model->rowCount(model->index(0, 1)), 0);
}

void TestDeviceTree::placementColours_data()
{
    // The colour depends on whether a unit is on none, one or more than one plan. 2 and 99 are the
    // near and far ends of the last case. White is a real colour here, not a missing value.
    QTest::addColumn<int>("plans");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("no plan") << 0 << QColor(Qt::white);
    QTest::newRow("one plan") << 1 << QColor(Qt::green);
    QTest::newRow("two plans") << 2 << QColor(Qt::red);
    QTest::newRow("ninety-nine plans") << 99 << QColor(Qt::red);
}

void TestDeviceTree::placementColours()
{
    QFETCH(int, plans);
    QFETCH(QColor, colour);
    const auto count = quint8(plans);
    // The console itself, device 3, its second zone, its relay and its reader.
    model->placedDevices = {{1u << 16, count}, {1u << 16 | 3u, count}};
    // These maps leave out the kind byte, since each kind has a map of its own. Zone 9 is 1 *
    // 65536 + 3 * 256 + 9 = 66313. Consoles and devices share placedDevices, the console with
    // device part 0.
    model->placedZones = {{1u << 16 | 3u << 8 | 9u, count}};
    model->placedRelays = {{1u << 16 | 3u << 8 | 2u, count}};
    model->placedReaders = {{1u << 16 | 3u << 8 | 1u, count}};
    // Assigning the maps emits no signal, so update() has to follow for views to learn of the new
    // colours.
    model->update();
    const QModelIndex console = model->index(0, 0);
    const QModelIndex device = model->index(0, 0, console);
    // Rows 1, 2 and 3 under device 3 are zone 9, relay 2 and reader 1, the units entered above.
    const QList<QModelIndex> placed{console, device, model->index(1, 0, device), model->index(2, 0, device),
                                    model->index(3, 0, device)};
    for (const QModelIndex &node : placed) {
        // Both columns are checked, so that the whole row is coloured and not just the label.
        for (int column = 0; column < 2; ++column) {
            const QModelIndex cell = node.siblingAtColumn(column);
            QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), colour);
        }
    }
    // The first zone, the other console and the other devices are on no plan.
    for (const QModelIndex &other :
         {model->index(0, 0, device), model->index(1, 0), model->index(1, 0, console)})
        QCOMPARE(other.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));
}

void TestDeviceTree::unitIndexFindsEveryNode()
{
    const QModelIndex console = model->index(0, 0);
    const QModelIndex device = model->index(0, 0, console);
    // The last argument is the kind: 0 to 2 as in the codes, and 4 for a console or device. With
    // kind 4 the middle argument is a bare device number, and 0 there means the console itself.
    QCOMPARE(model->unitIndex(1, 0, 4), console);
    QCOMPARE(model->unitIndex(1, 3, 4), device);
    QCOMPARE(model->unitIndex(1, key(3, 9), 0), model->index(1, 0, device));
    QCOMPARE(model->unitIndex(1, key(3, 2), 1), model->index(2, 0, device));
    QCOMPARE(model->unitIndex(1, key(3, 1), 2), model->index(3, 0, device));
    const QModelIndex big = model->index(2, 0, console);
    // Relay 127 lies behind the 255 zones, at row 255 + 126 = 381. The lookup has to add the zone
    // count, which a small device would barely show.
    QCOMPARE(model->unitIndex(1, key(127, 127), 1), model->index(381, 0, big));
    // Units the tree does not show.
    QVERIFY(!model->unitIndex(3, 0, 4).isValid());
    QVERIFY(!model->unitIndex(1, 9, 4).isValid());
    QVERIFY(!model->unitIndex(1, key(3, 10), 0).isValid());
    // The pair 3, 4 exists, but as a zone. The lookup must not return it when asked for a relay.
    QVERIFY(!model->unitIndex(1, key(3, 4), 1).isValid());
    // Kind 3 is neither an element nor a device, so it finds nothing although device 3 exists.
    QVERIFY(!model->unitIndex(1, 3, 3).isValid());
}

void TestDeviceTree::headers()
{
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Прибор"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    const QVariant third = model->headerData(2, Qt::Horizontal);
    // Past the last column the header is a valid but empty text, unlike the vertical header below,
    // which is invalid.
    QVERIFY(third.isValid());
    QCOMPARE(third.toString(), QString());
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QVERIFY(!model->index(0, 0).data(Qt::ToolTipRole).isValid());
}

void TestDeviceTree::resetOnNewMap()
{
    // Devices are taken at update(map): a device added later shows with the next map.
    owned.at(2)->devType.insert(4, 2);
    // The row count is kept from the last update(map), unlike the texts. Rows that appeared
    // without a reset would break the model's contract with its views.
    QCOMPARE(model->rowCount(model->index(1, 0)), 0);
    model->update(map);
    QCOMPARE(model->rowCount(model->index(1, 0)), 1);
    // A console number without its object: a row without devices.
    map.insert(9, nullptr);
    model->update(map);
    QCOMPARE(model->rowCount(), 3);
    // The label's number comes from the map key, since there is no object to ask, and the name is
    // the one a version 150 console gets.
    QCOMPARE(text(model->index(2, 0)), QStringLiteral("[9] В3000"));
    QCOMPARE(model->rowCount(model->index(2, 0)), 0);
    // An empty map clears the tree, leaving no rows of the earlier consoles.
    model->update(BmDevices::ConsoleMap());
    QCOMPARE(model->rowCount(), 0);
}

QTEST_MAIN(TestDeviceTree)
#include "tst_devicetree.moc"
