#include "BmZones.h"
#include "ClientInstallation.h"
#include "ScreenShots.h"
#include "VadazPKU.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

// Where the key holders are, against ServerTorv on the client scenario: the passages of console 200
// (four holders and a key nobody holds) grouped by person, by reader and by access zone, a passage
// raised while the tree is shown, and console 201's passages kept out of console 200's tree.

namespace {

constexpr quint8 console200 = ClientInstallation::mainConsole;
constexpr quint8 console201 = ClientInstallation::secondConsole;
constexpr quint8 keyPassage = 32;

const QString ivanov = QStringLiteral("Иванов Сергей Петрович");
const QString petrova = QStringLiteral("Петрова Анна Викторовна");
const QString sidorov = QStringLiteral("Сидоров Алексей Николаевич");
const QString kuzmina = QStringLiteral("Кузьмина Ольга Игоревна");
const QString belov = QStringLiteral("Белов Дмитрий Андреевич");
const QString mainEntrance = QStringLiteral("Счит: 5/1 (Главный вход)");
const QString storeEntrance = QStringLiteral("Счит: 5/2 (Вход на склад)");

QString text(const QAbstractItemModel &model, const QModelIndex &index)
{
    return model.data(index, Qt::DisplayRole).toString();
}

// Each top row's text followed by its children's texts, indented.
QStringList outline(const QAbstractItemModel &model)
{
    QStringList lines;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex top = model.index(r, 0);
        lines << text(model, top);
        for (int c = 0; c < model.rowCount(top); ++c)
            lines << QStringLiteral("  ") + text(model, model.index(c, 0, top));
    }
    return lines;
}

// The icons of a tree are the resource's pictures: the same picture as the named icon.
bool sameIcon(const QVariant &decoration, const QString &name)
{
    const QImage shown = decoration.value<QIcon>().pixmap(16).toImage();
    return !shown.isNull() && shown == QIcon(QStringLiteral(":/icons/") + name).pixmap(16).toImage();
}

} // namespace

class TestAccessZones : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void groupings_data();
    void groupings();
    void icons();
    void readerWithoutDescription();
    void passageWhileShown();
    void otherConsoleIgnored();
    void detached();
    void manyPersonsKeepTheirRows();
    void pictures();

private:
    // A key passes a reader of a console into an access zone, through the simulator.
    void pass(quint8 console, quint8 device, quint8 reader, const QByteArray &key, quint16 zone);

    ClientInstallation site;
};

void TestAccessZones::initTestCase()
{
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    QVERIFY2(site.connectClient(), qPrintable(site.errorText()));
    QVERIFY2(site.waitForConsoles(), qPrintable(site.errorText()));
}

void TestAccessZones::pass(quint8 console, quint8 device, quint8 reader, const QByteArray &key, quint16 zone)
{
    QVERIFY(site.raiseKeyEvent(console, ClientInstallation::unit(device, reader), keyPassage, key, zone));
}

void TestAccessZones::groupings_data()
{
    QTest::addColumn<int>("grouping");
    QTest::addColumn<QStringList>("tree");
    const QString unknown = QString::fromLatin1(ClientInstallation::unknownKey());
    // The scenario's passages: Иванов and Петрова at reader 1 into zone 1, Сидоров at reader 2 into
    // zone 2, Кузьмина at reader 2 into zone 1, the unknown key at reader 1 into zone 3.
    QTest::newRow("by person") << int(BmZones::ByPerson)
                               << QStringList{unknown, "  " + mainEntrance,  "  Зона: 3",
                                              ivanov,  "  " + mainEntrance,  "  Зона: 1",
                                              kuzmina, "  " + storeEntrance, "  Зона: 1",
                                              petrova, "  " + mainEntrance,  "  Зона: 1",
                                              sidorov, "  " + storeEntrance, "  Зона: 2"};
    QTest::newRow("by reader") << int(BmZones::ByReader)
                               << QStringList{mainEntrance, "  " + unknown, "  " + ivanov, "  " + petrova,
                                              storeEntrance, "  " + kuzmina, "  " + sidorov};
    QTest::newRow("by zone") << int(BmZones::ByZone)
                             << QStringList{"Зона доступа: 1", "  " + ivanov, "  " + kuzmina, "  " + petrova,
                                            "Зона доступа: 2", "  " + sidorov,
                                            "Зона доступа: 3", "  " + unknown};
}

void TestAccessZones::groupings()
{
    QFETCH(int, grouping);
    QFETCH(QStringList, tree);
    BmZones zones;
    QAbstractItemModelTester tester(&zones, QAbstractItemModelTester::FailureReportingMode::QtTest);
    zones.setPKU(site.console(console200));
    zones.setGrouping(quint8(grouping));
    QCOMPARE(outline(zones), tree);
    QCOMPARE(zones.columnCount(), 1);
    // Only column 0 has children; children have none.
    QCOMPARE(zones.rowCount(zones.index(0, 0, zones.index(0, 0))), 0);
    QVERIFY(!zones.index(0, 1).isValid());
}

void TestAccessZones::icons()
{
    BmZones zones;
    zones.setPKU(site.console(console200));
    const auto icon = [&](int top, int child) {
        const QModelIndex index = child < 0 ? zones.index(top, 0) : zones.index(child, 0, zones.index(top, 0));
        return zones.data(index, Qt::DecorationRole);
    };
    QVERIFY(sameIcon(icon(0, -1), QStringLiteral("user")));
    QVERIFY(sameIcon(icon(0, 0), QStringLiteral("Rd")));
    QVERIFY(sameIcon(icon(0, 1), QStringLiteral("Sh")));
    zones.setGrouping(BmZones::ByReader);
    QVERIFY(sameIcon(icon(0, -1), QStringLiteral("Rd")));
    QVERIFY(sameIcon(icon(0, 0), QStringLiteral("user")));
    zones.setGrouping(BmZones::ByZone);
    QVERIFY(sameIcon(icon(0, -1), QStringLiteral("Sh")));
    QVERIFY(!zones.data(zones.index(0, 0), Qt::ToolTipRole).isValid());
}

// Console 201's reader has no description in its configuration.
void TestAccessZones::readerWithoutDescription()
{
    BmZones zones;
    zones.setPKU(site.console(console201));
    zones.setGrouping(BmZones::ByReader);
    QCOMPARE(outline(zones), (QStringList{"Счит: 7/1 (Описание не задано)", "  " + belov}));
}

// Сидоров passes reader 1 into zone 3 while the tree is shown by reader: he moves from reader 2 to
// reader 1, sorted among its persons, and the index a view keeps on him follows.
void TestAccessZones::passageWhileShown()
{
    BmZones zones;
    QAbstractItemModelTester tester(&zones, QAbstractItemModelTester::FailureReportingMode::QtTest);
    zones.setPKU(site.console(console200));
    zones.setGrouping(BmZones::ByReader);
    const QPersistentModelIndex kept = zones.index(1, 0, zones.index(1, 0));
    QCOMPARE(text(zones, kept), sidorov);
    QSignalSpy changed(&zones, &QAbstractItemModel::layoutChanged);
    pass(console200, 5, 1, ClientInstallation::holders().at(2).key, 3);
    QTRY_COMPARE_WITH_TIMEOUT(site.console(console200)->snapshot().personZone.value(sidorov), quint16(3), 10000);
    QVERIFY(!changed.isEmpty());
    const QString unknown = QString::fromLatin1(ClientInstallation::unknownKey());
    QCOMPARE(outline(zones), (QStringList{mainEntrance, "  " + unknown, "  " + ivanov, "  " + petrova, "  " + sidorov,
                                          storeEntrance, "  " + kuzmina}));
    QVERIFY(kept.isValid());
    QCOMPARE(text(zones, kept), sidorov);
    QCOMPARE(kept.parent().row(), 0);

    // Back to the scenario's place, grouped by person: every person with a reader line and a zone line.
    pass(console200, 5, 2, ClientInstallation::holders().at(2).key, 2);
    QTRY_COMPARE_WITH_TIMEOUT(site.console(console200)->snapshot().personZone.value(sidorov), quint16(2), 10000);
    zones.setGrouping(BmZones::ByPerson);
    for (int r = 0; r < zones.rowCount(); ++r) {
        const QModelIndex top = zones.index(r, 0);
        QCOMPARE(zones.rowCount(top), 2);
        QVERIFY(text(zones, zones.index(0, 0, top)).startsWith(QStringLiteral("Счит: 5/")));
        QVERIFY(text(zones, zones.index(1, 0, top)).startsWith(QStringLiteral("Зона: ")));
    }
}

// Console 201's passages change its own tables, never console 200's tree; a report with another
// console's key leaves the tree untouched.
void TestAccessZones::otherConsoleIgnored()
{
    BmZones zones;
    zones.setPKU(site.console(console200));
    const QStringList before = outline(zones);
    QSignalSpy layout(&zones, &QAbstractItemModel::layoutAboutToBeChanged);
    pass(console201, 7, 1, ClientInstallation::holders().at(4).key, 9);
    QTRY_COMPARE_WITH_TIMEOUT(site.console(console201)->snapshot().personZone.value(belov), quint16(9), 10000);
    zones.slotZone(ClientInstallation::keyOf(console201), 0x0701, 9, belov);
    QCOMPARE(layout.size(), 0);
    QCOMPARE(outline(zones), before);
    zones.slotZone(ClientInstallation::keyOf(console200), 0x0501, 1, ivanov);
    QCOMPARE(layout.size(), 1);
    QCOMPARE(outline(zones), before);
}

// Detached: an empty tree, and a later report of the old console is ignored.
void TestAccessZones::detached()
{
    BmZones zones;
    QAbstractItemModelTester tester(&zones, QAbstractItemModelTester::FailureReportingMode::QtTest);
    zones.setPKU(site.console(console200));
    zones.setGrouping(BmZones::ByZone);
    QVERIFY(zones.rowCount() > 0);
    QSignalSpy reset(&zones, &QAbstractItemModel::modelReset);
    zones.clear(true);
    QCOMPARE(reset.size(), 1);
    QCOMPARE(zones.rowCount(), 0);
    QSignalSpy layout(&zones, &QAbstractItemModel::layoutChanged);
    pass(console200, 5, 1, ClientInstallation::holders().at(3).key, 1);
    QTRY_COMPARE_WITH_TIMEOUT(site.console(console200)->snapshot().personReader.value(kuzmina), quint16(0x0501), 10000);
    zones.slotZone(ClientInstallation::keyOf(console200), 0x0501, 1, kuzmina);
    QCOMPARE(layout.size(), 0);
    QCOMPARE(zones.rowCount(), 0);
    zones.setPKU(nullptr);
    QCOMPARE(zones.rowCount(), 0);
    pass(console200, 5, 2, ClientInstallation::holders().at(3).key, 1);
    QTRY_COMPARE_WITH_TIMEOUT(site.console(console200)->snapshot().personReader.value(kuzmina), quint16(0x0502), 10000);
}

// 40,000 persons of one console: the last person's lines are the children of the last row, not of a
// row 32,768 places before it.
void TestAccessZones::manyPersonsKeepTheirRows()
{
    VadazPKU console;
    console.pku = ClientInstallation::keyOf(console200);
    {
        VadazState::Writer live(console);
        for (int i = 0; i < 40000; ++i) {
            const QString person = QStringLiteral("Посетитель %1").arg(i, 5, 10, QLatin1Char('0'));
            live->personReader.insert(person, quint16(0x0500 | (1 + i % 2)));
            live->personZone.insert(person, quint16(i % 7));
        }
    }
    BmZones zones;
    zones.setPKU(&console);
    QCOMPARE(zones.rowCount(), 40000);
    const QModelIndex last = zones.index(39999, 0);
    QCOMPARE(text(zones, last), QStringLiteral("Посетитель 39999"));
    const QModelIndex zoneLine = zones.index(1, 0, last);
    QCOMPARE(zones.parent(zoneLine), last);
    QCOMPARE(text(zones, zoneLine), QStringLiteral("Зона: %1").arg(39999 % 7));
    QCOMPARE(text(zones, zones.index(0, 0, last)), QStringLiteral("Счит: 5/2 (Описание не задано)"));
}

void TestAccessZones::pictures()
{
    BmZones zones;
    zones.setPKU(site.console(console200));
    QTreeView view;
    view.setModel(&zones);
    view.header()->hide();
    view.resize(330, 330);
    pictureView(&view);
    const auto shoot = [&](BmZones::Grouping grouping, const QString &name) {
        zones.setGrouping(grouping);
        view.expandAll();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), name);
    };
    shoot(BmZones::ByPerson, QStringLiteral("accesszones-persons"));
    shoot(BmZones::ByReader, QStringLiteral("accesszones-readers"));
    shoot(BmZones::ByZone, QStringLiteral("accesszones-zones"));
}

QTEST_MAIN(TestAccessZones)
#include "tst_accesszones.moc"
