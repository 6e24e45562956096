// The configurator's main window in a temporary program folder with the shipped name tables: the
// data the start-up prepares, the form (every object with its class, range, value and enabled state,
// and every caption, tool tip and item text), the icons, the delegates on the views, the login, the
// title, and the pictures of the five pages.

#include "AccessFiles.h"
#include "AppPaths.h"
#include "BackgroundDelegate.h"
#include "CheckBoxDelegate.h"
#include "ComboBoxCheckDelegate.h"
#include "ComboBoxDelegate.h"
#include "ConfiguratorLogin.h"
#include "MQComBobox.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlanTables.h"
#include "PultcfgVocabulary.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SerialPorts.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazStatic.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

namespace {

using Properties = QVariantMap;

// Application name for the run, set in initTestCase(). It is handed to TORV_SAVE_SCREEN as well,
// so the pictures go under the same name.
const QString program = QStringLiteral("TorvSetup");

// Hashes the UTF-8 bytes and returns the raw 20-byte digest, not hex text. The stored password and
// the value given to configuratorLogin() both come from here, so a Cyrillic password is encoded
// the same way on both sides.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// Compares a property with what the table expects, by the expected value's type.
bool sameValue(const QVariant &actual, const QVariant &expected)
{
    // The expected side picks the comparison because the tables write enums and flags as int,
    // while property() may return a variant of the enum's own type. Comparing the two variants
    // directly could fail on the type although the number is the same.
    switch (expected.typeId()) {
    case QMetaType::Bool:
        return actual.toBool() == expected.toBool();
    case QMetaType::Int:
        return actual.toInt() == expected.toInt();
    // A relative comparison, so a step of 0.1 that went through the form's own arithmetic still
    // matches. It suits non-zero values such as the 0.5, 10.0, 0.1 and 1.0 of spinScale; against
    // an expected 0.0 a tiny difference would not pass.
    case QMetaType::Double:
        return qFuzzyCompare(actual.toDouble(), expected.toDouble());
    // A QSize has no string form. In the default branch both sides would turn into empty strings
    // and two different sizes would count as equal.
    case QMetaType::QSize:
        return actual.toSize() == expected.toSize();
    // Takes the QString rows. A new kind of expected value that does not convert to a string needs
    // its own case above, for the same reason as QSize.
    default:
        return actual.toString() == expected.toString();
    }
}

} // namespace

// Qt Test runs initTestCase() once and init() and cleanup() around each test function, for a
// data-driven one around each row. The window is opened by the tests and not by init(), because
// its constructor already reads the serial ports and the stored password and may ask for it; a
// test first arranges these and then calls openWindow(). The program folder is shared by the whole
// run, so what a test writes there has to be undone before the next one.
class TestConfiguratorWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void preparedData();
    void styleSheet();
    void form_data();
    void form();
    void texts_data();
    void texts();
    void helpTexts();
    void icons();
    void portChooser();
    void views();
    void login_data();
    void login();
    void loginCancelledWritesNothing();
    void titleAndMaximised();
    void pictures();

private:
    // Finds a widget or layout of the open window by object name and type. It needs openWindow()
    // first, since the window pointer is empty at the start of a test.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void openWindow();
    void writePassword(const QString &password);

    // Declared before the window, so it is destroyed after it: a window still open at the end
    // keeps its folder until it is gone.
    TestProgramFolder folder;
    // Empty between tests; filled by openWindow(), or by titleAndMaximised() from the program's
    // own start-up function.
    std::unique_ptr<MainWindow> window;
};

void TestConfiguratorWindow::initTestCase()
{
    // Identity and data folder are set once for the process. The shipped tables have to be copied
    // before prepareConfiguratorData() reads them from the same folder. A failed check here makes
    // Qt Test skip the test functions.
    QCoreApplication::setApplicationName(program);
    setTorvSetupIdentity();
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    // An empty string means the preparation succeeded. Comparing against it, instead of testing
    // isEmpty(), prints the returned text when it fails.
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
}

void TestConfiguratorWindow::init()
{
    // A password left by writePassword() in the shared folder would make the next window ask for
    // it at start-up, and tests such as form() queue no answer. The result of remove() is ignored
    // because usually there is no file to delete.
    QFile::remove(folder.filePath(QStringLiteral("Base/operators.bin")));
    // The offered ports are kept outside the window and would otherwise carry over from one test
    // to the next.
    SerialPorts::clearOfferedPorts();
}

void TestConfiguratorWindow::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so the window is closed even when a check
    // returned early. It goes before the ports it was showing are withdrawn.
    window.reset();
    SerialPorts::clearOfferedPorts();
}

void TestConfiguratorWindow::openWindow()
{
    // The constructor does the login before it returns, so stored password, scripted answers and
    // ports must be in place by now. If a window is still open, the new one is built before the
    // old one is destroyed.
    window = std::make_unique<MainWindow>();
}

// Stores an operator and the configurator password in the program folder. Call it before
// openWindow(), as a window that is already open has finished its login.
void TestConfiguratorWindow::writePassword(const QString &password)
{
    AccessFiles files;
    files.addOperator(1, QStringLiteral("Иванов"), QStringLiteral("оператор"), 1);
    // The file holds the digest, not the typed text; login() passes the same digest to
    // configuratorLogin().
    files.configuratorSecret = sha1(password);
    QVERIFY(files.write(folder.path()));
}

// Checks what prepareConfiguratorData() left behind in initTestCase(); no window is needed, since
// the tables and colours are shared by the process.
void TestConfiguratorWindow::preparedData()
{
    // The folders, the name tables, the PultCfg tables and the plan colours, from the shipped Data/.
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Base"))).isDir());
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Base/Note"))).isDir());
    QVERIFY(VadazStatic::nameTablesLoaded());
    // Tests for content and not for a fixed number of names, so the shipped table can grow without
    // a change here.
    QVERIFY(!VadazStatic::nameTables.releTexts.isEmpty());
    QVERIFY(pultcfgTablesReady());
    QVERIFY(!pultcfgEventNames().isEmpty());
    // Colours are looked up by number, counted from 1: with 12 entries, number 12 is still valid
    // and 13 is not.
    QCOMPARE(planColors.size(), 12);
    QCOMPARE(planColors.value(1), QColor(Qt::red));
    QCOMPARE(planColors.value(5), QColor(Qt::darkGreen));
    QCOMPARE(planColors.value(8), QColor(150, 75, 0));
    QCOMPARE(planColors.value(12), QColor(255, 128, 0));
    // value() on a missing number returns a default QColor, which is invalid, and does not insert
    // an entry, so the size checked again below stays 12.
    QVERIFY(!planColors.value(13).isValid());

    // A second run changes nothing, even from a folder whose tables would not load.
    QTemporaryDir empty;
    QCOMPARE(prepareConfiguratorData(empty.path()), QString());
    QCOMPARE(planColors.size(), 12);
}

void TestConfiguratorWindow::styleSheet()
{
    // The style sheet belongs to the application and not to a window, so it is remembered here and
    // put back at the end. Otherwise the windows of later tests would be drawn with the sample
    // rule.
    const QString before = qApp->styleSheet();
    QTemporaryDir other;
    // The folder is still empty: without a QSS/TorvSetup.qss the current style sheet has to stay
    // as it was, not be cleared.
    applyStyleSheet(other.path());
    QCOMPARE(qApp->styleSheet(), before);

    // The file is Latin-1: its bytes are its characters.
    QDir(other.path()).mkpath(QStringLiteral("QSS"));
    QFile qss(other.filePath(QStringLiteral("QSS/TorvSetup.qss")));
    // Opened without the Text flag, so the bytes reach the disk as written and the newline is not
    // translated.
    QVERIFY(qss.open(QIODevice::WriteOnly));
    // The byte E9 is é in Latin-1 but is malformed UTF-8 where it stands here. Reading the file as
    // UTF-8 would give replacement characters, and the comparison below would fail.
    qss.write("QToolButton { color: #203040; } /* \xe9t\xe9 */\n");
    // Flushes the buffered bytes; applyStyleSheet() opens the file by its path and would otherwise
    // find it empty.
    qss.close();
    applyStyleSheet(other.path());
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QToolButton { color: #203040; } /* \u00e9t\u00e9 */\n"));
    qApp->setStyleSheet(before);
}

// One row for each widget checked by form(), named after the object. The values streamed in the
// row helper must keep the order of the columns added here.
void TestConfiguratorWindow::form_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("enabled"); // as the form sets the widget itself ("enabled" below: as shown)
    // Names just the properties that matter for the widget. An empty map still checks that the
    // object exists, has the right class and is enabled as stated.
    QTest::addColumn<Properties>("properties");

    const auto row = [](const char *object, const char *className, bool enabled,
                        const Properties &properties) {
        QTest::newRow(object) << QString::fromLatin1(object) << QString::fromLatin1(className) << enabled
                              << properties;
    };
    // Flags and enums are cast to int because QVariant takes an int directly and sameValue() then
    // compares by number.
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    // Echo mode of the console's password field, which shows the characters while they are edited.
    // The field lineEditPWD further down uses the plain Password mode, so the two are not
    // interchangeable.
    const int password = int(QLineEdit::PasswordEchoOnEdit);
    const QSize dockIcon(48, 48);
    const QSize paletteIcon(21, 21);

    row("MainWindow", "MainWindow", true, {{"minimumSize", QSize(800, 600)}});
    // The five pages match the five btnPage buttons and the five names in pictures(). A new page
    // has to be added in these places as well.
    row("stackedWidget", "QStackedWidget", true, {{"currentIndex", 0}, {"count", 5}});
    // The features leave out DockWidgetClosable: the page bar can be moved and floated, but the
    // user cannot close it and lose the way to the other pages.
    row("dockWidget", "QDockWidget", true,
        {{"floating", false},
         {"features", int(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable)},
         {"allowedAreas", int(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea)}});
    // Kept apart from the loop below because it differs in autoRaise. It belongs to page 1, the
    // page the stacked widget shows at the start.
    row("btnPage1", "QToolButton", true,
        {{"autoRaise", false},
         {"iconSize", dockIcon},
         {"toolButtonStyle", int(Qt::ToolButtonTextUnderIcon)}});
    for (const char *name :
         {"btnPage2", "btnPage3", "btnPage4", "btnPage5", "btnUndo", "btnSave", "btnRestart"})
        row(name, "QToolButton", true,
            {{"autoRaise", true},
             {"iconSize", dockIcon},
             {"toolButtonStyle", int(Qt::ToolButtonTextUnderIcon)}});

    // Page 1: consoles.
    row("tablePkuInfo", "QTableView", true,
        {{"minimumWidth", 450},
         {"selectionMode", int(QAbstractItemView::SingleSelection)},
         {"selectionBehavior", int(QAbstractItemView::SelectRows)}});
    row("namePKU", "QLineEdit", true, {{"alignment", right}, {"text", QString()}});
    row("addressRS", "QSpinBox", true,
        {{"minimum", 1}, {"maximum", 127}, {"value", 1}, {"alignment", right}});
    // The count of 8 goes with the list of interface names in texts_data(), which checks the items
    // one by one.
    row("typeInterface", "QComboBox", true,
        {{"count", 8}, {"currentIndex", 0}, {"sizeAdjustPolicy", int(QComboBox::AdjustToContents)}});
    row("portRS", "QLineEdit", true, {{"alignment", right}});
    // The class name is compared exactly, so this row fails if the form falls back to a plain
    // QComboBox, which has no signalMousePressEvent for portChooser() to emit.
    row("portChooser", "MQComBobox", true, {});
    row("rateRS", "QComboBox", true, {{"count", 5}, {"currentIndex", 0}});
    row("addressEth", "QLineEdit", true, {{"alignment", right}, {"text", QString()}});
    row("portEh", "QSpinBox", true,
        {{"minimum", 0}, {"maximum", 65535}, {"value", 2048}, {"alignment", right}});
    row("pOPwd", "QLineEdit", true, {{"echoMode", password}, {"alignment", right}});
    for (const char *name : {"btnAddPKU", "btnDelPKU", "btnApplyChanges1", "btnLoadPKU_2"})
        row(name, "QPushButton", true, {});
    // With no console chosen there is nothing to import into or export.
    for (const char *name : {"btnSavePKU", "btnLoadPKU"})
        row(name, "QPushButton", false, {});

    // Page 1: options, service and connections.
    row("serverPort", "QSpinBox", true,
        {{"minimum", 2000},
         {"maximum", 65534},
         {"value", 54321},
         {"alignment", right},
         {"minimumWidth", 70}});
    // Unlike serverPort, which starts at 2000, this range includes 0: the caption labelO2 says
    // that 0 switches the WebSocket port off. The three server ports default to 54321, 54322 and
    // 54323, so they do not collide.
    row("webPort", "QSpinBox", true,
        {{"minimum", 0}, {"maximum", 65534}, {"value", 54322}, {"alignment", right}});
    row("serverPortPKU", "QSpinBox", true,
        {{"minimum", 0}, {"maximum", 65534}, {"value", 54323}, {"alignment", right}});
    row("cbTls", "QCheckBox", true, {{"checked", false}, {"text", QString()}});
    row("nonResponse", "QSpinBox", true,
        {{"minimum", 3}, {"maximum", 99}, {"value", 20}, {"alignment", right}});
    row("hysteresisADC", "QSpinBox", true,
        {{"minimum", 1}, {"maximum", 255}, {"value", 3}, {"alignment", right}});
    row("pkuSKUD", "QSpinBox", true, {{"minimum", 1}, {"maximum", 255}, {"value", 1}, {"alignment", right}});
    row("labelO1", "QLabel", true, {{"alignment", left}});
    row("labelO2", "QLabel", true, {{"alignment", left}});
    row("labelO5", "QLabel", true, {{"alignment", left}});
    row("lineEditPWD", "QLineEdit", true, {{"echoMode", int(QLineEdit::Password)}, {"readOnly", false}});
    row("onlyShInPart", "QCheckBox", true, {{"checked", true}});
    row("textEdit", "QTextEdit", true, {{"readOnly", true}, {"frameShape", int(QFrame::NoFrame)}});
    row("labelServiceName", "QLabel", true, {{"alignment", int(Qt::AlignCenter)}});
    row("labelServiceIsRunning", "QLabel", true, {{"alignment", int(Qt::AlignCenter)}});
    row("groupBoxInfo", "QGroupBox", false, {});
    // The two enabled values differ on purpose. The column is true because the list was not
    // disabled itself; the property is false because an ancestor is disabled and Qt passes that
    // down. Disabling the list directly in the form would leave the property right but fail the
    // check on the column.
    row("listWidgetInfo1", "QListWidget", true, {{"count", 0}, {"enabled", false}});
    row("textEditInfo1", "QTextEdit", true, {{"readOnly", true}, {"enabled", false}});
    row("lineInfo", "QFrame", true,
        {{"frameShape", int(QFrame::HLine)}, {"frameShadow", int(QFrame::Sunken)}});
    row("listWidgetInfo2", "QListWidget", true, {{"count", 0}, {"enabled", false}});
    row("textEditInfo2", "QTextEdit", true, {{"readOnly", true}, {"enabled", false}});

    // Page 2: plans.
    row("tabWidget", "QTabWidget", true,
        {{"currentIndex", 0}, {"count", 3}, {"tabPosition", int(QTabWidget::North)}});
    row("lineEditUID", "QLineEdit", true, {{"readOnly", true}});
    row("addPlan", "QToolButton", true, {});
    row("upPlan", "QToolButton", true, {});
    row("sceneSave", "QPushButton", false, {});
    row("sceneLoad", "QPushButton", false, {});
    row("tableViewPKU", "QTableView", true, {{"selectionMode", int(QAbstractItemView::SingleSelection)}});
    row("tableViewPart", "QTableView", true, {{"selectionBehavior", int(QAbstractItemView::SelectRows)}});
    // The palette shows no group until a console's unit is chosen.
    row("buttonG4", "QPushButton", false,
        {{"flat", true},
         {"minimumSize", QSize(32, 32)},
         {"maximumSize", QSize(64, 32)},
         {"iconSize", paletteIcon}});
    // Minimum and maximum are the same, so the button is fixed at 32 by 32. The group button
    // buttonG4 may widen to 64 to make room for its caption.
    row("buttonS15", "QPushButton", true,
        {{"flat", true},
         {"minimumSize", QSize(32, 32)},
         {"maximumSize", QSize(32, 32)},
         {"iconSize", paletteIcon}});
    // The value 5 is also the grid step that portChooser() expects in a fresh window; change both
    // together.
    row("spinBoxGrid", "QSpinBox", true, {{"minimum", 1}, {"maximum", 20}, {"value", 5}});
    row("spinScale", "QDoubleSpinBox", true,
        {{"minimum", 0.5}, {"maximum", 10.0}, {"singleStep", 0.1}, {"value", 1.0}});
    row("spinAngle", "QSpinBox", true, {{"minimum", 0}, {"maximum", 365}, {"value", 0}});
    // No plan is open yet. A QTabWidget without tabs reports -1 as its current index, so 0 would
    // be wrong here.
    row("tabWidgetView", "QTabWidget", true,
        {{"minimumWidth", 800},
         {"count", 0},
         {"currentIndex", -1},
         {"tabPosition", int(QTabWidget::South)},
         {"tabShape", int(QTabWidget::Rounded)},
         {"documentMode", false}});

    // Page 3: workstations.
    row("tabARMS", "QTabWidget", true, {{"currentIndex", 0}, {"count", 2}});
    row("tableARM", "QTableView", true, {{"selectionMode", int(QAbstractItemView::SingleSelection)}});
    row("label_4", "QLabel", true, {{"wordWrap", true}, {"textFormat", int(Qt::AutoText)}});
    row("listView2", "QListView", true,
        {{"selectionMode", int(QAbstractItemView::ExtendedSelection)},
         {"viewMode", int(QListView::ListMode)},
         {"resizeMode", int(QListView::Fixed)}});
    row("armAdd", "QPushButton", true, {});
    row("armSave", "QPushButton", false, {});
    row("armLoad", "QPushButton", false, {});
    row("btnAccessGAllow", "QToolButton", true, {});
    row("accessArmDel", "QPushButton", false, {});
    row("widgetAccessArm", "QWidget", false, {});
    row("treeAccessARM", "QTreeView", false, {{"selectionMode", int(QAbstractItemView::ExtendedSelection)}});
    // Again disabled through an ancestor: the button itself is enabled in the form, so it comes
    // alive as soon as the widgets around it do.
    row("btnAccessEAllowAll", "QToolButton", true,
        {{"toolButtonStyle", int(Qt::ToolButtonTextBesideIcon)}, {"enabled", false}});
    row("btnAccessEDenyAll", "QToolButton", true,
        {{"toolButtonStyle", int(Qt::ToolButtonTextBesideIcon)}, {"enabled", false}});

    // Page 4: operators.
    row("tabUsers", "QTabWidget", true, {{"currentIndex", 0}, {"count", 2}});
    row("operatorSave", "QPushButton", false, {});
    row("operatorLoad", "QPushButton", false, {});
    row("accessOperatorDel", "QPushButton", false, {});
    row("gBoxAccessOSH", "QGroupBox", false, {});
    row("treeAccessOperator", "QTreeView", false,
        {{"selectionMode", int(QAbstractItemView::ExtendedSelection)}});
    row("gBoxAccessORL", "QGroupBox", false, {});
    row("treeAccessOperatorRl", "QTreeView", false,
        {{"selectionMode", int(QAbstractItemView::ExtendedSelection)}});
    for (const char *name :
         {"btnAccessOAllowArm", "btnAccessOAllowDArm", "btnAccessODenyArm", "btnAccessODenyDArm"})
        row(name, "QToolButton", true,
            {{"toolButtonStyle", int(Qt::ToolButtonTextBesideIcon)}, {"enabled", false}});
    for (const char *name : {"btnAccessOAllowRl", "btnAccessODenyRl"})
        row(name, "QToolButton", true,
            {{"toolButtonStyle", int(Qt::ToolButtonTextBesideIcon)}, {"enabled", false}});

    // Page 5: keys.
    row("tableKEY", "QTableView", true,
        {{"selectionMode", int(QAbstractItemView::ExtendedSelection)},
         {"selectionBehavior", int(QAbstractItemView::SelectRows)},
         {"sortingEnabled", true},
         {"horizontalScrollBarPolicy", int(Qt::ScrollBarAsNeeded)}});
    row("lineEdit", "QLineEdit", true, {{"text", QString()}});
    // With both scroll bars off, whatever lies outside the view, at most 400 by 300, cannot be
    // scrolled to.
    row("gViewKeyImg", "QGraphicsView", true,
        {{"maximumSize", QSize(400, 300)},
         {"verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff)},
         {"horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff)},
         {"resizeAnchor", int(QGraphicsView::AnchorViewCenter)}});
    row("infoPWD", "QTextBrowser", true, {{"frameShape", int(QFrame::NoFrame)}});
}

// Runs once for each row of form_data() with a newly built window, so the values seen are those of
// a fresh start and not left over from another row.
void TestConfiguratorWindow::form()
{
    QFETCH(QString, object);
    QFETCH(QString, className);
    QFETCH(bool, enabled);
    QFETCH(Properties, properties);

    openWindow();
    // findChild() searches below the window and does not return the window itself, so the
    // MainWindow row needs its own branch.
    QObject *found = object == window->objectName() ? window.get() : window->findChild<QObject *>(object);
    QVERIFY2(found, qPrintable(object));
    // className() gives the exact class of the object. A qobject_cast would let a QListWidget pass
    // for a QListView.
    QCOMPARE(QString::fromLatin1(found->metaObject()->className()), className);
    auto *widget = qobject_cast<QWidget *>(found);
    QVERIFY(widget);
    // Enabled as the form makes it, not as an ancestor's state makes it look.
    QCOMPARE(widget->testAttribute(Qt::WA_ForceDisabled), !enabled);
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QVariant actual = found->property(it.key().toLatin1().constData());
        // property() returns an invalid variant for a name the object does not have. Without this
        // check a mistyped name with an expected false or 0 would pass, because an invalid variant
        // converts to exactly that.
        QVERIFY2(actual.isValid(), qPrintable(it.key()));
        QVERIFY2(sameValue(actual, it.value()),
                 qPrintable(QStringLiteral("%1: %2 instead of %3")
                                .arg(it.key(), actual.toString(), it.value().toString())));
    }
}

// Rows for texts(). The comparison is exact, so line breaks, double spaces and final spaces in the
// strings count as part of the caption.
void TestConfiguratorWindow::texts_data()
{
    QTest::addColumn<QString>("object"); // "name", "name/item" for combo items and tabs
    QTest::addColumn<QString>("text");
    const auto row = [](const char *object, const QString &text) {
        QTest::newRow(object) << QString::fromLatin1(object) << text;
    };

    // A window made by its constructor alone has no title; titleAndMaximised() checks the title
    // that createTorvSetupWindow() gives it.
    row("MainWindow", QString());
    // Page bar.
    row("btnPage1", QStringLiteral("Основные"));
    row("btnPage2", QStringLiteral("Планы"));
    row("btnPage3", QStringLiteral("АРМы"));
    row("btnPage4", QStringLiteral("Операторы"));
    row("btnPage5", QStringLiteral("Ключи"));
    // The line break splits the caption into two lines under the icon, which keeps the page bar
    // narrow.
    row("btnUndo", QStringLiteral("Отменить\nизменения"));
    row("btnSave", QStringLiteral("Сохранить\nизменения"));
    row("btnRestart", QStringLiteral("Перезапустить\nслужбу"));

    // Page 1, consoles.
    row("groupBox", QStringLiteral("Пульты V3000М"));
    row("btnAddPKU", QStringLiteral("Добавить пульт"));
    row("btnDelPKU", QStringLiteral("Удалить пульт"));
    row("lTypeInterface", QStringLiteral("Интерфейс:"));
    // The order is that of the items in the combo box, since the position in this list becomes the
    // item index in the row.
    const QStringList interfaces{QStringLiteral("RS-232"),          QStringLiteral("V3000-Ethernet (UDP)"),
                                 QStringLiteral("Moxa UDP"),        QStringLiteral("Moxa TCP Client"),
                                 QStringLiteral("Moxa TCP Server"), QStringLiteral("Moxa TCP Server noIP"),
                                 QStringLiteral("VirtPKU"),         QStringLiteral("VirtPKU server")};
    // The index goes into the object name, so "typeInterface/2" expects "Moxa UDP"; texts() splits
    // the name at the slash again.
    for (int i = 0; i < interfaces.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("typeInterface/%1").arg(i)))
            << QStringLiteral("typeInterface/%1").arg(i) << interfaces.at(i);
    row("lSpeedRS", QStringLiteral("Скорость RS:"));
    // Index 0 is 9600, the rate that form_data() expects as current in a new window.
    const QStringList rates{QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")};
    for (int i = 0; i < rates.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("rateRS/%1").arg(i)))
            << QStringLiteral("rateRS/%1").arg(i) << rates.at(i);
    row("lAddressEth", QStringLiteral("IP адрес:"));
    row("addressEth", QString());
    row("lNamePKU", QStringLiteral("Описание:"));
    row("lPortRS", QStringLiteral("Порт RS-232:"));
    row("lPortRS2", QStringLiteral("Доступные RS:"));
    row("lAddressRS", QStringLiteral("Адрес RS-232:"));
    row("lOPwd", QStringLiteral("Пароль:"));
    row("lPortEh", QStringLiteral("Порт:"));
    row("btnSavePKU", QStringLiteral("Сохранить конфигурацию"));
    row("btnLoadPKU", QStringLiteral("Загрузить конфигурацию"));
    row("btnApplyChanges1", QStringLiteral("Сохранить изменения"));
    row("btnLoadPKU_2", QStringLiteral("Отменить изменения"));

    // Page 1, options.
    row("layout2", QStringLiteral("Опции"));
    row("labelO1", QStringLiteral("TCP порт сервера (соединение сервер-клиент):"));
    row("labelO2", QStringLiteral("TCP порт WebSocket ( 0 - отключить):"));
    row("labelO3", QStringLiteral("TCP порт пультов (соединение VirtPKU):"));
    row("labelO4", QStringLiteral("Шифрование для WebSocket:"));
    row("labelO5", QStringLiteral("Пульт недоступен при количестве неответов:"));
    row("labelO6", QStringLiteral("Записывать статистику АЦП при отклонении:"));
    row("labelO7", QStringLiteral("Номер пульта для работы с TorvPass:"));
    row("label", QStringLiteral("Пароль на конфигуратор:"));
    row("btnPWD", QStringLiteral("Задать"));
    // The two spaces after the comma belong to the caption.
    row("onlyShInPart", QStringLiteral("Опрашивать только ШС,  включенные в разделы."));

    // Page 1, help, service and connections.
    row("groupBox_3", QStringLiteral("Краткое описание последовательности действий"));
    row("groupBoxService", QStringLiteral("Управление службой сервера"));
    row("buttonServiceStart", QStringLiteral("Запустить службу"));
    row("buttonServiceInstall", QStringLiteral("Установить службу"));
    row("buttonServiceUninstall", QStringLiteral("Удалить службу"));
    row("buttonServiceStop", QStringLiteral("Остановить службу"));
    row("labelSD1", QStringLiteral("Название службы:"));
    row("labelSD2", QStringLiteral("Описание службы:"));
    row("labelSD3", QStringLiteral("Служба установлена:"));
    row("labelSD4", QStringLiteral("Служба запущена:"));
    // The four labels beside them show the service's state (tst_configuratorservice).
    row("groupBoxInfo", QStringLiteral("Информация"));
    row("labelInfo1", QStringLiteral("Успешные подключения АРМов:"));
    row("labelInfo2", QStringLiteral("Последняя ошибка подключения:"));
    row("labelInfo3", QStringLiteral("Успешные подключения по WebSocket:"));
    row("labelInfo4", QStringLiteral("Последняя ошибка WebSocket:"));

    // Page 2, plans.
    row("tabWidget/0", QStringLiteral("Планы"));
    row("tabWidget/1", QStringLiteral("Разделы"));
    row("tabWidget/2", QStringLiteral("Приборы"));
    row("addPlan", QStringLiteral("+"));
    row("removePlan", QStringLiteral("-"));
    row("buttonLoadImage", QStringLiteral("L"));
    row("upPlan", QStringLiteral("up"));
    row("downPlan", QStringLiteral("down"));
    row("sceneSave", QStringLiteral("Сохранить"));
    row("sceneLoad", QStringLiteral("Отменить"));
    // The position is the number in the button's name: buttonG4 is "Техно", the button whose size
    // and state form_data() checks.
    const QStringList groups{QStringLiteral("Раздел"), QStringLiteral("ОС"),    QStringLiteral("ТС, ПС"),
                             QStringLiteral("АЦП"),    QStringLiteral("Техно"), QStringLiteral("СКУД"),
                             QStringLiteral("Реле"),   QStringLiteral("Прибор")};
    for (int i = 0; i < groups.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("buttonG%1").arg(i)))
            << QStringLiteral("buttonG%1").arg(i) << groups.at(i);
    // The symbol buttons carry no caption. These rows also prove that buttonS0 to buttonS15 exist
    // and have no tool tip.
    for (int i = 0; i < 16; ++i)
        QTest::newRow(qPrintable(QStringLiteral("buttonS%1").arg(i)))
            << QStringLiteral("buttonS%1").arg(i) << QString();
    row("tBtnM1", QStringLiteral("100%"));
    row("tBtnM2", QStringLiteral("150%"));
    row("tBtnM3", QStringLiteral("200%"));
    row("label_5", QStringLiteral("Выровнять по сетке:"));
    row("labelS3", QStringLiteral("Размер:"));
    row("labelS4", QStringLiteral("угол:"));
    row("btnSetScale", QStringLiteral("Для выбранных"));

    // Page 3, workstations.
    row("tabARMS/0", QStringLiteral("АРМы"));
    row("tabARMS/1", QStringLiteral("Группы трансляции событий на АРМ"));
    row("armAdd", QStringLiteral("Добавить АРМ"));
    row("armDel", QStringLiteral("Удалить АРМ"));
    row("armSave", QStringLiteral("Сохранить изменения"));
    row("armLoad", QStringLiteral("Отменить изменения"));
    row("label_2", QStringLiteral("Графические планы:"));
    // The pieces are joined into one string by the compiler, so the space at the end of a piece is
    // what separates the words.
    row("label_4",
        QStringLiteral("Идентификация АРМа возможна по IP адресу и по идентификатору ARMID. "
                       "Предпочтительно использовать идентификацию по IP адресу. Идентификация по ARMID "
                       "требуется для АРМов с динамическим IP адресом. Для усиления безопасности для "
                       "АРМов со статическим IP адресом, возможна идентификация одновременно по IP и "
                       "ARMID."));
    // These buttons show just an icon; icons() checks that the allowing ones have the apply
    // picture and the denying ones the cancel picture.
    for (const char *name : {"btnAccessGAllow", "btnAccessGDeny", "btnAccessEAllow", "btnAccessEDeny"})
        row(name, QString());
    row("accessArmAdd", QStringLiteral("Добавить"));
    row("accessArmDel", QStringLiteral("Удалить"));
    // This button and the next share a caption, so the user tells them apart by the icon; a swap
    // of the two would be noticed in icons() and not here. The same holds for the allow and deny
    // pairs of the operator page.
    row("btnAccessEAllowAll", QStringLiteral("Вложения"));
    row("btnAccessEDenyAll", QStringLiteral("Вложения"));

    // Page 4, operators.
    row("tabUsers/0", QStringLiteral("Операторы"));
    row("tabUsers/1", QStringLiteral("Уровни доступа"));
    row("label_3",
        QStringLiteral(
            "Приоритет нужен для правильной работы журнала тревог. Больше число - выше приоритет."));
    row("operatorAdd", QStringLiteral("Добавить"));
    row("operatorDel", QStringLiteral("Удалить"));
    row("operatorSave", QStringLiteral("Сохранить изменения"));
    row("operatorLoad", QStringLiteral("Отменить изменения"));
    row("gBoxAccessO", QStringLiteral("Уровни доступа"));
    row("accessOperatorAdd", QStringLiteral("Добавить"));
    row("accessOperatorDel", QStringLiteral("Удалить"));
    row("gBoxAccessOSH", QStringLiteral("Управление шлейфами сигнализации"));
    row("btnAccessOAllowArm", QStringLiteral("Взятие"));
    row("btnAccessOAllowDArm", QStringLiteral("Снятие"));
    row("btnAccessODenyArm", QStringLiteral("Взятие"));
    row("btnAccessODenyDArm", QStringLiteral("Снятие"));
    row("gBoxAccessORL", QStringLiteral("Управление реле и считывателями"));
    row("btnAccessOAllowRl", QStringLiteral("Управление"));
    row("btnAccessODenyRl", QStringLiteral("Управление"));

    // Page 5, keys.
    row("label_6", QStringLiteral("Поиск:"));
    row("btnAddKey", QStringLiteral("Добавить"));
    row("btnLoadPhoto", QStringLiteral("Загрузить фото"));
    row("btnRmKey", QStringLiteral("Удалить"));
}

// Finds the object, reads its caption in the way its class offers, and compares it with the row.
void TestConfiguratorWindow::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);

    openWindow();
    // A plain name such as "btnSave" gives one part; "tabWidget/1" gives the object and the item
    // index.
    const QStringList parts = object.split(QLatin1Char('/'));
    QObject *found =
        parts.first() == window->objectName() ? window.get() : window->findChild<QObject *>(parts.first());
    QVERIFY2(found, qPrintable(object));
    QString shown;
    if (parts.size() == 2) {
        // An index past the last item makes itemText() or tabText() return an empty string, so a
        // missing item fails the comparison instead of crashing.
        const int item = parts.at(1).toInt();
        if (auto *combo = qobject_cast<QComboBox *>(found))
            shown = combo->itemText(item);
        else if (auto *tabs = qobject_cast<QTabWidget *>(found))
            shown = tabs->tabText(item);
        else
            QFAIL("no items");
    } else if (found == window.get()) {
        shown = window->windowTitle();
    } else if (auto *box = qobject_cast<QGroupBox *>(found)) {
        // A QGroupBox keeps its caption in title and has no text property, so the general branch
        // would read an empty string.
        shown = box->title();
    } else {
        // Labels, buttons and line edits have no common class with a text() method, but they share
        // the property name, so one read covers them.
        shown = found->property("text").toString();
    }
    QCOMPARE(shown, text);
    // No widget of the form carries a tool tip the texts do not name.
    QCOMPARE(qobject_cast<QWidget *>(found)->toolTip(), QString());
}

// Compares the wording of the two help texts as plain text first, then uses cursors and palettes
// to check what plain text loses: weight, size and colours.
void TestConfiguratorWindow::helpTexts()
{
    openWindow();
    const QString help = child<QTextEdit>(QStringLiteral("textEdit"))->toPlainText();
    // toPlainText() separates paragraphs with a line break, and split() keeps the empty one. The
    // count of 10 is the recommendation, a blank paragraph and eight numbered steps, so step 1 is
    // at index 2 and step 8 at index 9.
    const QStringList paragraphs = help.split(QLatin1Char('\n'));
    QCOMPARE(paragraphs.size(), 10);
    QCOMPARE(
        paragraphs.at(0),
        QStringLiteral("Рекомендуется обновить прошивку пульта до последней версии. Для пультов версии "
                       "3.10/4.10 и выше в настройках RS232 пультов рекомендуется включать параметр "
                       "\"ЗАПРАШИВАТЬ СОСТОЯНИЯ \"В3000М\", а так же задавать типы шлейфов в конфигурации "
                       "PultCfg в соответствии с их назначениями."));
    QCOMPARE(paragraphs.at(1), QString());
    QCOMPARE(paragraphs.at(2),
             QStringLiteral("1. На текущей вкладке добавить пульт; отредактировать его "
                            "параметры; загрузить конфигурацию пульта, созданную программой "
                            "PultCfg."));
    QCOMPARE(paragraphs.at(3),
             QStringLiteral("2. На вкладке «Планы» добавить план, загрузить изображение плана; "
                            "нанести на план разделы, извещатели."));
    QCOMPARE(paragraphs.at(4),
             QStringLiteral("3. На вкладке «АРМы» добавить АРМ, отредактировать его параметры; "
                            "указать доступные АРМу графические планы."));
    QCOMPARE(paragraphs.at(5),
             QStringLiteral("4. На вкладке «Операторы» добавить оператора, отредактировать его параметры."));
    QCOMPARE(paragraphs.at(6),
             QStringLiteral("5. На текущей вкладке установить службу, запустить службу; в ОС "
                            "настроить автозапуск службы."));
    QCOMPARE(paragraphs.at(7), QStringLiteral("6. Настроить клиентское ПО в программе ClientTorv."));
    QCOMPARE(paragraphs.at(8), QStringLiteral("7. Подключения к серверу контролировать по записям в файле "
                                              "«log/ServerTorv/Connections.log»."));
    QCOMPARE(paragraphs.at(9), QStringLiteral("8. Подключения к серверу по web контролировать по записям в "
                                              "файле «log/ServerTorv/WebSocket.log»."));
    // The first paragraph is bold, the help is set in 10 points.
    QTextCursor first(child<QTextEdit>(QStringLiteral("textEdit"))->document());
    // charFormat() describes the character before the cursor. Moving one character on makes that
    // the first letter of the text.
    first.movePosition(QTextCursor::NextCharacter);
    QVERIFY(first.charFormat().fontWeight() >= QFont::Bold);
    QCOMPARE(first.charFormat().font().pointSizeF(), 10.0);
    // Blocks are counted from 0 like the paragraphs above, so 2 is step 1, the first one after the
    // blank paragraph.
    QTextCursor later(child<QTextEdit>(QStringLiteral("textEdit"))->document()->findBlockByNumber(2));
    later.movePosition(QTextCursor::NextCharacter);
    QVERIFY(later.charFormat().fontWeight() < QFont::Bold);

    // The form makes this a QTextBrowser, which derives from QTextEdit. Taking it as the base
    // class lets the palette loop below treat both help texts alike.
    auto *keys = child<QTextEdit>(QStringLiteral("infoPWD"));
    const QStringList keyParagraphs = keys->toPlainText().split(QLatin1Char('\n'));
    // The space that ends the last paragraph is part of the text in the form.
    QCOMPARE(
        keyParagraphs,
        (QStringList{QStringLiteral("Данная вкладка предназначена для фотоидентификации пользователей СКУД. "
                                    "Добавьте номера ключей, загрузите фотографии, в настройках клиентского "
                                    "ПО поставьте галочку \"Окно фотоидентификации\"."),
                     QString(),
                     QStringLiteral("Добавляемые на данной вкладке ключи и фотографии хранятся в каталоге "
                                    "Base/KEYS, можно добавлять ключи и фотографии при помощи стороннего "
                                    "ПО. ")}));
    // Only the folder's name is bold.
    const QTextBlock last = keys->document()->findBlockByNumber(2);
    // An offset inside the paragraph, while setPosition() counts from the start of the document;
    // hence the block's position is added below.
    const int folderAt = int(last.text().indexOf(QStringLiteral("Base/KEYS")));
    QTextCursor folderText(last);
    // One more than the start of the folder's name, so that the character before the cursor is its
    // first letter. If the name begins at offset 40, the cursor goes to 41 and charFormat()
    // describes character 40.
    folderText.setPosition(last.position() + folderAt + 1);
    QVERIFY(folderText.charFormat().fontWeight() >= QFont::Bold);
    // The first letter of the same paragraph, as the counterpart that must not be bold.
    folderText.setPosition(last.position() + 1);
    QVERIFY(folderText.charFormat().fontWeight() < QFont::Bold);

    // Both help texts have a transparent base that turns light grey when disabled.
    for (QTextEdit *edit : {child<QTextEdit>(QStringLiteral("textEdit")), keys}) {
        // Compares just the alpha value: a fully transparent base looks the same whatever its
        // colour is.
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Base).alpha(), 0);
        QCOMPARE(edit->palette().color(QPalette::Disabled, QPalette::Base), QColor(244, 244, 244));
    }
    QCOMPARE(keys->palette().color(QPalette::Active, QPalette::BrightText), QColor(Qt::white));
}

void TestConfiguratorWindow::icons()
{
    openWindow();
    // The form's pictures come from the program's resources, the suffix-less names included.
    for (const char *resource :
         {":/icons/tools.png", ":/icons/plans.png", ":/icons/laptop", ":/icons/user.png", ":/icons/Rd.png",
          ":/icons/add.png", ":/icons/remove.png", ":/icons/brush.png", ":/icons/edit.png", ":/icons/device",
          ":/icon.ico"}) {
        // Loads the picture straight from the resources. For a name without a suffix Qt recognises
        // the format from the content.
        const QImage picture(QString::fromLatin1(resource));
        // A null image means a missing or undecodable resource. The blank check after it catches a
        // picture that loads but shows nothing.
        QVERIFY2(!picture.isNull(), resource);
        QVERIFY2(!ScreenShots::isBlank(picture), resource);
    }
    // QIcon has no comparison of its own, so both icons are drawn at 24 by 24 and compared pixel
    // by pixel. Two empty icons would be equal too, which is why the loop above has to prove first
    // that the resources hold pictures.
    const auto sameIcon = [](const QIcon &a, const QIcon &b) {
        return a.pixmap(24, 24).toImage() == b.pixmap(24, 24).toImage();
    };
    // Uses the common base class because the form has both QPushButton and QToolButton.
    const auto icon = [this](const char *name) {
        return child<QAbstractButton>(QString::fromLatin1(name))->icon();
    };
    QVERIFY(sameIcon(icon("btnPage1"), QIcon(QStringLiteral(":/icons/tools.png"))));
    QVERIFY(sameIcon(icon("btnPage3"), QIcon(QStringLiteral(":/icons/laptop"))));
    QVERIFY(sameIcon(icon("btnAddPKU"), QIcon(QStringLiteral(":/icons/add.png"))));
    QVERIFY(sameIcon(icon("btnLoadPhoto"), QIcon(QStringLiteral(":/icons/brush.png"))));
    // Tab icons belong to the tab widget and not to a button, so they are read by index: 1 is the
    // partitions tab, 2 the devices tab.
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    QVERIFY(sameIcon(tabs->tabIcon(1), QIcon(QStringLiteral(":/icons/edit.png"))));
    QVERIFY(sameIcon(tabs->tabIcon(2), QIcon(QStringLiteral(":/icons/device"))));

    // The constructor's standard icons.
    QStyle *style = QApplication::style();
    // Grouped by picture, as many buttons share one. The expected icons are taken from the running
    // style, so the table holds no matter which style the test runs under. A button that gets a
    // standard icon is added to the list of its picture.
    const QList<QPair<QStyle::StandardPixmap, QStringList>> standard{
        {QStyle::SP_DialogApplyButton,
         {"btnAccessGAllow", "btnAccessEAllow", "btnAccessEAllowAll", "buttonServiceStart",
          "btnAccessOAllowArm", "btnAccessOAllowDArm", "btnAccessOAllowRl"}},
        {QStyle::SP_DialogCancelButton,
         {"btnAccessEDeny", "btnAccessGDeny", "btnAccessEDenyAll", "buttonServiceStop", "btnAccessODenyArm",
          "btnAccessODenyDArm", "btnAccessODenyRl"}},
        {QStyle::SP_DialogSaveButton,
         {"btnApplyChanges1", "btnSavePKU", "sceneSave", "armSave", "operatorSave", "btnSave"}},
        {QStyle::SP_DialogResetButton, {"btnLoadPKU_2", "sceneLoad", "armLoad", "operatorLoad", "btnUndo"}},
        {QStyle::SP_DialogOpenButton, {"btnLoadPKU", "buttonLoadImage"}},
        {QStyle::SP_ArrowUp, {"upPlan"}},
        {QStyle::SP_ArrowDown, {"downPlan"}},
        {QStyle::SP_BrowserReload, {"btnRestart"}}};
    for (const auto &[pixmap, buttons] : standard)
        for (const QString &name : buttons)
            QVERIFY2(sameIcon(child<QAbstractButton>(name)->icon(), style->standardIcon(pixmap)),
                     qPrintable(name));
}

void TestConfiguratorWindow::portChooser()
{
    // Offered before the window opens, so that the chooser already holds it when it is first
    // looked at.
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB7"), QStringLiteral("USB-RS232"));
    openWindow();
    auto *chooser = child<MQComBobox>(QStringLiteral("portChooser"));
    QVERIFY(chooser);
    // Under the port field, in the console settings grid.
    auto *grid = child<QGridLayout>(QStringLiteral("layoutPort"));
    // The values stay at -1 if the chooser is not in this grid: indexOf() then returns -1 and
    // getItemPosition() leaves its arguments alone, so the comparison with row 4 fails clearly.
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(chooser), &row, &column, &rows, &columns);
    QCOMPARE(row, 4);
    QCOMPARE(column, 1);
    QVERIFY(chooser->findText(QStringLiteral("ttyUSB7")) >= 0);

    // A press refreshes the list before it opens; an unchanged list is left as it is.
    const int before = chooser->count();
    // Offered while the window is open. The chooser learns of it at the next press, which the
    // count before and after shows.
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB8"), QStringLiteral("USB-RS485"));
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("ttyUSB7")));
    // Emitting the signal by hand triggers the refresh without opening the popup, which a real
    // mouse press would do.
    emit chooser->signalMousePressEvent();
    // Exactly one more: the refresh must bring in ttyUSB8 without listing the earlier ports twice.
    QCOMPARE(chooser->count(), before + 1);
    QVERIFY(chooser->findText(QStringLiteral("ttyUSB8")) >= 0);
    // Selects the new port and presses again with the same ports on offer. If the list were
    // cleared and filled anew, the selection would be lost and the last comparison would fail.
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("ttyUSB8")));
    emit chooser->signalMousePressEvent();
    QCOMPARE(chooser->currentText(), QStringLiteral("ttyUSB8"));

    // Choosing a port puts its name into the port field.
    emit chooser->textActivated(QStringLiteral("ttyUSB8"));
    // The signal had to be emitted by hand because QComboBox sends textActivated for a choice by
    // the user and not for setCurrentIndex().
    QCOMPARE(child<QLineEdit>(QStringLiteral("portRS"))->text(), QStringLiteral("ttyUSB8"));

    // The grid spin box sets the plan items' grid step.
    QCOMPARE(int(gridStep), 5);
    child<QSpinBox>(QStringLiteral("spinBoxGrid"))->setValue(12);
    QCOMPARE(int(gridStep), 12);
    // gridStep is not part of the window and outlives it, so the step goes back to the default of
    // 5 for the tests that follow.
    child<QSpinBox>(QStringLiteral("spinBoxGrid"))->setValue(5);
}

// Checks which delegate and which model the constructor put on the views; the cells themselves are
// not edited here.
void TestConfiguratorWindow::views()
{
    openWindow();
    // Delegates: the device tree and the partition tables draw selections in their own colours; the
    // workstation table ticks identifications and consoles and chooses the event group; the operator
    // table chooses the access level.
    const auto delegateOf = [this](const char *view, int column) {
        // A negative column asks for the delegate of the whole view. For a column Qt returns just
        // the delegate set for that column, or null if there is none.
        auto *v = child<QAbstractItemView>(QString::fromLatin1(view));
        return column < 0 ? v->itemDelegate() : v->itemDelegateForColumn(column);
    };
    QVERIFY(dynamic_cast<BackgroundDelegate *>(delegateOf("treeViewDevice", -1)));
    QVERIFY(dynamic_cast<BackgroundDelegate *>(delegateOf("tableViewSh", -1)));
    QVERIFY(dynamic_cast<BackgroundDelegate *>(delegateOf("tableViewPart", -1)));
    QVERIFY(dynamic_cast<ComboBoxCheckDelegate *>(delegateOf("tableARM", 1)));
    // Columns 1 and 5 share one delegate object, so a change to its state shows in both.
    QCOMPARE(delegateOf("tableARM", 5), delegateOf("tableARM", 1));
    QVERIFY(dynamic_cast<ComboBoxDelegate *>(delegateOf("tableARM", 6)));
    QVERIFY(dynamic_cast<ComboBoxDelegate *>(delegateOf("tableOperators", 3)));
    // The event group column of the workstation table and the access level column of the operator
    // table use the same object. It therefore has to find out which table it is working for, or
    // behave alike in both.
    QCOMPARE(delegateOf("tableOperators", 3), delegateOf("tableARM", 6));
    // The counter-check: a null delegate passes too, since the cast of null is null.
    QVERIFY(!dynamic_cast<ComboBoxDelegate *>(delegateOf("tableARM", 0)));

    // The lists the window keeps itself.
    for (const char *view : {"listAccessARM", "listAccessOperator", "listView"})
        QVERIFY2(
            qobject_cast<QStringListModel *>(child<QAbstractItemView>(QString::fromLatin1(view))->model()),
            view);
    QVERIFY(
        qobject_cast<QStandardItemModel *>(child<QAbstractItemView>(QStringLiteral("listView2"))->model()));
    // A view without a scene returns null here, and there would be nothing to put a key's photo
    // on.
    QVERIFY(child<QGraphicsView>(QStringLiteral("gViewKeyImg"))->scene());
}

// The answers in "typed" are given in order. When they run out, the next prompt counts as
// cancelled, so a cancelled row has one prompt more than it has answers.
void TestConfiguratorWindow::login_data()
{
    QTest::addColumn<QString>("stored"); // the configurator password; empty: none stored
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no password, no prompt") << QString() << QStringList() << 0 << true;
    QTest::newRow("right at once") << QStringLiteral("Конфиг-2024")
                                   << QStringList{QStringLiteral("Конфиг-2024")} << 1 << true;
    // The first answer differs from the password just in the case of its first letter, so the
    // comparison must respect case. The empty answer is a wrong password and not a cancel: the
    // login asks again, which makes three prompts.
    QTest::newRow("wrong, empty, then right")
        << QStringLiteral("Конфиг-2024")
        << QStringList{QStringLiteral("конфиг-2024"), QString(), QStringLiteral("Конфиг-2024")} << 3 << true;
    // No answers at all: the first prompt is cancelled, and the window stays hidden.
    QTest::newRow("cancelled at once") << QStringLiteral("Конфиг-2024") << QStringList() << 1 << false;
    // One wrong answer and then the cancel make two prompts.
    QTest::newRow("cancelled after a wrong one")
        << QStringLiteral("Конфиг-2024") << QStringList{QStringLiteral("1234")} << 2 << false;
}

// Runs the same script twice, through the window's constructor and through configuratorLogin()
// alone, and expects the same outcome from both.
void TestConfiguratorWindow::login()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, typed);
    QFETCH(int, prompts);
    QFETCH(bool, shown);

    // An empty value stores nothing. init() has removed the file of the row before, so the window
    // finds no password.
    if (!stored.isEmpty())
        writePassword(stored);
    // Has to exist and hold its answers before openWindow(), because the prompts appear while the
    // constructor runs.
    ScriptedDialogs dialogs;
    for (const QString &text : typed)
        dialogs.answerNextText(text);
    openWindow();
    // Counted before the second login below adds its own prompts.
    QCOMPARE(dialogs.count(), prompts);
    for (const Dialogs::Request &request : dialogs.asked()) {
        QCOMPARE(request.kind, Dialogs::Password);
        QCOMPARE(request.title, QStringLiteral("АРМ \"Торв\""));
        QCOMPARE(request.text, QStringLiteral("Введите пароль:"));
    }
    // A cancelled login leaves a window object that is hidden and says so; a successful one leaves
    // it visible and maximised.
    QCOMPARE(window->loginCancelled(), !shown);
    QCOMPARE(window->isVisible(), shown);
    if (shown)
        QVERIFY(window->windowState().testFlag(Qt::WindowMaximized));

    // The same login without a window.
    for (const QString &text : typed)
        dialogs.answerNextText(text);
    // The answers were queued again above because the first login used them up. An empty digest
    // stands for no password and lets the user in without a prompt, as the first row expects.
    QCOMPARE(configuratorLogin(nullptr, stored.isEmpty() ? QByteArray() : sha1(stored)), shown);
}

void TestConfiguratorWindow::loginCancelledWritesNothing()
{
    writePassword(QStringLiteral("Конфиг-2024"));
    // Maps each file to its content, so a changed, an added and a deleted file would all show in
    // the comparison.
    const QMap<QString, QByteArray> before = filesUnder(folder.path());
    // No answer is queued, so the first prompt is cancelled.
    ScriptedDialogs dialogs;
    openWindow();
    QVERIFY(window->loginCancelled());
    // The window is destroyed before the folder is read again, so that anything written while it
    // closes is caught as well.
    window.reset();
    QCOMPARE(filesUnder(folder.path()), before);
}

void TestConfiguratorWindow::titleAndMaximised()
{
    // The start-up function returns a plain pointer; the test takes it over, and cleanup() deletes
    // it. No password is stored at this point, so no prompt stands in the way.
    window.reset(createTorvSetupWindow());
    // Contains the program's version, so this line changes with each new version number.
    QCOMPARE(window->windowTitle(), QStringLiteral("Конфигуратор АРМ \"Торв\" v 2.15.3"));
    QVERIFY(window->isVisible());
    QVERIFY(window->windowState().testFlag(Qt::WindowMaximized));
}

// Fills one window with sample data and saves a picture of it for each page. The values go
// straight into the widgets, so no server or console is needed.
void TestConfiguratorWindow::pictures()
{
    // A site being set up: a console on a serial adapter, and the server reporting two workstations.
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB0"), QStringLiteral("USB-RS232"));
    openWindow();
    // The window opens maximised. It has to leave that state before resize(), so that the pictures
    // get the same 1440 by 900 on any screen size.
    window->showNormal();
    window->resize(1440, 900);
    // Until the window is exposed by the window system it may not have been laid out and painted
    // at its new size.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QLineEdit>(QStringLiteral("namePKU"))->setText(QStringLiteral("Пульт 1, главный корпус"));
    child<QSpinBox>(QStringLiteral("addressRS"))->setValue(127);
    child<QLineEdit>(QStringLiteral("portRS"))->setText(QStringLiteral("ttyUSB0"));
    child<QComboBox>(QStringLiteral("rateRS"))->setCurrentIndex(0);
    child<QLineEdit>(QStringLiteral("addressEth"))->setText(QStringLiteral("192.168.1.20"));
    // The form starts with this group disabled; enabling it shows the sample entries as they look
    // in use and not greyed out.
    child<QGroupBox>(QStringLiteral("groupBoxInfo"))->setEnabled(true);
    // One entry with an identifier and one without, to show both forms a connection line can take.
    child<QListWidget>(QStringLiteral("listWidgetInfo1"))
        ->addItems({QStringLiteral("IP: 192.168.1.31, ARMid: 5f2c0e91d6a4b7c3e8f1a2b3c4d5e6f708192a3b"),
                    QStringLiteral("IP: 192.168.1.45, ARMid: ")});
    child<QTextEdit>(QStringLiteral("textEditInfo2"))
        ->setPlainText(QStringLiteral("192.168.1.77: рабочее место не найдено"));

    auto *pages = child<QStackedWidget>(QStringLiteral("stackedWidget"));
    // One name for each page, in the order of the stacked widget. at() asserts on an index out of
    // range, so a sixth page needs a sixth name.
    const QStringList names{QStringLiteral("consoles"), QStringLiteral("plans"),
                            QStringLiteral("workstations"), QStringLiteral("operators"),
                            QStringLiteral("keys")};
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        // Lets the newly shown page be laid out and painted before the picture is taken.
        QCoreApplication::processEvents();
        // Pages count from 0 in the widget and from 1 in the file names: page 0 becomes
        // "torvsetup-page1-consoles".
        TORV_SAVE_SCREEN(window.get(), program,
                         QStringLiteral("torvsetup-page%1-%2").arg(page + 1).arg(names.at(page)));
    }
    // The second tabs of the workstation and operator pages.
    pages->setCurrentIndex(2);
    // Index 1 is the tab with the event groups. The loop above showed the first tab of this page.
    child<QTabWidget>(QStringLiteral("tabARMS"))->setCurrentIndex(1);
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-page3-groups"));
    // Index 3 is page 4, the operators; its second tab holds the access levels.
    pages->setCurrentIndex(3);
    child<QTabWidget>(QStringLiteral("tabUsers"))->setCurrentIndex(1);
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-page4-levels"));
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestConfiguratorWindow)
#include "tst_configuratorwindow.moc"
