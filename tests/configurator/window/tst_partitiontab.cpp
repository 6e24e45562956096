// The plan page's partition tab in the window: the partition and aggregate tables are the window's
// BmManag_Parts and BmManag_Sh with the background delegate, reading the consoles the window loaded from
// its "Base" folder; the picture shows unplaced, once placed and twice placed units.

#include "AppPaths.h"
#include "BackgroundDelegate.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "DataFixtures.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazPKU.h"

#include <QColor>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <memory>

using TorvSetup::BmManag_Parts;
using TorvSetup::BmManag_Sh;

namespace {

// Packs a zone or output number as the tables hold it, device in the high byte and element in the
// low one: key(2, 1) is 0x0201.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// Puts the console above the 16-bit number, so that equal numbers of two consoles stay apart:
// unit(1, key(1, 2)) is 0x00010102. The console is widened before the shift, so no bit is lost.
quint32 unit(quint8 console, quint16 number)
{
    return quint32(console) << 16 | number;
}

// Console 1 of a small warehouse: three partitions; "Склад" holds three zones, two outputs of the door
// controller and the console itself with two devices.
VadazData warehouse()
{
    VadazData d;
    d.addrRS = 127;
    d.baudRate = 9600;
    d.portRS = QStringLiteral("ttyUSB0");
    d.namePKU = QStringLiteral("Пульт 1, склад");
    d.versionPKU = 205;
    d.partName = {
        {1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}, {3, QStringLiteral("Проходная")}};
    d.devType = {{1, 3}, {2, 16}, {3, 2}};
    d.devDescr = {{1, QStringLiteral("Сигма-20П склад")},
                  {2, QStringLiteral("Контроллер двери")},
                  {3, QStringLiteral("Сигма-20 проходная")}};
    // Device 0 is the console itself. Partition 1 gets devices 0, 1 and 2 here; with its three
    // zones and two outputs that makes the eight rows the tests count on.
    d.devPart = {{0, 1}, {1, 1}, {2, 1}, {3, 3}};
    d.shPart = {{key(1, 1), 1}, {key(1, 2), 1}, {key(1, 3), 1}, {key(2, 1), 2}, {key(3, 1), 3}};
    d.shDescr = {{key(1, 1), QStringLiteral("Ворота")},
                 {key(1, 2), QStringLiteral("Окно торцевое")},
                 {key(1, 3), QStringLiteral("Дымовой извещатель")},
                 {key(2, 1), QStringLiteral("Дверь офиса")},
                 {key(3, 1), QStringLiteral("Турникет")}};
    d.exPart = {{key(2, 1), 1}, {key(2, 2), 1}};
    d.rlDescr = {{key(2, 1), QStringLiteral("Замок ворот")}, {key(2, 2), QStringLiteral("Сирена")}};
    return d;
}

// Reads the display text of one column from top to bottom; a cell without data gives an empty
// string, so the list is as long as the table.
QStringList column(const QAbstractItemModel *model, int column)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

} // namespace

class TestPartitionTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void tablesOfTheWindow();
    void partitionTabPicture();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    BmManag_Parts *parts() const;
    BmManag_Sh *aggregates() const;
    // Shows console 1 and its first partition, as choosing them does.
    void chooseWarehouse();

    // Declared before the window, so it is destroyed after it: the data folder outlives the window
    // that reads it.
    TestProgramFolder folder;
    std::unique_ptr<MainWindow> window;
};

// Runs once for both tests. The data folder is set and console 1 written before any window exists,
// since a window reads the consoles from there.
void TestPartitionTab::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
    QVERIFY(!DataFixtures::writeConsole(folder.path(), 1, warehouse()).isEmpty());
    QVERIFY(!DataFixtures::writePasswords(folder.path(), 1, VadazPaswd()).isEmpty());
}

void TestPartitionTab::cleanup()
{
    // Qt Test calls this after a failed test too, so each test starts without the window of the
    // one before.
    window.reset();
}

// The cast gives null when the view has a model of another class, which is what the QVERIFY on
// this result checks.
BmManag_Parts *TestPartitionTab::parts() const
{
    return qobject_cast<BmManag_Parts *>(child<QTableView>(QStringLiteral("tableViewPart"))->model());
}

BmManag_Sh *TestPartitionTab::aggregates() const
{
    return qobject_cast<BmManag_Sh *>(child<QTableView>(QStringLiteral("tableViewSh"))->model());
}

void TestPartitionTab::chooseWarehouse()
{
    // Looked up on each call and not kept: loading the consoles again deletes the old objects.
    TorvSetup::VadazPKU *console = window->consoles().value(1);
    parts()->clear();
    aggregates()->clear();
    parts()->setPKU(console);
    aggregates()->setPKU(console);
    parts()->setGroup(-1);
    aggregates()->setPart(0xFFFF);
    // The partition comes from row 0 of the partition table, so that table must have its console
    // and group first.
    aggregates()->setPart(parts()->partitionAt(0));
}

void TestPartitionTab::tablesOfTheWindow()
{
    window = std::make_unique<MainWindow>();
    QVERIFY(parts());
    QVERIFY(aggregates());
    // The cast to BackgroundDelegate fails for a plain item delegate, so this checks the class and
    // not just that a delegate is set.
    for (const char *name : {"tableViewPart", "tableViewSh"})
        QVERIFY(dynamic_cast<BackgroundDelegate *>(child<QTableView>(QLatin1String(name))->itemDelegate()));
    QCOMPARE(parts()->rowCount(), 0);
    QCOMPARE(aggregates()->rowCount(), 0);

    chooseWarehouse();
    QCOMPARE(column(parts(), 0),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // State 0 has its name in the shipped "Data/Events.bin".
    QCOMPARE(parts()->index(0, 1).data().toString(), QStringLiteral("Склад (Нет данных)"));
    // Rows come as zones, then outputs, then devices, and a key is shown as device/element: key(1,
    // 3) reads 1/3. Zone 2/1 and device 3 belong to other partitions and are absent.
    QCOMPARE(column(aggregates(), 0),
             (QStringList{QStringLiteral("ШС 1/1"), QStringLiteral("ШС 1/2"), QStringLiteral("ШС 1/3"),
                          QStringLiteral("Рл 2/1"), QStringLiteral("Рл 2/2"), QStringLiteral("Пр 0"),
                          QStringLiteral("Пр 1"), QStringLiteral("Пр 2")}));
    // Row 5 is the first after three zones and two outputs, which is device 0, the console.
    QCOMPARE(aggregates()->index(5, 1).data().toString(), QStringLiteral("ПКУ 0/1 (Нет данных)"));

    // Reading the consoles again deletes the one shown: the tables show nothing of it.
    QTest::mouseClick(child<QWidget>(QStringLiteral("btnLoadPKU_2")), Qt::LeftButton);
    // Data of an index outside the model is invalid too, so this holds whether the rows are gone
    // or merely empty.
    QVERIFY(!parts()->index(0, 1).data().isValid());
    QVERIFY(!aggregates()->index(0, 1).data().isValid());
    chooseWarehouse();
    QCOMPARE(aggregates()->rowCount(), 8);
}

void TestPartitionTab::partitionTabPicture()
{
    window = std::make_unique<MainWindow>();
    window->showNormal();
    window->resize(1440, 900);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabWidgetPage2")));
    chooseWarehouse();

    // Partition 1 on one plan, 2 on two; zones, outputs and devices on none, one or two.
    parts()->setPlacedParts({{unit(1, 1), 1}, {unit(1, 2), 2}, {unit(1, 3), 0}});
    parts()->update();
    // The three maps count placements of zones, outputs and devices in that order. Zone 1/3,
    // output 2/2 and device 1 are left out on purpose: a missing entry must look like a count of
    // zero.
    aggregates()->setPlaced({{unit(1, key(1, 1)), 1}, {unit(1, key(1, 2)), 2}}, {{unit(1, key(2, 1)), 1}},
                            {{unit(1, 0), 1}, {unit(1, 2), 3}});
    aggregates()->update();
    // In row order: no placement is white, one is green, more than one is red. Zone 1/2 with 2 and
    // device 2 with 3 are both red.
    const QList<QColor> expected{Qt::green, Qt::red,   Qt::white, Qt::green,
                                 Qt::white, Qt::green, Qt::white, Qt::red};
    for (int row = 0; row < expected.size(); ++row)
        QCOMPARE(aggregates()->index(row, 0).data(Qt::BackgroundRole).value<QColor>(), expected.at(row));

    child<QTableView>(QStringLiteral("tableViewPKU"))->selectRow(0);
    child<QTableView>(QStringLiteral("tableViewPart"))->selectRow(0);
    child<QTableView>(QStringLiteral("tableViewSh"))->setFocus();
    // Lets the pending selection, focus and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvSetup"), QStringLiteral("torvsetup-partitions"));
}

QTEST_MAIN(TestPartitionTab)
#include "tst_partitiontab.moc"
