// What keeps the operator client's window from repainting what did not change: the tab widgets' filter
// of layout requests (a tab's title that keeps its size repaints the tab bar, not the page; a change of
// size still lays out), the scroll bars' and the tab widgets' frames' kept pictures (drawn as a plain
// scroll bar or tab widget draws itself, once per look), and the main window's clock in the About tab's title, which repaints no page. A journal
// table scrolls to a new row without asking where the pointer is, a new row repaints the rows it moved
// and not the whole table, and the fit of its columns reads the rows in sight only.

#include "AppPaths.h"
#include "ClientTorvEntry.h"
#include "ColumnFit.h"
#include "FakeAutoStartStore.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "NewRowsRepaint.h"
#include "ScrollBarCache.h"
#include "ScrollWithoutPointer.h"
#include "StayAtEnd.h"
#include "TabFrameCache.h"
#include "TabRelayoutFilter.h"
#include "TableSight.h"
#include "TestFolders.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <set>

namespace {

// A table model that keeps which rows were read.
class ReadRows : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;
    mutable std::set<int> rows;

    QVariant data(const QModelIndex &index, int role) const override
    {
        rows.insert(index.row());
        return QStandardItemModel::data(index, role);
    }
    void multiData(const QModelIndex &index, QModelRoleDataSpan span) const override
    {
        rows.insert(index.row());
        QStandardItemModel::multiData(index, span);
    }
};

// Counts the paint events of one widget and keeps what they painted (the union of their regions).
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;
    QRegion painted;
    // Off while the widget is drawn into a picture of its own (QWidget::grab).
    bool counting = true;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (counting && event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        return false;
    }
};

// A journal's rows: n of them, read when asked; a reset gives another n, as a rebuilt index does.
class JournalRows : public QAbstractTableModel
{
public:
    explicit JournalRows(int n) : rows(n) {}
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : rows;
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : 3;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole
                   ? QVariant(QStringLiteral("%1-%2").arg(index.row()).arg(index.column()))
                   : QVariant();
    }
    void reset(int n)
    {
        beginResetModel();
        rows = n;
        endResetModel();
    }

private:
    int rows = 0;
};

// A window with a tab widget of two pages, shown.
struct TabbedWindow
{
    QWidget window;
    QTabWidget *tabs = new QTabWidget;
    QWidget *first = new QWidget;
    QLabel *text = new QLabel(QStringLiteral("Текущие тревоги"), first);

    explicit TabbedWindow(bool filtered)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(tabs);
        auto *inner = new QVBoxLayout(first);
        inner->addWidget(text);
        tabs->addTab(first, QStringLiteral("Тревоги"));
        tabs->addTab(new QWidget, QStringLiteral("10:00:00 [1-01-2030]"));
        if (filtered)
            new TabRelayoutFilter(tabs);
        window.resize(800, 500);
        window.show();
    }
};

// Counts the scroll bars a style draws.
class CountingStyle : public QProxyStyle
{
public:
    CountingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control == CC_ScrollBar)
            ++scrollBars;
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameTabWidget)
            ++tabFrames;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    mutable int scrollBars = 0;
    mutable int tabFrames = 0;
};

// Two tab widgets of two pages each, the second with its frame's picture kept.
struct TabWidgetPair
{
    QTabWidget plain;
    QTabWidget cached;
    explicit TabWidgetPair(const QSize &size)
    {
        new TabFrameCache(&cached);
        for (QTabWidget *tabs : {&plain, &cached}) {
            tabs->addTab(new QLabel(QStringLiteral("Текущие тревоги")), QStringLiteral("Текущие"));
            tabs->addTab(new QLabel(QStringLiteral("Архив")), QStringLiteral("Архив"));
            tabs->resize(size);
            // Laid out, as on the screen: a tab widget places its pane when shown.
            tabs->show();
        }
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&plain) && QTest::qWaitForWindowExposed(&cached); }
    template <typename Change> void apply(Change change)
    {
        change(plain);
        change(cached);
    }
};

// Two scroll bars of the same look, the second with its picture kept.
struct ScrollBarPair
{
    QScrollBar plain;
    QScrollBar cached;
    ScrollBarPair(Qt::Orientation orientation, const QSize &size) : plain(orientation), cached(orientation)
    {
        new ScrollBarCache(&cached);
        for (QScrollBar *bar : {&plain, &cached}) {
            bar->resize(size);
            bar->setRange(0, 500);
            bar->setPageStep(40);
        }
    }
    template <typename Change> void apply(Change change)
    {
        change(plain);
        change(cached);
    }
};

// The operator client's main window in a program folder of its own, not shown yet.
struct ClientWindow
{
    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;

    bool open()
    {
        QCoreApplication::setApplicationName(QStringLiteral("ClientTorv"));
        setClientTorvVersion();
        if (!folder.copyShippedData())
            return false;
        AppPaths::setDataDir(folder.path());
        window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
        return true;
    }
};

} // namespace

class TestWindowRepaints : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void sameTitleSize_data();
    void sameTitleSize();
    void newSizesLaidOut();
    void scrollBarLooksAsDrawn_data();
    void scrollBarLooksAsDrawn();
    void scrollBarDrawnOncePerLook();
    void tabFrameLooksAsDrawn_data();
    void tabFrameLooksAsDrawn();
    void tabFrameDrawnOncePerLook();
    void clockRepaintsNoPage();
    void scrollWithoutPointer_data();
    void scrollWithoutPointer();
    void journalTablesScrollWithoutPointer();
    void columnFitReadsRowsInSight();
    void newRowsRepaintTheirPlace_data();
    void newRowsRepaintTheirPlace();
    void journalTablesRepaintNewRows();
    void staysAtEnd_data();
    void staysAtEnd();
    void journalTablesStayAtEnd();
};

void TestWindowRepaints::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void TestWindowRepaints::sameTitleSize_data()
{
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QString>("title");
    QTest::newRow("filtered, same title") << true << "10:00:00 [1-01-2030]";
    QTest::newRow("filtered, other digits") << true << "10:00:01 [1-01-2030]";
    // Without the filter the tab widget repaints its page for the same change.
    QTest::newRow("plain, same title") << false << "10:00:00 [1-01-2030]";
}

// A tab's new title of the same size repaints the tab bar and leaves the page as it is.
void TestWindowRepaints::sameTitleSize()
{
    QFETCH(bool, filtered);
    QFETCH(QString, title);
    TabbedWindow w(filtered);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    const QSize barHint = w.tabs->tabBar()->sizeHint();
    const QRect pageArea = w.first->geometry();
    PaintCounter page(w.text);
    PaintCounter bar(w.tabs->tabBar());

    w.tabs->tabBar()->setTabText(1, title);
    QCOMPARE(w.tabs->tabBar()->sizeHint(), barHint);
    QTRY_VERIFY(bar.paints > 0);
    QCOMPARE(page.paints > 0, !filtered);
    QCOMPARE(w.first->geometry(), pageArea);
}

// What changes the tab widget's layout still lays it out: a longer title widens its tab, a page that
// needs more room makes the window need it too.
void TestWindowRepaints::newSizesLaidOut()
{
    TabbedWindow w(true);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTabBar *bar = w.tabs->tabBar();
    const int tabWidth = bar->tabRect(1).width();
    bar->setTabText(1, QStringLiteral("10:00:00 [1-01-2030] и ещё длинная подпись"));
    QTRY_VERIFY(bar->tabRect(1).width() > tabWidth);
    QTRY_VERIFY(bar->rect().contains(bar->tabRect(1)));

    const int needed = w.window.minimumSizeHint().width();
    w.text->setMinimumWidth(needed + 300);
    QTRY_VERIFY(w.window.minimumSizeHint().width() >= needed + 300);
    QTRY_VERIFY(w.first->width() >= needed + 300);
}

void TestWindowRepaints::scrollBarLooksAsDrawn_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("state");
    for (const char *state : {"start", "middle", "end", "disabled", "inverted", "no range"}) {
        QTest::addRow("horizontal, %s", state)
            << int(Qt::Horizontal) << QSize(700, 14) << QString::fromLatin1(state);
        QTest::addRow("vertical, %s", state)
            << int(Qt::Vertical) << QSize(14, 250) << QString::fromLatin1(state);
    }
}

// A bar with its picture kept looks as a plain one in every state, also after a change.
void TestWindowRepaints::scrollBarLooksAsDrawn()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QString, state);
    ScrollBarPair bars(Qt::Orientation(orientation), size);
    // Kept before the change, so that the state below is drawn anew.
    QCOMPARE(bars.cached.grab().toImage(), bars.plain.grab().toImage());
    bars.apply([&state](QScrollBar &bar) {
        if (state == QLatin1String("middle"))
            bar.setValue(250);
        else if (state == QLatin1String("end"))
            bar.setValue(500);
        else if (state == QLatin1String("disabled"))
            bar.setEnabled(false);
        else if (state == QLatin1String("inverted"))
            bar.setInvertedAppearance(true);
        else if (state == QLatin1String("no range"))
            bar.setRange(0, 0);
    });
    const QImage plain = bars.plain.grab().toImage();
    QCOMPARE(bars.cached.grab().toImage(), plain);
    QCOMPARE(bars.cached.grab().toImage(), plain);
}

// The style draws a kept bar again only when something it shows changed.
void TestWindowRepaints::scrollBarDrawnOncePerLook()
{
    CountingStyle style;
    QScrollBar bar(Qt::Horizontal);
    bar.setStyle(&style);
    new ScrollBarCache(&bar);
    bar.resize(1400, 14);
    bar.setRange(0, 500);
    bar.grab();
    bar.grab();
    QCOMPARE(style.scrollBars, 1);
    bar.setValue(100);
    bar.grab();
    QCOMPARE(style.scrollBars, 2);
    bar.setPageStep(60);
    bar.grab();
    bar.resize(1300, 14);
    bar.grab();
    QCOMPARE(style.scrollBars, 4);
    bar.grab();
    QCOMPARE(style.scrollBars, 4);
}

void TestWindowRepaints::tabFrameLooksAsDrawn_data()
{
    QTest::addColumn<QString>("state");
    for (const char *state : {"as opened", "other page", "tabs below", "tabs at the side", "disabled", "resized",
                              "longer title"})
        QTest::newRow(state) << QString::fromLatin1(state);
}

// A tab widget with its frame's picture kept looks as a plain one in every state, also after a change.
void TestWindowRepaints::tabFrameLooksAsDrawn()
{
    QFETCH(QString, state);
    TabWidgetPair tabs(QSize(900, 500));
    QVERIFY(tabs.exposed());
    // Kept before the change, so that the state below is drawn anew.
    QTRY_COMPARE(tabs.cached.grab().toImage(), tabs.plain.grab().toImage());
    tabs.apply([&state](QTabWidget &t) {
        if (state == QLatin1String("other page"))
            t.setCurrentIndex(1);
        else if (state == QLatin1String("tabs below"))
            t.setTabPosition(QTabWidget::South);
        else if (state == QLatin1String("tabs at the side"))
            t.setTabPosition(QTabWidget::West);
        else if (state == QLatin1String("disabled"))
            t.setEnabled(false);
        else if (state == QLatin1String("resized"))
            t.resize(700, 650);
        else if (state == QLatin1String("longer title"))
            t.setTabText(0, QStringLiteral("Текущие тревоги всех пультов"));
    });
    // The change is laid out by the widgets' events.
    QTRY_COMPARE(tabs.cached.grab().toImage(), tabs.plain.grab().toImage());
    QCOMPARE(tabs.cached.grab().toImage(), tabs.plain.grab().toImage());
}

// The style draws a kept frame again only when something it shows changed.
void TestWindowRepaints::tabFrameDrawnOncePerLook()
{
    CountingStyle style;
    QTabWidget tabs;
    tabs.setStyle(&style);
    new TabFrameCache(&tabs);
    tabs.addTab(new QWidget, QStringLiteral("Тревоги"));
    tabs.addTab(new QWidget, QStringLiteral("Дежурство"));
    tabs.resize(1400, 900);
    tabs.grab();
    tabs.grab();
    QCOMPARE(style.tabFrames, 1);
    tabs.setCurrentIndex(1);
    tabs.grab();
    tabs.grab();
    QCOMPARE(style.tabFrames, 2);
    tabs.resize(1300, 900);
    tabs.grab();
    QCOMPARE(style.tabFrames, 3);
    tabs.grab();
    QCOMPARE(style.tabFrames, 3);
}

// The clock in the About tab's title goes on each second and repaints none of the window's pages.
void TestWindowRepaints::clockRepaintsNoPage()
{
    ClientWindow client;
    QVERIFY(client.open());
    MainWindow &window = *client.window;
    window.resize(1500, 950);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tabs = namedChild<QTabWidget>(&window, QStringLiteral("tabWidget"));
    QWidget *about = namedChild<QWidget>(&window, QStringLiteral("tabAbout"));
    const int index = tabs->indexOf(about);
    QVERIFY(index >= 0);
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\[\\d{1,2}-\\d\\d-\\d{4}\\]$"));
    QTRY_VERIFY(clock.match(tabs->tabText(index)).hasMatch());

    // The alarm page, where nothing else changes meanwhile (no server, no blinking cursor).
    tabs->setCurrentWidget(namedChild<QWidget>(&window, QStringLiteral("tabAlarms")));
    auto *table = namedChild<QTableView>(&window, QStringLiteral("tableAlarmsC"));
    table->setFocus();
    const QString shown = tabs->tabText(index);
    QTRY_VERIFY_WITH_TIMEOUT(tabs->tabText(index) != shown, 3000);
    // The page's inner tab widget paints whenever the page does (table viewports, being opaque, keep
    // what the window's image holds).
    PaintCounter page(namedChild<QWidget>(&window, QStringLiteral("tabAlarms2")));
    PaintCounter bar(tabs->tabBar());
    const QString first = tabs->tabText(index);
    QTRY_VERIFY_WITH_TIMEOUT(tabs->tabText(index) != first, 3000);
    const QString second = tabs->tabText(index);
    QTRY_VERIFY_WITH_TIMEOUT(tabs->tabText(index) != second, 3000);
    QVERIFY(clock.match(tabs->tabText(index)).hasMatch());
    QTRY_VERIFY(bar.paints >= 2);
    QCOMPARE(page.paints, 0);
}

void TestWindowRepaints::scrollWithoutPointer_data()
{
    QTest::addColumn<bool>("detached");
    QTest::newRow("plain view") << false;
    QTest::newRow("without the pointer query") << true;
}

// A plain view asks where the pointer is at each scroll and makes the item now under it the entered one;
// a view without that query scrolls all the same and leaves the entered item to the pointer's next move.
void TestWindowRepaints::scrollWithoutPointer()
{
    QFETCH(bool, detached);
    QStandardItemModel model(200, 3);
    for (int row = 0; row < model.rowCount(); ++row)
        model.setItem(row, 0, new QStandardItem(QString::number(row)));
    QTableView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (detached) {
        QVERIFY(scrollWithoutPointerQuery(&view));
        QVERIFY(!scrollWithoutPointerQuery(&view));
    }
    QCursor::setPos(view.viewport()->mapToGlobal(QPoint(20, 40)));
    QTRY_COMPARE(QCursor::pos(), view.viewport()->mapToGlobal(QPoint(20, 40)));
    QSignalSpy entered(&view, &QAbstractItemView::entered);
    const int top = view.rowAt(0);
    view.scrollToBottom();
    QVERIFY(view.rowAt(0) > top);
    QCOMPARE(entered.count(), detached ? 0 : 1);
}

// The main window's journal tables, which scroll to each new event or alarm, have no pointer query left.
void TestWindowRepaints::journalTablesScrollWithoutPointer()
{
    ClientWindow client;
    QVERIFY(client.open());
    for (const char *name : {"tableAlarmsC", "tableAlarmsT", "tableEvents", "tableAllEvents"})
        QVERIFY2(!scrollWithoutPointerQuery(
                     namedChild<QTableView>(client.window.get(), QString::fromLatin1(name))),
                 name);
}

// A journal's cells are read from its files: the fit reads the rows in sight, not the
// thousand the view measures by default (out of sight even a long text takes no room), and the
// operator's double-click on a column's edge still measures as many as before.
void TestWindowRepaints::columnFitReadsRowsInSight()
{
    ReadRows model(3000, 3);
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < 3; ++column)
            model.setItem(row, column, new QStandardItem(QStringLiteral("%1-%2").arg(row).arg(column)));
    }
    // Far above the rows in sight.
    model.setItem(10, 1, new QStandardItem(QString(300, QLatin1Char('W'))));
    QTableView view;
    view.setModel(&model);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.scrollToBottom();
    QTRY_VERIFY(view.rowAt(0) > 2900);
    const int precision = view.horizontalHeader()->resizeContentsPrecision();
    model.rows.clear();
    const ColumnFit fit(view, {120, 120, 120}, {true, true, true});
    const int top = view.rowAt(0);
    const int bottom = view.rowAt(view.viewport()->height() - 1);
    QVERIFY(top > 0 && bottom >= top);
    QVERIFY(!model.rows.empty());
    QVERIFY2(*model.rows.begin() >= top && *model.rows.rbegin() <= bottom,
             qPrintable(QStringLiteral("read rows %1 to %2, in sight %3 to %4")
                            .arg(*model.rows.begin())
                            .arg(*model.rows.rbegin())
                            .arg(top)
                            .arg(bottom)));
    QVERIFY(view.horizontalHeader()->sectionSize(1) <= 120);
    QCOMPARE(view.horizontalHeader()->resizeContentsPrecision(), precision);
}

void TestWindowRepaints::newRowsRepaintTheirPlace_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("scrolled");
    QTest::addColumn<bool>("whole");
    // A table not full yet: the new row below the others.
    QTest::newRow("appended in sight") << 5 << 5 << false << false;
    // A full table at its end, the new row scrolled to, as a journal table follows each new record.
    QTest::newRow("appended, scrolled to") << 300 << 300 << true << false;
    // Rows in sight move down from an inserted one.
    QTest::newRow("inserted in sight") << 5 << 2 << false << false;
    // Every row in sight moves.
    QTest::newRow("inserted above the rows in sight") << 300 << 0 << true << true;
}

// A new row repaints the rows it moved, not the rows above it, and the table on the screen is the
// table drawn whole.
void TestWindowRepaints::newRowsRepaintTheirPlace()
{
    QFETCH(int, rows);
    QFETCH(int, at);
    QFETCH(bool, scrolled);
    QFETCH(bool, whole);
    ReadRows model(rows, 3);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < 3; ++column)
            model.setItem(row, column, new QStandardItem(QStringLiteral("%1-%2").arg(row).arg(column)));
    }
    QTableView view;
    view.setModel(&model);
    view.setAlternatingRowColors(true);
    // As the client's journal tables scroll: the cell under the pointer is not looked for again (a
    // pointer left over the view by an earlier test would repaint the cells it was and is over).
    QVERIFY(scrollWithoutPointerQuery(&view));
    const NewRowsRepaint repaint(view);
    QVERIFY(repaint.isActive());
    // And they stay at their end: nothing of it for a new row.
    new StayAtEnd(view);
    view.resize(500, 400);
    PaintCounter viewport(view.viewport());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (scrolled)
        view.scrollToBottom();
    // What the screen shows is what a whole repaint of the table draws.
    const auto screenShowsTable = [&view, &viewport, &model] {
        const std::set<int> read = model.rows;
        const QImage shown =
            view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        viewport.counting = false;
        const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        viewport.counting = true;
        model.rows = read;
        return shown == drawn;
    };
    QTRY_VERIFY(viewport.paints > 0 && screenShowsTable());
    // Whatever the start left to paint is painted now, not counted with the new row.
    view.repaint();

    viewport.painted = QRegion();
    viewport.paints = 0;
    model.rows.clear();
    const int position = std::min(at, rows);
    model.insertRow(position, {new QStandardItem(QStringLiteral("новая")), new QStandardItem(QStringLiteral("b")),
                               new QStandardItem(QStringLiteral("c"))});
    if (scrolled) {
        view.scrollToBottom();
        // The scroll range followed the row at once.
        QCOMPARE(view.rowAt(view.viewport()->height() - 1), model.rowCount() - 1);
    }
    QTRY_VERIFY(viewport.paints > 0 && screenShowsTable());
    const QRect bounds = viewport.painted.boundingRect();
    const QRect all = view.viewport()->rect();
    if (whole) {
        QCOMPARE(bounds, all);
    } else {
        const int newTop = view.rowViewportPosition(position);
        QVERIFY2(bounds.top() >= newTop - 1 && bounds.height() < all.height(),
                 qPrintable(QStringLiteral("painted %1x%2+%3+%4, new row at %5")
                                .arg(bounds.width()).arg(bounds.height()).arg(bounds.x()).arg(bounds.y())
                                .arg(newTop)));
        if (scrolled)
            QVERIFY2(bounds.height() <= 2 * view.rowHeight(position),
                     qPrintable(QStringLiteral("painted %1 px high").arg(bounds.height())));
        // Rows above the new one were not read again.
        QVERIFY(!model.rows.empty());
        QVERIFY(*model.rows.begin() >= position);
    }
}

// The client's journal tables take over the view's reaction to their new rows.
void TestWindowRepaints::journalTablesRepaintNewRows()
{
    ClientWindow client;
    QVERIFY(client.open());
    for (const char *name : {"tableAlarmsC", "tableAlarmsT", "tableEvents", "tableAllEvents"}) {
        auto *table = namedChild<QTableView>(client.window.get(), QString::fromLatin1(name));
        const QList<NewRowsRepaint *> taken = table->findChildren<NewRowsRepaint *>(Qt::FindDirectChildrenOnly);
        QVERIFY2(taken.size() == 1 && taken.first()->isActive(), name);
    }
}

void TestWindowRepaints::staysAtEnd_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("resetTo"); // -1: the viewport gets shorter instead
    QTest::addColumn<bool>("endAfter");
    QTest::newRow("shorter, at its end") << 300 << true << true << -1 << true;
    QTest::newRow("shorter, all rows in sight") << 15 << true << true << -1 << true;
    QTest::newRow("shorter, scrolled back") << 300 << false << true << -1 << false;
    QTest::newRow("shorter, auto-scroll off") << 300 << true << false << -1 << false;
    QTest::newRow("reset, at its end") << 300 << true << true << 400 << true;
    QTest::newRow("reset of an empty table") << 0 << true << true << 300 << true;
    QTest::newRow("reset, scrolled back") << 300 << false << true << 400 << false;
    QTest::newRow("reset, auto-scroll off") << 0 << true << false << 300 << false;
}

// A journal table that stood at its end stays there when its viewport gets shorter (a restore, a
// splitter, a tool window docked above it) or its model is reset (a rebuilt index, the first fetch of a
// new folder), while its auto-scroll is on; one scrolled back keeps its rows.
void TestWindowRepaints::staysAtEnd()
{
    QFETCH(int, rows);
    QFETCH(bool, atEnd);
    QFETCH(bool, on);
    QFETCH(int, resetTo);
    QFETCH(bool, endAfter);
    JournalRows model(rows);
    QTableView view;
    view.setModel(&model);
    QVERIFY(scrollWithoutPointerQuery(&view));
    // As the client's journal tables are made.
    QVERIFY((new NewRowsRepaint(view))->isActive());
    auto *keeper = new StayAtEnd(view, on);
    QCOMPARE(StayAtEnd::of(&view), keeper);
    view.resize(500, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (atEnd)
        view.scrollToBottom();
    else
        view.scrollTo(model.index(40, 0), QAbstractItemView::PositionAtTop);
    QVERIFY(!atEnd || TableSight::lastRowInView(&view));
    const int firstShown = view.rowAt(0);

    if (resetTo < 0)
        view.resize(500, 240);
    else
        model.reset(resetTo);
    QCoreApplication::processEvents();
    QVERIFY2(TableSight::lastRowInView(&view) == endAfter, qPrintable(TableSight::rowsInSight(&view)));
    // Otherwise the rows in sight stay (an empty table shows its first rows).
    if (!endAfter)
        QCOMPARE(view.rowAt(0), qMax(firstShown, 0));
}

// The client's journal tables, and the measurement window's journal and zone log, stay at their end;
// the events page's table and the measurement journal only while their auto-scroll boxes are checked.
void TestWindowRepaints::journalTablesStayAtEnd()
{
    ClientWindow client;
    QVERIFY(client.open());
    for (const char *name : {"tableAlarmsC", "tableAlarmsT", "tableEvents", "tableAllEvents"}) {
        auto *table = namedChild<QTableView>(client.window.get(), QString::fromLatin1(name));
        StayAtEnd *keeper = StayAtEnd::of(table);
        QVERIFY2(keeper && keeper->isOn(), name);
    }
    const auto follows = [](QCheckBox *box, const QTableView *table) {
        StayAtEnd *keeper = StayAtEnd::of(table);
        if (!box || !keeper || !box->isChecked() || !keeper->isOn())
            return false;
        box->click();
        const bool off = !keeper->isOn();
        box->click();
        return off && keeper->isOn();
    };
    QVERIFY(follows(namedChild<QCheckBox>(client.window.get(), QStringLiteral("checkBoxAutoScrolAllEvents")),
                    namedChild<QTableView>(client.window.get(), QStringLiteral("tableAllEvents"))));
    WADC &measurements = client.window->measurementWindow();
    QVERIFY(follows(namedChild<QCheckBox>(&measurements, QStringLiteral("checkBoxAutoScrolADC")),
                    namedChild<QTableView>(&measurements, QStringLiteral("tableViewADC"))));
    StayAtEnd *zoneLog =
        StayAtEnd::of(namedChild<QTableView>(&measurements, QStringLiteral("tableViewADC2")));
    QVERIFY(zoneLog && zoneLog->isOn());
}

QTEST_MAIN(TestWindowRepaints)
#include "tst_windowrepaints.moc"
