// The plan page's partition table (BmManag_Parts) and aggregate table (BmManag_Sh) over console objects
// the test owns, each watched by QAbstractItemModelTester: the rows of a partition in their order, the
// texts with descriptions and state names, the plan counts as white, green and red first cells, a
// partition shown again without a reset, and a deleted console.

#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using TorvSetup::BmManag_Parts;
using TorvSetup::BmManag_Sh;
using TorvSetup::VadazPKU;

namespace {

quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// Console 9: partition 4 holds the zones 3/2 and 1/7 (in that order of their keys), the exit 2/1 and the
// devices 0, 3 and 5; partition 6 holds one zone; partition 20 has an empty name (a partition group of
// that number has one, which it does not take).
std::unique_ptr<VadazPKU> makeConsole()
{
    auto console = std::make_unique<VadazPKU>();
    console->pku = 9;
    console->partName = {{4, QStringLiteral("Склад")}, {6, QStringLiteral("Офис")}, {20, QString()}};
    console->gpartName = {{20, QStringLiteral("Первый этаж")}};
    console->shPart = {{key(1, 7), 4}, {key(3, 2), 4}, {key(5, 1), 6}};
    console->shDescr = {{key(1, 7), QStringLiteral("Ворота")}, {key(3, 2), QStringLiteral("Окно")}};
    console->exPart = {{key(2, 1), 4}};
    console->rlDescr = {{key(2, 1), QStringLiteral("Сирена")}};
    console->devPart = {{0, 4}, {3, 4}, {5, 4}};
    console->devDescr = {{3, QStringLiteral("Сигма-20П")}, {5, QStringLiteral("Контроллер двери")}};
    console->rebuildIndexes();
    return console;
}

QColor background(const QAbstractItemModel &model, int row, int column)
{
    return model.index(row, column).data(Qt::BackgroundRole).value<QColor>();
}

QStringList column(const QAbstractItemModel &model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

} // namespace

class TestPartitionModels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void headers();
    void partitionsOfTheConsole();
    void aggregatesInOrder();
    void stateTexts();
    void placementColours_data();
    void placementColours();
    void samePartitionNoReset();
    void noPartitionAfterAttaching();
    void deletedConsole();

private:
    std::unique_ptr<VadazPKU> console;
    std::unique_ptr<BmManag_Parts> parts;
    std::unique_ptr<BmManag_Sh> aggregates;
    std::unique_ptr<QAbstractItemModelTester> partsTester;
    std::unique_ptr<QAbstractItemModelTester> aggregatesTester;
};

void TestPartitionModels::initTestCase()
{
    // State names as "Data/Events.bin" gives them: the state table first, the event table for codes it
    // lacks.
    VadazStatic::nameTables.stateTexts = {
        {0, QStringLiteral("Нет данных")}, {152, QStringLiteral("Норма")}, {109, QStringLiteral("Снят")}};
    VadazStatic::nameTables.eventTexts = {{0, QStringLiteral("событие 0")}, {7, QStringLiteral("Включено")}};
}

void TestPartitionModels::init()
{
    console = makeConsole();
    parts = std::make_unique<BmManag_Parts>();
    aggregates = std::make_unique<BmManag_Sh>();
    const auto mode = QAbstractItemModelTester::FailureReportingMode::QtTest;
    partsTester = std::make_unique<QAbstractItemModelTester>(parts.get(), mode);
    aggregatesTester = std::make_unique<QAbstractItemModelTester>(aggregates.get(), mode);
    // As the window does when a console is chosen.
    parts->clear();
    aggregates->clear();
    parts->setPKU(console.get());
    aggregates->setPKU(console.get());
    parts->setGroup(-1);
    aggregates->setPart(0xFFFF);
}

void TestPartitionModels::cleanup()
{
    partsTester.reset();
    aggregatesTester.reset();
    parts.reset();
    aggregates.reset();
    console.reset();
}

void TestPartitionModels::headers()
{
    QCOMPARE(parts->columnCount(), 2);
    QCOMPARE(aggregates->columnCount(), 2);
    QCOMPARE(parts->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Раздел"));
    QCOMPARE(parts->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    QCOMPARE(parts->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    QCOMPARE(aggregates->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Агрегат"));
    QCOMPARE(aggregates->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    QVERIFY(!parts->headerData(0, Qt::Vertical).isValid());
    QVERIFY(!aggregates->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestPartitionModels::partitionsOfTheConsole()
{
    // Every partition of the record, ascending.
    QCOMPARE(column(*parts, 0),
             (QStringList{QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("20")}));
    QCOMPARE(column(*parts, 1),
             (QStringList{QStringLiteral("Склад (Нет данных)"), QStringLiteral("Офис (Нет данных)"),
                          QStringLiteral(" (Нет данных)")}));
    QCOMPARE(parts->partitionAt(1), quint16(6));
    QCOMPARE(parts->partitionAt(3), quint16(0));
    QCOMPARE(parts->index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!parts->index(0, 1).data(Qt::TextAlignmentRole).isValid());
    QVERIFY(!parts->index(0, 1).data(Qt::BackgroundRole).isValid());

    // Listing again changes nothing and resets nothing.
    QSignalSpy resets(parts.get(), &QAbstractItemModel::modelAboutToBeReset);
    parts->setGroup(-1);
    QCOMPARE(resets.count(), 0);
}

void TestPartitionModels::aggregatesInOrder()
{
    aggregates->setPart(4);
    QCOMPARE(aggregates->part(), quint16(4));
    // Two zones, one relay, three devices: six rows in that order, each list in key order.
    QCOMPARE(aggregates->rowCount(), 6);
    QCOMPARE(aggregates->zoneRows(), 2);
    QCOMPARE(aggregates->zoneAndRelayRows(), 3);
    QCOMPARE(column(*aggregates, 0),
             (QStringList{QStringLiteral("ШС 1/7"), QStringLiteral("ШС 3/2"), QStringLiteral("Рл 2/1"),
                          QStringLiteral("Пр 0"), QStringLiteral("Пр 3"), QStringLiteral("Пр 5")}));
    // Device 0 is the console itself: "ПКУ 0/<console>".
    QCOMPARE(column(*aggregates, 1),
             (QStringList{QStringLiteral("Ворота (Нет данных)"), QStringLiteral("Окно (Нет данных)"),
                          QStringLiteral("Сирена ()"), QStringLiteral("ПКУ 0/9 (Нет данных)"),
                          QStringLiteral("Сигма-20П (Нет данных)"),
                          QStringLiteral("Контроллер двери (Нет данных)")}));
    const QList<quint16> numbers{key(1, 7), key(3, 2), key(2, 1), 0, 3, 5};
    for (int row = 0; row < numbers.size(); ++row) {
        QCOMPARE(aggregates->numberAt(row), numbers.at(row));
        QCOMPARE(aggregates->index(row, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    QCOMPARE(aggregates->numberAt(6), quint16(0));
    QCOMPARE(aggregates->numberAt(-1), quint16(0));
    QVERIFY(!aggregates->index(0, 1).data(Qt::BackgroundRole).isValid());
    QVERIFY(!aggregates->index(0, 0).data(Qt::ToolTipRole).isValid());
}

void TestPartitionModels::stateTexts()
{
    // What the configurator never fills, set here to see each rule: a partition and a zone name their
    // state code; a relay only a state it has; a listed device its state, 152 while it has none; the
    // console (address 0) once its state word is set.
    console->partState = {{4, 109}};
    console->shState = {{key(3, 2), 109}};
    console->rlState = {{key(2, 1), 7}};
    console->deviceTable = {{3, 16}, {5, 2}};
    console->deviceState = {{5, 109}};
    console->pkuState = 1;
    aggregates->setPart(4);
    QCOMPARE(parts->index(0, 1).data().toString(), QStringLiteral("Склад (Снят)"));
    QCOMPARE(column(*aggregates, 1),
             (QStringList{QStringLiteral("Ворота (Нет данных)"), QStringLiteral("Окно (Снят)"),
                          QStringLiteral("Сирена (Включено)"), QStringLiteral("ПКУ 0/9 (Норма)"),
                          QStringLiteral("Сигма-20П (Норма)"), QStringLiteral("Контроллер двери (Снят)")}));
}

void TestPartitionModels::placementColours_data()
{
    QTest::addColumn<int>("count"); // -1: no entry
    QTest::addColumn<QColor>("colour");
    QTest::newRow("no entry") << -1 << QColor(Qt::white);
    QTest::newRow("0") << 0 << QColor(Qt::white);
    QTest::newRow("1") << 1 << QColor(Qt::green);
    QTest::newRow("2") << 2 << QColor(Qt::red);
    QTest::newRow("7") << 7 << QColor(Qt::red);
}

void TestPartitionModels::placementColours()
{
    QFETCH(int, count);
    QFETCH(QColor, colour);
    aggregates->setPart(4);
    const quint32 consoleKey = quint32(9) << 16;
    PlacementCounts zones{{consoleKey | key(5, 5), 2}};
    PlacementCounts relays;
    PlacementCounts devices{{quint32(8) << 16 | 3, 2}}; // device 3 of another console
    PlacementCounts partitions;
    if (count >= 0) {
        zones.insert(consoleKey | key(3, 2), quint8(count));
        relays.insert(consoleKey | key(2, 1), quint8(count));
        devices.insert(consoleKey | 3, quint8(count));
        partitions.insert(consoleKey | 6, quint8(count));
    }
    QSignalSpy repaints(aggregates.get(), &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(aggregates.get(), &QAbstractItemModel::modelAboutToBeReset);
    aggregates->setPlaced(zones, relays, devices);
    aggregates->update();
    parts->setPlacedParts(partitions);
    parts->update();
    QCOMPARE(repaints.count(), 1);
    QCOMPARE(resets.count(), 0);

    QCOMPARE(background(*aggregates, 1, 0), colour); // zone 3/2
    QCOMPARE(background(*aggregates, 2, 0), colour); // relay 2/1
    QCOMPARE(background(*aggregates, 4, 0), colour); // device 3
    QCOMPARE(background(*parts, 1, 0), colour);      // partition 6
    // Units without a count are white; the description cell has no colour.
    QCOMPARE(background(*aggregates, 0, 0), QColor(Qt::white));
    QCOMPARE(background(*aggregates, 5, 0), QColor(Qt::white));
    QCOMPARE(background(*parts, 0, 0), QColor(Qt::white));
    QVERIFY(!aggregates->index(1, 1).data(Qt::BackgroundRole).isValid());
}

void TestPartitionModels::samePartitionNoReset()
{
    aggregates->setPart(4);
    QSignalSpy resets(aggregates.get(), &QAbstractItemModel::modelAboutToBeReset);
    aggregates->setPart(4);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(aggregates->rowCount(), 6);
    aggregates->setPart(6);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(column(*aggregates, 0), QStringList{QStringLiteral("ШС 5/1")});
    // Without a console nothing changes.
    aggregates->clear();
    resets.clear();
    aggregates->setPart(4);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(aggregates->rowCount(), 0);
    QCOMPARE(aggregates->part(), quint16(0));
}

void TestPartitionModels::noPartitionAfterAttaching()
{
    // 0xFFFF, the window's "no partition", shows nothing ...
    QCOMPARE(aggregates->rowCount(), 0);
    QCOMPARE(aggregates->part(), quint16(0xFFFF));
    // ... unless the record has a partition 65535.
    console->shPart.insert(key(7, 1), 0xFFFF);
    console->rebuildIndexes();
    aggregates->clear();
    aggregates->setPKU(console.get());
    aggregates->setPart(0xFFFF);
    QCOMPARE(column(*aggregates, 0), QStringList{QStringLiteral("ШС 7/1")});
}

void TestPartitionModels::deletedConsole()
{
    aggregates->setPart(4);
    console.reset();
    // The rows stay until the window resets the models, but read nothing of the deleted console.
    QCOMPARE(parts->rowCount(), 3);
    QCOMPARE(aggregates->rowCount(), 6);
    for (int row = 0; row < 3; ++row)
        QVERIFY(!parts->index(row, 0).data().isValid());
    for (int row = 0; row < 6; ++row) {
        QVERIFY(!aggregates->index(row, 1).data().isValid());
        QVERIFY(!aggregates->index(row, 0).data(Qt::BackgroundRole).isValid());
    }

    // The next console chosen shows its own partitions, not the deleted one's.
    auto other = std::make_unique<VadazPKU>();
    other->pku = 2;
    other->partName = {{1, QStringLiteral("Гараж")}};
    other->shPart = {{key(1, 1), 1}};
    other->rebuildIndexes();
    parts->clear();
    aggregates->clear();
    parts->setPKU(other.get());
    aggregates->setPKU(other.get());
    parts->setGroup(-1);
    aggregates->setPart(0xFFFF);
    QCOMPARE(column(*parts, 0), QStringList{QStringLiteral("1")});
    QCOMPARE(aggregates->rowCount(), 0);
    aggregates->setPart(1);
    QCOMPARE(column(*aggregates, 0), QStringList{QStringLiteral("ШС 1/1")});
    parts->clear();
    aggregates->clear();
}

QTEST_MAIN(TestPartitionModels)
#include "tst_partitionmodels.moc"
