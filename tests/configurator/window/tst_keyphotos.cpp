// The key page's photographs as the key list is edited in the window: real JPEG files in a temporary
// "Base/KEYS", looked at after every step. Removing and re-coding keys only records what must happen
// to the photographs; carrying the record out (as the key list's save does once keys.csv is written)
// deletes and moves them; dropping it (as reading the list again does) leaves every file as it was. The
// record played on paper predicts the photograph each key shows before it is carried out.

#include "AppPaths.h"
#include "CellTyping.h"
#include "KeyPhotoChanges.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Whether any field of the key holder file still names the code.
bool holdsAnything(const KeyHolders &holders, const QByteArray &code)
{
    return holders.names.contains(code) || holders.notes.contains(code) ||
           holders.departments.contains(code) || holders.positions.contains(code) ||
           holders.personnelNumbers.contains(code);
}

const QString program = QStringLiteral("TorvSetup");

using Photos = QMap<QString, QByteArray>; // file name in KEYS -> bytes

// A holder's photograph: a portrait in the holder's colour, as a JPEG of its own bytes.
QByteArray portrait(const QColor &colour, const QString &initials)
{
    QImage picture(300, 400, QImage::Format_RGB32);
    picture.fill(QColor(0xdd, 0xe6, 0xee));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(40, 260, 220, 260));
    painter.setBrush(QColor(0xf1, 0xc2, 0x9b));
    painter.drawEllipse(QRectF(95, 90, 110, 140));
    painter.setBrush(colour.darker(160));
    painter.drawChord(QRectF(92, 80, 116, 90), 0, 180 * 16);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(36);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 320, 300, 60), Qt::AlignCenter, initials);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 90);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every photograph in "Base/KEYS".
Photos photosOnDisk()
{
    Photos photos;
    const QDir keys(keyPhotoDir());
    for (const QString &name : keys.entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
        QFile file(keys.filePath(name));
        photos.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return photos;
}

QString jpg(const char *code)
{
    return QLatin1String(code) + QStringLiteral(".jpg");
}

} // namespace

class TestKeyPhotos : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordedUntilCarriedOut();
    void droppedRecordLeavesEveryFile();
    void codeOfAnotherPhotograph();
    void addAndSearch();
    void recordOnPaper_data();
    void recordOnPaper();
    void keyPagePicture();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    QTableView *table() const { return child<QTableView>(QStringLiteral("tableKEY")); }
    // The key table's row of a code.
    QModelIndex rowOf(const QByteArray &code, int column = 0) const;
    // Types the text into a cell of the key table and commits it with Return.
    bool typeInto(const QModelIndex &index, const QString &text);
    // The photograph in the photo view; null when it shows none.
    QImage shownPhoto() const;
    bool photoShown() const { return !shownPhoto().isNull(); }

    TestProgramFolder folder;
    Photos original;
    QString outside; // "Base/x.jpg": what the code "../x" would name
    std::unique_ptr<MainWindow> window;
};

void TestKeyPhotos::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setTorvSetupIdentity();
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
    original = {{jpg("00000000000000a1"), portrait(QColor(0x2e, 0x5e, 0x8c), QStringLiteral("Я. Я."))},
                {jpg("00000000000000b2"), portrait(QColor(0x8c, 0x2e, 0x5e), QStringLiteral("Б. Б."))},
                {jpg("00000000000000c3"), portrait(QColor(0x3a, 0x7d, 0x44), QStringLiteral("А. А."))},
                {jpg("00000000000000f0"), portrait(QColor(0x6b, 0x5b, 0x95), QStringLiteral("?"))}};
    outside = folder.filePath(QStringLiteral("Base/x.jpg"));
}

void TestKeyPhotos::init()
{
    QDir(keyPhotoDir()).removeRecursively();
    QVERIFY(
        writeFile(folder.filePath(QStringLiteral("Base/KEYS/keys.csv")),
                  "00000000000000a1,\"Яковлев Яков\"\n"
                  "00000000000000b2,\"Борисова Белла\"\n"
                  "00000000000000c3,\"Алексеев Алексей\",\"пропуск до 2030\",\"Склад\",\"Кладовщик\",1042\n"
                  "00000000000000d4,\"Викторов Виктор\"\n"
                  "../x,\"Не код\"\n"));
    for (auto it = original.cbegin(); it != original.cend(); ++it)
        QVERIFY(writeFile(QDir(keyPhotoDir()).filePath(it.key()), it.value()));
    QVERIFY(writeFile(outside, original.value(jpg("00000000000000f0"))));
    window = std::make_unique<MainWindow>();
    window->showNormal();
    window->resize(1440, 900);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(4);
}

void TestKeyPhotos::cleanup()
{
    window.reset();
    AppPaths::setDataDir(folder.path());
}

QModelIndex TestKeyPhotos::rowOf(const QByteArray &code, int column) const
{
    const QAbstractItemModel *model = table()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 1).data().toString().toLatin1() == code)
            return model->index(row, column);
    }
    return QModelIndex();
}

bool TestKeyPhotos::typeInto(const QModelIndex &index, const QString &text)
{
    return typeIntoCell(table(), index, text);
}

QImage TestKeyPhotos::shownPhoto() const
{
    const QList<QGraphicsItem *> items =
        child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene()->items();
    const auto *picture = items.size() == 1 ? dynamic_cast<QGraphicsPixmapItem *>(items.first()) : nullptr;
    return picture ? picture->pixmap().toImage() : QImage();
}

void TestKeyPhotos::recordedUntilCarriedOut()
{
    // Re-code Алексеев's key, typed in upper case: no file moves yet, and his photograph is still shown,
    // found under the old code.
    QVERIFY(typeInto(rowOf("00000000000000c3", 1), QStringLiteral("00000000000000E5")));
    QVERIFY(window->keyHolderNames().contains("00000000000000e5"));
    QCOMPARE(photosOnDisk(), original);
    QCOMPARE(window->pendingKeyPhotos().photoFile("00000000000000e5"),
             QDir(keyPhotoDir()).filePath(jpg("00000000000000c3")));
    QVERIFY(window->pendingKeyPhotos().photoFile("00000000000000c3").isEmpty());
    table()->setCurrentIndex(rowOf("00000000000000d4"));
    QVERIFY(!photoShown());
    table()->setCurrentIndex(rowOf("00000000000000e5"));
    QCOMPARE(shownPhoto(), QPixmap(QDir(keyPhotoDir()).filePath(jpg("00000000000000c3"))).toImage());
    // The key file's other fields go with the key.
    QCOMPARE(window->keyHolderFields().departments.value("00000000000000e5"), QStringLiteral("Склад"));
    QVERIFY(!holdsAnything(window->keyHolderFields(), "00000000000000c3"));

    // Remove Яковлев's key and the key whose code names no photograph: still nothing happens on disk.
    table()->selectionModel()->clearSelection();
    for (const QByteArray &code : {QByteArray("00000000000000a1"), QByteArray("../x")})
        table()->selectionModel()->select(rowOf(code),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnRmKey")), Qt::LeftButton);
    QVERIFY(!photoShown());
    QCOMPARE(window->keyHolderNames().keys(),
             (QList<QByteArray>{"00000000000000b2", "00000000000000d4", "00000000000000e5"}));
    QCOMPARE(photosOnDisk(), original);
    QVERIFY(!holdsAnything(window->keyHolderFields(), "00000000000000a1"));

    // Carried out: the removed key's photograph is gone, the re-coded key's has the lower-case name;
    // the file the code "../x" would name outside KEYS is untouched.
    QVERIFY(window->applyKeyPhotoChanges());
    Photos expected = original;
    expected.remove(jpg("00000000000000a1"));
    expected.insert(jpg("00000000000000e5"), expected.take(jpg("00000000000000c3")));
    QCOMPARE(photosOnDisk(), expected);
    QVERIFY(QFile::exists(outside));
    QVERIFY(window->pendingKeyPhotos().isEmpty());
    QCOMPARE(window->pendingKeyPhotos().photoFile("00000000000000e5"),
             QDir(keyPhotoDir()).filePath(jpg("00000000000000e5")));
    // Once is all: carrying out again changes nothing.
    QVERIFY(window->applyKeyPhotoChanges());
    QCOMPARE(photosOnDisk(), expected);
}

void TestKeyPhotos::droppedRecordLeavesEveryFile()
{
    QVERIFY(typeInto(rowOf("00000000000000b2", 1), QStringLiteral("00000000000000e6")));
    table()->selectRow(rowOf("00000000000000a1").row());
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnRmKey")), Qt::LeftButton);
    QVERIFY(!window->pendingKeyPhotos().isEmpty());
    QCOMPARE(photosOnDisk(), original);

    // Undo forgets the record: carrying out afterwards (a later save) leaves every photograph.
    window->dropKeyPhotoChanges();
    QVERIFY(window->pendingKeyPhotos().isEmpty());
    QVERIFY(window->applyKeyPhotoChanges());
    QCOMPARE(photosOnDisk(), original);
    QVERIFY(QFile::exists(outside));
}

void TestKeyPhotos::codeOfAnotherPhotograph()
{
    // A code whose photograph file is there already (left behind by no key): the key shows that
    // photograph, as it will after the save, and both files stay.
    const QString orphan = QDir(keyPhotoDir()).filePath(jpg("00000000000000f0"));
    QVERIFY(typeInto(rowOf("00000000000000b2", 1), QStringLiteral("00000000000000F0")));
    QCOMPARE(window->pendingKeyPhotos().photoFile("00000000000000f0"), orphan);
    QCOMPARE(shownPhoto(), QPixmap(orphan).toImage());
    QVERIFY(window->applyKeyPhotoChanges());
    QCOMPARE(photosOnDisk(), original);
}

void TestKeyPhotos::addAndSearch()
{
    // Adding twice leaves one new key "0000000000000000" held by "Ф.И.О.", current with its editor open.
    auto *add = child<QPushButton>(QStringLiteral("btnAddKey"));
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(window->keyHolderNames().size(), 6);
    QCOMPARE(window->keyHolderNames().value("0000000000000000"), QStringLiteral("Ф.И.О."));
    QCOMPARE(table()->currentIndex(), rowOf("0000000000000000"));
    QVERIFY(table()->viewport()->findChild<QLineEdit *>());
    QVERIFY(!photoShown());

    // A search by code or by holder (case ignored) makes that key's row current and selects it alone; a
    // search that finds nothing leaves nothing selected.
    auto *search = child<QLineEdit>(QStringLiteral("lineEdit"));
    search->setText(QStringLiteral("b"));
    QCOMPARE(table()->currentIndex(), rowOf("00000000000000b2"));
    QCOMPARE(table()->selectionModel()->selectedRows(), QModelIndexList{rowOf("00000000000000b2")});
    search->setText(QStringLiteral("ВИКТОР"));
    QCOMPARE(table()->selectionModel()->selectedRows(), QModelIndexList{rowOf("00000000000000d4")});
    search->setText(QStringLiteral("нет такого"));
    QVERIFY(!table()->currentIndex().isValid());
    QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
}

void TestKeyPhotos::recordOnPaper_data()
{
    QTest::addColumn<QStringList>("present");    // codes with a photograph at first
    QTest::addColumn<QStringList>("operations"); // "-code" removes, "old>new" re-codes
    QTest::addColumn<QStringList>("after");      // "code=photograph of" once carried out

    QTest::newRow("removal") << QStringList{"a1", "b2"} << QStringList{"-a1"} << QStringList{"b2=b2"};
    QTest::newRow("removal of a key without photograph")
        << QStringList{"b2"} << QStringList{"-a1"} << QStringList{"b2=b2"};
    QTest::newRow("re-coding") << QStringList{"a1"} << QStringList{"a1>e5"} << QStringList{"e5=a1"};
    QTest::newRow("upper case") << QStringList{"a1"} << QStringList{"A1>E5"} << QStringList{"e5=a1"};
    QTest::newRow("re-coding without photograph")
        << QStringList{"b2"} << QStringList{"a1>e5"} << QStringList{"b2=b2"};
    QTest::newRow("onto a photograph")
        << QStringList{"a1", "e5"} << QStringList{"a1>e5"} << QStringList{"a1=a1", "e5=e5"};
    QTest::newRow("twice") << QStringList{"a1"} << QStringList{"a1>b2", "b2>c3"} << QStringList{"c3=a1"};
    QTest::newRow("a removed key's code taken")
        << QStringList{"a1", "b2"} << QStringList{"-b2", "a1>b2"} << QStringList{"b2=a1"};
    QTest::newRow("removed, then a new key of that code")
        << QStringList{"a1"} << QStringList{"-a1", "0000000000000000>a1"} << QStringList{};
    QTest::newRow("two keys swap codes")
        << QStringList{"a1", "b2"} << QStringList{"a1>ff", "b2>a1", "ff>b2"} << QStringList{"a1=b2", "b2=a1"};
    QTest::newRow("not key codes") << QStringList{"a1"} << QStringList{"-../x", "../x>a1", "a1>../x"}
                                   << QStringList{"a1=a1"};
}

void TestKeyPhotos::recordOnPaper()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, operations);
    QFETCH(QStringList, after);
    window.reset();
    QTemporaryDir dir;
    AppPaths::setDataDir(dir.path());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("Base/x.jpg")), "outside"));
    Photos photoOf;
    for (const QString &code : present) {
        photoOf.insert(code, portrait(Qt::darkCyan, code));
        QVERIFY(writeFile(keyPhotoPath(code), photoOf.value(code)));
    }

    KeyPhotoChanges record;
    for (const QString &operation : operations) {
        if (operation.startsWith(QLatin1Char('-')))
            record.recordRemoval(operation.mid(1).toLatin1());
        else
            record.recordRename(operation.section(QLatin1Char('>'), 0, 0).toLatin1(),
                                operation.section(QLatin1Char('>'), 1).toLatin1());
    }
    // Before: nothing moved; each key's photograph is predicted from the record.
    Photos expected;
    QMap<QString, QString> shownFrom;
    for (const QString &entry : after) {
        const QString code = entry.section(QLatin1Char('='), 0, 0);
        const QString source = entry.section(QLatin1Char('='), 1);
        expected.insert(code + QStringLiteral(".jpg"), photoOf.value(source));
        shownFrom.insert(code, keyPhotoPath(source));
    }
    for (const char *code : {"a1", "b2", "c3", "e5", "ff", "0000000000000000"})
        QCOMPARE(record.photoFile(code), shownFrom.value(QLatin1String(code)));
    QVERIFY(record.photoFile("../x").isEmpty());

    // After: the files are what was predicted.
    QVERIFY(record.carryOut());
    QCOMPARE(photosOnDisk(), expected);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Base/x.jpg"))));
}

void TestKeyPhotos::keyPagePicture()
{
    table()->setCurrentIndex(rowOf("00000000000000c3"));
    QVERIFY(photoShown());
    child<QLineEdit>(QStringLiteral("lineEdit"))->setText(QStringLiteral("алекс"));
    table()->setFocus();
    QCOMPARE(table()->currentIndex(), rowOf("00000000000000c3"));
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-keys"));
}

QTEST_MAIN(TestKeyPhotos)
#include "tst_keyphotos.moc"
