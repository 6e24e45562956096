#include "BmShowPhotoRD.h"
#include "ClientInstallation.h"
#include "PhotoWindow.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "bmPhoto.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

// The photo strip, the photo window and the choice of readers that feed it, against ServerTorv on the
// client scenario: keys shown at the readers of console 200 arrive with their holders' texts and
// photographs, the strip keeps its limit, an excluded reader's keys never reach it, and the choice
// survives its stored form.

namespace {

using Holder = ClientInstallation::Holder;

constexpr quint8 console200 = ClientInstallation::mainConsole;
constexpr quint8 accessDevice = 5;
constexpr quint8 keyGranted = 26;
const quint16 key200 = ClientInstallation::keyOf(console200);
const quint16 key201 = ClientInstallation::keyOf(ClientInstallation::secondConsole);

QString cell(const QAbstractItemModel &model, const QModelIndex &index, int role = Qt::DisplayRole)
{
    return model.data(index, role).toString();
}

QSize pictureSize(const QAbstractItemModel &model, int row)
{
    return model.data(model.index(row, 0), Qt::DecorationRole).value<QPixmap>().size();
}

// Display texts of the children of parent (column 0 and 1).
QStringList childTexts(const QAbstractItemModel &model, const QModelIndex &parent, int column = 0)
{
    QStringList texts;
    for (int r = 0; r < model.rowCount(parent); ++r)
        texts << cell(model, model.index(r, column, parent));
    return texts;
}

// The readers ("<device>/<reader>") marked shown (the apply icon) or excluded (the cancel icon).
QStringList readersMarked(const QAbstractItemModel &model, bool shown)
{
    QStringList readers;
    for (int c = 0; c < model.rowCount(); ++c) {
        const QModelIndex console = model.index(c, 0);
        for (int d = 0; d < model.rowCount(console); ++d) {
            const QModelIndex device = model.index(d, 0, console);
            const QString address = cell(model, device).section(QLatin1Char(']'), 0, 0).mid(1);
            for (int r = 0; r < model.rowCount(device); ++r) {
                const QIcon mark = model.data(model.index(r, 1, device), Qt::DecorationRole).value<QIcon>();
                if (isApplyIcon(mark) == shown)
                    readers << address + QLatin1Char('/') + cell(model, model.index(r, 0, device)).mid(3);
            }
        }
    }
    return readers;
}

QByteArray stateOf(qint32 count, const QList<qint32> &keys)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << count;
    for (const qint32 key : keys)
        out << key;
    return bytes;
}

} // namespace

class TestPhotos : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keysArriveNewestFirst();
    void nameMissingShowsTheKey();
    void lowerLimitTakesEffectAtTheNextKey();
    void onlyKeyCodesNameAFile_data();
    void onlyKeyCodesNameAFile();
    void missingPhotoIsACard_data();
    void missingPhotoIsACard();
    void readerTree();
    void excludedReaderNeverReachesTheStrip();
    void storedChoice_data();
    void storedChoice();
    void settingsRoundTrip();
    void manyConsolesKeepTheirRows();
    void pictures();

private:
    // Shows a key at a reader of console 200 through the simulator.
    void showKey(const QByteArray &key, quint8 reader);

    ClientInstallation site;
};

void TestPhotos::initTestCase()
{
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    QVERIFY2(site.connectClient(), qPrintable(site.errorText()));
    QVERIFY2(site.waitForConsoles(), qPrintable(site.errorText()));
}

void TestPhotos::showKey(const QByteArray &key, quint8 reader)
{
    QVERIFY(site.raiseKeyEvent(console200, ClientInstallation::unit(accessDevice, reader), keyGranted, key));
}

// Four keys with the default limit of 3: the oldest goes, the newest is on top, each with its
// holder's four lines and photograph (fetched from the server when the client has none).
void TestPhotos::keysArriveNewestFirst()
{
    bmPhoto strip;
    QAbstractItemModelTester tester(&strip, QAbstractItemModelTester::FailureReportingMode::QtTest);
    connect(&site.client(), &VadazClient::signalKey, &strip, &bmPhoto::slotKey);
    connect(&site.client(), &VadazClient::signalUpdatePhoto, &strip, &bmPhoto::slotUpdatePhoto);
    QCOMPARE(strip.limit(), quint16(3));
    QCOMPARE(strip.photoHeight(), quint16(128));
    const QList<Holder> holders = ClientInstallation::holders().mid(0, 4);
    for (int i = 0; i < holders.size(); ++i) {
        showKey(holders.at(i).key, quint8(1 + i % 2));
        QTRY_COMPARE_WITH_TIMEOUT(strip.keyAt(0), holders.at(i).key, 10000);
    }
    QCOMPARE(strip.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const Holder &h = holders.at(3 - row);
        QCOMPARE(strip.consoleAt(row), key200);
        QCOMPARE(strip.readerAt(row), quint16(accessDevice << 8 | (1 + (3 - row) % 2)));
        QCOMPARE(cell(strip, strip.index(row)),
                 QStringList({h.name, h.department, h.position, h.note}).join(QLatin1Char('\n')));
        // 180 x 240 portraits at the photo height.
        QTRY_COMPARE_WITH_TIMEOUT(pictureSize(strip, row), QSize(96, 128), 10000);
    }
}

// A key nobody holds: its code is the first line; no photograph, the critical icon at photo height.
void TestPhotos::nameMissingShowsTheKey()
{
    bmPhoto strip;
    connect(&site.client(), &VadazClient::signalKey, &strip, &bmPhoto::slotKey);
    const QByteArray unknown = ClientInstallation::unknownKey();
    showKey(unknown, 1);
    QTRY_COMPARE_WITH_TIMEOUT(strip.rowCount(), 1, 10000);
    QCOMPARE(cell(strip, strip.index(0)).section(QLatin1Char('\n'), 0, 0), QString::fromLatin1(unknown));
    QCOMPARE(pictureSize(strip, 0), QSize(128, 128));
    QVERIFY(!QFile::exists(keyPhotoPath(QString::fromLatin1(unknown))));
}

// Ten entries, the limit lowered to 2: ten stay until the next key, which leaves two; 0 counts as 1.
void TestPhotos::lowerLimitTakesEffectAtTheNextKey()
{
    bmPhoto strip;
    QAbstractItemModelTester tester(&strip, QAbstractItemModelTester::FailureReportingMode::QtTest);
    strip.setOptions(10, 64);
    const QList<Holder> holders = ClientInstallation::holders();
    for (int i = 0; i < 10; ++i) {
        const Holder &h = holders.at(i % holders.size());
        strip.slotKey(key200, 0x0501, h.key, h.name, h.note, h.department, h.position);
    }
    QCOMPARE(strip.rowCount(), 10);
    QSignalSpy removed(&strip, &QAbstractItemModel::rowsRemoved);
    strip.setOptions(2, 64);
    QCOMPARE(strip.rowCount(), 10);
    const Holder &last = holders.at(2);
    strip.slotKey(key201, 0x0701, last.key, last.name, last.note, last.department, last.position);
    QCOMPARE(strip.rowCount(), 2);
    QCOMPARE(removed.size(), 9);
    QCOMPARE(strip.keyAt(0), last.key);
    QCOMPARE(strip.consoleAt(0), key201);
    // The second is the newest of the ten.
    QCOMPARE(strip.keyAt(1), holders.at(9 % holders.size()).key);
    strip.setOptions(0, 64);
    QCOMPARE(strip.limit(), quint16(1));
}

void TestPhotos::onlyKeyCodesNameAFile_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("photo");
    // The first holder's photograph is on the disk (fetched in keysArriveNewestFirst).
    const QByteArray held = ClientInstallation::holders().constFirst().key;
    QTest::newRow("key code") << held << true;
    QTest::newRow("upper case") << held.toUpper() << true;
    QTest::newRow("path to the same file") << "../KEYS/" + held << false;
    QTest::newRow("too long") << held + "00" << false;
    QTest::newRow("empty") << QByteArray() << false;
}

// A photograph is read only for a key code: any other text shows the critical icon, also when it
// would lead to a photograph on the disk.
void TestPhotos::onlyKeyCodesNameAFile()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, photo);
    QVERIFY(QFile::exists(keyPhotoPath(QString::fromLatin1(ClientInstallation::holders().constFirst().key))));
    bmPhoto strip;
    strip.slotKey(key200, 0x0501, key, QStringLiteral("Гость"), QString(), QString(), QString());
    QCOMPARE(pictureSize(strip, 0), photo ? QSize(96, 128) : QSize(128, 128));
}

void TestPhotos::missingPhotoIsACard_data()
{
    QTest::addColumn<int>("height");
    QTest::newRow("16") << 16;
    QTest::newRow("128") << 128;
    QTest::newRow("256") << 256;
    QTest::newRow("400") << 400;
}

// A key without a photograph shows a card of the photo height with the critical icon at a size the
// style draws it for, not the icon blown up to fill the photo's place: from a height of 128 on, the
// left quarter of the card holds nothing but the card's own colour.
void TestPhotos::missingPhotoIsACard()
{
    QFETCH(int, height);
    bmPhoto strip;
    strip.setOptions(3, quint16(height));
    strip.slotKey(key200, 0x0501, ClientInstallation::unknownKey(), QStringLiteral("Гость"), QString(),
                  QString(), QString());
    const QImage card = strip.data(strip.index(0), Qt::DecorationRole).value<QPixmap>().toImage();
    QCOMPARE(card.size(), QSize(height, height));
    const QRgb ground = card.pixel(1, height / 2);
    int drawn = 0;
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < height - 1; ++x) {
            if (card.pixel(x, y) == ground)
                continue;
            ++drawn;
            if (height >= 128)
                QVERIFY2(x >= height / 4, qPrintable(QStringLiteral("icon at %1,%2").arg(x).arg(y)));
        }
    }
    // The icon is there.
    QVERIFY(drawn > height / 2);
}

// Consoles, their access controllers, the controllers' readers; texts, icons and headers.
void TestPhotos::readerTree()
{
    BmShowPhotoRD tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.update(site.consoles().consoles());
    QCOMPARE(tree.columnCount(), 2);
    QCOMPARE(tree.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Объект"));
    QCOMPARE(tree.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    QCOMPARE(tree.headerData(2, Qt::Horizontal).toString(), QString());
    QVERIFY(!tree.headerData(0, Qt::Vertical).isValid());
    QCOMPARE(childTexts(tree, QModelIndex()), (QStringList{"[1/200] В3000М", "[1/201] В3000"}));
    QCOMPARE(childTexts(tree, QModelIndex(), 1),
             (QStringList{site.console(200)->namePKU, site.console(201)->namePKU}));
    const QModelIndex first = tree.index(0, 0);
    const QModelIndex second = tree.index(1, 0);
    const QString typeName = site.console(200)->typeName.value(16);
    QVERIFY(!typeName.isEmpty());
    QCOMPARE(childTexts(tree, first), QStringList{QStringLiteral("[5] %1").arg(typeName)});
    QCOMPARE(childTexts(tree, second), QStringList{QStringLiteral("[7] %1").arg(typeName)});
    const QModelIndex controller = tree.index(0, 0, first);
    QCOMPARE(childTexts(tree, controller), (QStringList{"Сч 1", "Сч 2"}));
    QCOMPARE(childTexts(tree, controller, 1), (QStringList{"Главный вход", "Вход на склад"}));
    QCOMPARE(tree.rowCount(tree.index(0, 1, first)), 0);
    QCOMPARE(tree.parent(tree.index(1, 0, controller)), controller);
    QCOMPARE(tree.parent(controller), first);
    QVERIFY(tree.data(first, Qt::DecorationRole).value<QPixmap>().size() == QSize(24, 24));
    QVERIFY(!tree.data(tree.index(0, 0, controller), Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(readersMarked(tree, true), (QStringList{"5/1", "5/2", "7/1"}));
}

// Reader 5/2 of console 200 excluded: its keys are dropped by the link, those of reader 5/1 arrive.
// The show button on the console row brings every reader of it back at once.
void TestPhotos::excludedReaderNeverReachesTheStrip()
{
    BmShowPhotoRD tree;
    tree.update(site.consoles().consoles());
    const QModelIndex controller = tree.index(0, 0, tree.index(0, 0));
    tree.setShown({tree.index(1, 0, controller)}, false);
    QCOMPARE(tree.excludedReaders(), QSet<quint32>{BmShowPhotoRD::readerKey(key200, accessDevice, 2)});
    QCOMPARE(readersMarked(tree, false), QStringList{"5/2"});
    site.client().setReaderExclusions(&tree.excludedReaders());
    bmPhoto strip;
    connect(&site.client(), &VadazClient::signalKey, &strip, &bmPhoto::slotKey);
    const QList<Holder> holders = ClientInstallation::holders();
    showKey(holders.at(1).key, 2);
    showKey(holders.at(2).key, 1);
    QTRY_COMPARE_WITH_TIMEOUT(strip.rowCount(), 1, 10000);
    // The first key was raised before the second: had it passed, it would be there by now.
    QCOMPARE(strip.keyAt(0), holders.at(2).key);
    QCOMPARE(strip.readerAt(0), quint16(0x0501));

    tree.setShown({tree.index(0, 0, controller)}, false);
    tree.setShown({tree.index(1, 0)}, false);
    QCOMPARE(tree.excludedReaders().size(), 3);
    tree.setShown({tree.index(0, 0)}, true);
    QCOMPARE(tree.excludedReaders(), QSet<quint32>{BmShowPhotoRD::readerKey(key201, 7, 1)});
    showKey(holders.at(1).key, 2);
    QTRY_COMPARE_WITH_TIMEOUT(strip.rowCount(), 2, 10000);
    QCOMPARE(strip.keyAt(0), holders.at(1).key);
    site.client().setReaderExclusions(nullptr);
}

void TestPhotos::storedChoice_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QSet<quint32>>("excluded");
    const qint32 a = qint32(BmShowPhotoRD::readerKey(key200, 5, 2));
    const qint32 b = qint32(BmShowPhotoRD::readerKey(key201, 7, 1));
    QTest::newRow("two") << stateOf(2, {a, b}) << QSet<quint32>{quint32(a), quint32(b)};
    QTest::newRow("none") << stateOf(0, {}) << QSet<quint32>();
    QTest::newRow("count 3, two keys") << stateOf(3, {a, b}) << QSet<quint32>();
    QTest::newRow("torn key") << stateOf(1, {a}).chopped(1) << QSet<quint32>();
    QTest::newRow("empty") << QByteArray() << QSet<quint32>();
    // A server index past 127 fills the sign bit of the stored qint32.
    const qint32 high = qint32(BmShowPhotoRD::readerKey(0xC8C8, 5, 1));
    QTest::newRow("high server") << stateOf(1, {high}) << QSet<quint32>{0xC8C80501u};
}

void TestPhotos::storedChoice()
{
    QFETCH(QByteArray, state);
    QFETCH(QSet<quint32>, excluded);
    QCOMPARE(BmShowPhotoRD::readState(state), excluded);
    BmShowPhotoRD tree;
    tree.restoreState(state);
    QCOMPARE(tree.excludedReaders(), excluded);
    QCOMPARE(BmShowPhotoRD::readState(tree.saveState()), excluded);
}

// The choice stored as "Options/photoAccess" in a settings file and read back as the next start does.
void TestPhotos::settingsRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("Settings.ini"));
    BmShowPhotoRD tree;
    tree.update(site.consoles().consoles());
    tree.setShown({tree.index(0, 0, tree.index(0, 0)), tree.index(1, 0)}, false);
    QCOMPARE(tree.excludedReaders().size(), 3);
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/photoAccess"), tree.saveState());
    }
    QSettings settings(file, QSettings::IniFormat);
    BmShowPhotoRD restored;
    restored.restoreState(settings.value(QStringLiteral("Options/photoAccess")).toByteArray());
    QCOMPARE(restored.excludedReaders(), tree.excludedReaders());
}

// Three hundred consoles on two servers: the last console's reader row is its own, not that of the
// console 256 rows before it.
void TestPhotos::manyConsolesKeepTheirRows()
{
    std::vector<std::unique_ptr<VadazPKU>> owned;
    QMap<quint16, VadazPKU *> consoles;
    for (int i = 0; i < 300; ++i) {
        auto console = std::make_unique<VadazPKU>();
        console->pku = quint16((1 + i / 200) << 8 | (i % 200 + 1));
        console->versionPKU = 260;
        console->devType = {{quint8(1 + i % 3), 16}};
        console->devRd = {{quint8(1 + i % 3), {1, 2}}};
        consoles.insert(console->pku, console.get());
        owned.push_back(std::move(console));
    }
    BmShowPhotoRD tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.update(consoles);
    QCOMPARE(tree.rowCount(), 300);
    const QModelIndex last = tree.index(299, 0);
    QCOMPARE(cell(tree, last), QStringLiteral("[2/100] В3000М"));
    const QModelIndex reader = tree.index(1, 0, tree.index(0, 0, last));
    QCOMPARE(tree.parent(tree.parent(reader)), last);
    tree.setShown({reader}, false);
    // Console 2/100 (row 299) has its controller at address 1 + 299 % 3 = 3.
    QCOMPARE(tree.excludedReaders(), QSet<quint32>{BmShowPhotoRD::readerKey(0x0264, 3, 2)});
    tree.setShown({tree.index(299 - 256, 0)}, false);
    QCOMPARE(tree.excludedReaders().size(), 3);
}

void TestPhotos::pictures()
{
    bmPhoto strip;
    connect(&site.client(), &VadazClient::signalKey, &strip, &bmPhoto::slotKey);
    connect(&site.client(), &VadazClient::signalUpdatePhoto, &strip, &bmPhoto::slotUpdatePhoto);
    strip.setOptions(4, 112);
    const QList<Holder> holders = ClientInstallation::holders();
    for (int i = 0; i < 4; ++i) {
        showKey(holders.at(i).key, quint8(1 + i % 2));
        QTRY_COMPARE_WITH_TIMEOUT(strip.keyAt(0), holders.at(i).key, 10000);
    }
    for (int row = 0; row < 4; ++row)
        QTRY_COMPARE_WITH_TIMEOUT(pictureSize(strip, row).height(), 112, 10000);
    PhotoWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Фотографии"));
    QCOMPARE(window.objectName(), QStringLiteral("PhotoWinow"));
    window.setModel(&strip);
    window.listView()->setGridSize(QSize(190, 200));
    window.resize(790, 214);
    pictureView(window.listView());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TORV_SAVE_SCREEN(&window, QStringLiteral("ClientTorv"), QStringLiteral("photowindow"));

    BmShowPhotoRD tree;
    tree.update(site.consoles().consoles());
    tree.setShown({tree.index(1, 0, tree.index(0, 0, tree.index(0, 0)))}, false);
    QTreeView view;
    view.setModel(&tree);
    view.expandAll();
    view.setColumnWidth(0, 210);
    view.setIconSize(QSize(24, 24));
    view.resize(470, 230);
    pictureView(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("photoreaders"));
}

QTEST_MAIN(TestPhotos)
#include "tst_photos.moc"
