// The device table model and the device list file: columns, texts and icons, the edits it takes and
// refuses, and the byte layout of devList.bin.

#include "AppPaths.h"
#include "BmDev.h"
#include "DataKeys.h"
#include "DeviceListFile.h"
#include "DeviceTypeNames.h"
#include "KeyCode.h"
#include "KeyLayouts.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Checks the device table model on three maps held by the test object, and the compressed file
// that keeps device types and descriptions. init() gives every test and every data row a new data
// folder, then fill() rebuilds the maps and key stores and hands the model pointers to them. A
// test that changes a map has to call update() before it asks the model again. Edits come back as
// signals caught by spies. The file tests work on DeviceList alone and compare bytes built by
// hand.
QByteArray nullString()
{
    // QDataStream writes a null QString as this length mark with no characters, and an empty one
    // as length 0. The file layout test depends on the difference.
    return KeyLayouts::u32(0xFFFFFFFF);
}

} // namespace

class TestBmDev : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void texts();
    void tester();
    void addressEdits_data();
    void addressEdits();
    void descriptionEdits();
    void fileLayout();
    void damagedFile_data();
    void damagedFile();

private:
    void fill();

    std::unique_ptr<QTemporaryDir> dir;
    QMap<quint8, quint8> types;
    QMap<quint8, QString> descriptions;
    QMap<quint8, DataKeys *> stores;
    std::vector<std::unique_ptr<DataKeys>> owned;
    // Declared last, so it is destroyed first, while the maps and stores it points to still exist.
    BmDev model;
};

void TestBmDev::init()
{
    dir = std::make_unique<QTemporaryDir>();
    AppPaths::setDataDir(dir->path());
    fill();
}

void TestBmDev::fill()
{
    // Address 12 has no key store, 9 has no description entry, and type 99 has no name in the
    // table, so each gap has a row.
    types = {{2, 16}, {5, 16}, {9, 99}, {12, 1}};
    descriptions = {{2, QStringLiteral("Проходная")}, {5, QString()}, {12, QStringLiteral("Склад")}};
    owned.clear();
    // From the clear above up to here the map holds pointers to destroyed stores, so nothing may
    // ask the model for data in between.
    stores.clear();
    // 2: read, holds what the program wants; 5: read, a key to add; 9: never read, nothing wanted.
    for (const quint8 address : {2, 5, 9}) {
        owned.push_back(std::make_unique<DataKeys>(address));
        stores.insert(address, owned.back().get());
    }
    const QByteArray list = KeyLayouts::keyList({{keyCodeBytes("1234"), 0, 1, {}, {}}});
    QVERIFY(stores[2]->loadDevice(list));
    stores[2]->addKey("1234", 1);
    stores[2]->compare();
    QVERIFY(stores[5]->loadDevice(list));
    stores[5]->addKey("1234", 1);
    // Key 77 is wanted but not in the loaded list; that alone sets controller 5 apart from
    // controller 2.
    stores[5]->addKey("77", 2);
    stores[5]->compare();
    model.setSources(&types, &descriptions, &stores, deviceTypeNameTable());
}

void TestBmDev::texts()
{
    // Rows come from the type map, four entries, not from the three stores. QMap keeps them by
    // address, so rows 0 to 3 are 2, 5, 9 and 12.
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.columnCount(), 5);
    const QStringList headers{"Адрес", "Тип прибора", "Ключи считаны", "Синхронизировано", "Текстовое описание"};
    for (int c = 0; c < 5; ++c)
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers.at(c));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

    const QList<QStringList> rows{{"2", "В3000-2", "Да", "Да", "Проходная"},
                                  {"5", "В3000-2", "Да", "Нет", ""},
                                  // Never read: both sides empty, yet not known to be in step.
                                  {"9", "Неизвестный прибор", "Нет", "Нет", ""},
                                  {"12", "Сигма-20", "Нет", "Нет", "Склад"}};
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(model.index(r, c).data().toString(), rows.at(r).at(c));
            QCOMPARE(model.index(r, c).data(Qt::EditRole).toString(), rows.at(r).at(c));
        }
    }
    QCOMPARE(model.addressAt(3), quint8(12));
    QCOMPARE(model.addressAt(4), BmDev::noAddress);
    QCOMPARE(model.index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    QVERIFY(!model.index(0, 4).data(Qt::TextAlignmentRole).isValid());

    // The status columns carry the style's apply and cancel icons.
    const QImage apply = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16).toImage();
    const QImage cancel =
        QApplication::style()->standardIcon(QStyle::SP_DialogCancelButton).pixmap(16).toImage();
    QCOMPARE(model.index(0, 2).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(), apply);
    QCOMPARE(model.index(1, 3).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(), cancel);
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());

    QVERIFY(model.flags(model.index(0, 0)).testFlag(Qt::ItemIsEditable));
    QVERIFY(model.flags(model.index(0, 4)).testFlag(Qt::ItemIsEditable));
    QVERIFY(!model.flags(model.index(0, 1)).testFlag(Qt::ItemIsEditable));
    QVERIFY(!model.flags(model.index(0, 3)).testFlag(Qt::ItemIsEditable));
}

void TestBmDev::tester()
{
    // The tester listens to the model's signals and fails the test when they disagree with its
    // rows, so it must be attached before the first change.
    QAbstractItemModelTester check(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    types.insert(40, 16);
    model.update();
    QCOMPARE(model.rowCount(), 5);
    types.clear();
    model.update();
    QCOMPARE(model.rowCount(), 0);
}

void TestBmDev::addressEdits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("moved"); // -1: refused
    QTest::newRow("free address") << "7" << 7;
    QTest::newRow("highest") << "127" << 127;
    QTest::newRow("blanks around") << " 8 " << 8;
    QTest::newRow("taken") << "12" << -1;
    // Row 0 holds address 2, so typing 2 counts as taken: no signal for a move that changes
    // nothing.
    QTest::newRow("its own") << "2" << -1;
    QTest::newRow("zero") << "0" << -1;
    QTest::newRow("above the bus") << "128" << -1;
    // Cut to a byte, 300 would be 44, a free address, and -5 would be 251. The range has to be
    // checked before the number is narrowed.
    QTest::newRow("300") << "300" << -1;
    QTest::newRow("negative") << "-5" << -1;
    QTest::newRow("not a number") << "пять" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestBmDev::addressEdits()
{
    QFETCH(QString, typed);
    QFETCH(int, moved);
    QSignalSpy changes(&model, &BmDev::signalChangeAddr);
    QCOMPARE(model.setData(model.index(0, 0), typed), moved >= 0);
    // The model announces the change and leaves the list to its owner.
    QCOMPARE(changes.size(), moved >= 0 ? 1 : 0);
    if (moved >= 0) {
        QCOMPARE(changes.first().at(0).value<uchar>(), uchar(2));
        QCOMPARE(changes.first().at(1).value<uchar>(), uchar(moved));
    }
    QCOMPARE(types.keys(), QList<quint8>({2, 5, 9, 12}));
    QVERIFY(!model.setData(model.index(0, 0), typed, Qt::DisplayRole));
}

void TestBmDev::descriptionEdits()
{
    QSignalSpy changes(&model, &BmDev::signalChangeDescr);
    QVERIFY(model.setData(model.index(1, 4), QStringLiteral("Вход, корпус 2")));
    // A null text goes in and an empty, non-null one has to come out, since the device file stores
    // the two differently.
    QVERIFY(model.setData(model.index(1, 4), QString()));
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(1).toString(), QStringLiteral("Вход, корпус 2"));
    // A cleared description is an empty text, not a missing one.
    QVERIFY(!changes.at(1).at(1).toString().isNull());
    QVERIFY(changes.at(1).at(1).toString().isEmpty());
    QVERIFY(!model.setData(model.index(1, 1), QStringLiteral("В3000")));
    QVERIFY(!model.setData(model.index(1, 3), QStringLiteral("Да")));
    QVERIFY(!model.setData(model.index(4, 4), QStringLiteral("x")));
}

void TestBmDev::fileLayout()
{
    using namespace KeyLayouts;
    DeviceList empty;
    QVERIFY(empty.save());
    QFile file(DeviceList::filePath());
    QCOMPARE(DeviceList::filePath(), dir->filePath(QStringLiteral("Base/KEYS/PROG/devList.bin")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(inflateImage(file.readAll()), u32(0) + u32(0));
    file.close();

    DeviceList list;
    list.types = {{3, 16}, {0, 16}, {127, 16}};
    list.descriptions = {{3, QStringLiteral("Ворота")}, {0, QString()}, {127, QStringLiteral("")}};
    QVERIFY(list.save());
    // A count, then address and type as one byte each, where 16 is 0x10; then a second count, and
    // per entry the address byte and its text. Address 0 gets the null mark, 127 a zero length.
    const QByteArray expected = u32(3) + QByteArray::fromHex("0010") + QByteArray::fromHex("0310") +
                                QByteArray::fromHex("7f10") + u32(3) + QByteArray(1, '\0') + nullString() +
                                QByteArray(1, '\3') + string(QStringLiteral("Ворота")) + QByteArray(1, '\x7f') +
                                u32(0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    QCOMPARE(inflateImage(image), expected);
    // Pins the default compression level too, since another level may give other bytes for the
    // same content.
    QCOMPARE(image, qCompress(expected, -1));

    DeviceList read;
    QCOMPARE(read.load(), KeyFileLoad::Loaded);
    QCOMPARE(read.types, list.types);
    // QString's == takes null and empty as equal, so the map comparison below would miss a mix-up;
    // these two checks catch it.
    QVERIFY(read.descriptions.value(0).isNull());
    QVERIFY(!read.descriptions.value(127).isNull());
    QCOMPARE(read.descriptions, list.descriptions);
}

void TestBmDev::damagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    // Ten bytes: count 1, device 5 of type 16, and a zero description count. Five bytes stop
    // between address and type, six stop before the second count.
    const QByteArray whole = KeyLayouts::u32(1) + QByteArray::fromHex("0510") + KeyLayouts::u32(0);
    QTest::newRow("cut in the types") << qCompress(whole.left(5));
    QTest::newRow("descriptions missing") << qCompress(whole.left(6));
    QTest::newRow("bytes after the list") << qCompress(whole + QByteArray("x"));
    QTest::newRow("not compressed") << whole;
    QTest::newRow("image cut short") << qCompress(whole).chopped(3);
}

void TestBmDev::damagedFile()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("Base/KEYS/PROG"))));
    QFile file(DeviceList::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    DeviceList list;
    // Entries set beforehand show that a failed load leaves the lists untouched, with no half-read
    // data mixed in.
    list.types = {{7, 16}};
    list.descriptions = {{7, QStringLiteral("Касса")}};
    // Has to be announced before load() runs; the test also fails if the message does not come.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Ошибка при чтении файла: %1").arg(file.fileName())));
    QCOMPARE(list.load(), KeyFileLoad::Damaged);
    QCOMPARE(list.types, (QMap<quint8, quint8>{{7, 16}}));
    QCOMPARE(list.descriptions.value(7), QStringLiteral("Касса"));

    DeviceList missing;
    QVERIFY(QFile::remove(file.fileName()));
    QCOMPARE(missing.load(), KeyFileLoad::Missing);
}

QTEST_MAIN(TestBmDev)
#include "tst_bmdev.moc"
