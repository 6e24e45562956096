/*
 * Builds a small tree of scripts, pictures and one text file in a temporary data folder, then
 * checks what BmTreeScript makes of it. init() prepares the folder before each test function, and
 * every test creates its own model over it. The model reads folders in the background, so the
 * tests go through loaded() before they look at rows. One test compares names, icons and paths,
 * the other shows the model in a QTreeView and saves a picture of the window.
 */
#include "AppPaths.h"
#include "BmTreeScript.h"
#include "ScreenShots.h"
#include "VadazScript.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

// The menu script tree: script names without ".js", other files hidden, the pictures beside scripts
// and inside folders, and its picture.

namespace {

// Creates the missing parent folders first, so a path in a new subfolder works. True only if the
// file opened and took every byte.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A 32-pixel picture: a filled circle of the colour with a white letter.
bool writePicture(const QString &path, const QColor &colour, const QString &letter)
{
    QImage picture(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before anything is drawn.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 30, 30);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, letter);
    // Painting ends before save() reads the pixels.
    painter.end();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return picture.save(path, "PNG");
}

// The colour in the middle of an icon.
QColor centreOf(const QVariant &decoration)
{
    const QIcon icon = decoration.value<QIcon>();
    // The sample lies 8 pixels above the middle of the 32-pixel picture: still inside the circle,
    // but clear of the white letter, so it gives the fill colour.
    return icon.pixmap(32, 32).toImage().pixelColor(16, 8);
}

} // namespace

class TestScriptTree : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void namesAndPictures();
    void picture();

private:
    // Waits until the model has read the folder and returns its index.
    QModelIndex loaded(BmTreeScript &model, const QString &folder);

    // Owns the folder of the current test; assigning a new one in init() deletes the previous
    // folder with its files.
    std::unique_ptr<QTemporaryDir> dir;
    QString menu;
};

void TestScriptTree::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Must come before menuFolder() is asked, because the menu path is derived from the data
    // folder.
    AppPaths::setDataDir(dir->path());
    menu = VadazScript::menuFolder();
    // Stops the test before it writes anything if the menu folder is not inside the temporary one.
    QVERIFY(menu.startsWith(dir->path() + QStringLiteral("/Scripts/ScriptsClientMenu")));
    QVERIFY(writeText(menu + QStringLiteral("/Open.js"), "armTorv.controlPart_DisArm(257, 1);\n"));
    QVERIFY(writePicture(menu + QStringLiteral("/Open.png"), QColor(0x2e, 0x7d, 0x32), QStringLiteral("О")));
    QVERIFY(writeText(menu + QStringLiteral("/Close.js"), "armTorv.controlPart_Arm(257, 1);\n"));
    QVERIFY(writeText(menu + QStringLiteral("/readme.txt"), "not a script\n"));
    QVERIFY(writeText(menu + QStringLiteral("/Охрана/Взять склад.js"), "armTorv.controlPart_Arm(257, 2);\n"));
    QVERIFY(writePicture(menu + QStringLiteral("/Охрана/Взять склад.png"), QColor(0xc6, 0x28, 0x28),
                         QStringLiteral("В")));
    QVERIFY(writeText(menu + QStringLiteral("/Охрана/Снять склад.js"), "armTorv.controlPart_DisArm(257, 2);\n"));
    // A picture named image.png gives its icon to the folder that holds it; the other pictures
    // share the base name of a script.
    QVERIFY(writePicture(menu + QStringLiteral("/Охрана/image.png"), QColor(0x15, 0x65, 0xc0), QStringLiteral("Щ")));
    QVERIFY(writeText(menu + QStringLiteral("/Реле/Сирена.js"), "armTorv.controlRelay(257, 2, 1, armTorv.RL_ON);\n"));
}

QModelIndex TestScriptTree::loaded(BmTreeScript &model, const QString &folder)
{
    // fetchMore() only starts the reading, so the event loop runs until a first row appears, for
    // at most 5 seconds. More rows may still follow, and a caller that needs the full count has to
    // retry its comparison. An empty folder uses up the whole wait and gives a warning, and the
    // index is returned all the same.
    const QModelIndex index = model.index(folder);
    if (model.canFetchMore(index))
        model.fetchMore(index);
    if (!QTest::qWaitFor([&] { return model.rowCount(index) > 0; }, 5000))
        qWarning("%s is not read", qPrintable(folder));
    return index;
}

void TestScriptTree::namesAndPictures()
{
    BmTreeScript model;
    QCOMPARE(model.root(), menu);
    const QModelIndex root = loaded(model, menu);
    QTRY_COMPARE(model.rowCount(root), 4); // Close, Open, Охрана, Реле; no text file, no pictures
    QCOMPARE(model.columnCount(root), 1);

    const QModelIndex open = model.index(menu + QStringLiteral("/Open.js"));
    QCOMPARE(open.data().toString(), QStringLiteral("Open"));
    QCOMPARE(centreOf(open.data(Qt::DecorationRole)), QColor(0x2e, 0x7d, 0x32));
    const QModelIndex close = model.index(menu + QStringLiteral("/Close.js"));
    QCOMPARE(close.data().toString(), QStringLiteral("Close"));
    // Without a picture: the file system model's own icon.
    QCOMPARE(close.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
             model.QFileSystemModel::data(close, Qt::DecorationRole).value<QIcon>().cacheKey());

    const QModelIndex guard = model.index(menu + QStringLiteral("/Охрана"));
    QCOMPARE(guard.data().toString(), QStringLiteral("Охрана"));
    QCOMPARE(centreOf(guard.data(Qt::DecorationRole)), QColor(0x15, 0x65, 0xc0));
    loaded(model, menu + QStringLiteral("/Охрана"));
    const QModelIndex arm = model.index(menu + QStringLiteral("/Охрана/Взять склад.js"));
    QCOMPARE(arm.data().toString(), QStringLiteral("Взять склад"));
    QCOMPARE(centreOf(arm.data(Qt::DecorationRole)), QColor(0xc6, 0x28, 0x28));
    // Only the shown name loses the ending; the path still leads to the real file.
    QCOMPARE(model.filePath(arm), menu + QStringLiteral("/Охрана/Взять склад.js"));
}

void TestScriptTree::picture()
{
    BmTreeScript model;
    QTreeView view;
    view.setModel(&model);
    // The menu folder becomes the root of the view, so its content shows without the folders above
    // it.
    view.setRootIndex(loaded(model, menu));
    loaded(model, menu + QStringLiteral("/Охрана"));
    loaded(model, menu + QStringLiteral("/Реле"));
    view.header()->hide();
    view.setIconSize(QSize(24, 24));
    view.setSortingEnabled(true);
    view.sortByColumn(0, Qt::AscendingOrder);
    // expandAll() does not fetch children by itself, which is why both subfolders were loaded
    // above.
    view.expandAll();
    view.resize(300, 260);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.isExpanded(model.index(menu + QStringLiteral("/Охрана"))));
    view.setCurrentIndex(model.index(menu + QStringLiteral("/Охрана/Взять склад.js")));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("scripttree"));
}

QTEST_MAIN(TestScriptTree)
#include "tst_scripttree.moc"
