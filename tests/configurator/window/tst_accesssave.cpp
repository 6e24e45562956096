// The workstation and operator pages writing "Base/armAccess.bin" and "Base/operators.bin": what the
// files hold, read by the server's own AccessTables and event relay filter; adding and deleting
// workstations, groups, operators and levels; the configurator password, typed twice and its changes
// told; failed writes, told in Russian without the writer's tag; the bridge
// warning; and the whole road: the pages fill a program folder, the real ServerTorv starts on it, and a
// client logs in as the workstation, gets its plan and the operator's zone right.

#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "BmARM.h"
#include "BmAccessArm.h"
#include "BmOperator.h"
#include "ClientMessage.h"
#include "ConfiguratorLogin.h"
#include "DataFixtures.h"
#include "EventRecord.h"
#include "EventRelayFilter.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SetupFixture.h"
#include "TestClient.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "WindowMessages.h"
#include "bmScene.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

// Packs a device and an element number into 16 bits, the device in the high byte: key(1, 2) is
// 0x0102, that is 258. Zone rights, scene items and the low half of the relay tree's codes are
// looked up by this value.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// A file that cannot be opened gives an empty array, not an error. Two unreadable files would
// therefore compare equal, so a caller that compares two digests also has to check that one of
// them is not empty.
QByteArray md4(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md4)
                                          : QByteArray();
}

// Gives the bare payload of a bin file, without its stamp. When the loader reports zero or less
// the result is a null array, so a missing or damaged file fails the caller's comparison of bytes.
QByteArray payloadOf(const QString &path, quint8 type)
{
    QByteArray payload;
    qint64 stamp = 0;
    return bindata::loadBinFile(path, type, payload, stamp) > 0 ? payload : QByteArray();
}

// The first node under the parent (depth first) whose first column reads the text.
QModelIndex findNode(const QAbstractItemModel *model, const QString &text, const QModelIndex &parent = {})
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex node = model->index(row, 0, parent);
        // The match is by prefix, so a label may go on after the text. Where several labels start
        // alike, say "1/1" and "1/10", the first one in row order is returned.
        if (node.data().toString().startsWith(text))
            return node;
        // The node itself is tested before its children, and its whole branch before the next
        // sibling. An invalid index from below means the branch has no match and the loop goes on.
        const QModelIndex below = findNode(model, text, node);
        if (below.isValid())
            return below;
    }
    return {};
}

// The node of the relay-group tree with the object code.
QModelIndex findCode(const BmAccessArm *tree, quint32 code, const QModelIndex &parent = {})
{
    for (int row = 0; row < tree->rowCount(parent); ++row) {
        const QModelIndex node = tree->index(row, 0, parent);
        if (tree->codeOf(node) == code)
            return node;
        const QModelIndex below = findCode(tree, code, node);
        if (below.isValid())
            return below;
    }
    return {};
}

// A record of a loop event (by the shipped name tables) of the unit.
QByteArray zoneRecord(quint8 device, quint8 unit)
{
    // The kind of event is looked up in the name table instead of being fixed here. QMap runs in
    // ascending key order, so the record gets the smallest event number whose attributes have the
    // Loop bit; the attributes are flags, hence the bit test.
    EventRecord record;
    const QMap<quint8, quint8> &kinds = VadazStatic::nameTables.eventAttributes;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        if (it.value() & EventClass::Loop) {
            record.data.event = it.key();
            break;
        }
    }
    record.data.device = device;
    record.data.unit = unit;
    return record.toBytes();
}

} // namespace

// Qt Test runs the slots in the order declared, with init() before and cleanup() after each test.
// The program folder and its settings live through the whole run, while the access files, the
// scripted dialogs and the window are made afresh, so a test may delete or spoil the files without
// harm to the next one.
class TestAccessSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void workstationFile();
    void deletedGroupLeavesNoMembers();
    void relayGroupReachesTheServersFilter();
    void operatorsFile();
    void configuratorPassword();
    void deletedLevelTakesItsRights();
    void deleteFollowsTheTablesOrder();
    void bridgeWarning();
    void writeFailures_data();
    void writeFailures();
    void serverTakesWhatThePagesWrote();
    void pagesPictures();

private:
    // Looks below the current window, so this and the helpers built on it need openWindow() to
    // have run first in the test.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    QAbstractButton *button(const char *name) const { return child<QAbstractButton>(QString::fromLatin1(name)); }
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // The dialogs shown while the window starts are forgotten at the end, so a test counts its own
    // requests from zero. A QVERIFY that fails here returns from this helper alone; the calling
    // test still runs on.
    void openWindow()
    {
        window = std::make_unique<MainWindow>();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        dialogs->clear();
    }
    void chooseRow(const char *view, int row);
    void chooseListText(const char *view, const QString &text);
    // A new row of the group or level list, named.
    void nameNewRow(const char *addButton, const char *view, const QString &name);
    QAbstractItemModel *model(const char *view) const
    {
        return child<QAbstractItemView>(QString::fromLatin1(view))->model();
    }

    TestProgramFolder folder;
    QTemporaryDir registry;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ScriptedDialogs> dialogs;
};

// prepareWindowSite() returns an error text, and comparing it with an empty string puts that text
// into the test's output on failure. The free ports are set last, on the site already prepared.
void TestAccessSave::initTestCase()
{
    QVERIFY(!folder.installProgram(QStringLiteral("ServerTorv")).isEmpty());
    QCOMPARE(SetupFixture::prepareWindowSite(folder, registry.path()), QString());
    QVERIFY(folder.useFreeServerPorts());
}

// The scripted dialogs must stand before a window is opened, since the start itself may ask
// something. Writing the access fixture again restores files that the previous test changed or
// removed.
void TestAccessSave::init()
{
    dialogs = std::make_unique<ScriptedDialogs>();
    QVERIFY(SetupFixture::access().write(folder.path()));
}

// The window goes before the dialogs, so whatever it asks while closing still meets the script.
// Removing the "Maps" key takes its whole group out of the settings, so plans registered by one
// test are not listed in the next.
void TestAccessSave::cleanup()
{
    window.reset();
    dialogs.reset();
    QVERIFY(PlanFixtures::removePlans());
    QSettings(MainWindow::configFilePath(), QSettings::IniFormat).remove(QStringLiteral("Maps"));
}

// Moves the current index and the selection together, whole row, as a click by the installer
// would. A page handler may go by either one, so setting just one of them could leave a button
// acting on the old row.
void TestAccessSave::chooseRow(const char *view, int row)
{
    auto *items = child<QAbstractItemView>(QString::fromLatin1(view));
    items->selectionModel()->setCurrentIndex(items->model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A text that is not in the list gives row -1, whose index is invalid, so no row becomes current
// and the checks after it fail. The view's model must be a QStringListModel, because the cast is
// not tested.
void TestAccessSave::chooseListText(const char *view, const QString &text)
{
    const QStringList texts = qobject_cast<QStringListModel *>(model(view))->stringList();
    chooseRow(view, int(texts.indexOf(text)));
}

// Relies on the add button making the new row current. The persistent editor is closed before the
// name is set, so that the model is the one place the name comes from; the events are then run to
// let queued handling of the rename finish before the tables are looked at.
void TestAccessSave::nameNewRow(const char *addButton, const char *view, const QString &name)
{
    click(addButton);
    auto *list = child<QListView>(QString::fromLatin1(view));
    list->closePersistentEditor(list->currentIndex());
    QVERIFY(list->model()->setData(list->currentIndex(), name));
    QCoreApplication::processEvents();
}

void TestAccessSave::workstationFile()
{
    openWindow();
    click("addPlan");
    const QString uid = window->planScene(0)->uid;
    QVERIFY(window->on_sceneSave_clicked());
    // Workstation 3 (1, 2 and 200 exist) with every console and the new plan.
    click("armAdd");
    // The number is the first free one, not the highest plus one: with 1, 2 and 200 taken the new
    // workstation is 3. It starts with each console of the site, 1 and 255, and with no entry at
    // all in armIdent.
    QCOMPARE(window->workstationTables().armNames.value(3), QStringLiteral("АРМ3"));
    QCOMPARE(window->workstationTables().armAddresses.value(3), QStringLiteral("127.0.0.1"));
    QCOMPARE(window->workstationTables().armPkus.value(3), (QSet<quint8>{1, 255}));
    QVERIFY(!window->workstationTables().armIdent.contains(3));
    auto *table = child<QTableView>(QStringLiteral("tableARM"));
    // The row is turned into a workstation number by the model, since rows and numbers need not
    // agree. Here it shows that the added workstation is the current one, which the plan buttons
    // below act on.
    QCOMPARE(qobject_cast<BmARM *>(table->model())->workstationAt(table->currentIndex().row()), quint8(3));
    QVERIFY(button("armSave")->isEnabled());
    child<QListView>(QStringLiteral("listView2"))->selectionModel()->select(model("listView2")->index(0, 0),
                                                                           QItemSelectionModel::Select);
    // Makes the selection anew before a further click, so the test does not depend on the list
    // keeping it after the previous one.
    const auto choosePlan = [this] {
        child<QListView>(QStringLiteral("listView2"))
            ->selectionModel()
            ->select(model("listView2")->index(0, 0), QItemSelectionModel::Select);
    };
    // The same plan is allowed twice on purpose. The list of workstation 3 must still hold the uid
    // once, which the comparison with a list of one element shows.
    click("btnAccessGAllow");
    choosePlan();
    click("btnAccessGAllow");
    QCOMPARE(window->workstationTables().armPlans.value(3), QStringList{uid});
    QVERIFY(window->on_armSave_clicked());
    QVERIFY(!button("armSave")->isEnabled());
    QVERIFY(!button("armLoad")->isEnabled());

    const QString path = WorkstationFile::filePath(folder.path());
    // The first byte is checked on the raw payload, apart from the reader below. If the file
    // cannot be loaded, left(1) is empty and the comparison fails too.
    QCOMPARE(QByteArray(payloadOf(path, bindata::WorkstationAccessFile).left(1)), QByteArray(1, 12));
    WorkstationFile written;
    QCOMPARE(WorkstationFile::read(path, written), WorkstationFile::Load::Read);
    // The plans of the fixture ("plan-a", "plan-b") exist nowhere: only the new plan is listed.
    QCOMPARE(written.armPlans, (QMap<quint8, QStringList>{{3, {uid}}}));
    // Four names are the three of the fixture and the new one. The idents stay at three, because a
    // workstation just added has none and must not get an empty entry in the file.
    QCOMPARE(written.armNames.size(), 4);
    QCOMPARE(written.armIdent.size(), 3);
    QCOMPARE(written.groupNumbers.value(QStringLiteral("Транслировать все")), quint8(0));
    QCOMPARE(written.groupNumbers.value(QStringLiteral("Не транслировать")), quint8(1));
    // The same file is read a second time by the server's own loader, so an error shared by the
    // configurator's reader and writer would still show.
    AccessTables server;
    server.loadWorkstations(path, 1000);
    QCOMPARE(server.workstationPlans.value(3), QStringList{uid});
    QCOMPARE(server.workstationNames.value(3), QStringLiteral("АРМ3"));

    // Denying the plan once takes it away.
    choosePlan();
    click("btnAccessGDeny");
    QVERIFY(window->on_armSave_clicked());
    QCOMPARE(WorkstationFile::read(path, written), WorkstationFile::Load::Read);
    // The whole map is empty, so workstation 3 leaves no key with an empty list behind in the
    // file.
    QVERIFY(written.armPlans.isEmpty());
}

void TestAccessSave::deletedGroupLeavesNoMembers()
{
    openWindow();
    // Starting point from the fixture: workstation 1 belongs to group 2, "Охрана". Without this
    // check the later test for a missing membership could pass for nothing.
    QCOMPARE(window->workstationTables().armGroups.value(1), quint8(2));
    chooseListText("listAccessARM", QStringLiteral("Охрана"));
    click("accessArmDel");
    QVERIFY(!window->workstationTables().groupNumbers.contains(QStringLiteral("Охрана")));
    QVERIFY(!window->workstationTables().groupCodes.contains(2));
    // The membership has to go with the group because the number is given out again. If 1 still
    // pointed to 2, workstation 1 would silently become a member of the next group made,
    // "Дежурные" below.
    QVERIFY(!window->workstationTables().armGroups.contains(1));
    // The fixed groups stay.
    chooseListText("listAccessARM", QStringLiteral("Не транслировать"));
    click("accessArmDel");
    QCOMPARE(window->workstationTables().groupNumbers.value(QStringLiteral("Не транслировать")), quint8(1));
    // A new group takes number 2 and has no member.
    nameNewRow("accessArmAdd", "listAccessARM", QStringLiteral("Дежурные"));
    QCOMPARE(window->workstationTables().groupNumbers.value(QStringLiteral("Дежурные")), quint8(2));
    QVERIFY(!window->workstationTables().armGroups.values().contains(2));
    QVERIFY(window->on_armSave_clicked());
    AccessTables server;
    server.loadWorkstations(WorkstationFile::filePath(folder.path()), 1000);
    // Group 0 is "Транслировать все". A workstation without a group also reads as 0 here, since
    // value() gives the default for a missing key.
    QCOMPARE(server.workstationRelayGroup.value(1), quint8(0));
}

void TestAccessSave::relayGroupReachesTheServersFilter()
{
    openWindow();
    // Group "Охрана" (workstation 1) withholds console 1 whole; it is allowed whole, then zone 1/1
    // denied.
    chooseListText("listAccessARM", QStringLiteral("Охрана"));
    auto *tree = child<QTreeView>(QStringLiteral("treeAccessARM"));
    QVERIFY(tree->isEnabled());
    tree->expandAll();
    // The first top row is console 1 as a whole, so the click covers its zones as well. The denial
    // of zone 1/1 has to come after it, as that zone lies within what was just allowed.
    tree->selectionModel()->select(tree->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    click("btnAccessEAllowAll");
    // A code in the relay tree has the console above bit 16 and the zone key below: console 1 and
    // zone 1/1 give 0x10101, that is 65793.
    const QModelIndex zone = findCode(qobject_cast<BmAccessArm *>(tree->model()), 1u << 16 | key(1, 1));
    QVERIFY(zone.isValid());
    tree->selectionModel()->select(zone, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    click("btnAccessEDeny");
    QVERIFY(window->on_armSave_clicked());

    AccessTables server;
    server.loadWorkstations(WorkstationFile::filePath(folder.path()), 1000);
    // The filter is built for one workstation, here 1, and takes its group from the tables just
    // loaded. The three checks after it cover the denied zone, its neighbour on the same device
    // and a record of another device.
    const EventRelayFilter filter(server, 1);
    QVERIFY(!filter.forwards(1, zoneRecord(1, 1)));
    QVERIFY(filter.forwards(1, zoneRecord(1, 2)));
    QVERIFY(filter.forwards(1, zoneRecord(2, 0)));
    // Workstation 200's group keeps its own set.
    QVERIFY(!EventRelayFilter(server, 200).forwards(255, zoneRecord(1, 1)));
}

void TestAccessSave::operatorsFile()
{
    openWindow();
    click("operatorAdd");
    click("operatorAdd");
    QCOMPARE(window->operatorTables().operatorNames,
             (QMap<quint8, QString>{{1, QStringLiteral("Оператор1")}, {2, QStringLiteral("Оператор2")}}));
    QCOMPARE(window->operatorTables().operatorPriorities.value(1), quint8(0));
    // A new operator has no password entry and no level entry at all, rather than empty ones;
    // contains() tells the two apart where value() would not.
    QVERIFY(!window->operatorTables().operatorPasswords.contains(1));
    QVERIFY(!window->operatorTables().operatorLevels.contains(1));
    // An empty password field: no configurator password, written as a zero-length array.
    click("btnPWD");
    QVERIFY(window->on_operatorSave_clicked());
    QVERIFY(!button("operatorSave")->isEnabled());
    const QString path = OperatorsFile::filePath(folder.path());
    QByteArray payload = payloadOf(path, bindata::OperatorsFile);
    // The configurator password is the last field. QDataStream writes an empty array as a 32-bit
    // length of zero, four zero bytes, but a null array as 0xFFFFFFFF, so this ending shows that
    // the array was empty and not null.
    QVERIFY(payload.endsWith(QByteArray(4, '\0')));
    // The payload is unpacked by hand, field by field, so the order and the types in the file are
    // pinned independently of OperatorsFile::read(). The stream version has to be set before the
    // first read, because the encoding depends on it.
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_4_6);
    qint8 format = 0;
    QMap<quint8, QString> names;
    QMap<quint8, QByteArray> passwords;
    QMap<quint8, quint8> priorities;
    QMap<quint8, quint8> levels;
    QMap<quint16, QMap<quint16, quint8>> zoneRights;
    QMap<quint8, QString> levelNames;
    QMap<quint16, QMap<quint16, quint8>> relayRights;
    QMap<quint16, QMap<quint16, quint8>> readerRights;
    QByteArray configurator;
    in >> format >> names >> passwords >> priorities >> levels >> zoneRights >> levelNames >> relayRights >>
        readerRights >> configurator;
    QCOMPARE(in.status(), QDataStream::Ok);
    // Together with the Ok status this shows that the fields above are the whole payload: nothing
    // is short and nothing follows the password.
    QVERIFY(in.atEnd());
    QCOMPARE(format, qint8(12));
    QCOMPARE(names.size(), 2);
    QCOMPARE(levelNames.value(0), QStringLiteral("Запретить все"));
    QCOMPARE(levelNames.value(1), QStringLiteral("Разрешить все"));
    QVERIFY(!configurator.isNull());
    QVERIFY(configurator.isEmpty());

    // A password: its digest is stored, and the field does not keep it.
    auto *field = child<QLineEdit>(QStringLiteral("lineEditPWD"));
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    field->setText(QStringLiteral("секрет"));
    // The answer to the repeat prompt is queued before the click, because the prompt is asked
    // while the click is still being handled.
    dialogs->answerNextText(QStringLiteral("секрет"));
    click("btnPWD");
    QVERIFY(field->text().isEmpty());
    QVERIFY(window->on_operatorSave_clicked());
    OperatorsFile read;
    QCOMPARE(OperatorsFile::read(path, read), OperatorsFile::Load::Read);
    // The expected digest comes from the same function that makes the secret a client logs in
    // with, so what is stored is the digest and not the text.
    QCOMPARE(read.configuratorPasswordHash, TestClient::secretOf(QStringLiteral("секрет")));
}

// The steps build on each other in one window: a mismatch, a cancelled repeat, a password set, its
// removal refused, its removal confirmed, and the hint when there is none. Clearing the dialogs
// between steps makes asked().at(0) the first request of the step at hand.
void TestAccessSave::configuratorPassword()
{
    openWindow();
    auto *field = child<QLineEdit>(QStringLiteral("lineEditPWD"));
    const QString title = QStringLiteral("Пароль на конфигуратор");
    const QString path = OperatorsFile::filePath(folder.path());
    // Reads the file anew on each call. A failed read returns "unread" instead of an empty array,
    // so it cannot pass for a configurator without a password.
    const auto stored = [&path] {
        OperatorsFile read;
        return OperatorsFile::read(path, read) == OperatorsFile::Load::Read ? read.configuratorPasswordHash
                                                                            : QByteArray("unread");
    };
    // The enabled save button stands for a change not yet written; the test uses it to tell
    // whether a step altered anything.
    const auto pending = [this] { return button("operatorSave")->isEnabled(); };
    QVERIFY(stored().isEmpty());
    QVERIFY(!pending());
    // The prompt and the boxes as the installer sees them.
    QString pictureError;
    dialogs->whileShown([&pictureError, &title](const Dialogs::Request &request) {
        const QString program = QStringLiteral("TorvSetup");
        QString error;
        if (request.title != title) // the login at a start
            return;
        // The information box is chosen by its text as well, because setting, removing and the
        // hint all use that kind. "Пароль на конфигуратор не задан" does not start with "Пароль на
        // конфигуратор задан", so the hint is not pictured under this name.
        if (request.kind == Dialogs::Password)
            error = ScreenShots::savePrompt(request, 8, program, QStringLiteral("torvsetup-password-repeat"));
        else if (request.kind == Dialogs::Warning)
            error = ScreenShots::saveBox(request, QMessageBox::Warning, program,
                                         QStringLiteral("torvsetup-password-mismatch"));
        else if (request.kind == Dialogs::Information &&
                 request.text.startsWith(QStringLiteral("Пароль на конфигуратор задан")))
            error = ScreenShots::saveBox(request, QMessageBox::Information, program,
                                         QStringLiteral("torvsetup-password-set"));
        else if (request.kind == Dialogs::Question)
            error = ScreenShots::saveBox(request, QMessageBox::Question, program,
                                         QStringLiteral("torvsetup-password-remove"));
        // The first error is kept and later ones do not replace it. The hook just records it, and
        // the test checks it once at the end.
        if (pictureError.isEmpty())
            pictureError = error;
    });

    // Typed again with a slip: nothing changes, and the installer is told.
    field->setText(QStringLiteral("Пароль-1"));
    // The last character is a Latin letter l where the field has the digit 1, so the two texts
    // differ though they look alike.
    dialogs->answerNextText(QStringLiteral("Пароль-l"));
    click("btnPWD");
    QCOMPARE(dialogs->count(), 2);
    const Dialogs::Request repeat = dialogs->asked().at(0);
    QCOMPARE(repeat.kind, Dialogs::Password);
    QCOMPARE(repeat.title, title);
    QCOMPARE(repeat.text, QStringLiteral("Повторите пароль на конфигуратор:"));
    const Dialogs::Request mismatch = dialogs->asked().at(1);
    QCOMPARE(mismatch.kind, Dialogs::Warning);
    QCOMPARE(mismatch.title, title);
    QCOMPARE(mismatch.text,
             QStringLiteral("Пароли не совпадают. Пароль на конфигуратор не изменён, введите его снова."));
    // The field is emptied after a mismatch too, so the installer has to type both entries again,
    // as the warning says.
    QVERIFY(field->text().isEmpty());
    QVERIFY(!pending());

    // The repeat cancelled: nothing changes, nothing more is said.
    dialogs->clear();
    field->setText(QStringLiteral("Пароль-1"));
    // No answer is queued here, which the script treats as a cancelled prompt. That gives one
    // request, the prompt itself, and no warning after it.
    click("btnPWD");
    QCOMPARE(dialogs->count(), 1);
    QVERIFY(!pending());

    // Typed twice alike: set, said, and asked for at the next start once saved.
    dialogs->clear();
    field->setText(QStringLiteral("Пароль-1"));
    dialogs->answerNextText(QStringLiteral("Пароль-1"));
    click("btnPWD");
    QCOMPARE(dialogs->count(), 2);
    const Dialogs::Request set = dialogs->asked().at(1);
    QCOMPARE(set.kind, Dialogs::Information);
    QCOMPARE(set.title, title);
    QCOMPARE(set.text, QStringLiteral("Пароль на конфигуратор задан. Конфигуратор будет спрашивать его при "
                                      "запуске, когда изменения будут сохранены."));
    QVERIFY(field->text().isEmpty());
    QVERIFY(pending());
    QVERIFY(window->on_operatorSave_clicked());
    QCOMPARE(stored(), TestClient::secretOf(QStringLiteral("Пароль-1")));
    // The saved digest is passed to the login used at the start, with the typed text as the
    // scripted answer. This shows that what the page stored is what the login accepts.
    dialogs->answerNextText(QStringLiteral("Пароль-1"));
    QVERIFY(configuratorLogin(nullptr, stored()));

    // An empty field removes it, asked first: No keeps it.
    dialogs->clear();
    // The field was emptied by the previous step and a password is set, so the click means
    // removal. With no answer queued the password stays.
    click("btnPWD");
    QCOMPARE(dialogs->count(), 1);
    const Dialogs::Request remove = dialogs->asked().at(0);
    QCOMPARE(remove.kind, Dialogs::Question);
    QCOMPARE(remove.text, QStringLiteral("Снять пароль на конфигуратор?"));
    QCOMPARE(remove.defaultButton, QMessageBox::No);
    QVERIFY(!pending());
    // Yes removes it, said so.
    dialogs->clear();
    dialogs->answerNext(QMessageBox::Yes);
    click("btnPWD");
    QCOMPARE(dialogs->count(), 2);
    QCOMPARE(dialogs->asked().at(1).kind, Dialogs::Information);
    QCOMPARE(
        dialogs->asked().at(1).text,
        QStringLiteral("Пароль на конфигуратор снят. Конфигуратор перестанет спрашивать его при запуске, "
                       "когда изменения будут сохранены."));
    QVERIFY(pending());
    QVERIFY(window->on_operatorSave_clicked());
    // An empty result also proves that the file was read, since a failed read would give "unread".
    // The next check shows that the removed password is kept as an empty array and not a null one.
    QVERIFY(stored().isEmpty());
    QVERIFY(!stored().isNull());

    // An empty field and no password: the installer is told how to set one.
    dialogs->clear();
    click("btnPWD");
    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(dialogs->asked().at(0).kind, Dialogs::Information);
    QVERIFY(dialogs->asked().at(0).text.startsWith(QStringLiteral("Пароль на конфигуратор не задан.")));
    QVERIFY(!pending());
    // The hook refers to local variables of this test, so it is dropped before they go out of
    // scope.
    dialogs->whileShown({});
    QVERIFY2(pictureError.isEmpty(), qPrintable(pictureError));
}

void TestAccessSave::deletedLevelTakesItsRights()
{
    openWindow();
    click("operatorAdd");
    nameNewRow("accessOperatorAdd", "listAccessOperator", QStringLiteral("Охрана"));
    QCOMPARE(window->operatorTables().levelNames.value(2), QStringLiteral("Охрана"));
    // The level is given to the operator by its name, and the model turns it into the number:
    // "Охрана" becomes 2, the first number after the fixed levels 0 and 1.
    QVERIFY(model("tableOperators")->setData(model("tableOperators")->index(0, BmOperator::LevelColumn),
                                             QStringLiteral("Охрана")));
    QCOMPARE(window->operatorTables().operatorLevels.value(1), quint8(2));
    chooseListText("listAccessOperator", QStringLiteral("Охрана"));
    auto *tree = child<QTreeView>(QStringLiteral("treeAccessOperator"));
    tree->expandAll();
    tree->selectionModel()->select(tree->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    click("btnAccessOAllowArm");
    QVERIFY(window->on_operatorSave_clicked());
    OperatorsFile read;
    QCOMPARE(OperatorsFile::read(OperatorsFile::filePath(folder.path()), read), OperatorsFile::Load::Read);
    // The key of the zone rights has the level in the high byte and the console in the low one:
    // level 2 and console 1 give 513.
    QVERIFY(read.zoneRights.contains(quint16(2 << 8 | 1)));

    chooseListText("listAccessOperator", QStringLiteral("Охрана"));
    click("accessOperatorDel");
    QVERIFY(!window->operatorTables().levelNames.contains(2));
    QVERIFY(!window->operatorTables().operatorLevels.contains(1));
    QVERIFY(window->on_operatorSave_clicked());
    QCOMPARE(OperatorsFile::read(OperatorsFile::filePath(folder.path()), read), OperatorsFile::Load::Read);
    // The rights have to go with the level because its number is reused. The next level added gets
    // 2 again, and rights left under key 513 would pass to it unasked.
    QVERIFY(read.zoneRights.isEmpty());
    QVERIFY(!read.operatorLevels.contains(1));
    // A new level of the number grants nothing.
    nameNewRow("accessOperatorAdd", "listAccessOperator", QStringLiteral("Новый"));
    QCOMPARE(window->operatorTables().levelNames.value(2), QStringLiteral("Новый"));
    // The fixed levels are never deleted, but the file is pending all the same.
    QVERIFY(window->on_operatorSave_clicked());
    chooseListText("listAccessOperator", QStringLiteral("Разрешить все"));
    // The slot is called by name, so it runs whatever the state of its button. invokeMethod()
    // returns false if there is no such slot, which the check would show.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_accessOperatorDel_clicked"));
    QCOMPARE(window->operatorTables().levelNames.value(1), QStringLiteral("Разрешить все"));
    QVERIFY(button("operatorSave")->isEnabled());
}

void TestAccessSave::deleteFollowsTheTablesOrder()
{
    openWindow();
    click("operatorAdd");
    click("operatorAdd");
    // Operator 2 renamed so that it sorts above operator 1.
    auto *operatorsModel = model("tableOperators");
    // The row of operator 2 is looked up instead of assumed, since the order of the rows is the
    // table's own matter.
    const int second = qobject_cast<BmOperator *>(operatorsModel)->operatorAt(1) == 2 ? 1 : 0;
    QVERIFY(operatorsModel->setData(operatorsModel->index(second, 0), QStringLiteral("Абрамов")));
    // "Абрамов" sorts before "Оператор1", so row 0 now holds operator 2. Row order and number
    // order disagree from here on; a delete that took the row for a place among the numbers would
    // remove operator 1.
    QCOMPARE(qobject_cast<BmOperator *>(operatorsModel)->operatorAt(0), quint8(2));
    chooseRow("tableOperators", 0);
    click("operatorDel");
    QCOMPARE(window->operatorTables().operatorNames.keys(), QList<quint8>{1});
    // The next operator takes the smallest number no map holds.
    click("operatorAdd");
    QCOMPARE(window->operatorTables().operatorNames.keys(), (QList<quint8>{1, 2}));

    // Workstations: "АРМ 200" sorts before "пост…" names; the chosen row's workstation goes.
    auto *arm = qobject_cast<BmARM *>(model("tableARM"));
    // The number is taken before the delete, because afterwards row 0 belongs to another
    // workstation.
    const quint8 first = arm->workstationAt(0);
    chooseRow("tableARM", 0);
    click("armDel");
    QVERIFY(!window->workstationTables().armNames.contains(first));
    QCOMPARE(window->workstationTables().armNames.size(), 2);
}

void TestAccessSave::bridgeWarning()
{
    openWindow();
    const QString title = QStringLiteral("Номера АРМ выше 127");
    // No console across the bridge: workstation 200 is no matter.
    click("armAdd");
    QCOMPARE(dialogs->countTitled(title), 0);
    // Changing the connection of console 255 is the one difference from the first click, which was
    // silent, so the warning depends on the consoles as well as on the numbers.
    window->consoles().value(255)->typeConnect = 6;
    click("armAdd");
    QCOMPARE(dialogs->countTitled(title), 1);
    // The box must name 200. The two workstations added here get small numbers and are not above
    // the limit.
    QVERIFY(dialogs->asked().constLast().text.contains(QStringLiteral("АРМ 200")));
    QVERIFY(window->on_armSave_clicked());
    // Saving warns once more but is not stopped by it: the slot has just returned true.
    QCOMPARE(dialogs->countTitled(title), 2);
}

void TestAccessSave::writeFailures_data()
{
    QTest::addColumn<QString>("file");
    // Each row is the path of one file, and the test picks the page and its buttons from that
    // path.
    QTest::newRow("workstations") << QStringLiteral("Base/armAccess.bin");
    QTest::newRow("operators") << QStringLiteral("Base/operators.bin");
}

void TestAccessSave::writeFailures()
{
    QFETCH(QString, file);
    openWindow();
    const bool workstations = file.contains(QLatin1String("armAccess"));
    // An added row gives the page something to save, so that the button is enabled before the
    // write fails.
    click(workstations ? "armAdd" : "operatorAdd");
    const QString path = folder.filePath(file);
    QVERIFY(QFile::remove(path));
    // A directory now stands where the file should be, and it is not empty, so it can be neither
    // opened for writing nor simply replaced. This makes the write fail whatever rights the test
    // runs with.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    // The program's own message handler: the failure reaches the installer in a box.
    openProgramLogs();
    const QtMessageHandler testHandler = qInstallMessageHandler(windowMessageHandler);
    // The result is held in a variable and checked later. A QVERIFY between the two handler calls
    // could return from the test with the program's handler still installed.
    const bool saved = workstations ? window->on_armSave_clicked() : window->on_operatorSave_clicked();
    qInstallMessageHandler(testHandler);
    closeProgramLogs();
    QVERIFY(!saved);
    // After a failure the change stays pending, so the installer can try again without editing
    // anything.
    QVERIFY(button(workstations ? "armSave" : "operatorSave")->isEnabled());
    // One box, in Russian: which file and why, with no tag of the code that wrote it.
    QCOMPARE(dialogs->count(), 1);
    const Dialogs::Request box = dialogs->asked().constFirst();
    QCOMPARE(box.kind, Dialogs::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("Файл не сохранён (")), qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QStringLiteral("): ") + path), qPrintable(box.text));
    QVERIFY2(!box.text.contains(QLatin1Char('[')), qPrintable(box.text));
    // Cuts out the text between the first opening bracket and the next closing one: "Файл не
    // сохранён (причина): путь" gives "причина". Latin letters in it would mean that an
    // untranslated system message got through; the path is left out because it may contain them.
    const QString reason = box.text.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
    QVERIFY2(!reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(reason));
    QVERIFY(QDir(path).removeRecursively());
    // With the directory gone the same pending change is saved by a plain second try, which turns
    // the button off and puts a file back at the path.
    QVERIFY(workstations ? window->on_armSave_clicked() : window->on_operatorSave_clicked());
    QVERIFY(!button(workstations ? "armSave" : "operatorSave")->isEnabled());
    QVERIFY(QFile::exists(path));
}

void TestAccessSave::serverTakesWhatThePagesWrote()
{
    // A site of one console; no workstation, no operator yet.
    QVERIFY(QFile::remove(WorkstationFile::filePath(folder.path())));
    QVERIFY(QFile::remove(OperatorsFile::filePath(folder.path())));
    openWindow();
    // The identifier and the password hold Cyrillic letters, so the login below also depends on
    // the page and the client encoding text alike.
    const QString armid = QStringLiteral("ARM-ПОСТ-E2E");
    const QString password = QStringLiteral("пароль поста");

    // A plan with its name, picture and an item of console 1.
    click("addPlan");
    TorvSetup::bmScene *scene = window->planScene(0);
    auto *names = qobject_cast<QStringListModel *>(model("listView"));
    names->setData(names->index(0), QStringLiteral("Главный корпус"));
    const QString picture = folder.filePath(QStringLiteral("floor.png"));
    QVERIFY(PlanFixtures::officePicture().save(picture, "PNG"));
    QVERIFY(scene->loadImage(picture));
    // The console and its element are chosen before the item is added, since addItem() itself is
    // given no console. The polygon is a single point.
    scene->setPku(1);
    scene->setCurrentItem(key(1, 1), 0);
    scene->addItem(0x10, QPolygonF({{150, 120}}));
    QVERIFY(window->on_sceneSave_clicked());

    // The workstation, known by its ARMID, with a password and the plan.
    click("armAdd");
    auto *arm = model("tableARM");
    // The added workstation is the current row. Its number is taken once and used for the three
    // edits that follow.
    const int row = child<QTableView>(QStringLiteral("tableARM"))->currentIndex().row();
    QVERIFY(arm->setData(arm->index(row, BmARM::IdentColumn), QStringLiteral("2")));
    QVERIFY(arm->setData(arm->index(row, BmARM::ArmidColumn), armid));
    QVERIFY(arm->setData(arm->index(row, BmARM::PasswordColumn), password));
    child<QListView>(QStringLiteral("listView2"))->selectionModel()->select(model("listView2")->index(0, 0),
                                                                           QItemSelectionModel::Select);
    click("btnAccessGAllow");
    QVERIFY(window->on_armSave_clicked());

    // An operator of a level that may arm zone 1/1 of console 1.
    click("operatorAdd");
    nameNewRow("accessOperatorAdd", "listAccessOperator", QStringLiteral("Постовые"));
    auto *ops = model("tableOperators");
    // Row 0 is the operator just added, because the operators file was removed before the window
    // opened.
    QVERIFY(ops->setData(ops->index(0, BmOperator::PasswordColumn), QStringLiteral("4321")));
    QVERIFY(ops->setData(ops->index(0, BmOperator::LevelColumn), QStringLiteral("Постовые")));
    chooseListText("listAccessOperator", QStringLiteral("Постовые"));
    auto *tree = child<QTreeView>(QStringLiteral("treeAccessOperator"));
    tree->expandAll();
    const QModelIndex zone = findNode(tree->model(), QStringLiteral("ШС 1/1"));
    QVERIFY(zone.isValid());
    tree->selectionModel()->select(zone, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    click("btnAccessOAllowArm");
    QVERIFY(window->on_operatorSave_clicked());
    // The window is closed before the server starts, so the server has nothing but the saved files
    // and settings to go by.
    window.reset();

    // The real server on the folder.
    QProcess server;
    // The server's error output goes straight into the test's output, which helps to see why a
    // start or a login failed.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(server, folder.filePath(QStringLiteral("ServerTorv")), {QStringLiteral("-e")}, registry.path());
    QVERIFY(server.waitForStarted(10000));
    // The port comes from the same settings file the window works with, not from a constant,
    // because initTestCase() picked free ports.
    const quint16 port =
        quint16(QSettings(MainWindow::configFilePath(), QSettings::IniFormat).value(QStringLiteral("Options/serverPort")).toInt());
    TestClient client;
    // A started process is not yet a listening one. The connection is tried again and again, 500
    // ms at a time, for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(client.connectTo(port, QHostAddress(QHostAddress::LocalHost), 500), 20000);
    QVERIFY(client.login(armid, TestClient::secretOf(password)));

    client.send(ClientMessage::PlanList);
    ClientMessage list(client.waitFor(ClientMessage::PlanListReply));
    QStringList plans;
    QString uid;
    QByteArray title;
    QByteArray image;
    qint32 count = 0;
    // The reply holds the list of plan uids, then for a plan its uid, the digests of its title and
    // picture and a count, followed by pairs of console and items digest. The reads must keep this
    // order, as the stream carries no names.
    list >> plans >> uid >> title >> image >> count;
    QVERIFY(list.isValid());
    // value(0) gives an empty string if the list is empty, so the size check on the next line
    // fails cleanly instead of an index going out of range.
    const QString planUid = plans.value(0);
    QCOMPARE(plans.size(), 1);
    QCOMPARE(uid, planUid);
    QCOMPARE(title, md4(planNameFile(planUid)));
    // The first comparison ties the reply to the file on disk, this one ties it to the name typed
    // on the page: the file holds the name as plain UTF-8 and nothing else.
    QCOMPARE(title, QCryptographicHash::hash(QStringLiteral("Главный корпус").toUtf8(), QCryptographicHash::Md4));
    QCOMPARE(image, md4(planImageFile(planUid)));
    // Needed because md4() returns an empty array for an unreadable file, and an empty digest in
    // the reply would then have matched it.
    QVERIFY(!image.isEmpty());
    QVERIFY(count >= 1);
    qint8 console = 0;
    QByteArray items;
    list >> console >> items;
    QCOMPARE(console, qint8(1));
    QCOMPARE(items, md4(planItemsFile(planUid, 0, 1)));

    const std::optional<TestClient::OperatorRights> rights = client.loginOperator(TestClient::secretOf(QStringLiteral("4321")));
    // The login returns an optional, which is empty when refused, so it has to be checked before
    // the rights are read through it.
    QVERIFY(rights);
    QCOMPARE(rights->name, QStringLiteral("Оператор1"));
    QVERIFY(!rights->fullAccess);
    // The arming click shows up as the lowest bit of the zone's rights. Zone 1/2 was not selected
    // and must read 0, which is also what a missing entry gives.
    QCOMPARE(rights->zones.value(1).value(key(1, 1)) & 1, 1);
    QCOMPARE(rights->zones.value(1).value(key(1, 2)), quint8(0));

    client.close();
    server.terminate();
    // The server gets 10 seconds to end by itself and is then killed, so no process is left
    // holding the folder or the port after the test.
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(5000);
    }
}

void TestAccessSave::pagesPictures()
{
    // The plans are written before the window opens, so that it finds them when it builds its
    // lists.
    QVERIFY(PlanFixtures::writePlan(QStringLiteral("S00000000001"), QStringLiteral("Главный корпус, 1 этаж")));
    QVERIFY(PlanFixtures::writePlan(QStringLiteral("S00000000002"), QStringLiteral("Главный корпус, 2 этаж")));
    QVERIFY(PlanFixtures::writePlan(QStringLiteral("S00000000003"), QStringLiteral("Проходная")));
    openWindow();
    window->showNormal();
    // A fixed size keeps the saved pictures alike from run to run, whatever size the window would
    // open with.
    window->resize(1500, 900);
    // Workstation 1 is given the first and the third plan.
    chooseRow("tableARM", 0);
    auto *plans = child<QListView>(QStringLiteral("listView2"));
    // Select without Clear adds to the selection, so rows 0 and 2 are both chosen when the button
    // is clicked.
    for (const int row : {0, 2})
        plans->selectionModel()->select(plans->model()->index(row, 0), QItemSelectionModel::Select);
    click("btnAccessGAllow");
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(2);
    // Lets the page just brought to the front be laid out and painted before the picture is taken.
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvSetup"), QStringLiteral("torvsetup-workstation-plans"));

    // Levels of the operator page, one of them chosen with its arming rights.
    click("operatorAdd");
    click("operatorAdd");
    nameNewRow("accessOperatorAdd", "listAccessOperator", QStringLiteral("Постовые"));
    nameNewRow("accessOperatorAdd", "listAccessOperator", QStringLiteral("Дежурная смена"));
    // The level added last is the current one, so the first has to be chosen again before rights
    // are granted to it.
    chooseListText("listAccessOperator", QStringLiteral("Постовые"));
    auto *tree = child<QTreeView>(QStringLiteral("treeAccessOperator"));
    tree->expandAll();
    tree->selectionModel()->select(tree->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    click("btnAccessOAllowArm");
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(3);
    // The tab of the level list.
    QWidget *page = child<QWidget>(QStringLiteral("listAccessOperator"));
    // QTabWidget keeps its pages in a QStackedWidget of its own. Climbing from the list stops at
    // the first widget whose parent is such a stack, which is the tab page; the parent of that
    // stack is the tab widget.
    while (page->parentWidget() && !qobject_cast<QStackedWidget *>(page->parentWidget()))
        page = page->parentWidget();
    auto *tabs = qobject_cast<QTabWidget *>(page->parentWidget()->parentWidget());
    // The cast gives null if the list does not sit in a tab, and then the stack found belongs to
    // something else.
    QVERIFY(tabs);
    tabs->setCurrentWidget(page);
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvSetup"), QStringLiteral("torvsetup-operator-levels"));
}

// The window and the simulated clicks need a full QApplication, which this macro creates. The moc
// file is included because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(TestAccessSave)
#include "tst_accesssave.moc"
