// The operator client's main form: the widgets as the build leaves them (current pages, items, ranges,
// echo modes, buddies, the one tab-order chain, the settings rows in order), each object name once, the
// widgets the window's slots are bound to by name carrying the signals they are bound by, a slot of the
// window for each of those bindings, and every on_ slot of the window bound when the window is built.

#include "AppPaths.h"
#include "ClientTorvEntry.h"
#include "FakeAutoStartStore.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "TestFolders.h"
#include "ui_MainWindow.h"

#include <QGridLayout>
#include <QTabBar>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// Texts come back in index order, so comparing the list checks the number of items and their order
// together; a box without items gives an empty list.
QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

// One form, filled once in initTestCase, serves the test functions up to namedSignals, and nothing
// resets it between them. A test that changes a widget has to put it back, as ranges does. The
// functions ending in _data supply the rows for the test of the same name. slotsBound alone leaves
// the form aside and builds a real MainWindow.
class TestClientForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initialState();
    void comboItems_data();
    void comboItems();
    void ranges_data();
    void ranges();
    void lineEdits();
    void texts_data();
    void texts();
    void eventGroupGrid();
    void settingsRows();
    void buddies();
    void tabOrder();
    void uniqueNames();
    void namedSignals_data();
    void namedSignals();
    void slotsBound();

private:
    // The data rows and the tab-order chain hold object names as text, so their widgets are looked
    // up by name in the form instead of through the members of ui.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(&form, name); }

    TestProgramFolder folder;
    // A plain QMainWindow, not the program's MainWindow: the tests see the widgets exactly as
    // setupUi leaves them, before any window code changes them, and there are no on_ slots here to
    // bind.
    QMainWindow form;
    // Holds bare pointers to widgets that belong to form, so they are good only after setupUi and
    // as long as form lives.
    Ui_MainWindow ui;
};

void TestClientForm::initTestCase()
{
    // Must run before the other tests, since the pointers in ui mean nothing until then; QTest
    // calls initTestCase once, ahead of them.
    ui.setupUi(&form);
}

void TestClientForm::initialState()
{
    // The form was created without a name, so this one comes from setupUi.
    QCOMPARE(form.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(form.size(), QSize(1681, 885));
    QCOMPARE(form.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(form.focusPolicy(), Qt::StrongFocus);
    QCOMPARE(form.centralWidget(), ui.centralWidget);

    // The count is checked apart from the texts: the loop below walks the list of expected texts
    // and would not notice an eighth tab.
    QCOMPARE(ui.tabWidget->count(), 7);
    const QStringList tabTexts{QStringLiteral("Тревоги"),     QStringLiteral("Дежурство"), QStringLiteral("События"),
                               QStringLiteral("Приборы"),     QStringLiteral("Авторизация"),
                               QStringLiteral("Настройки"),   QStringLiteral("О программе")};
    for (int i = 0; i < tabTexts.size(); ++i)
        QCOMPARE(ui.tabWidget->tabText(i), tabTexts.at(i));
    QVERIFY(ui.tabWidget->documentMode());
    QVERIFY(!ui.tabWidget->isMovable());
    QVERIFY(!ui.tabWidget->tabIcon(3).isNull());
    QVERIFY(!ui.tabWidget->tabIcon(4).isNull());
    QVERIFY(!ui.tabWidget->tabIcon(5).isNull());
    // The window opens on the operator's page.
    QCOMPARE(ui.tabWidget->currentIndex(), 4);
    QCOMPARE(ui.tabAlarms2->currentIndex(), 0);
    QCOMPARE(ui.tabAlarms2->tabPosition(), QTabWidget::West);
    QCOMPARE(ui.tabControlDuty->currentIndex(), 5);
    QCOMPARE(ui.tabControlDuty->tabText(5), QStringLiteral("Доступ"));
    // Index and text are checked together, so that reordering the items cannot quietly change the
    // default: index 2 is the third item in the row for this box in comboItems_data.
    QCOMPARE(ui.comboBoxEColor->currentIndex(), 2);
    QCOMPARE(ui.comboBoxEColor->currentText(), QStringLiteral("Группы событий + СКУД (1 столбец)"));
    QCOMPARE(ui.stackedConfig->currentIndex(), 1);
    // Both tab widgets come without pages; their pages are added at run time, as tst_clientkeys
    // does with its plan views.
    QCOMPARE(ui.tabWidgetView->count(), 0);
    QCOMPARE(ui.tabWidgetViewAlarm->count(), 0);
    QVERIFY(ui.tabWidgetView->isMovable());

    QVERIFY(!ui.checkBoxGoToAlarmTab->isChecked());
    QVERIFY(!ui.checkBoxAutoScrolAllEvents->isChecked());
    QVERIFY(ui.radioButtonFG_UNO->isChecked());
    // The element type is written out because the list mixes date fields and buttons, from which
    // no common type can be deduced.
    for (QWidget *off : std::initializer_list<QWidget *>{ui.dateTimeEditFG_B, ui.dateTimeEditFG_E, ui.toolDateBegin,
                                                         ui.toolDateEnd})
        QVERIFY(!off->isEnabled());
    QCOMPARE(ui.dateTimeEditFG_B->displayFormat(), QStringLiteral("dd.MM.yy H:mm"));
    QCOMPARE(ui.filterProgress->value(), 0);
    QVERIFY(ui.textNote->toPlainText().isEmpty());
    // A view that was never given a model returns null, so this shows that the form itself
    // attaches none.
    QVERIFY(ui.tableEvents->model() == nullptr);
    QCOMPARE(ui.tableEvents->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(ui.tableAlarmsC->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(ui.tableAlarmsT->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!ui.tableAlarmsC->verticalHeader()->isVisible() || ui.tableAlarmsC->verticalHeader()->isHidden());
    QCOMPARE(ui.tableAlarmsC->verticalHeader()->defaultSectionSize(), 22);
    QVERIFY(ui.tableAlarmsC->horizontalHeader()->stretchLastSection());
    QCOMPARE(ui.tablePlanName->verticalHeader()->defaultSectionSize(), 30);
    // isHidden is asked because the form is never shown: isVisible would be false for any widget
    // here, while isHidden is true only for one hidden on purpose.
    QVERIFY(ui.tablePlanName->horizontalHeader()->isHidden());
    QCOMPARE(ui.tableDevInfo->verticalHeader()->defaultSectionSize(), 29);
    QCOMPARE(ui.tableDevInfo->minimumWidth(), 350);
    // A negative delay means that branches do not open by themselves when something is dragged
    // over them.
    QCOMPARE(ui.treeDevices->autoExpandDelay(), -1);
    QVERIFY(!ui.treeDevices->header()->stretchLastSection());
    QVERIFY(ui.treeViewScript->isHeaderHidden());
    QVERIFY(ui.tViewSoundList->isSortingEnabled());
    // Switching sorting on also makes the header show its sort arrow, so the form has to hide the
    // arrow after that; setting the two in the other order would bring it back.
    QVERIFY(!ui.tViewSoundList->horizontalHeader()->isSortIndicatorShown());
    // The policy places text the operator enters, so it has an effect only together with the
    // editable state checked next.
    QCOMPARE(ui.cBoxReasons->insertPolicy(), QComboBox::InsertAlphabetically);
    QVERIFY(ui.cBoxReasons->isEditable());
    QCOMPARE(ui.cBoxMeasures->maxVisibleItems(), 20);
    QCOMPARE(ui.cBoxMeasures->maxCount(), 32767);
    QCOMPARE(ui.verticalLayoutParts->spacing(), 0);
    QCOMPARE(ui.verticalLayoutParts->count(), 0);
    QCOMPARE(ui.groupBoxOperator->maximumWidth(), 950);
    // Only one phrase of each long text is compared, which leaves the rest free to be reworded
    // without touching this test.
    QVERIFY(ui.textBrowser_2->toPlainText().contains(QStringLiteral("зеленый - все в норме.")));
    QVERIFY(ui.textBrowser->toPlainText().contains(QStringLiteral("Интересные особенности программы:")));
}

void TestClientForm::comboItems_data()
{
    // Column names and types must agree with the QFETCH lines in comboItems, or the fetch fails at
    // run time.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("cBoxTReport") << QStringLiteral("cBoxTReport")
                                 << QStringList{QStringLiteral("Общий"), QStringLiteral("СКУД: по пользователям (Вход)"),
                                                QStringLiteral("СКУД: по считывателям (Вход)"),
                                                QStringLiteral("СКУД: по зонам доступа (Вход)"),
                                                QStringLiteral("СКУД: по зонам доступа (Вход/Выход)")};
    QTest::newRow("cBoxTypeSKUD") << QStringLiteral("cBoxTypeSKUD")
                                  << QStringList{QStringLiteral("Пользователи"), QStringLiteral("Считыватели"),
                                                 QStringLiteral("Зоны доступа")};
    QTest::newRow("comboBoxEColor") << QStringLiteral("comboBoxEColor")
                                    << QStringList{QStringLiteral("Нет"), QStringLiteral("Группы событий + СКУД"),
                                                   QStringLiteral("Группы событий + СКУД (1 столбец)"),
                                                   QStringLiteral("Группы событий"),
                                                   QStringLiteral("Группы событий (1 столбец)")};
    // These boxes must leave the form with no items at all; a sample item left in the form would
    // fail its row. The object name serves as the row name too, so a failure names the box.
    for (const char *empty : {"cBoxReasons", "cBoxMeasures", "comboBoxFG_PART", "comboBoxFG_DEVICE", "comboBoxFG_USER",
                              "comboBoxFG_EVENT", "cBoxFG_Rd", "comboBoxLangSpeech", "comboBoxVoiceSpeech"})
        QTest::newRow(empty) << QString::fromLatin1(empty) << QStringList();
}

void TestClientForm::comboItems()
{
    QFETCH(QString, box);
    QFETCH(QStringList, items);
    QCOMPARE(itemTexts(child<QComboBox>(box)), items);
}

void TestClientForm::ranges_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("spinBoxFG_UNIT") << QStringLiteral("spinBoxFG_UNIT") << 0 << 255 << 0;
    QTest::newRow("spinBoxFG_ZONE") << QStringLiteral("spinBoxFG_ZONE") << 0 << 65535 << 0;
    QTest::newRow("spinBoxCountPhoto") << QStringLiteral("spinBoxCountPhoto") << 1 << 99 << 10;
    QTest::newRow("spinBoxHeightPhoto") << QStringLiteral("spinBoxHeightPhoto") << 16 << 1000 << 256;
    QTest::newRow("spinBoxAlarmCount") << QStringLiteral("spinBoxAlarmCount") << 1 << 10 << 1;
}

// Checks the limits and the starting value as read from the widget, then that the upper limit is
// really enforced.
void TestClientForm::ranges()
{
    QFETCH(QString, box);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    auto *spin = child<QSpinBox>(box);
    // A failed QVERIFY returns from the test, so a missing box is reported here and the pointer is
    // not used below.
    QVERIFY(spin);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->value(), value);
    // One past the limit must be cut back to it: for spinBoxFG_UNIT 256 is set and 255 read back.
    // The largest maximum in the rows is 65535, so adding one cannot overflow an int.
    spin->setValue(maximum + 1);
    QCOMPARE(spin->value(), maximum);
    // The form is shared, so the starting value goes back for the tests that follow.
    spin->setValue(value);
}

void TestClientForm::lineEdits()
{
    for (QLineEdit *edit : {ui.autoLogin, ui.configPassword}) {
        QCOMPARE(edit->maxLength(), 32);
        // This mode shows the characters while they are typed and masks them once editing ends,
        // unlike the two fields below, which mask them from the first key.
        QCOMPARE(edit->echoMode(), QLineEdit::PasswordEchoOnEdit);
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
    }
    QCOMPARE(ui.checkConfigPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(ui.operatorPwd->echoMode(), QLineEdit::Password);
    QVERIFY(ui.lineEditARMID->isReadOnly());
    // No click or key opens an editor in this table; its contents can change only from code.
    QCOMPARE(ui.tableViewAuthorize->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The button can be reached with Tab, but a mouse click on it does not take the focus from the
    // field being filled in.
    QCOMPARE(ui.Authorize->focusPolicy(), Qt::TabFocus);
}

void TestClientForm::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    // The object name is also the row name, so each object gets one row here.
    const auto row = [](const char *object, const QString &text) { QTest::newRow(object) << QString::fromLatin1(object) << text; };
    row("labelAlarmI21", QStringLiteral("(F2) Причина тревоги:"));
    row("btnRemoveArch", QStringLiteral("(F4) Убрать в архив"));
    row("pBtnStopSound", QStringLiteral("(Esc) Выключить звук"));
    row("BttnPartArmAll", QStringLiteral("Взять все не взятые ШС"));
    row("BttnPartDisarmAll", QStringLiteral("Снять все ШС с неуд. взят."));
    row("pushButtonESave", QStringLiteral("Сохранить выделенные строки (Crtl+S)"));
    row("pushButtonECBoard", QStringLiteral("Копировать выделенные строки (Crtl+C)"));
    row("labelEACountT", QStringLiteral("Событий :"));
    row("labelOperator2", QStringLiteral("Авторизация не является обязательной, но без нее не доступны некоторые "
                                         "функции:\nвзятие, снятие, управление реле, управление в журнале тревог."));
    // Texts are compared whole, including the space in front, the line break and, in
    // cBoxPhotoWindow, the space at the end; trimming them in the form fails the row.
    row("onlyTwoPlans", QStringLiteral(" Держать в памяти только два последних графических плана\n(если мало памяти "
                                       "и много планов)."));
    row("namePKUinEvents", QStringLiteral("Отображать название пульта в таблице событий, в столбце \"ПК/ПКУ\"."));
    row("cBoxPhotoWindow", QStringLiteral("Окно фотоидентификации. "));
    // The ampersand is part of the stored text and makes A the label's shortcut letter. It moves
    // the focus to the label's buddy, lineEditARMID, which buddies checks.
    row("labelARMID", QStringLiteral("Уникальный идентификатор АРМа (&ARMID):"));
    row("btnExitConfig", QStringLiteral("X"));
    row("groupBoxOperator", QStringLiteral("Авторизация на серверах"));
    row("gBoxPhoto", QStringLiteral("Показывать фотографии от:"));
}

void TestClientForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);
    // Searched as a plain QObject because the rows mix labels, buttons, check boxes and group
    // boxes.
    QObject *found = form.findChild<QObject *>(object);
    QVERIFY2(found, qPrintable(object));
    // A group box has no "text" property, so the lookup yields an invalid value and "title" is
    // read instead, as for groupBoxOperator and gBoxPhoto. An empty text is still valid and does
    // not fall through to the title.
    const QVariant value = found->property("text").isValid() ? found->property("text") : found->property("title");
    QCOMPARE(value.toString(), text);
}

// The place of a name in the table is the cell expected of its box: "checkBoxFG_TECHNO" stands
// third down and second across, so it must be at row 2, column 1.
void TestClientForm::eventGroupGrid()
{
    const QList<QList<const char *>> grid{
        {"checkBoxFG_All", "checkBoxFG_ONLYALARMS", "checkBoxFG_SERVICE"},
        {"checkBoxFG_FIRES", "checkBoxFG_FAULT", "checkBoxFG_NOGROUP"},
        {"checkBoxFG_ALARM", "checkBoxFG_TECHNO", "checkBoxFG_ACCESS"},
        {"checkBoxFG_PARMD", "checkBoxFG_SARMD", "checkBoxFG_RELAY"}};
    for (int r = 0; r < grid.size(); ++r) {
        for (int c = 0; c < 3; ++c) {
            auto *box = child<QCheckBox>(QString::fromLatin1(grid[r][c]));
            QVERIFY(box);
            int row = -1, column = -1, rows = 0, columns = 0;
            // indexOf sees only items placed directly in this grid, so a box moved into a nested
            // layout would not be found. The spans are fetched because the call returns them, and
            // are not compared.
            ui.gridLayout_20->getItemPosition(ui.gridLayout_20->indexOf(box), &row, &column, &rows, &columns);
            QCOMPARE(row, r);
            QCOMPARE(column, c);
            // Each box starts checked except checkBoxFG_ONLYALARMS.
            QCOMPARE(box->isChecked(), box != ui.checkBoxFG_ONLYALARMS);
            // Bold marks just the first two boxes of the top row: for checkBoxFG_SERVICE, r is 0
            // but c is 2, so it must be plain.
            QCOMPARE(box->font().bold(), r == 0 && c < 2);
        }
    }
}

void TestClientForm::settingsRows()
{
    // The options in their rows of the one-column grid, the empty rows taking no space.
    const QList<QPair<QObject *, int>> rows{
        {ui.horizontalLayoutCanExit, 2}, {ui.checkBoxAutoStart, 3},  {ui.checkBoxHide, 4},
        {ui.checkBoxTray, 5},            {ui.showIfAlarm, 7},        {ui.onlyTwoPlans, 8},
        {ui.displayNameAllParts, 9},     {ui.namePKUinEvents, 10},   {ui.requestNotAllADC, 11},
        {ui.cBoxControlRL, 12},          {ui.cBoxPlanDouble, 13},    {ui.checkBoxDoubleTabs, 14},
        {ui.checkBoxFireTest, 15},       {ui.gridLayoutHide, 16},    {ui.horizontalLayout_11, 17},
        {ui.horizontalLayout_10, 23},    {ui.horizontalLayout_22, 25}};
    for (const auto &entry : rows) {
        int index = -1;
        // The grid's own indexOf wants a widget or a layout item, and an entry is known only as a
        // QObject, so the items are searched by hand.
        for (int i = 0; i < ui.gridLayout_11->count(); ++i) {
            QLayoutItem *item = ui.gridLayout_11->itemAt(i);
            // An item answers null to widget() when it holds a layout and null to layout() when it
            // holds a widget, so trying both finds either kind.
            if (item->widget() == entry.first || item->layout() == entry.first)
                index = i;
        }
        // The index stays at -1 for an option that has left the grid, and must be ruled out before
        // its position is asked for.
        QVERIFY2(index >= 0, qPrintable(entry.first->objectName()));
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        ui.gridLayout_11->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(row, entry.second);
        QCOMPARE(column, 0);
    }
    for (QCheckBox *box : {ui.checkBoxTabAlarm, ui.checkBoxTabDuty, ui.checkBoxTabEvents, ui.checkBoxTabDevices,
                           ui.checkBoxTabAbout})
        QVERIFY(box->isChecked());
}

void TestClientForm::buddies()
{
    // The second type is QWidget because buddy() returns that, whatever the class of the field,
    // and QCOMPARE needs the same type on both sides.
    const QList<QPair<QLabel *, QWidget *>> pairs{
        {ui.labelFG_PART, ui.comboBoxFG_PART},   {ui.labelFG_DEVICE, ui.comboBoxFG_DEVICE},
        {ui.labelFG_USER, ui.comboBoxFG_USER},   {ui.labelFG_EVENT, ui.comboBoxFG_EVENT},
        {ui.labelEColor, ui.comboBoxEColor},     {ui.labelOperator1, ui.operatorPwd},
        {ui.labelPassword, ui.autoLogin},        {ui.labelPasswordConf, ui.configPassword},
        {ui.labelARMID, ui.lineEditARMID}};
    for (const auto &pair : pairs)
        QCOMPARE(pair.first->buddy(), pair.second);
}

void TestClientForm::tabOrder()
{
    // The order of the names is the expectation itself: each neighbouring pair becomes one link to
    // check, so these 52 names give 51 links.
    const QStringList chain{
        "tabWidget",         "cBoxReasons",       "cBoxMeasures",     "btnRemoveArch",     "tableAlarmInfo",
        "tabAlarms2",        "tableAlarmsC",      "tabControlDuty",   "widget",            "BttnPartsArm",
        "BttnPartsDisarm",   "tableEvents",       "tablePartsG",      "BttnGPartArm",      "BttnGPartDisarm",
        "tablePKU2",         "tableParts",        "tableSh",          "tablePKU3",         "treeDevSh",
        "BttnShArm",         "BttnShDisarm",      "tableGParts",      "tableAllEvents",    "buttonDefaultFilter",
        "buttonSetFilter",   "viewListPkuE",      "comboBoxEColor",   "checkBoxAutoScrolAllEvents",
        "checkBoxShowTime2", "pushButtonESave",   "btnReorder",       "treeDevices",       "tableDevInfo",
        "operatorPwd",       "Authorize",         "autoLogin",        "btnAddServer",      "btnRemoveServer",
        "btnSaveServer",     "btnLoadServer",     "btnRestartServer", "cbNotClose",        "pBtnExit",
        "checkBoxTray",      "showIfAlarm",       "configPassword",   "btnSetConfigPwd",   "textBrowser",
        "tableAlarmsT",      "checkConfigPassword", "tablePKU1"};
    // Walking the focus chain from the first stop meets the stops in their order.
    QHash<QWidget *, int> steps;
    QWidget *w = ui.tabWidget;
    // The focus chain is a ring, so the walk ends when it meets a widget it has already numbered;
    // the limit of 10000 only keeps a broken ring from hanging the test.
    for (int step = 0; step < 10000 && !steps.contains(w); ++step) {
        steps.insert(w, step);
        w = w->nextInFocusChain();
    }
    // Each link between two plain widgets that take focus holds. The toolkit leaves a link to or from a
    // widget without focus (tableAlarmInfo, widget) unmade, and moves a widget that hands its focus to a
    // child (a tab widget, an editable combo box) together with its children, so those are not compared.
    int links = 0;
    for (int i = 0; i + 1 < chain.size(); ++i) {
        auto *first = child<QWidget>(chain.at(i));
        auto *second = child<QWidget>(chain.at(i + 1));
        // Presence in steps is checked first because value() gives 0 for an unknown widget, which
        // would pass for the very first stop.
        QVERIFY2(first && second && steps.contains(first) && steps.contains(second), qPrintable(chain.at(i)));
        if (first->focusPolicy() == Qt::NoFocus || second->focusPolicy() == Qt::NoFocus || first->focusProxy() ||
            second->focusProxy())
            continue;
        ++links;
        // The second widget has to come later, not directly after: children of compound widgets
        // and widgets outside the list may stand between the two.
        QVERIFY2(steps.value(first) < steps.value(second),
                 qPrintable(chain.at(i) + QStringLiteral(" before ") + chain.at(i + 1)));
    }
    // Guards against the skipping above emptying the test: of 51 links at least 41 must have been
    // compared, so no more than 10 may be passed over.
    QVERIFY2(links > 40, qPrintable(QString::number(links)));
}

// Names must be unique because a search by name, on which these tests and the binding of the on_
// slots rest, settles on one object and leaves its namesake out.
void TestClientForm::uniqueNames()
{
    QHash<QString, int> seen;
    // The search goes through all levels and includes layouts and other objects that are not
    // widgets, so a layout sharing a widget's name counts as a duplicate.
    for (const QObject *object : form.findChildren<QObject *>()) {
        const QString name = object->objectName();
        // The toolkit names parts of its own widgets (a tab bar's scroll buttons, a view's viewport).
        if (!name.isEmpty() && !name.startsWith(QStringLiteral("qt_")) && !qobject_cast<QTabBar *>(object->parent()))
            ++seen[name];
    }
    QStringList twice;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() > 1)
            twice << it.key();
    // The duplicates are gathered first, so one failure lists them all.
    QVERIFY2(twice.isEmpty(), qPrintable(twice.join(QLatin1Char(' '))));
    // A floor under the number of distinct names, so that a filter dropping too much cannot make
    // the test pass on next to nothing.
    QVERIFY2(seen.size() > 250, qPrintable(QString::number(seen.size())));
}

void TestClientForm::namedSignals_data()
{
    QTest::addColumn<QString>("object");
    // Signatures are written in Qt's normalized form, "clicked(QModelIndex)" without const or
    // reference, since indexOfSignal compares them as text.
    QTest::addColumn<QByteArray>("signal");
    // Makes one row per object for the given signal. The row name joins both, because an object
    // may come back with another signal: tableEvents has a row for clicked and one for its context
    // menu.
    const auto rows = [](std::initializer_list<const char *> objects, const char *signal) {
        for (const char *object : objects)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QString::fromLatin1(object), QString::fromLatin1(signal))))
                << QString::fromLatin1(object) << QByteArray(signal);
    };
    // The button signal is declared with a default argument, so Qt knows it both as "clicked()"
    // and as "clicked(bool)"; which one a row names must match the parameters of the slot.
    rows({"btnRemoveArch", "pBtnStopSound", "BttnPartsArm", "BttnPartsDisarm", "btnNote", "BttnGPartArm",
          "BttnGPartDisarm", "BttnPartArm", "BttnPartArmAll", "BttnPartDisarm", "BttnPartDisarmAll", "BttnShArm",
          "BttnShDisarm", "btnStartScripts", "toolDateBegin", "toolDateEnd", "buttonDefaultFilter", "buttonSetFilter",
          "pushButtonESave", "pushButtonECBoard", "btnReorder", "btnTreeCollapse", "btnTreeExpande", "Authorize",
          "btnSaveServer", "btnLoadServer", "btnRestartServer", "btnAddServer", "btnRemoveServer", "pBtnExit",
          "btnSetConfigPwd", "btnSpeak", "btnAlarmSpeech", "btnVPhotoYes", "btnVPhotoNo", "btnExitConfig"},
         "clicked()");
    rows({"tableAlarmsC", "tableAlarmsT", "tablePartsG", "tableParts", "tableSh", "treeDevSh", "tViewSKUD",
          "tableEvents", "tableAllEvents"},
         "clicked(QModelIndex)");
    rows({"treeViewScript"}, "doubleClicked(QModelIndex)");
    rows({"tableEvents"}, "customContextMenuRequested(QPoint)");
    rows({"cboxNote", "checkBoxFG_All", "checkBoxFG_ONLYALARMS", "checkBoxFG_DATE", "checkBoxAutoScrolAllEvents",
          "checkBoxShowTime2", "displayNameAllParts", "namePKUinEvents", "checkBoxTabAlarm", "checkBoxTabDuty",
          "checkBoxTabEvents", "checkBoxTabDevices", "checkBoxTabAbout"},
         "toggled(bool)");
    // Unlike toggled, clicked does not fire when code calls setChecked. displayNameAllParts and
    // namePKUinEvents stand in both lists, so the window must have a slot for each of their two
    // signals.
    rows({"cbNotClose", "checkBoxAutoStart", "checkBoxHide", "checkBoxTray", "showIfAlarm", "onlyTwoPlans",
          "displayNameAllParts", "namePKUinEvents", "requestNotAllADC", "cBoxControlRL", "cBoxPlanDouble",
          "checkBoxDoubleTabs", "checkBoxFireTest", "cBoxPhotoWindow", "soundAlarm", "cBoxAlarmSpeech"},
         "clicked(bool)");
    rows({"cBoxTypeSKUD", "cBoxTReport", "comboBoxEColor", "comboBoxLangSpeech", "comboBoxVoiceSpeech"},
         "currentIndexChanged(int)");
    rows({"operatorPwd", "checkConfigPassword"}, "returnPressed()");
    rows({"spinBoxCountPhoto", "spinBoxHeightPhoto", "spinBoxAlarmCount"}, "valueChanged(int)");
    rows({"autoLogin"}, "textChanged(QString)");
    rows({"cBoxReasons", "cBoxMeasures"}, "textActivated(QString)");
}

void TestClientForm::namedSignals()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, signal);
    QObject *found = form.findChild<QObject *>(object);
    QVERIFY2(found, qPrintable(object));
    QVERIFY2(found->metaObject()->indexOfSignal(signal.constData()) >= 0, signal.constData());
    // The text activation of the two editable boxes reaches plain members, connected explicitly.
    if (signal.startsWith("textActivated"))
        return;
    // The window has the slot the binding is made to (slotsBound checks that it is bound).
    const QByteArray slot = "on_" + object.toLatin1() + '_' + signal;
    // The static meta-object answers without a window being built, which keeps this test cheap.
    // For pBtnExit and "clicked()" the name looked up is "on_pBtnExit_clicked()".
    QVERIFY2(MainWindow::staticMetaObject.indexOfSlot(slot.constData()) >= 0, slot.constData());
}

void TestClientForm::slotsBound()
{
    // The data and the folder setting come before the window is built, so that AppPaths already
    // points at the test's own folder when the constructor runs.
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    setClientTorvVersion();
    // Declared before the window, which is given its address, so that it is destroyed after the
    // window.
    FakeAutoStartStore noAutoStart;
    // A slot named on_<object>_<signal> with no such object or signal is a warning of the build.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("connectSlotsByName")));
    // The warning check has to be set before this line, because binding by name happens while the
    // window is being built. With no parent, the unique_ptr is the window's only owner.
    auto window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
    const QMetaObject *meta = window->metaObject();
    // Starting at methodOffset leaves out what is inherited from QMainWindow and its bases. The
    // loop takes away each binding it proves, so the window is not fit for further checks
    // afterwards.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod slot = meta->method(i);
        const QByteArray name = slot.name();
        if (slot.methodType() != QMetaMethod::Slot || !name.startsWith("on_"))
            continue;
        // The last underscore is the divider, since object names may contain some themselves:
        // "on_checkBoxFG_All_toggled" splits at 17 into "checkBoxFG_All" and "toggled".
        const int split = name.lastIndexOf('_');
        const QString object = QString::fromLatin1(name.mid(3, split - 3));
        QObject *sender = window->findChild<QObject *>(object);
        QVERIFY2(sender, name.constData());
        // The name gives the signal and the rest of the slot's signature its parameters: "toggled"
        // and "(bool)" make "toggled(bool)".
        const QByteArray signal = name.mid(split + 1) + slot.methodSignature().mid(name.size());
        const int index = sender->metaObject()->indexOfSignal(signal.constData());
        QVERIFY2(index >= 0, signal.constData());
        // Bound: there is a connection from that signal to this slot to take away.
        QVERIFY2(QObject::disconnect(sender, sender->metaObject()->method(index), window.get(), slot),
                 name.constData());
    }
}

// Creates the QApplication before the test object, which is necessary because the test object
// holds a widget by value. The moc file is included after it because the class with Q_OBJECT is
// defined in this source file.
QTEST_MAIN(TestClientForm)
#include "tst_clientform.moc"
