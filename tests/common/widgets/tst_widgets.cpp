// The shared widgets of the window programs: the item delegates, the combo box that announces a press,
// the device and console icons, and column widths kept in settings.

#include "BackgroundDelegate.h"
#include "CellChoiceModel.h"
#include "ComboBoxDelegate.h"
#include "DeviceIcons.h"
#include "HeaderWidths.h"
#include "MQComBobox.h"
#include "ScreenShots.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QSettings>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Brings an icon to one size and one pixel format. QImage's comparison also looks at the format,
// so without the conversion two icons with the same pixels could compare as different.
QImage iconPicture(const QIcon &icon)
{
    return icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A cell painted by a delegate on its own, as a table's viewport paints it.
QImage cellPicture(const QAbstractItemDelegate &delegate, QWidget *host, const QModelIndex &index,
                   const QSize &size, QStyle::State extra, bool wrap = false, bool table = true)
{
    // Builds by hand the option a view would pass to paint(), so a test can set states and sizes
    // without showing a window. The host matters twice: the option takes its state from it, and
    // its style decides which way the delegate paints (see CellHosts).
    QStyleOptionViewItem option;
    // initFrom copies the host's enabled state, layout direction and palette, which is how a
    // test's setEnabled and setLayoutDirection reach the paint. It also sets rect to the host's
    // own, so the cell's rectangle has to be assigned after it.
    option.initFrom(host);
    option.widget = host;
    option.rect = QRect(QPoint(0, 0), size);
    option.font = host->font();
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = Qt::ElideRight;
    // Added to the flags from initFrom rather than assigned, because an assignment would drop the
    // enabled flag and the cell would look disabled.
    option.state |= extra;
    // A table gives its cells' text the whole cell; elsewhere the text's room is the text's size.
    option.showDecorationSelected = table;
    if (wrap) // as a table with word wrap asks
        option.features |= QStyleOptionViewItem::WrapText;
    // Painted off the origin, as a view's cells are within their window.
    const QPoint offset(37, 11);
    // The picture is larger than the cell by the offset: a 160x30 cell gets 197x41 pixels, and the
    // copy at the end cuts the 160x30 back out. Painting that ignored the painter's translation
    // would land outside its place and show up in the comparison.
    QImage picture(size + QSize(offset.x(), offset.y()), QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels. Without the fill, parts the delegate leaves
    // unpainted could differ from one paint to the next.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.translate(offset);
    delegate.paint(&painter, option, index);
    painter.end();
    return picture.copy(QRect(offset, size));
}

// A summary of a cell's text that can be compared with a tolerance. With no text found, box stays
// a null rectangle, count stays 0 and darkest is an invalid colour, so count has to be looked at
// before darkest.
struct Ink
{
    QRect box;      // where the pixels that are not the cell's background lie
    int count = 0;  // how many there are
    QColor darkest; // the text's own colour, where the glyphs are solid
    QColor background;
};

// The text of a cell: pixels inside the cell's 3-pixel border that differ from its background.
Ink inkOf(const QImage &picture)
{
    Ink ink;
    // One pixel stands for the whole background: the middle of the first row inside the border,
    // (80, 3) in a 160x30 cell. It has to be clear of glyphs; a sample taken from a letter would
    // turn the real background into ink.
    ink.background = QColor(picture.pixel(picture.width() / 2, 3));
    // 768 is above the largest possible sum, 3 * 255 = 765, so the first ink pixel found sets
    // darkest whatever its colour.
    int darkness = 3 * 256;
    // The 3 pixels left out at the edges hold the 2-pixel frame of a selected cell, which would
    // otherwise count as ink and stretch box to the whole cell. In a 160x30 cell the scan covers x
    // 3 to 156 and y 3 to 26.
    for (int y = 3; y < picture.height() - 3; ++y) {
        for (int x = 3; x < picture.width() - 3; ++x) {
            const QColor colour(picture.pixel(x, y));
            if (colour == ink.background)
                continue;
            // Uniting with a null rectangle gives the other one, so the first pixel needs no
            // special case.
            ink.box |= QRect(x, y, 1, 1);
            ++ink.count;
            const int sum = colour.red() + colour.green() + colour.blue();
            // Antialiased edges blend the text's colour with the background, so on a light
            // background the darkest pixel is the closest to the true colour. This measure would
            // not suit light text on a dark cell.
            if (sum < darkness) {
                darkness = sum;
                ink.darkest = colour;
            }
        }
    }
    return ink;
}

// Two paints of a cell look alike: the same background, the text in the same place within a pixel,
// about as much of it, in the same colour (antialiasing may differ a little).
QString alikeOrWhy(const QImage &drawn, const QImage &expected)
{
    // Returns an empty string when the paints match, otherwise the first difference as text for
    // the failure message. The order matters: ink is defined against the background, so the
    // backgrounds are compared before boxes, counts and colours mean anything.
    const Ink a = inkOf(drawn);
    const Ink b = inkOf(expected);
    const auto near = [](int x, int y) { return qAbs(x - y) <= 1; };
    const auto colourNear = [](const QColor &x, const QColor &y) {
        return qAbs(x.red() - y.red()) <= 24 && qAbs(x.green() - y.green()) <= 24 &&
               qAbs(x.blue() - y.blue()) <= 24;
    };
    const auto rect = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (a.background != b.background)
        return QStringLiteral("background %1, expected %2").arg(a.background.name(), b.background.name());
    // Two empty cells would otherwise pass as alike. An empty drawn cell against an expected text
    // is caught by the next check: its null box has left 0, while ink starts at 3 or further, more
    // than the 1 pixel allowed.
    if (b.count == 0)
        return QStringLiteral("the expected cell shows no text");
    if (!near(a.box.left(), b.box.left()) || !near(a.box.right(), b.box.right()) ||
        !near(a.box.top(), b.box.top()) || !near(a.box.bottom(), b.box.bottom()))
        return QStringLiteral("text at %1, expected %2").arg(rect(a.box), rect(b.box));
    // The division is between integers: with 45 expected pixels the allowance is 4, so 41 to 49
    // pass and 50 fails. Below 10 expected pixels the counts have to be equal.
    if (qAbs(a.count - b.count) > b.count / 10)
        return QStringLiteral("%1 text pixels, expected %2").arg(a.count).arg(b.count);
    if (!colourNear(a.darkest, b.darkest))
        return QStringLiteral("text colour %1, expected %2").arg(a.darkest.name(), b.darkest.name());
    return {};
}

// The same delegate paints a cell itself on a Fusion host, and leaves it to the style on a host whose
// style is a proxy of Fusion: the look an operator had before.
struct CellHosts
{
    // setStyle does not take ownership of a style. The styles are therefore members declared
    // before the widgets: members are destroyed in reverse order, so both widgets are gone before
    // the styles they use.
    CellHosts()
    {
        fast.setStyle(fusion.get());
        styled.setStyle(&proxy);
    }
    const std::unique_ptr<QStyle> fusion{QStyleFactory::create(QStringLiteral("Fusion"))};
    // The proxy owns the base style handed to it, so this second Fusion needs no holder of its own
    // and must not be shared with the member above.
    QProxyStyle proxy{QStyleFactory::create(QStringLiteral("Fusion"))};
    QWidget fast;
    QWidget styled;
};

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void comboDelegate_data();
    void comboDelegate();
    void comboDelegateRefreshDoesNotRepeatChoices();
    void backgroundDelegate();
    void backgroundDelegateDrawsTextAsTheStyle_data();
    void backgroundDelegateDrawsTextAsTheStyle();
    void backgroundDelegateShowsChangedText();
    void pressAnnouncedBeforeTheListOpens();
    void deviceIcons_data();
    void deviceIcons();
    void iconsPicture();
    void headerWidths();
};

void TestWidgets::initTestCase()
{
    // The icon tests call deviceIcon and consoleIcon without loading anything themselves, so the
    // loading is done here, once, before the first test.
    loadDeviceIcons();
}

void TestWidgets::comboDelegate_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("shownIndex");
    QTest::addColumn<int>("chosen"); // -1: commit without choosing
    QTest::addColumn<QString>("written");
    // The indexes refer to the list comboDelegate() builds: 0 Склад, 1 Охрана, 2 Гости. Here the
    // cell's text opens at 1 and is committed as it stands; the next row moves to 2 and expects
    // Гости.
    QTest::newRow("current text chosen") << QStringLiteral("Охрана") << 1 << -1 << QStringLiteral("Охрана");
    QTest::newRow("another choice") << QStringLiteral("Охрана") << 1 << 2 << QStringLiteral("Гости");
    QTest::newRow("text not in the list opens empty and commits empty")
        << QStringLiteral("Уволенные") << -1 << -1 << QString();
    // The lower-case text differs from entry 1 in its first letter alone, so a search that ignored
    // case would open at 1 instead of -1.
    QTest::newRow("case counts") << QStringLiteral("охрана") << -1 << -1 << QString();
}

void TestWidgets::comboDelegate()
{
    QFETCH(QString, current);
    QFETCH(int, shownIndex);
    QFETCH(int, chosen);
    QFETCH(QString, written);

    CellChoiceModel model;
    model.choices = {QStringLiteral("Склад"), QStringLiteral("Охрана"), QStringLiteral("Гости")};
    model.current = current;
    ComboBoxDelegate delegate;
    QWidget parent;
    const QModelIndex cell = model.index(0, 0);
    // The editor has two owners, the pointer and its parent widget. The pointer is declared after
    // the parent and so is destroyed first, and a deleted child takes itself off the parent's
    // list; the other order would delete it twice.
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, QStyleOptionViewItem(), cell));
    auto *combo = qobject_cast<QComboBox *>(editor.get());
    QVERIFY(combo);
    QCOMPARE(combo->parentWidget(), &parent);
    delegate.setEditorData(combo, cell);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentIndex(), shownIndex);
    if (chosen >= 0)
        combo->setCurrentIndex(chosen);
    delegate.setModelData(combo, &model, cell);
    // One commit has to make exactly one write. The model keeps a pair of value and role for it,
    // and the value is compared as text, so a null value and an empty string both satisfy the rows
    // that commit empty.
    QCOMPARE(model.written.size(), 1);
    QCOMPARE(model.written.first().first.toString(), written);
    QCOMPARE(model.written.first().second, int(Qt::EditRole));
}

void TestWidgets::comboDelegateRefreshDoesNotRepeatChoices()
{
    CellChoiceModel model;
    model.choices = {QStringLiteral("Склад"), QStringLiteral("Охрана")};
    model.current = QStringLiteral("Склад");
    ComboBoxDelegate delegate;
    // A plain combo box, not one from createEditor, which shows that setEditorData fills the list
    // by itself.
    QComboBox combo;
    delegate.setEditorData(&combo, model.index(0, 0));
    model.current = QStringLiteral("Охрана");
    // The second call stands for a refresh of an open editor. Choices appended to the old ones
    // would give a count of 4 instead of 2, while the current index still has to follow the model
    // to 1.
    delegate.setEditorData(&combo, model.index(0, 0));
    QCOMPARE(combo.count(), 2);
    QCOMPARE(combo.currentIndex(), 1);
}

// Checks single pixels of a shown table. The cells carry no text, so the centre of each is pure
// background and can be compared with an exact colour.
void TestWidgets::backgroundDelegate()
{
    const QColor amber(255, 200, 0);
    const QColor green(120, 220, 120);
    QStandardItemModel model(3, 2);
    model.setData(model.index(0, 0), amber, Qt::BackgroundRole);
    model.setData(model.index(1, 0), QBrush(green), Qt::BackgroundRole);
    model.setData(model.index(2, 0), amber, Qt::BackgroundRole);
    QTableView view;
    view.setModel(&model);
    BackgroundDelegate delegate;
    view.setItemDelegate(&delegate);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select);
    view.selectionModel()->select(model.index(0, 1), QItemSelectionModel::Select);
    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);
    // The current cell carries the style's focus tint; it is one the checks below do not look at.
    view.selectionModel()->setCurrentIndex(model.index(2, 1), QItemSelectionModel::NoUpdate);

    // The viewport is grabbed, not the whole view, because visualRect answers in viewport
    // coordinates; headers in the picture would shift the points.
    const QImage picture = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto pixel = [&picture](const QPoint &point) { return QColor(picture.pixel(point)); };
    const qreal ratio = view.viewport()->devicePixelRatioF();
    // The grabbed picture is in device pixels while visualRect is in logical ones. At a ratio of
    // 1.5 the point (100, 20) is read at pixel (150, 30).
    const auto at = [ratio](int x, int y) { return QPoint(int(x * ratio), int(y * ratio)); };

    // A selected cell keeps its own colour, a QColor or a QBrush, inside a black frame of 2 pixels.
    for (const auto &[row, colour] : {std::pair{0, amber}, std::pair{1, green}}) {
        const QRect cell = view.visualRect(model.index(row, 0));
        QCOMPARE(pixel(at(cell.center().x(), cell.center().y())), colour);
        // left + 1 is the second column of the frame, so this line proves its thickness, while the
        // check at top + 3 proves that the frame has ended by there.
        QCOMPARE(pixel(at(cell.left() + 1, cell.center().y())), QColor(Qt::black));
        QCOMPARE(pixel(at(cell.center().x(), cell.top())), QColor(Qt::black));
        QCOMPARE(pixel(at(cell.center().x(), cell.bottom())), QColor(Qt::black));
        QVERIFY(pixel(at(cell.center().x(), cell.top() + 3)) != QColor(Qt::black));
    }
    // A selected cell without a colour takes the palette's base colour, not the selection colour.
    const QRect plain = view.visualRect(model.index(0, 1));
    QCOMPARE(pixel(at(plain.center().x(), plain.center().y())),
             view.palette().color(QPalette::Active, QPalette::Base));
    // Cells that are not selected are drawn as usual: no frame.
    const QRect unselected = view.visualRect(model.index(2, 0));
    // The same amber as row 0 but not selected, so the selection is the sole cause of the frame
    // found above.
    QCOMPARE(pixel(at(unselected.center().x(), unselected.center().y())), amber);
    QVERIFY(pixel(at(unselected.left() + 1, unselected.center().y())) != QColor(Qt::black));
}

void TestWidgets::backgroundDelegateDrawsTextAsTheStyle_data()
{
    // The values of a row are streamed in the order of these columns. Five of them are bools, so
    // two swapped ones would still compile and run as a different case.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("height");
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const QString alarm = QStringLiteral("Тревога ШС 12");
    const QString longText = QStringLiteral("Пожар в зоне 3, корпус Б, второй этаж, серверная");
    QTest::newRow("left") << alarm << left << 160 << false << true << false << false << false << 30;
    // The cast is needed because the column is declared as int and Qt Test checks the type of
    // streamed values; `left` is an int already.
    QTest::newRow("right") << alarm << int(Qt::AlignRight | Qt::AlignVCenter) << 160 << false << true << false
                           << false << false << 30;
    QTest::newRow("centre") << alarm << int(Qt::AlignCenter) << 160 << false << true << false << false
                            << false << 30;
    QTest::newRow("top") << alarm << int(Qt::AlignLeft | Qt::AlignTop) << 160 << false << true << false
                         << false << false << 30;
    QTest::newRow("elided") << longText << left << 120 << false << true << false << false << false << 30;
    QTest::newRow("selected") << alarm << left << 160 << true << true << false << false << false << 30;
    QTest::newRow("selected, right") << alarm << int(Qt::AlignRight | Qt::AlignVCenter) << 160 << true << true
                                     << false << false << false << 30;
    QTest::newRow("selected, centre")
        << alarm << int(Qt::AlignCenter) << 160 << true << true << false << false << false << 30;
    // Qt mirrors AlignLeft under a right-to-left direction, so the text is expected at the right
    // edge although the alignment passed is the left one.
    QTest::newRow("selected, right to left")
        << alarm << left << 160 << true << true << true << false << false << 30;
    QTest::newRow("selected, elided")
        << longText << left << 120 << true << true << false << false << false << 30;
    QTest::newRow("disabled") << alarm << left << 160 << false << false << false << false << false << 30;
    QTest::newRow("right to left") << alarm << left << 160 << false << true << true << false << false << 30;
    QTest::newRow("focused") << alarm << left << 160 << false << true << false << true << false << 30;
    QTest::newRow("date") << QStringLiteral("16.12.2026 07:14:28") << left << 150 << false << true << false
                          << false << false << 30;
    QTest::newRow("wrapped, one line")
        << alarm << left << 160 << false << true << false << false << true << 22;
    QTest::newRow("wrapped, too long")
        << longText << left << 120 << false << true << false << false << true << 22;
    QTest::newRow("wrapped, too long, selected")
        << longText << left << 120 << true << true << false << false << true << 22;
    QTest::newRow("wrapped, too long, centre")
        << longText << int(Qt::AlignCenter) << 120 << false << true << false << false << true << 22;
    // A word without spaces offers no place to break between words, unlike the long text in the
    // other wrapped rows.
    QTest::newRow("wrapped, one long word") << QStringLiteral("Пожарнаясигнализациясерверной") << left << 120
                                            << false << true << false << false << true << 22;
    QTest::newRow("wrapped, two lines tall")
        << longText << left << 120 << false << true << false << false << true << 60;
    QTest::newRow("wrapped, top") << longText << int(Qt::AlignLeft | Qt::AlignTop) << 120 << false << true
                                  << false << false << true << 30;
}

// Paints one cell through both hosts and takes the styled one as the reference, so no expected
// picture is stored and the fonts of the machine do not matter.
void TestWidgets::backgroundDelegateDrawsTextAsTheStyle()
{
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(int, width);
    QFETCH(bool, selected);
    QFETCH(bool, enabled);
    QFETCH(bool, rightToLeft);
    QFETCH(bool, focused);
    QFETCH(bool, wrap);
    QFETCH(int, height);

    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), text);
    model.setData(model.index(0, 0), alignment, Qt::TextAlignmentRole);
    model.setData(model.index(0, 0), QColor(255, 200, 0), Qt::BackgroundRole);
    CellHosts hosts;
    QWidget &fastHost = hosts.fast;
    QWidget &styledHost = hosts.styled;
    // Set on both hosts alike, since a difference here would compare two different cells.
    // cellPicture picks the values up through initFrom.
    for (QWidget *host : {&fastHost, &styledHost}) {
        host->setEnabled(enabled);
        host->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    }
    QStyle::State state;
    if (selected)
        state |= QStyle::State_Selected;
    // The hosts are not shown and hold no keyboard focus, so the flag is added by hand.
    if (focused)
        state |= QStyle::State_HasFocus;
    BackgroundDelegate delegate;
    const QSize size(width, height);
    // In a table the text's room is the whole cell; in a tree, the size of the text.
    for (const bool table : {true, false}) {
        const QModelIndex cell = model.index(0, 0);
        const QImage expected = cellPicture(delegate, &styledHost, cell, size, state, wrap, table);
        const QImage drawn = cellPicture(delegate, &fastHost, cell, size, state, wrap, table);
        // Painted again, from what the first paint laid out.
        QCOMPARE(cellPicture(delegate, &fastHost, cell, size, state, wrap, table), drawn);
        const QString why = alikeOrWhy(drawn, expected);
        // The pictures are saved before QVERIFY2, which leaves the function on failure. The names
        // are fixed, so a later failing row overwrites the pair of an earlier one.
        if (!why.isEmpty()) {
            drawn.save(QDir::temp().filePath(QStringLiteral("backgrounddelegate-drawn.png")));
            expected.save(QDir::temp().filePath(QStringLiteral("backgrounddelegate-expected.png")));
        }
        QVERIFY2(why.isEmpty(),
                 qPrintable((table ? QStringLiteral("table: ") : QStringLiteral("tree: ")) + why));
    }
}

// The delegate lives through all the texts, so anything it keeps from an earlier paint is put to
// the test. Going back to the first text after the second also catches a result kept from the text
// in between.
void TestWidgets::backgroundDelegateShowsChangedText()
{
    QStandardItemModel model(1, 1);
    CellHosts hosts;
    QWidget &fastHost = hosts.fast;
    QWidget &styledHost = hosts.styled;
    BackgroundDelegate delegate;
    const QSize size(160, 30);
    const QModelIndex cell = model.index(0, 0);
    QImage before;
    // Texts of one length and width, and one of another length: each paint shows the model's text now.
    for (const QString &text : {QStringLiteral("Зона 1"), QStringLiteral("Зона 7"), QStringLiteral("Зона 1"),
                                QStringLiteral("Снята с охраны")}) {
        model.setData(cell, text);
        for (const QStyle::State state : {QStyle::State(), QStyle::State(QStyle::State_Selected)}) {
            const QImage drawn = cellPicture(delegate, &fastHost, cell, size, state);
            const QImage expected = cellPicture(delegate, &styledHost, cell, size, state);
            const QString why = alikeOrWhy(drawn, expected);
            QVERIFY2(why.isEmpty(), qPrintable(text + QStringLiteral(": ") + why));
            // alikeOrWhy has tolerances that a single changed digit might fit into, hence this
            // exact comparison with the previous text's picture. It is limited to unselected
            // paints, because the frame would make a selected one differ whatever the text.
            if (!state.testFlag(QStyle::State_Selected)) {
                if (!before.isNull())
                    QVERIFY2(drawn != before, qPrintable(text));
                before = drawn;
            }
        }
    }
}

void TestWidgets::pressAnnouncedBeforeTheListOpens()
{
    MQComBobox combo;
    combo.addItems({QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")});
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    QList<bool> listOpenAtSignal;
    // The receiver refreshes the list (as the owner of a port list would): the list that opens shows it.
    connect(&combo, &MQComBobox::signalMousePressEvent, &combo, [&combo, &listOpenAtSignal] {
        // Records the state instead of checking it here, so the list later tells both how often
        // the signal came and whether the popup was open then.
        listOpenAtSignal.append(combo.view()->isVisible());
        combo.addItem(QStringLiteral("ttyACM0"));
    });
    QTest::mousePress(&combo, Qt::LeftButton);
    // One entry, false: a second signal for the same press would add another entry and fail as
    // well.
    QCOMPARE(listOpenAtSignal, QList<bool>{false});
    QTRY_VERIFY(combo.view()->isVisible());
    // Two items from the start and the one added by the receiver. An item added too late for the
    // opening list would leave 2 here.
    QCOMPARE(combo.view()->model()->rowCount(), 3);
    QCOMPARE(combo.view()->model()->index(2, 0).data().toString(), QStringLiteral("ttyACM0"));
    combo.hidePopup();
}

void TestWidgets::deviceIcons_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("sameAs"); // a type of the same icon
    QTest::addColumn<int>("otherThan");
    // A row names a type, one that must give the same picture and one that must not: 0 matches 16
    // and differs from 1.
    QTest::newRow("0 is the general device") << 0 << 16 << 1;
    QTest::newRow("unlisted type") << 67 << 255 << 7;
    // 0x101 is 257, and its low 8 bits are 1. The row expects the picture of type 11, so types 1
    // and 11 share an icon, and a result equal to that of 0 would be wrong.
    QTest::newRow("low 8 bits count") << 0x101 << 11 << 0;
    // Compared with itself, so the weight of this row is in the last value: type 2 must not look
    // like type 1.
    QTest::newRow("Сигма-20П") << 2 << 2 << 1;
    QTest::newRow("indication blocks") << 45 << 10 << 13;
    QTest::newRow("extinguishing") << 46 << 14 << 26;
    QTest::newRow("power supplies") << 55 << 33 << 7;
}

void TestWidgets::deviceIcons()
{
    QFETCH(int, type);
    QFETCH(int, sameAs);
    QFETCH(int, otherThan);
    const QImage picture = iconPicture(deviceIcon(type));
    QVERIFY(!picture.isNull());
    // Comes before the comparisons because two blank pictures would be equal and let a missing
    // icon pass as the right one.
    QVERIFY(!ScreenShots::isBlank(picture));
    QCOMPARE(picture, iconPicture(deviceIcon(sameAs)));
    QVERIFY(picture != iconPicture(deviceIcon(otherThan)));
}

void TestWidgets::iconsPicture()
{
    // The В3000 console icon is the device icon of type 7; the В3000М has its own.
    QCOMPARE(iconPicture(consoleIcon(199)), iconPicture(deviceIcon(7)));
    // 199 and 200 are neighbours on the two sides of the point where the console icon changes; the
    // sheet below uses 100 and 300, well away from it.
    QVERIFY(iconPicture(consoleIcon(200)) != iconPicture(consoleIcon(199)));

    QWidget sheet;
    sheet.setAutoFillBackground(true);
    const QList<QPair<QIcon, QString>> icons{
        {consoleIcon(100), QStringLiteral("В3000")},   {consoleIcon(300), QStringLiteral("В3000М")},
        {deviceIcon(1), QStringLiteral("Сигма-20")},   {deviceIcon(2), QStringLiteral("Сигма-20П")},
        {deviceIcon(26), QStringLiteral("Сигма-20М")}, {deviceIcon(13), QStringLiteral("В3000-КС")},
        {deviceIcon(14), QStringLiteral("АСПТ")},      {deviceIcon(10), QStringLiteral("В3000-БИ")},
        {deviceIcon(33), QStringLiteral("БРП")},       {deviceIcon(16), QStringLiteral("другие")}};
    // Ten entries at 96 pixels make a sheet 960 wide; the width follows the list when an entry is
    // added.
    sheet.resize(int(icons.size()) * 96, 110);
    int x = 0;
    for (const auto &[icon, name] : icons) {
        auto *picture = new QLabel(&sheet);
        picture->setPixmap(icon.pixmap(64, 64));
        // Centres the icon in its column: 16 + 64 + 16 = 96. It ends at y 72, and the caption
        // takes 78 to 102 of the 110 available.
        picture->setGeometry(x + 16, 8, 64, 64);
        auto *caption = new QLabel(name, &sheet);
        caption->setAlignment(Qt::AlignCenter);
        caption->setGeometry(x, 78, 96, 24);
        x += 96;
    }
    TORV_SAVE_SCREEN(&sheet, QStringLiteral("widgets"), QStringLiteral("device-icons"));
}

void TestWidgets::headerWidths()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("widths.ini")), QSettings::IniFormat);
    // Prepares settings shorter than the header: two entries, one of them 0, for a table of which
    // five columns are restored.
    settings.beginWriteArray(QStringLiteral("table"), 2);
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("width"), 0);
    settings.setArrayIndex(1);
    settings.setValue(QStringLiteral("width"), 150);
    settings.endArray();

    QStandardItemModel model(1, 6);
    QTableView view;
    view.setModel(&model);
    QHeaderView *header = view.horizontalHeader();
    header->setMinimumSectionSize(27);
    // A stored 0 and the missing entries take the defaults; beyond the defaults the fallback.
    HeaderWidths::restore(settings, QStringLiteral("table"), header, 5, {80, 180, 140, 170}, 120);
    QList<int> widths;
    for (int column = 0; column < 6; ++column)
        widths << header->sectionSize(column);
    // Column 0 has a stored 0 and takes 80; column 1 keeps its stored 150 over the default 180;
    // columns 2 and 3 have no entry and take 140 and 170; column 4 is past the four defaults and
    // takes 120. The sixth column is outside the restored five and is left out of the comparison.
    QCOMPARE(widths.mid(0, 5), (QList<int>{80, 150, 140, 170, 120}));

    header->resizeSection(2, 95);
    HeaderWidths::save(settings, QStringLiteral("table"), header, 5);
    // The array had 2 entries before the save, so 5 shows that its size was rewritten along with
    // the values.
    QCOMPARE(settings.beginReadArray(QStringLiteral("table")), 5);
    QList<int> stored;
    for (int column = 0; column < 5; ++column) {
        settings.setArrayIndex(column);
        stored << settings.value(QStringLiteral("width")).toInt();
    }
    settings.endArray();
    // The resized column 2 is stored as 95, and column 0 now holds its shown 80 in place of the 0.
    QCOMPARE(stored, (QList<int>{80, 150, 95, 170, 120}));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
