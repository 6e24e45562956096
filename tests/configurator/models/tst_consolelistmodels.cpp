// The configurator's two console lists, BmPKU (the consoles page) and BmPkuList (the plan page's
// partition tab), over console objects the test owns, each watched by QAbstractItemModelTester.

#include "BmPKU.h"
#include "BmPkuList.h"
#include "VadazPKU.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QIcon>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <memory>

using TorvSetup::VadazPKU;

namespace {

// The style's icon as a picture, so two icons compare by what they show.
QImage standardPicture(QStyle::StandardPixmap which)
{
    return QApplication::style()->standardIcon(which).pixmap(16, 16).toImage();
}

// Rendered at the same 16 x 16 as standardPicture, because QImage equality also compares the size.
// A variant that holds no icon gives a null image, which matches no drawn picture.
QImage pictureOf(const QVariant &decoration)
{
    return decoration.value<QIcon>().pixmap(16, 16).toImage();
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each row of a data-driven one, so
// every case starts with new models and no consoles.
class TestConsoleListModels : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emptyMapKeepsTitles();
    void rowsInConsoleOrder();
    void addressesByConnectionType_data();
    void addressesByConnectionType();
    void versionTickAndCross();
    void alignment();
    void resetDropsSelectionUpdateKeepsIt();
    void outsideRowsAndRoles();

private:
    // The returned pointer is for adjusting the console afterwards and stays valid until
    // cleanup(), or until the same number is added again, which destroys the earlier object.
    VadazPKU *addConsole(quint8 number, const QString &name);

    // Holds the consoles that map merely points to. It is declared first so that it is also
    // destroyed last, after the models that were given those pointers.
    std::map<quint8, std::unique_ptr<VadazPKU>> owned;
    ConsoleListModel::ConsoleMap map;
    std::unique_ptr<BmPKU> table;
    std::unique_ptr<BmPkuList> list;
    std::unique_ptr<QAbstractItemModelTester> tableTester;
    std::unique_ptr<QAbstractItemModelTester> listTester;
};

VadazPKU *TestConsoleListModels::addConsole(quint8 number, const QString &name)
{
    auto console = std::make_unique<VadazPKU>();
    console->pku = number;
    console->namePKU = name;
    console->addrRS = 127;
    console->baudRate = 9600;
    // The raw pointer is taken before the unique_ptr is moved into owned. The move does not change
    // the object's address, so the map entry stays right.
    map.insert(number, console.get());
    return (owned[number] = std::move(console)).get();
}

void TestConsoleListModels::init()
{
    // Nothing is passed to the models here. Each test adds its consoles first and then calls
    // update(map). The testers come after the models they watch, and the QtTest mode turns a
    // broken model rule into a failure of the running test.
    table = std::make_unique<BmPKU>();
    list = std::make_unique<BmPkuList>();
    tableTester = std::make_unique<QAbstractItemModelTester>(table.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    listTester = std::make_unique<QAbstractItemModelTester>(list.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestConsoleListModels::cleanup()
{
    // Taken down from the outside in: testers before their models, models before the map, and the
    // map before the consoles it points to.
    tableTester.reset();
    listTester.reset();
    table.reset();
    list.reset();
    map.clear();
    owned.clear();
}

void TestConsoleListModels::emptyMapKeepsTitles()
{
    table->update(map);
    list->update(map);
    QCOMPARE(table->rowCount(), 0);
    // The column count does not depend on the rows, so an empty list still shows its titles.
    QCOMPARE(table->columnCount(), 5);
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(list->columnCount(), 2);
    QStringList titles;
    for (int column = 0; column < table->columnCount(); ++column)
        titles << table->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles, QStringList({QStringLiteral("№"), QStringLiteral("Описание"), QStringLiteral("Адр.RS"),
                                  QStringLiteral("Адр.1"), QStringLiteral("Адр.2")}));
    // Column 5 is one past the last. It must give an empty text, not a neighbour's title.
    QCOMPARE(table->headerData(5, Qt::Horizontal).toString(), QString());
    QCOMPARE(list->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Пульт"));
    QCOMPARE(list->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    // The views number their rows themselves.
    QVERIFY(!table->headerData(0, Qt::Vertical).isValid());
    QVERIFY(!list->headerData(0, Qt::Vertical).isValid());
    QVERIFY(!table->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestConsoleListModels::rowsInConsoleOrder()
{
    // Added out of order on purpose: 200, 7, 255 must come out as 7, 200, 255. Sorting by
    // insertion would put 200 first, and sorting as text would put "7" last. 255 is also the
    // largest number a quint8 holds.
    addConsole(200, QStringLiteral("Пульт 200"));
    addConsole(7, QStringLiteral("Пульт 7"));
    addConsole(255, QStringLiteral("Пульт 255, проходная"));
    // Attached before update(map), so the single reset counted below is the one from that call.
    QSignalSpy resets(table.get(), &QAbstractItemModel::modelReset);
    table->update(map);
    list->update(map);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(list->rowCount(), 3);
    // Decimal numbers without leading zeros, in ascending order, in both lists.
    for (const auto &[row, number, name] :
         {std::tuple{0, "7", "Пульт 7"}, {1, "200", "Пульт 200"}, {2, "255", "Пульт 255, проходная"}}) {
        QCOMPARE(table->index(row, 0).data().toString(), QLatin1String(number));
        QCOMPARE(list->index(row, 0).data().toString(), QLatin1String(number));
        QCOMPARE(table->index(row, 1).data().toString(), QString::fromUtf8(name));
        QCOMPARE(list->index(row, 1).data().toString(), QString::fromUtf8(name));
        QCOMPARE(table->index(row, 2).data().toString(), QStringLiteral("127"));
    }
    // Row 2 leads back to the very object the test added, not to a copy. The rows on either side
    // of the valid range, 3 and -1, give a null pointer.
    QCOMPARE(table->consoleAt(2), owned[255].get());
    QCOMPARE(table->numberAt(2), quint8(255));
    QCOMPARE(table->consoleAt(3), nullptr);
    QCOMPARE(table->consoleAt(-1), nullptr);
}

void TestConsoleListModels::addressesByConnectionType_data()
{
    // "first" and "second" are the expected texts of table columns 3 and 4. They are either the
    // serial port and baud rate or the network address and port, depending on the type.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("RS-232") << 0 << "192.168.1.50" << 4001 << "ttyUSB0" << "19200";
    // Port 0 is shown as an empty cell, not as "0".
    QTest::newRow("V3000-Ethernet, port 0") << 1 << "192.168.1.50" << 0 << "192.168.1.50" << "";
    QTest::newRow("V3000-Ethernet") << 1 << "192.168.1.50" << 2048 << "192.168.1.50" << "2048";
    // An empty address stays empty. The port is still shown, and the serial port's name does not
    // step in.
    QTest::newRow("Moxa TCP Server noIP") << 5 << "" << 4001 << "" << "4001";
    // Offered to a peer server, it is polled on its serial line although it has a network address.
    QTest::newRow("VirtPKU") << 6 << "10.0.0.2" << 54323 << "ttyUSB0" << "19200";
    QTest::newRow("VirtPKU server") << 7 << "10.0.0.2" << 0 << "10.0.0.2" << "";
    // The port is a 16-bit number.
    QTest::newRow("port beyond 16 bits") << 3 << "10.0.0.3" << 65536 + 4001 << "10.0.0.3" << "4001";
    // In the row before, 65536 + 4001 = 69537 and its low 16 bits are 4001. Here the low 16 bits
    // are 0, so the cell is empty just as for port 0.
    QTest::newRow("port 65536 reads as 0") << 3 << "10.0.0.3" << 65536 << "10.0.0.3" << "";
}

void TestConsoleListModels::addressesByConnectionType()
{
    QFETCH(int, type);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, first);
    QFETCH(QString, second);

    VadazPKU *console = addConsole(4, QStringLiteral("Пульт 4"));
    console->typeConnect = quint8(type);
    // The serial settings are filled in for every type, so the network rows also prove that
    // "ttyUSB0" and "19200" are held back there.
    console->portRS = QStringLiteral("ttyUSB0");
    console->baudRate = 19200;
    console->addressEth = address;
    console->portEth = port;
    table->update(map);
    QCOMPARE(table->index(0, 3).data().toString(), first);
    QCOMPARE(table->index(0, 4).data().toString(), second);
}

void TestConsoleListModels::versionTickAndCross()
{
    VadazPKU *console = addConsole(1, QStringLiteral("Пульт 1"));
    table->update(map);
    list->update(map);
    // No version yet (no PultCfg configuration imported): a cross, in the first column only.
    QCOMPARE(pictureOf(table->index(0, 0).data(Qt::DecorationRole)), standardPicture(QStyle::SP_DialogCancelButton));
    // The picture belongs to column 0 of the table alone. The plan page's list has none in its
    // first column.
    QVERIFY(!table->index(0, 1).data(Qt::DecorationRole).isValid());
    QVERIFY(!list->index(0, 0).data(Qt::DecorationRole).isValid());

    // An import sets the version; update() repaints without a reset.
    QSignalSpy resets(table.get(), &QAbstractItemModel::modelReset);
    // Both spies start after the first update(map), so the reset of that call is not counted.
    QSignalSpy layouts(table.get(), &QAbstractItemModel::layoutChanged);
    // Changed through the console pointer without handing the map over again: the table must read
    // the version from the object when it is asked.
    console->versionPKU = 205;
    table->update();
    QCOMPARE(resets.count(), 0);
    QCOMPARE(layouts.count(), 1);
    QCOMPARE(pictureOf(table->index(0, 0).data(Qt::DecorationRole)), standardPicture(QStyle::SP_DialogApplyButton));
    // Guards the test itself. If the style drew both icons alike, the two comparisons above could
    // not tell a tick from a cross.
    QVERIFY(standardPicture(QStyle::SP_DialogApplyButton) != standardPicture(QStyle::SP_DialogCancelButton));
}

void TestConsoleListModels::alignment()
{
    addConsole(1, QStringLiteral("Пульт 1"));
    table->update(map);
    list->update(map);
    for (int column = 0; column < 5; ++column)
        QCOMPARE(table->index(0, column).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(list->index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    // An invalid value leaves the alignment of the description to the view.
    QVERIFY(!list->index(0, 1).data(Qt::TextAlignmentRole).isValid());
}

void TestConsoleListModels::resetDropsSelectionUpdateKeepsIt()
{
    addConsole(1, QStringLiteral("Пульт 1"));
    addConsole(2, QStringLiteral("Пульт 2"));
    table->update(map);
    // A selection model needs no view. It follows the table's signals directly, which is what this
    // test depends on.
    QItemSelectionModel selection(table.get());
    selection.setCurrentIndex(table->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Has to come before the reset below, which discards the selection. The call without a map
    // must leave indexes to row 1 usable.
    table->update();
    QCOMPARE(selection.currentIndex().row(), 1);
    QVERIFY(selection.isRowSelected(1));
    // The same map again still counts as a reset, and a selection model drops its current index
    // and selection on modelReset.
    table->update(map);
    QVERIFY(!selection.currentIndex().isValid());
    QVERIFY(!selection.hasSelection());
}

void TestConsoleListModels::outsideRowsAndRoles()
{
    addConsole(1, QStringLiteral("Пульт 1"));
    table->update(map);
    list->update(map);
    QVERIFY(!table->data(QModelIndex()).isValid());
    QVERIFY(!table->index(0, 1).data(Qt::ToolTipRole).isValid());
    QVERIFY(!list->index(0, 1).data(Qt::EditRole).isValid());
    // An exact comparison, so an added ItemIsEditable would fail here: the table is read-only.
    QCOMPARE(table->flags(table->index(0, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    // A table has no children.
    QCOMPARE(table->rowCount(table->index(0, 0)), 0);
    QCOMPARE(list->columnCount(list->index(0, 0)), 0);
}

// QTEST_MAIN supplies main() with the application object, without which there would be no style to
// ask for icons. The .moc include below is needed because the Q_OBJECT class is defined in this
// .cpp.
QTEST_MAIN(TestConsoleListModels)
#include "tst_consolelistmodels.moc"
