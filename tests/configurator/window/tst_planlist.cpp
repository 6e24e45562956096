// The plans page's plan list and the plan files it writes: uids from the clock (never one twice),
// names, moving, pictures, zoom, scale and angle, the save of "Maps", plan folders, names, pictures and
// item files, the deletion of removed plans' files, and failed writes that leave the plans pending.

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "BmDevices.h"
#include "FileErrorText.h"
#include "FileModes.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanItemsFile.h"
#include "PlanPaths.h"
#include "PlanUids.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SetupFixture.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "bmScene.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsView>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStringListModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <memory>

using PlanFixtures::Item;
using TorvSetup::bmScene;
using TorvSetup::PKUItem;

namespace {

// The one moment the window's clock returns in these tests. As it stands still, uids are
// predictable, and several plans added in a row must get theirs by stepping on from it.
const QDateTime addedAt(QDate(2025, 3, 7), QTime(14, 5, 9, 42));

// Device in the high byte, element in the low one: key(1, 2) is 0x0102. Partitions are passed as
// plain numbers instead.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// expected content also fails when the file is missing.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The maps of a plan item file's payload; false when it does not read whole.
bool readItems(const QByteArray &payload, PlanItemsFile::Maps &maps)
{
    QDataStream in(payload);
    // QDataStream lays out Qt types by its version, so the version is fixed here and not left to
    // the default of the Qt in use.
    in.setVersion(QDataStream::Qt_4_8);
    qint8 format = 0;
    in >> format;
    // Each kind has its styles directly followed by its shapes; reading all styles first would
    // take shape bytes for styles.
    for (int kind = 0; kind < PlanItemsFile::kindCount; ++kind) {
        PlanItemsFile::readStyles(in, maps.styles[kind]);
        PlanItemsFile::readShapes(in, maps.shapes[kind]);
    }
    // A short payload shows in the stream's status, a payload with bytes left over in atEnd();
    // both checks are needed to know that the layout fits exactly.
    return format == PlanItemsFile::formatVersion && in.status() == QDataStream::Ok && in.atEnd();
}

QImage picture(const QColor &colour)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestPlanList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void uidOfAMoment();
    void uidsNeverRepeat();
    void addingNamesAndLimit();
    void listShowsThePlan();
    void movingChangesTheOrder();
    void saveWritesEveryFile();
    void pictureWrittenOnce();
    void pictureLoadFailures();
    void removedPlansFilesGo();
    void droppedConsolesFilesGo();
    // Qt Test takes the rows for the test of the same name from this slot, so the two names must
    // change together.
    void writeFailuresLeaveThePlansPending_data();
    void writeFailuresLeaveThePlansPending();
    void zoom();
    void scaleAndAngle();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    QPushButton *button(const char *name) const { return child<QPushButton>(QString::fromLatin1(name)); }
    void openWindow()
    {
        window = std::make_unique<MainWindow>();
        // Set before the first click on "addPlan", so that no uid comes from the real time.
        window->setPlanClock([] { return addedAt; });
        // Later clicks on a plan use positions in its viewport, so the window must be on screen
        // with its final layout.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void click(const char *name)
    {
        // The click goes through the button itself, so a disabled button does nothing, as for a
        // user.
        QTest::mouseClick(child<QAbstractButton>(QString::fromLatin1(name)), Qt::LeftButton);
    }
    QStringList tabTexts() const;
    QStringList mapsUids() const;
    void selectPlan(int row);

    TestProgramFolder folder;
    QTemporaryDir registry;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ScriptedDialogs> dialogs;
};

void TestPlanList::initTestCase()
{
    // The site is prepared once and shared by all tests; that is why cleanup() has to take away
    // the plans each of them leaves.
    QCOMPARE(SetupFixture::prepareWindowSite(folder, registry.path()), QString());
}

void TestPlanList::init()
{
    // In place before the test opens its window, so that no box waits for a person.
    dialogs = std::make_unique<ScriptedDialogs>();
}

// The window goes first, while the scripted dialogs still stand. Then the plan files and their
// list in the settings go, or the next window would load the plans of the test before. Only the
// "Maps" group is removed: the server's options in the same file are checked by a later test.
void TestPlanList::cleanup()
{
    window.reset();
    dialogs.reset();
    QVERIFY(PlanFixtures::removePlans());
    QSettings config(MainWindow::configFilePath(), QSettings::IniFormat);
    config.remove(QStringLiteral("Maps"));
}

QStringList TestPlanList::tabTexts() const
{
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidgetView"));
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts.append(tabs->tabText(i));
    return texts;
}

// Reads the saved plan order back from the settings file, not from the window. An absent "Maps"
// array has size 0 and gives an empty list.
QStringList TestPlanList::mapsUids() const
{
    QSettings config(MainWindow::configFilePath(), QSettings::IniFormat);
    QStringList uids;
    const int size = config.beginReadArray(QStringLiteral("Maps"));
    for (int i = 0; i < size; ++i) {
        config.setArrayIndex(i);
        uids.append(config.value(QStringLiteral("uid")).toString());
    }
    config.endArray();
    return uids;
}

// Makes the row current through the view, so the window follows as it does for a choice made by
// hand. The plan buttons then act on this row.
void TestPlanList::selectPlan(int row)
{
    auto *list = child<QListView>(QStringLiteral("listView"));
    list->setCurrentIndex(list->model()->index(row, 0));
}

void TestPlanList::uidOfAMoment()
{
    // The last three hexadecimal digits carry the milliseconds: 42 gives 02A, 999 gives 3E7 and 0
    // gives 000.
    QCOMPARE(PlanUids::uidAt(addedAt), QStringLiteral("S64CEE14902A"));
    QCOMPARE(PlanUids::uidAt(QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59, 999))),
             QStringLiteral("S8F3F7EFB3E7"));
    QCOMPARE(PlanUids::uidAt(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 0))),
             QStringLiteral("S00420000000"));
}

void TestPlanList::uidsNeverRepeat()
{
    // A folder of "Base" holds the uid of the next millisecond already.
    QVERIFY(PlanFixtures::writePlan(QStringLiteral("S64CEE14902B"), QStringLiteral("Старый план")));
    // Without its name file the folder is not loaded as a plan, which the count of 0 below
    // confirms, yet its uid must still count as taken.
    QVERIFY(QFile::remove(planNameFile(QStringLiteral("S64CEE14902B"))));
    openWindow();
    QCOMPARE(window->plans().size(), 0);
    click("addPlan");
    click("addPlan");
    click("addPlan");
    // The clock gives 02A for all three clicks. The first plan takes it; the second finds 02A used
    // and 02B on disk and gets 02C; the third steps on to 02D.
    QCOMPARE(window->planScene(0)->uid, QStringLiteral("S64CEE14902A"));
    QCOMPARE(window->planScene(1)->uid, QStringLiteral("S64CEE14902C"));
    QCOMPARE(window->planScene(2)->uid, QStringLiteral("S64CEE14902D"));
    // A removed plan keeps its uid until the save has deleted its folder.
    selectPlan(0);
    click("removePlan");
    click("addPlan");
    // The removal moved the other two plans to 0 and 1, so the new one is at 2. It steps past 02A,
    // whose removal is not saved yet, and past 02B to 02D, and gets 02E.
    QCOMPARE(window->planScene(2)->uid, QStringLiteral("S64CEE14902E"));
}

void TestPlanList::addingNamesAndLimit()
{
    openWindow();
    click("addPlan");
    click("addPlan");
    QCOMPARE(tabTexts(), (QStringList{QStringLiteral("План 0"), QStringLiteral("План 1")}));
    auto *list = child<QListView>(QStringLiteral("listView"));
    QCOMPARE(list->currentIndex().row(), 1);
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabWidgetView"))->currentIndex(), 1);
    // The new name is open for typing.
    QVERIFY(list->viewport()->findChild<QLineEdit *>());
    QVERIFY(button("sceneSave")->isEnabled());
    QVERIFY(button("sceneLoad")->isEnabled());
    // Removing a plan marks the workstation file too: it lists plan uids.
    QVERIFY(!button("armSave")->isEnabled());
    selectPlan(0);
    click("removePlan");
    QVERIFY(button("armSave")->isEnabled());
    QVERIFY(button("armLoad")->isEnabled());
    // The name takes the count of plans: "План 1" once more.
    click("addPlan");
    QCOMPARE(tabTexts(), (QStringList{QStringLiteral("План 1"), QStringLiteral("План 1")}));

    // Renaming in the list names the tab and the scene.
    auto *names = qobject_cast<QStringListModel *>(list->model());
    // Setting the model's data is what the list's editor does when a name is confirmed, so the
    // window gets the same signal.
    names->setData(names->index(0), QStringLiteral("Склад, 1 этаж"));
    QCOMPARE(tabTexts().constFirst(), QStringLiteral("Склад, 1 этаж"));
    QCOMPARE(window->planScene(0)->name, QStringLiteral("Склад, 1 этаж"));

    while (window->plans().size() < MainWindow::maxPlans)
        click("addPlan");
    // One click more than the limit allows: the number of plans must stay as it is.
    click("addPlan");
    QCOMPARE(window->plans().size(), MainWindow::maxPlans);
    // A name takes the count before the plan is added, so the 99th and last plan is called "План
    // 98".
    QCOMPARE(tabTexts().constLast(), QStringLiteral("План 98"));
}

void TestPlanList::listShowsThePlan()
{
    openWindow();
    click("addPlan");
    click("addPlan");
    selectPlan(0);
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabWidgetView"))->currentIndex(), 0);
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditUID"))->text(),
             QStringLiteral("Каталог графического плана: Base/S64CEE14902A"));
    // With a console and a unit chosen, the plan coming up shows them.
    window->planScene(0)->setPku(1);
    // The first plan stands on zone 1/1 while zone 1/2 is chosen in the tree below. The two
    // differ, so the second plan can only have its number from the window's choice.
    window->planScene(0)->setCurrentItem(key(1, 1), 0);
    window->planScene(0)->addItem(0x10, QPolygonF({{40, 40}}));
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    tree->setCurrentIndex(devices->unitIndex(1, key(1, 2), 0));
    QCOMPARE(window->planUnit(), key(1, 2));
    // The second plan was never given a console or a unit; bringing its tab to the front has to
    // hand it both.
    child<QTabWidget>(QStringLiteral("tabWidgetView"))->setCurrentIndex(1);
    QCOMPARE(window->planScene(1)->currentPku, quint16(1));
    QCOMPARE(window->planScene(1)->currentNumber, key(1, 2));
}

void TestPlanList::movingChangesTheOrder()
{
    openWindow();
    for (int i = 0; i < 3; ++i)
        click("addPlan");
    // Taken before any move, so the saved order can be compared with the order in which the plans
    // were added.
    const QStringList uids{window->planScene(0)->uid, window->planScene(1)->uid, window->planScene(2)->uid};
    // The first plan up and the last one down change nothing.
    selectPlan(0);
    click("upPlan");
    selectPlan(2);
    click("downPlan");
    QCOMPARE(tabTexts(),
             (QStringList{QStringLiteral("План 0"), QStringLiteral("План 1"), QStringLiteral("План 2")}));
    // Row 2 is still current after the refused move down. It changes places with row 1, and the
    // list and the tabs both stay on the moved plan.
    click("upPlan");
    QCOMPARE(tabTexts(),
             (QStringList{QStringLiteral("План 0"), QStringLiteral("План 2"), QStringLiteral("План 1")}));
    QCOMPARE(child<QListView>(QStringLiteral("listView"))->currentIndex().row(), 1);
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabWidgetView"))->currentIndex(), 1);
    selectPlan(0);
    // The order 0, 2, 1 becomes 2, 0, 1: only the two neighbours change places.
    click("downPlan");
    QCOMPARE(
        qobject_cast<QStringListModel *>(child<QListView>(QStringLiteral("listView"))->model())->stringList(),
        (QStringList{QStringLiteral("План 2"), QStringLiteral("План 0"), QStringLiteral("План 1")}));
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidgetView"));
    // The tab pages and the window's plans are two lists of the same widgets; they must move
    // together, or a tab would show one plan while the buttons act on another.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tabs->widget(i), window->plans().at(i));
    QVERIFY(window->on_sceneSave_clicked());
    QCOMPARE(mapsUids(), (QStringList{uids.at(2), uids.at(0), uids.at(1)}));
}

void TestPlanList::saveWritesEveryFile()
{
    openWindow();
    click("addPlan");
    click("addPlan");
    auto *names = qobject_cast<QStringListModel *>(child<QListView>(QStringLiteral("listView"))->model());
    names->setData(names->index(0), QStringLiteral("Корпус А"));
    bmScene *first = window->planScene(0);
    // Console 1 with a zone symbol and a partition polygon still being drawn; console 255 only chosen.
    first->setPku(255);
    first->setPku(1);
    first->setCurrentItem(key(1, 1), 0);
    // For a symbol the first point is its position and the second holds no place but scale and
    // angle: here 1.5 and 30 degrees.
    first->addItem(0x12, QPolygonF({{100, 80}, {1.5, 30}}));
    // Kind 3 is a partition, so the number is the plain partition 1 and not a device and element
    // key.
    first->setCurrentItem(1, 3);
    first->beginPlace(2);
    child<QTabWidget>(QStringLiteral("tabWidgetView"))->setCurrentIndex(0);
    QGraphicsView *view = window->plans().at(0);
    // The corners are scene positions and are mapped to the viewport, where the mouse events go.
    // Nothing ends the polygon after the third click, so the scene is still placing when the save
    // begins.
    for (const QPointF corner : {QPointF(10, 10), QPointF(200, 10), QPointF(200, 150)})
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(corner));
    QVERIFY(first->placing);

    QVERIFY(window->on_sceneSave_clicked());
    // The save itself must end the drawing; otherwise the polygon would be missing from the file
    // checked below.
    QVERIFY(!first->placing);
    QVERIFY(!button("sceneSave")->isEnabled());
    QVERIFY(!button("sceneLoad")->isEnabled());
    QCOMPARE(mapsUids(), (QStringList{QStringLiteral("S64CEE14902A"), QStringLiteral("S64CEE14902B")}));
    QSettings config(MainWindow::configFilePath(), QSettings::IniFormat);
    // QSettings numbers array entries from one, so plan 0 is stored under "Maps/1".
    QCOMPARE(config.value(QStringLiteral("Maps/1/uid")).toString(), QStringLiteral("S64CEE14902A"));
    QCOMPARE(config.value(QStringLiteral("Maps/size")).toInt(), 2);

    QCOMPARE(fileBytes(planNameFile(QStringLiteral("S64CEE14902A"))), QStringLiteral("Корпус А").toUtf8());
    QCOMPARE(fileBytes(planNameFile(QStringLiteral("S64CEE14902B"))), QStringLiteral("План 1").toUtf8());
    // No picture was given: none is written.
    QVERIFY(!QFile::exists(planImageFile(QStringLiteral("S64CEE14902A"))));

    // Console 1's file holds the symbol and the finished polygon; console 255's the ten empty maps.
    QByteArray payload;
    qint64 stamp = 0;
    const QString one = planItemsFile(QStringLiteral("S64CEE14902A"), 0, 1);
    QVERIFY(bindata::loadBinFile(one, bindata::PlanItemsFile, payload, stamp) > 0);
    PlanItemsFile::Maps maps;
    QVERIFY(readItems(payload, maps));
    QCOMPARE(maps.styles[0].value(key(1, 1)), QList<qint8>{0x12});
    // The first placement of the zone, then its second point: scale and angle must come back
    // unchanged.
    QCOMPARE(maps.shapes[0].value(key(1, 1)).value(0).value(1), QPointF(1.5, 30));
    QCOMPARE(maps.styles[3].value(1), QList<qint8>{0x02});
    // Three clicked corners give three points; the first corner is not repeated to close the
    // shape.
    QCOMPARE(maps.shapes[3].value(1).value(0).size(), 3);
    const QByteArray header = fileBytes(one).left(4);
    QCOMPARE(header, QByteArray::fromHex("a8d58c01"));
    QVERIFY(bindata::loadBinFile(planItemsFile(QStringLiteral("S64CEE14902A"), 0, 255),
                                 bindata::PlanItemsFile, payload, stamp) > 0);
    QCOMPARE(payload.size(), 41);
    // One format byte of 12, then styles and shapes for five kinds. Each empty map is just its
    // four-byte count of zero: 1 + 10 * 4 = 41.
    QCOMPARE(payload, QByteArray(1, 12) + QByteArray(40, 0));
    // The second plan had no console: its folder holds its name only.
    QCOMPARE(QDir(planDir(QStringLiteral("S64CEE14902B"))).entryList(QDir::Files),
             QStringList{QStringLiteral("name.txt")});

    // What was written loads back.
    window.reset();
    openWindow();
    QCOMPARE(tabTexts(), (QStringList{QStringLiteral("Корпус А"), QStringLiteral("План 1")}));
    QVERIFY(window->planScene(0)->hasItem(1, key(1, 1), 0));
    QVERIFY(window->planScene(0)->hasItem(1, 1, 3));
}

void TestPlanList::pictureWrittenOnce()
{
    openWindow();
    click("addPlan");
    const QString source = folder.filePath(QStringLiteral("floor.png"));
    QVERIFY(picture(Qt::darkCyan).save(source, "PNG"));
    selectPlan(0);
    // The answer is queued before the click, because the file dialog opens and is answered within
    // the click.
    dialogs->answerNextText(source);
    click("buttonLoadImage");
    QCOMPARE(dialogs->countTitled(QStringLiteral("Файл загружен")), 1);
    QCOMPARE(dialogs->asked().constLast().text, QStringLiteral("Файл \"%1\" загружен.").arg(source));
    bmScene *scene = window->planScene(0);
    QVERIFY(scene->imageChanged);
    QVERIFY(window->on_sceneSave_clicked());
    QVERIFY(!scene->imageChanged);
    const QString image = planImageFile(scene->uid);
    QImage written(image);
    QCOMPARE(written.size(), QSize(320, 200));
    QCOMPARE(QColor(written.pixel(5, 5)), QColor(Qt::darkCyan));
    // A second save leaves the file alone.
    QFile marked(image);
    QVERIFY(marked.open(QIODevice::WriteOnly));
    marked.write("mark");
    marked.close();
    // Choosing a console gives the second save something to write while the picture stays
    // unchanged.
    scene->setPku(1);
    QVERIFY(window->on_sceneSave_clicked());
    QCOMPARE(fileBytes(image), QByteArray("mark"));
}

void TestPlanList::pictureLoadFailures()
{
    openWindow();
    // Starts the count of dialogs from zero, so the counts below belong to the clicks made here.
    dialogs->clear();
    // No plan selected: no dialog at all.
    click("buttonLoadImage");
    QCOMPARE(dialogs->count(), 0);
    click("addPlan");
    selectPlan(0);
    click("buttonLoadImage"); // the dialog is cancelled
    // Only the file dialog was counted: cancelling it brings up no message.
    QCOMPARE(dialogs->count(), 1);
    const QString missing = folder.filePath(QStringLiteral("missing.png"));
    dialogs->answerNextText(missing);
    click("buttonLoadImage");
    QCOMPARE(dialogs->countTitled(QStringLiteral("Не удалось открыть файл")), 1);
    QCOMPARE(dialogs->asked().constLast().text, QStringLiteral("Файл \"%1\" не существует.").arg(missing));
    const QString text = folder.filePath(QStringLiteral("notes.png"));
    // The name ends in .png but the content is text, so the file opens and only decoding it can
    // fail.
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("no picture");
    notes.close();
    dialogs->answerNextText(text);
    QString boxError;
    // The callback runs while the box is open. It only keeps its error, to be checked after the
    // click, since a QVERIFY in it would leave just the callback and not the test.
    dialogs->whileShown([&boxError](const Dialogs::Request &request) {
        if (request.kind == Dialogs::Warning)
            boxError = ScreenShots::saveBox(request, QMessageBox::Warning, QStringLiteral("TorvSetup"),
                                            QStringLiteral("torvsetup-plan-picture-not-a-picture"));
    });
    click("buttonLoadImage");
    // Takes the callback away again: it refers to a local variable of this test.
    dialogs->whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs->countTitled(QStringLiteral("Не удалось загрузить файл")), 1);
    // The box says why.
    QCOMPARE(
        dialogs->asked().constLast().text,
        QStringLiteral("Не удалось загрузить файл \"%1\".\nПричина: это не изображение или изображение в "
                       "неизвестном формате.")
            .arg(text));
    QVERIFY(!window->planScene(0)->picture);
}

void TestPlanList::removedPlansFilesGo()
{
    const QString kept = QStringLiteral("S00000000001");
    const QString gone = QStringLiteral("S00000000002");
    QVERIFY(PlanFixtures::writePlan(kept, QStringLiteral("Со сторонним файлом"), QSize(50, 40)));
    QVERIFY(PlanFixtures::writePlan(gone, QStringLiteral("Без лишнего"), QSize(50, 40)));
    // Both plans get the same files for consoles 1 and 255, so the stray file below is the only
    // difference that matters to the deletion.
    for (const QString &uid : {kept, gone}) {
        QVERIFY(
            PlanFixtures::writeItems(planItemsFile(uid, 0, 1), {{0, key(1, 1), 0x10, QPolygonF({{5, 5}})}}));
        QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 0, 255), {}));
    }
    QFile stray(planDir(kept) + QStringLiteral("/readme.txt"));
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();
    openWindow();
    QCOMPARE(window->plans().size(), 2);
    // The lower row is removed first, so the other plan is still at row 0 for the second removal.
    selectPlan(1);
    click("removePlan");
    selectPlan(0);
    click("removePlan");
    // Nothing goes before the save; a plan added meanwhile gets a uid of its own.
    QVERIFY(QFile::exists(planNameFile(kept)));
    click("addPlan");
    QCOMPARE(window->planScene(0)->uid, QStringLiteral("S64CEE14902A"));
    // The key is console 1 above zone 1/1, or 0x00010101. Both plans that showed the zone are gone
    // from memory, so it counts as unplaced although the files are still there.
    QCOMPARE(window->placements(0).value(1u << 16 | key(1, 1)), quint8(0));

    QVERIFY(window->on_sceneSave_clicked());
    // The save deletes only the files that belong to a plan. The stray file remains and keeps its
    // folder, while the folder of the other plan, left empty, goes too.
    QCOMPARE(QDir(planDir(kept)).entryList(QDir::Files), QStringList{QStringLiteral("readme.txt")});
    QVERIFY(!QFileInfo::exists(planDir(gone)));
    QVERIFY(QFile::exists(planNameFile(QStringLiteral("S64CEE14902A"))));
    QCOMPARE(mapsUids(), QStringList{QStringLiteral("S64CEE14902A")});
}

void TestPlanList::droppedConsolesFilesGo()
{
    const QString uid = QStringLiteral("S00000000003");
    QVERIFY(PlanFixtures::writePlan(uid, QStringLiteral("План")));
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 0, 1), {{0, key(1, 1), 0x10, QPolygonF({{5, 5}})}}));
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 0, 255), {{4, 1, 0x70, QPolygonF({{9, 9}})}}));
    openWindow();
    // A console deleted from the configuration leaves the plans in memory; its file stays until saved.
    window->planScene(0)->removePku(255);
    QVERIFY(QFile::exists(planItemsFile(uid, 0, 255)));
    // The save has to notice that console 255 has a file but no place in the plan any more, and
    // must leave the file of console 1 alone.
    QVERIFY(window->on_sceneSave_clicked());
    QVERIFY(!QFile::exists(planItemsFile(uid, 0, 255)));
    QVERIFY(QFile::exists(planItemsFile(uid, 0, 1)));
}

// Each row puts one obstacle in the way of the save and lists the lines the log must then hold. An
// empty obstacle means a file in place of the plan folder; a file name means a folder in place of
// that file.
void TestPlanList::writeFailuresLeaveThePlansPending_data()
{
    QTest::addColumn<QString>("obstacle");  // "read-only": the data folder cannot be written
    QTest::addColumn<QStringList>("lines"); // the failures named, %1 the plan folder, %2 config.ini
    // Qt's own text, translated as the program loads it.
    const QString dir =
        fileErrorText(QCoreApplication::translate("QSaveFile", "Filename refers to a directory"));
    QTest::newRow("plan folder") << QString()
                                 << QStringList{QStringLiteral(
                                        "Папка плана не создана (файл с таким именем уже есть): %1")};
    // The two arguments are filled in one pass: %1 becomes the reason and %2 becomes the text
    // "%1", which stays in the line as the mark for the plan folder. That path is known only when
    // the test runs.
    QTest::newRow("name")
        << QStringLiteral("name.txt")
        << QStringList{QStringLiteral("Файл не сохранён (%1): %2/name.txt").arg(dir, QStringLiteral("%1"))};
    QTest::newRow("picture")
        << QStringLiteral("image.png")
        << QStringList{QStringLiteral("Файл не сохранён (%1): %2/image.png").arg(dir, QStringLiteral("%1"))};
    QTest::newRow("items") << QStringLiteral("sPKU001.bin")
                           << QStringList{QStringLiteral("Файл не сохранён (%1): %2/sPKU001.bin")
                                              .arg(dir, QStringLiteral("%1"))};
    // Here the text put in is "%2", the mark for the settings file.
    QTest::newRow("Maps") << QStringLiteral("config.ini")
                          << QStringList{
                                 QStringLiteral("Файл не сохранён (%1): %2").arg(dir, QStringLiteral("%2"))};
    // Two failures in one save: a plan folder that cannot be made does not keep the save from
    // trying the settings file.
    QTest::newRow("read-only data folder")
        << QStringLiteral("read-only")
        << QStringList{QStringLiteral("Папка плана не создана (нет прав доступа): %1"),
                       QStringLiteral("Файл не сохранён (нет прав доступа): %2")};
}

void TestPlanList::writeFailuresLeaveThePlansPending()
{
    QFETCH(QString, obstacle);
    QFETCH(QStringList, lines);
    openWindow();
    click("addPlan");
    bmScene *scene = window->planScene(0);
    // With a console and a picture the plan has one file of each sort to write, so every obstacle
    // meets a real write.
    scene->setPku(1);
    const QString source = folder.filePath(QStringLiteral("floor.png"));
    QVERIFY(picture(Qt::yellow).save(source, "PNG"));
    QVERIFY(scene->loadImage(source));
    const QString plan = planDir(scene->uid);
    QString blocked;
    std::unique_ptr<FileModes::ScopedReadOnlyFolders> readOnly;
    if (obstacle == QLatin1String("read-only")) {
        // Held by a pointer, so that the folder can be made writable again in the middle of the
        // test.
        readOnly = std::make_unique<FileModes::ScopedReadOnlyFolders>(
            QStringList{folder.filePath(QStringLiteral("Base"))});
        QVERIFY(readOnly->isValid());
    } else if (obstacle.isEmpty()) {
        // A file where the plan folder goes.
        blocked = plan;
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (obstacle == QLatin1String("config.ini")) {
        blocked = MainWindow::configFilePath();
        // The real settings are moved aside and not deleted, because their other options must
        // survive the test.
        QVERIFY(QFile::rename(blocked, blocked + QStringLiteral(".kept")));
        QVERIFY(QDir().mkpath(blocked));
    } else {
        blocked = plan + QLatin1Char('/') + obstacle;
        // Making the inner folder also makes the plan folder and the folder named like the file.
        // As that one is not empty, it cannot simply be replaced by the file.
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
    }

    // On the heap, so that this capture can end before the second one starts.
    auto log = std::make_unique<LogCapture>();
    QVERIFY(!window->on_sceneSave_clicked());
    QVERIFY(button("sceneSave")->isEnabled());
    QVERIFY(button("sceneLoad")->isEnabled());
    // One line, which names each file with its reason.
    QStringList named;
    // Puts the paths in for the marks left by the data rows. Each line is copied first, as the
    // fetched list must stay as it is.
    for (const QString &line : std::as_const(lines))
        named.append(QString(line)
                         .replace(QStringLiteral("%1"), plan)
                         .replace(QStringLiteral("%2"), MainWindow::configFilePath()));
    QCOMPARE(
        log->messages(QtCriticalMsg),
        QStringList{QStringLiteral("[MainWindow::on_sceneSave_clicked] Планы сохранены не полностью:\n") +
                    named.join(QLatin1Char('\n'))});
    log.reset();
    // The picture counts as written only once it is.
    const bool pictureFailed = obstacle.isEmpty() || obstacle == QLatin1String("image.png") ||
                               obstacle == QLatin1String("read-only");
    // Failures of the name, the items or the settings must not hold back the picture: it is
    // written in the same save and no longer pending. It stays pending only where its own file or
    // the plan folder could not be written.
    QCOMPARE(scene->imageChanged, pictureFailed);

    // The obstacle gone, the next save writes what is missing.
    if (readOnly) {
        readOnly.reset();
    } else if (obstacle == QLatin1String("config.ini")) {
        QVERIFY(QDir(blocked).removeRecursively());
        // The folder has to go first, or the name would still be taken when the kept settings move
        // back.
        QVERIFY(QFile::rename(blocked + QStringLiteral(".kept"), blocked));
    } else if (obstacle.isEmpty()) {
        QVERIFY(QFile::remove(blocked));
    } else {
        QVERIFY(QDir(blocked).removeRecursively());
    }
    LogCapture second;
    // The messages captured by the second log become the failure text, so a failing save tells
    // which file it stuck on.
    QVERIFY2(window->on_sceneSave_clicked(), qPrintable(second.messages().join(QLatin1Char('\n'))));
    QVERIFY(!button("sceneSave")->isEnabled());
    QVERIFY(!scene->imageChanged);
    QVERIFY(QFile::exists(planImageFile(scene->uid)));
    QVERIFY(QFile::exists(planNameFile(scene->uid)));
    QVERIFY(QFile::exists(planItemsFile(scene->uid, 0, 1)));
    // The plan's uid must be in the settings for every obstacle, including the one that blocked
    // the settings file itself.
    QCOMPARE(mapsUids(), QStringList{scene->uid});
    // The server's options are still there.
    QCOMPARE(QSettings(MainWindow::configFilePath(), QSettings::IniFormat)
                 .value(QStringLiteral("Options/serverPort"))
                 .toInt(),
             55001);
}

void TestPlanList::zoom()
{
    openWindow();
    click("tBtnM2"); // no plan: nothing
    click("addPlan");
    QGraphicsView *view = window->plans().at(0);
    click("tBtnM2");
    QCOMPARE(view->transform().m11(), 1.5);
    click("tBtnM3");
    // The buttons set a zoom and do not multiply it: 1.5 followed by 2 gives 2.0 and not 3.0.
    QCOMPARE(view->transform().m22(), 2.0);
    click("tBtnM1");
    QVERIFY(view->transform().isIdentity());
}

void TestPlanList::scaleAndAngle()
{
    const QString uid = QStringLiteral("S00000000004");
    QVERIFY(PlanFixtures::writePlan(uid, QStringLiteral("План")));
    // Three cases for one action: a symbol with a position only, a symbol that already has scale 2
    // and angle 45, and a partition whose second point is a real corner.
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 0, 1),
                                     {{0, key(1, 1), 0x10, QPolygonF({{50, 50}})},
                                      {0, key(1, 2), 0x11, QPolygonF({{90, 50}, {2, 45}})},
                                      {3, 1, 0x00, QPolygonF({{10, 10}, {30, 20}})}}));
    openWindow();
    bmScene *scene = window->planScene(0);
    child<QDoubleSpinBox>(QStringLiteral("spinScale"))->setValue(2.5);
    child<QSpinBox>(QStringLiteral("spinAngle"))->setValue(90);
    QCOMPARE(scene->scale, 2.5);
    QCOMPARE(scene->angle, 90.0);
    // Everything is selected, the partition included, so that leaving its shape alone is up to the
    // action and not to the selection.
    for (QGraphicsItem *item : scene->items())
        item->setSelected(true);
    // Saved first to get the button disabled; when it is enabled again below, that is the work of
    // "btnSetScale" alone.
    window->on_sceneSave_clicked();
    QVERIFY(!button("sceneSave")->isEnabled());
    click("btnSetScale");
    QVERIFY(button("sceneSave")->isEnabled());
    PKUItem *set = scene->pkuItems.value(1);
    for (const quint16 zone : {key(1, 1), key(1, 2)}) {
        const BaseItem *glyph = set->units(0).value(zone).constFirst();
        // The symbol with one point gains the second, and the other has (2, 45) replaced by (2.5,
        // 90). The glyph must also show the values at once, not only keep them for the file.
        QCOMPARE(glyph->polygon().size(), 2);
        QCOMPARE(glyph->polygon().at(1), QPointF(2.5, 90));
        QCOMPARE(glyph->scale(), 2.5);
        QCOMPARE(glyph->rotation(), 90.0);
    }
    // A partition's shape is no symbol: it keeps its geometry.
    QCOMPARE(set->units(3).value(1).constFirst()->polygon().at(1), QPointF(30, 20));
}

QTEST_MAIN(TestPlanList)
#include "tst_planlist.moc"
