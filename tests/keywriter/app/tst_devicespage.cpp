// The devices page of the TorvPass window against the controller bus simulator (an unpaced pty, and
// UDP behind the converter's header): search, adding found devices, read, edits of the key table and
// the groups, write, faults and stops; the device list's own operations and files.

#include "BmDev.h"
#include "BmKEY.h"
#include "ControllerBus.h"
#include "ControllerFixtures.h"
#include "ControllerSimulator.h"
#include "DataKeys.h"
#include "DeviceListFile.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "Logging.h"
#include "PassWindowRig.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SerialPorts.h"
#include "SkdMessage.h"
#include "WindowMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using ControllerFixtures::simKey;

using ControllerFixtures::typedCode;

namespace {

const QByteArray k1 = typedCode(1001);
const QByteArray k2 = typedCode(1002);
const QByteArray k3 = typedCode(1003);
const QByteArray k4 = typedCode(1004);
const QByteArray k5 = typedCode(1005);

const QString entrance = QStringLiteral("Проходная");
const QString warehouse = QStringLiteral("Склад");

// A В3000-2 with firmware 1.02 holding a main key, a master key and a blocked key with a period.
SimDevice controllerFive()
{
    SimDevice d;
    d.address = 5;
    d.type = 16;
    d.version = 102;
    d.keyStore = true;
    d.keys = {simKey(k1, 0x00, 1), simKey(k2, 0x03, 2),
              simKey(k3, 0x20, 1, QDate(2024, 1, 1), QDate(2030, 12, 31))};
    d.keyCount = 3;
    return d;
}

// A В3000-2 with firmware 3.00; one of its keys' period has ended.
SimDevice controllerNine()
{
    SimDevice d = controllerFive();
    d.address = 9;
    d.version = 300;
    d.keys = {simKey(k1, 0x00, 0), simKey(k4, 0x00, 2),
              simKey(k5, 0x00, 1, QDate(2020, 1, 1), QDate(2023, 12, 31))};
    d.keyCount = 3;
    return d;
}

SimDevice otherDevice()
{
    SimDevice d;
    d.address = 17;
    d.type = 1; // Сигма-20
    d.version = 210;
    return d;
}

struct Held
{
    quint8 type;
    quint8 level;
    QDate start;
    QDate end;
    bool operator==(const Held &o) const
    {
        return type == o.type && level == o.level && start == o.start && end == o.end;
    }
};

// What a controller holds in its counted records, by code text.
QMap<QByteArray, Held> memoryOf(const SimDevice &device)
{
    QMap<QByteArray, Held> held;
    for (int i = 0; i < device.keyCount && i < device.keys.size(); ++i) {
        const SimKey &k = device.keys.at(i);
        // The simulators call the type byte "level" and the level "type".
        held.insert(keyCodeText(k.code), Held{k.level, k.type, k.start, k.end});
    }
    return held;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDevicesPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void searchReadEditWrite();
    void editsDuringWriteAreNotTakenAsWritten();
    void writeAsksBeforeDeletingKeys();
    void failedWriteForgetsTheController();
    void faultShowsItsText();
    void uncheckedReadShowsItsText();
    void heldAnswerOfAFailedReadCostsNoKey_data();
    void heldAnswerOfAFailedReadCostsNoKey();
    void readRunningARecordBehindSaysSo_data();
    void readRunningARecordBehindSaysSo();
    void heldAnswerPastTheDoubtOnALine_data();
    void heldAnswerPastTheDoubtOnALine();
    void readOverUdp();
    void typedPortPath();
    void stopSearch();
    void searchSaysHowManyFound_data();
    void searchSaysHowManyFound();
    void searchThatCouldNotRunSaysSo_data();
    void searchThatCouldNotRunSaysSo();
    void rowsStayAfterWrite();
    void writeWithNothingToWrite();
    void addByHand();
    void addressEdits_data();
    void addressEdits();
    void addressChangeTakesTheFiles();
    void savedAddressChangeLeavesNothingUnsaved_data();
    void savedAddressChangeLeavesNothingUnsaved();
    void removeAndReload();
    void damagedListIsKept();
    void descriptionsSaved();
    void statusBar();

private:
    // The simulator with controllers 5, 9 and a device of another type (or with nothing on the bus), on
    // an unpaced pty (or one paced at 9600 Bd) or on UDP.
    void startSimulator(bool udp = false, bool withDevices = true, bool paced = false);
    // The window's direct link through the simulator's converter.
    void useConverter();
    // The device list and program files of controllers that the program has read and wants unchanged.
    void installControllers(const QList<SimDevice> &controllers);
    void setDescription(quint8 address, const QString &text);
    // Reads every controller (the window opened, then prepared) under the program's own message
    // handler; each box it shows is kept as the picture named (an error doing so in boxError). True
    // when the read ended.
    bool readShowingBox(ScriptedDialogs &dialogs, const QString &picture, QString *boxError,
                        const std::function<void()> &prepare);
    // Types a level into the key table's cell of the controller headed by the title.
    bool setLevel(const QByteArray &key, const QString &controller, const QString &level);

    std::unique_ptr<PassWindowRig> rig;
    std::unique_ptr<ControllerSimulator> sim;
};

void TestDevicesPage::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
}

void TestDevicesPage::init()
{
    rig = std::make_unique<PassWindowRig>();
    SerialPorts::clearOfferedPorts();
    showMessageBoxes = true;
}

void TestDevicesPage::cleanup()
{
    rig.reset();
    sim.reset();
    SerialPorts::clearOfferedPorts();
}

void TestDevicesPage::startSimulator(bool udp, bool withDevices, bool paced)
{
    sim = std::make_unique<ControllerSimulator>();
    if (withDevices) {
        sim->setController(controllerFive());
        sim->setController(controllerNine());
        sim->setController(otherDevice());
    }
    SimLinkSetup link;
    link.paced = paced;
    link.baud = VadazDevice::baudRate;
    if (udp) {
        link.transport = SimLinkSetup::Udp;
        link.address = QStringLiteral("127.0.0.2");
    } else {
        link.transport = SimLinkSetup::Pty;
    }
    QString error;
    QVERIFY2(sim->start(link, &error), qPrintable(error));
    if (!udp) {
        // The window offers the simulator's pty as a serial port and starts on it.
        SerialPorts::addOfferedPort(sim->where(), QStringLiteral("ControllerSim"));
        QSettings settings(MainWindow::settingsFilePath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/portName"), sim->where());
    }
}

void TestDevicesPage::useConverter()
{
    rig->child<QComboBox>(QStringLiteral("comboBoxConType"))->setCurrentIndex(1);
    rig->child<QLineEdit>(QStringLiteral("lineEditIP"))->setText(QStringLiteral("127.0.0.2"));
    rig->child<QSpinBox>(QStringLiteral("spinBoxPort"))->setValue(sim->localPort());
}

void TestDevicesPage::installControllers(const QList<SimDevice> &controllers)
{
    DeviceList list;
    for (const SimDevice &d : controllers) {
        list.types.insert(d.address, 16);
        list.descriptions.insert(d.address, d.address == 5 ? entrance : warehouse);
        QVERIFY(saveKeyFile(programFileName(d.address), ControllerFixtures::keyListOf(d)));
    }
    QVERIFY(list.save());
}

void TestDevicesPage::setDescription(quint8 address, const QString &text)
{
    QVERIFY(rig->editDevice(address, BmDev::DescriptionColumn, text));
}

bool TestDevicesPage::setLevel(const QByteArray &key, const QString &controller, const QString &level)
{
    const int column = PassWindowRig::columnTitled(rig->keys(), controller);
    return rig->keys()->model()->setData(rig->keyCell(key, column), level);
}

void TestDevicesPage::searchReadEditWrite()
{
    startSimulator();
    rig->open();
    auto *found = rig->child<QListWidget>(QStringLiteral("listRsDev"));
    auto *search = rig->child<QPushButton>(QStringLiteral("btnRsFindDev"));

    // Search: every address of the bus, 127 first; the devices are listed as they answer.
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QCOMPARE(search->text(), QStringLiteral("Стоп"));
    QVERIFY(!rig->child<QPushButton>(QStringLiteral("btnReadDevKey"))->isEnabled());
    QVERIFY(rig->waitIdle(60000));
    QCOMPARE(found->count(), 3);
    QCOMPARE(found->item(0)->text(), QStringLiteral("5. В3000-2 (версия 1.02)"));
    QCOMPARE(found->item(1)->text(), QStringLiteral("9. В3000-2 (версия 3.00)"));
    QCOMPARE(found->item(2)->text(), QStringLiteral("17. Сигма-20 (версия 2.10)"));
    QCOMPARE(rig->child<QProgressBar>(QStringLiteral("progressRS"))->value(), 0);

    // Adding all three keeps the В3000-2 controllers only.
    found->selectAll();
    rig->clickButton(QStringLiteral("btnAddFindDev"));
    QCOMPARE(rig->devices()->model()->rowCount(), 2);
    QCOMPARE(rig->deviceText(5, BmDev::TypeColumn), QStringLiteral("В3000-2"));
    QCOMPARE(rig->deviceText(9, BmDev::ReadColumn), QStringLiteral("Нет"));
    QVERIFY(rig->deviceText(17, 0).isEmpty());
    setDescription(5, entrance);
    setDescription(9, warehouse);
    QVERIFY(rig->child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled());
    rig->clickButton(QStringLiteral("btnDevSave"));
    QVERIFY(!rig->child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled());
    DeviceList saved;
    QCOMPARE(saved.load(), KeyFileLoad::Loaded);
    QCOMPARE(saved.types, (QMap<quint8, quint8>{{5, 16}, {9, 16}}));
    QCOMPARE(saved.descriptions.value(9), warehouse);

    // Read with nothing selected: every controller of the list, in list order.
    sim->clearRequests();
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(!rig->child<QWidget>(QStringLiteral("groupBoxDev"))->isEnabled());
    QVERIFY(rig->waitIdle());
    QList<int> asked;
    QByteArray previous;
    for (const QByteArray &request : sim->requests()) {
        // A request sent again after a missed answer asks nothing new.
        if (quint8(request.at(3)) == ControllerBus::describe && request != previous)
            asked << quint8(request.at(0));
        previous = request;
    }
    QCOMPARE(asked, QList<int>({5, 9}));
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(9, BmDev::ReadColumn), QStringLiteral("Да"));
    // Nothing in the program yet: the controllers' keys are all to be removed.
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));
    QCOMPARE(fileBytes(deviceFileName(5)), qCompress(ControllerFixtures::keyListOf(controllerFive())));
    QCOMPARE(rig->keys()->model()->columnCount(), 7);
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(0);
    TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"), QStringLiteral("torvpass-devices"));

    // A group with access in both controllers: level 4, opening keys with a period at the entrance,
    // level 7 in the warehouse.
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    rig->clickButton(QStringLiteral("btnAddGroup"));
    auto *nameEditor = qobject_cast<QLineEdit *>(rig->groups()->indexWidget(rig->groups()->currentIndex()));
    QVERIFY(nameEditor);
    nameEditor->setText(QStringLiteral("Охрана"));
    QTest::keyClick(nameEditor, Qt::Key_Return);
    QVERIFY(PassWindowRig::waitFor([this] { return rig->groupCell(QStringLiteral("Охрана"), 0).isValid(); }));
    const int entranceGroupColumn = PassWindowRig::columnTitled(rig->groups(), entrance);
    const int warehouseGroupColumn = PassWindowRig::columnTitled(rig->groups(), warehouse);
    QVERIFY(
        rig->groups()->model()->setData(rig->groupCell(QStringLiteral("Охрана"), entranceGroupColumn), "4"));
    QVERIFY(
        rig->groups()->model()->setData(rig->groupCell(QStringLiteral("Охрана"), warehouseGroupColumn), "7"));
    rig->groups()->setCurrentIndex(rig->groupCell(QStringLiteral("Охрана"), entranceGroupColumn));
    QCOMPARE(rig->child<QComboBox>(QStringLiteral("cBoxGLevel"))->currentText(), QStringLiteral("4"));
    rig->child<QComboBox>(QStringLiteral("cBoxGType"))->setCurrentIndex(2);
    rig->child<QCheckBox>(QStringLiteral("cBoxGDate"))->setChecked(true);
    rig->child<QDateEdit>(QStringLiteral("dateGEdit1"))->setDate(QDate(2024, 1, 1));
    rig->child<QDateEdit>(QStringLiteral("dateGEdit2"))->setDate(QDate(2030, 12, 31));
    rig->clickButton(QStringLiteral("btnChangeGroup"));

    // The key table: k1 joins the group; k2 and k4 get levels by hand; k3 and k5 are left out.
    QVERIFY(rig->keys()->model()->setData(rig->keyCell(k1, BmKEY::GroupColumn), QStringLiteral("Охрана")));
    QVERIFY(setLevel(k2, entrance, "5"));
    QVERIFY(setLevel(k4, entrance, "2"));
    QVERIFY(setLevel(k4, warehouse, "2"));
    const int entranceColumn = PassWindowRig::columnTitled(rig->keys(), entrance);
    QCOMPARE(rig->keyCell(k1, entranceColumn).data().toString(), QStringLiteral("4"));
    QCOMPARE(rig->keyCell(k2, entranceColumn).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(Qt::yellow));
    const int warehouseColumn = PassWindowRig::columnTitled(rig->keys(), warehouse);
    QCOMPARE(rig->keyCell(k4, warehouseColumn).data(Qt::BackgroundRole), QVariant());
    QCOMPARE(rig->keyCell(k5, warehouseColumn).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(Qt::red));

    // The picture of the key table with holders, as the key list gives them.
    BmKEY *keys = rig->keyModel();
    keys->holderNames = {{k1, QStringLiteral("Иванов Иван Иванович")},
                         {k2, QStringLiteral("Петрова Анна Сергеевна")},
                         {k3, QStringLiteral("Сидоров Пётр Алексеевич")},
                         {k4, QStringLiteral("Кузнецова Мария Олеговна")},
                         {k5, QStringLiteral("Смирнов Олег Викторович")},
                         {QByteArray("0123456789abcdef"), QStringLiteral("Ключ с ошибкой в коде")}};
    keys->personnelNumbers = {{k1, "12"}, {k2, "7"}, {k3, "103"}, {k4, "45"}};
    keys->update();
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    rig->keys()->resizeColumnsToContents();
    TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"), QStringLiteral("torvpass-keytable"));

    // Write with nothing selected: both controllers differ from their program, and each loses the key
    // left out, which the user agrees to.
    rig->child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(0);
    ScriptedDialogs dialogs;
    dialogs.answerNext(QMessageBox::Yes);
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().first().text,
             QStringLiteral("На приборе №5 будут удалены ключи, которых нет в программе: 1.\n"
                            "На приборе №9 будут удалены ключи, которых нет в программе: 1. Продолжить?"));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(9, BmDev::SyncColumn), QStringLiteral("Да"));
    const QMap<QByteArray, Held> five{{k1, {0x04, 4, QDate(2024, 1, 1), QDate(2030, 12, 31)}},
                                      {k2, {0x00, 5, {}, {}}},
                                      {k4, {0x00, 2, {}, {}}}};
    const QMap<QByteArray, Held> nine{{k1, {0x00, 7, {}, {}}}, {k4, {0x00, 2, {}, {}}}};
    QCOMPARE(memoryOf(sim->controller(5)), five);
    QCOMPARE(memoryOf(sim->controller(9)), nine);
    // What the program now records as read is exactly the controllers' memory.
    QCOMPARE(fileBytes(deviceFileName(5)), qCompress(ControllerFixtures::keyListOf(sim->controller(5))));
    QCOMPARE(fileBytes(deviceFileName(9)), qCompress(ControllerFixtures::keyListOf(sim->controller(9))));
    QCOMPARE(rig->keyCell(k2, entranceColumn).data(Qt::BackgroundRole), QVariant());

    // Nothing differs now: a write with nothing selected does nothing.
    sim->clearRequests();
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->idle());
    QTest::qWait(50);
    QVERIFY(sim->requests().isEmpty());
}

void TestDevicesPage::editsDuringWriteAreNotTakenAsWritten()
{
    startSimulator();
    installControllers({controllerFive()});
    rig->open();
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));

    QVERIFY(setLevel(k2, entrance, "6"));
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    // Changed while the link writes: the controller gets 6, the program now wants 8.
    QVERIFY(setLevel(k2, entrance, "8"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(memoryOf(sim->controller(5)).value(k2).level, quint8(6));
    QCOMPARE(fileBytes(deviceFileName(5)), qCompress(ControllerFixtures::keyListOf(sim->controller(5))));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));
    const int column = PassWindowRig::columnTitled(rig->keys(), entrance);
    QCOMPARE(rig->keyCell(k2, column).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::yellow));
}

void TestDevicesPage::writeAsksBeforeDeletingKeys()
{
    // The controllers are listed, but the program holds none of their keys yet.
    startSimulator();
    DeviceList list;
    list.types = {{5, 16}, {9, 16}};
    list.descriptions = {{5, entrance}, {9, warehouse}};
    QVERIFY(list.save());
    rig->open();
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QVERIFY(setLevel(k1, entrance, "4"));

    // Declined: nothing is written anywhere.
    ScriptedDialogs dialogs;
    sim->clearRequests();
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->idle());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().first().kind, Dialogs::Question);
    QCOMPARE(dialogs.asked().first().text,
             QStringLiteral("На приборе №5 будут удалены ключи, которых нет в программе: 2.\n"
                            "На приборе №9 будут удалены ключи, которых нет в программе: 3. Продолжить?"));
    QVERIFY(sim->requests().isEmpty());
    QCOMPARE(memoryOf(sim->controller(5)), memoryOf(controllerFive()));

    // Agreed for the entrance alone: it holds what the program holds.
    dialogs.clear();
    dialogs.answerNext(QMessageBox::Yes);
    rig->devices()->selectRow(rig->deviceCell(5, 0).row());
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().first().text,
             QStringLiteral("На приборе №5 будут удалены ключи, которых нет в программе: 2. Продолжить?"));
    QCOMPARE(memoryOf(sim->controller(5)), (QMap<QByteArray, Held>{{k1, {0x00, 4, {}, {}}}}));
    QCOMPARE(memoryOf(sim->controller(9)), memoryOf(controllerNine()));

    // A write that deletes nothing asks nothing.
    dialogs.clear();
    QVERIFY(setLevel(k1, entrance, "6"));
    rig->devices()->selectRow(rig->deviceCell(5, 0).row());
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(memoryOf(sim->controller(5)).value(k1).level, quint8(6));
}

void TestDevicesPage::failedWriteForgetsTheController()
{
    startSimulator();
    installControllers({controllerFive(), controllerNine()});
    rig->open();
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());

    // The entrance takes every record and its new count, but its closing answer never comes.
    QVERIFY(setLevel(k2, entrance, "6"));
    QVERIFY(setLevel(k4, warehouse, "3"));
    ControllerFault silentClose(ControllerFault::Silence, -1, ControllerBus::keysDone);
    silentClose.address = 5;
    sim->injectFault(silentClose);
    QTest::ignoreMessage(QtCriticalMsg, "Ошибка при обмене данными с прибором №5");
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    sim->clearFaults();
    QCOMPARE(memoryOf(sim->controller(5)).value(k2).level, quint8(6));
    // What the entrance holds is unknown now: its read keys are forgotten. The warehouse was not
    // reached and keeps them.
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Нет"));
    QVERIFY(!QFile::exists(deviceFileName(5)));
    QCOMPARE(rig->deviceText(9, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(memoryOf(sim->controller(9)).value(k4).level, quint8(2));

    // Taking the edit back does not make the entrance look in sync with a controller that holds it.
    QVERIFY(setLevel(k2, entrance, "2"));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));
    // A write now asks for a read first and writes no record.
    rig->devices()->selectRow(rig->deviceCell(5, 0).row());
    sim->clearRequests();
    QTest::ignoreMessage(QtCriticalMsg,
                         "Не совпадает количество ключей в приборе №5 и ранее считанное количество ключей "
                         "для этого прибора. Требуется повторное считывание ключей из прибора.");
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    for (const QByteArray &request : sim->requests())
        QVERIFY(quint8(request.at(3)) != ControllerBus::writeKey);
    // The read, then the write, bring the controller back to the program.
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(memoryOf(sim->controller(5)), memoryOf(controllerFive()));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));
}

bool TestDevicesPage::readShowingBox(ScriptedDialogs &dialogs, const QString &picture, QString *boxError,
                                     const std::function<void()> &prepare)
{
    // The program's own message handler, which shows a critical message in a box.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    openProgramLogs();
    installWindowMessageHandler(true);
    // The box as the user sees it: a short text under its whole title.
    dialogs.whileShown([boxError, picture](const Dialogs::Request &request) {
        *boxError = ScreenShots::saveBox(request, QMessageBox::Critical, QStringLiteral("TorvPass"), picture);
    });
    rig->open();
    prepare();
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    const bool ended = rig->waitIdle(60000);
    closeProgramLogs();
    qInstallMessageHandler(testHandler);
    return ended;
}

void TestDevicesPage::faultShowsItsText()
{
    startSimulator();
    installControllers({controllerFive(), controllerNine()});
    ControllerFault silent(ControllerFault::Silence, -1);
    silent.address = 9;
    sim->injectFault(silent);
    ScriptedDialogs dialogs;
    QString boxError;
    QVERIFY(readShowingBox(dialogs, QStringLiteral("torvpass-error-box"), &boxError, [] {}));
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs.countTitled(QStringLiteral("Ошибка в TorvPass")), 1);
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("Прибор №9 не отвечает."));
    // The controller read before the fault keeps its keys; the buttons are back.
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(9, BmDev::ReadColumn), QStringLiteral("Нет"));
    QCOMPARE(rig->child<QProgressBar>(QStringLiteral("progressKey"))->value(), 0);
}

void TestDevicesPage::uncheckedReadShowsItsText()
{
    // Behind a converter that numbers its answers its own way, every record answer carries another
    // level (a record rewritten while it is read): the read cannot be checked, the box says so naming
    // the controller, and the keys count as not read.
    startSimulator(true);
    installControllers({controllerFive()});
    sim->setAnswerNumbers(ControllerSimulator::AnswerNumbers::Own, 500);
    sim->injectFault(ControllerFault(ControllerFault::Unsteady, -1, ControllerBus::readKey));
    ScriptedDialogs dialogs;
    QString boxError;
    QVERIFY(readShowingBox(dialogs, QStringLiteral("torvpass-unchecked-read-box"), &boxError,
                           [this] { useConverter(); }));
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs.countTitled(QStringLiteral("Ошибка в TorvPass")), 1);
    QCOMPARE(dialogs.asked().last().text,
             QStringLiteral("Не удалось проверить ключи, считанные из прибора №5."));
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Нет"));
    QVERIFY(!QFile::exists(deviceFileName(5)));
}

void TestDevicesPage::heldAnswerOfAFailedReadCostsNoKey_data()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("numbers");
    QTest::addColumn<bool>("removed"); // record 30's key leaves the controller between the reads
    QTest::addColumn<bool>("doubled"); // the second read's first six record answers come twice
    QTest::addColumn<bool>("restart"); // the window is closed and opened again between the reads
    QTest::newRow("serial line") << false << int(Numbers::Echo) << false << false << false;
    QTest::newRow("converter answering with 0") << true << int(Numbers::Fixed) << false << false << false;
    QTest::newRow("converter numbering its answers its own way")
        << true << int(Numbers::Own) << false << false << false;
    QTest::newRow("converter answering with 0, key removed, answers doubled")
        << true << int(Numbers::Fixed) << true << true << false;
    QTest::newRow("converter answering with 0, key removed, window opened again")
        << true << int(Numbers::Fixed) << true << false << true;
    QTest::newRow("serial line, key removed, window opened again")
        << false << int(Numbers::Echo) << true << false << true;
}

void TestDevicesPage::heldAnswerOfAFailedReadCostsNoKey()
{
    // Record 30's answers are held back, so the first read ends naming the controller; in the second, one
    // of them comes just ahead of record 10's answer, also when record 30's key has left the controller
    // meanwhile and the second read's first answers come twice, or the window was opened anew. The keys
    // read are the controller's, the write that follows leaves every other key where it was, and the
    // controller shows as in sync only while it holds what the program wants.
    QFETCH(bool, udp);
    QFETCH(int, numbers);
    QFETCH(bool, removed);
    QFETCH(bool, doubled);
    QFETCH(bool, restart);
    startSimulator(udp, false);
    const SimDevice five = ControllerFixtures::controller(5, 40);
    sim->setController(five);
    sim->setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), 0);
    installControllers({five});
    const auto openWindow = [&] {
        rig->open();
        if (udp)
            useConverter();
    };
    openWindow();
    const auto recordAsked = [](const QByteArray &request, int record) {
        return quint8(request.at(3)) == ControllerBus::readKey &&
               (quint8(request.at(5)) | quint8(request.at(6)) << 8) == record;
    };
    bool held = false;
    int released = 0;
    bool releasing = false;
    connect(sim.get(), &ControllerSimulator::requestReceived, this, [&](const QByteArray &request) {
        if (!held && recordAsked(request, 30)) {
            held = true;
            sim->injectFault(ControllerFault(ControllerFault::Held, 5, ControllerBus::readKey));
        } else if (releasing && released == 0 && recordAsked(request, 10)) {
            released = sim->releaseHeld();
        }
    });
    QTest::ignoreMessage(QtCriticalMsg, "Прибор №5 не отвечает.");
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(60000));
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Нет"));
    QCOMPARE(sim->heldAnswers(), 5);

    SimDevice now = five;
    if (removed) {
        now.keys.removeAt(29);
        now.keyCount = 39;
        sim->setController(now);
    }
    if (doubled)
        sim->injectFault(ControllerFault(ControllerFault::DoubleAtNext, 6, ControllerBus::readKey));
    if (restart)
        openWindow();
    releasing = true;
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(60000));
    QCOMPARE(released, 1);
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(fileBytes(deviceFileName(5)), qCompress(ControllerFixtures::keyListOf(now)));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), removed ? QStringLiteral("Нет") : QStringLiteral("Да"));

    SimDevice expected = now;
    if (removed) {
        // The program still wants record 30's key: it is written back behind the others.
        expected.keys.append(five.keys.at(29));
        expected.keyCount = 40;
    } else {
        // Record 30's key gets level 77.
        const QByteArray changed = keyCodeText(five.keys.at(29).code);
        QVERIFY(setLevel(changed, entrance, QStringLiteral("77")));
        QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));
        expected.keys[29].type = 77; // the simulators' name for the level
    }
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle(60000));
    QCOMPARE(ControllerFixtures::keyListOf(sim->controller(5)), ControllerFixtures::keyListOf(expected));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));
}

void TestDevicesPage::readRunningARecordBehindSaysSo_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("serial line") << false;
    QTest::newRow("converter answering with 0") << true;
}

void TestDevicesPage::readRunningARecordBehindSaysSo()
{
    // The window just opened reads controller 5, whose program holds what it holds, while every record
    // answer is passed on two requests late: both requests for a record (a link just started asks each
    // twice) are answered with the record before it. The read says it could not be checked, naming the
    // controller, and stores nothing: the controller shows as neither read nor in sync. Once answers
    // come in time, the next read gives the controller's keys and it is in sync.
    QFETCH(bool, udp);
    startSimulator(udp, false);
    const SimDevice five = ControllerFixtures::controller(5, 40);
    sim->setController(five);
    sim->setAnswerNumbers(ControllerSimulator::AnswerNumbers::Fixed, 0);
    sim->injectFault(ControllerFault(ControllerFault::Behind, -1, ControllerBus::readKey, 2));
    installControllers({five});
    rig->open();
    if (udp)
        useConverter();
    QTest::ignoreMessage(QtCriticalMsg, "Не удалось проверить ключи, считанные из прибора №5.");
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(120000));
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Нет"));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));
    QVERIFY(!QFile::exists(deviceFileName(5)));

    sim->clearFaults();
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(60000));
    QCOMPARE(fileBytes(deviceFileName(5)), qCompress(ControllerFixtures::keyListOf(five)));
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));
}

void TestDevicesPage::heldAnswerPastTheDoubtOnALine_data()
{
    ControllerFixtures::addReleaseRows();
}

void TestDevicesPage::heldAnswerPastTheDoubtOnALine()
{
    // On a serial line at 9600 Bd, with the program's own waits: controllers 5 (60 keys) and 127 (20) are
    // read, and key 45's level is raised on 5. The next read ends because record 30's first answer of 5
    // is held back and its repeats go unanswered; the write of key 45 that follows is clean. Key 30 then
    // leaves 5 (someone else removed it), and once nothing can be owed any more, what was held comes,
    // at the line's pace, just ahead of another record's own answer, which the line is still carrying
    // when the record after it would be asked. The keys read are the controller's, and the write after
    // them leaves it holding exactly the program's keys.
    QFETCH(int, releaseAt);
    startSimulator(false, false, true);
    const SimDevice five = ControllerFixtures::controller(5, 60);
    const SimDevice other = ControllerFixtures::controller(127, 20);
    sim->setController(five);
    sim->setController(other);
    installControllers({five, other});
    rig->open();
    rig->window->setLinkTimings(VadazDevice::Timings());
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(180000));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(127, BmDev::SyncColumn), QStringLiteral("Да"));
    QVERIFY(setLevel(keyCodeText(five.keys.at(44).code), entrance, QStringLiteral("99")));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));

    const auto recordAsked = [](const QByteArray &request, int record) {
        return quint8(request.at(0)) == 5 && quint8(request.at(3)) == ControllerBus::readKey &&
               (quint8(request.at(5)) | quint8(request.at(6)) << 8) == record;
    };
    bool failing = true;
    bool held = false;
    int released = 0;
    connect(sim.get(), &ControllerSimulator::requestReceived, this, [&](const QByteArray &request) {
        if (failing && recordAsked(request, 30)) {
            ControllerFault fault(held ? ControllerFault::Silence : ControllerFault::Held, 1,
                                  ControllerBus::readKey);
            fault.address = 5;
            sim->injectFault(fault);
            held = true;
        } else if (!failing && released == 0 && recordAsked(request, releaseAt)) {
            released = sim->releaseHeld();
            sim->injectFault(ControllerFixtures::ownAnswerBehindLate(5));
        }
    });
    QTest::ignoreMessage(QtCriticalMsg, "Прибор №5 не отвечает.");
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(180000));
    QElapsedTimer sinceFailed;
    sinceFailed.start();
    QCOMPARE(sim->heldAnswers(), 1);
    failing = false;

    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle(180000));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));
    SimDevice without = sim->controller(5);
    QCOMPARE(without.keys.at(44).type, quint8(99)); // the simulators' name for the level
    QCOMPARE(sim->heldAnswers(), 1);
    without.keys.removeAt(29);
    without.keyCount = 59;
    sim->setController(without);
    // The held answer comes once the doubt has ended by its time: the records are asked once.
    QVERIFY(ControllerFixtures::waitNothingOwed(rig->window->directLink(), 5, sinceFailed));
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(180000));
    QCOMPARE(released, 1);
    QCOMPARE(fileBytes(deviceFileName(5)), qCompress(ControllerFixtures::keyListOf(without)));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Нет"));

    // The program still wants key 30: it is written back behind the others, and nothing else changes.
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle(180000));
    QCOMPARE(rig->deviceText(5, BmDev::SyncColumn), QStringLiteral("Да"));
    SimDevice expected = without;
    expected.keys.append(five.keys.at(29));
    expected.keyCount = 60;
    QCOMPARE(ControllerFixtures::keyListOf(sim->controller(5)), ControllerFixtures::keyListOf(expected));
    QCOMPARE(ControllerFixtures::keyListOf(sim->controller(127)), ControllerFixtures::keyListOf(other));
}

void TestDevicesPage::readOverUdp()
{
    startSimulator(true);
    installControllers({controllerNine()});
    rig->open();
    useConverter();
    rig->devices()->selectRow(0);
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(rig->deviceText(9, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(9, BmDev::SyncColumn), QStringLiteral("Да"));
    QCOMPARE(fileBytes(deviceFileName(9)), qCompress(ControllerFixtures::keyListOf(controllerNine())));

    QVERIFY(setLevel(k5, warehouse, "4"));
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(memoryOf(sim->controller(9)).value(k5).level, quint8(4));
    QCOMPARE(rig->deviceText(9, BmDev::SyncColumn), QStringLiteral("Да"));
}

void TestDevicesPage::typedPortPath()
{
    // The simulator's line is not offered: the user types the path of a link to it, as a socat link or
    // a stable udev name is typed.
    sim = std::make_unique<ControllerSimulator>();
    sim->setController(controllerFive());
    SimLinkSetup link;
    link.paced = false;
    link.transport = SimLinkSetup::Pty;
    QString error;
    QVERIFY2(sim->start(link, &error), qPrintable(error));
    QTemporaryDir links;
    const QString path = links.filePath(QStringLiteral("controllers.tty"));
    QVERIFY(QFile::link(sim->where(), path));
    installControllers({controllerFive()});
    rig->open();
    auto *ports = rig->child<QComboBox>(QStringLiteral("portCombo"));
    QVERIFY(ports->isEditable());
    QCOMPARE(ports->findData(path), -1);
    ports->lineEdit()->selectAll();
    QTest::keyClicks(ports->lineEdit(), path);
    QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
    // Typing adds nothing to the list.
    QCOMPARE(ports->findText(path), -1);
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Да"));

    // Kept for the next start, and used again from there.
    QVERIFY(rig->window->close());
    rig->close();
    QCOMPARE(QSettings(MainWindow::settingsFilePath(), QSettings::IniFormat)
                 .value(QStringLiteral("Options/portName"))
                 .toString(),
             path);
    QVERIFY(QFile::remove(deviceFileName(5)));
    rig->open();
    QCOMPARE(rig->child<QComboBox>(QStringLiteral("portCombo"))->currentText(), path);
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Нет"));
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(rig->deviceText(5, BmDev::ReadColumn), QStringLiteral("Да"));

    // A path that is no character device is named, and nothing starts.
    QFile plain(links.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    rig->child<QComboBox>(QStringLiteral("portCombo"))->setEditText(plain.fileName());
    sim->clearRequests();
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("Последовательный порт %1 не найден: по этому пути нет "
                                                   "символьного устройства.")
                                        .arg(plain.fileName())));
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY(rig->idle());
    QCOMPARE(rig->child<QPushButton>(QStringLiteral("btnRsFindDev"))->text(),
             QStringLiteral("Поиск приборов"));
    QVERIFY(sim->requests().isEmpty());
}

void TestDevicesPage::stopSearch()
{
    startSimulator();
    SimDevice last = controllerFive();
    last.address = 127;
    sim->setController(last);
    rig->open();
    // A search window a loaded machine cannot miss: 127 must be found before the stop.
    VadazDevice::Timings patient = ControllerFixtures::quickTimings();
    patient.serialSearchAnswerMs = 2000;
    rig->window->setLinkTimings(patient);
    auto *found = rig->child<QListWidget>(QStringLiteral("listRsDev"));
    found->addItem(QStringLiteral("an earlier search"));
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QCOMPARE(found->count(), 0);
    // 127 answers first; the stop, pressed as it shows, ends the search after the request in progress.
    QVERIFY(PassWindowRig::waitFor([found] { return found->count() == 1; }));
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY(rig->waitIdle(10000));
    QCOMPARE(found->item(0)->text(), QStringLiteral("127. В3000-2 (версия 1.02)"));
    QVERIFY(found->count() < 3);
}

void TestDevicesPage::searchSaysHowManyFound_data()
{
    QTest::addColumn<bool>("withDevices");
    QTest::newRow("three devices") << true;
    QTest::newRow("nothing on the port") << false;
}

void TestDevicesPage::searchSaysHowManyFound()
{
    QFETCH(bool, withDevices);
    startSimulator(false, withDevices);
    rig->open();
    auto *bar = rig->child<QProgressBar>(QStringLiteral("progressRS"));
    auto *found = rig->child<QListWidget>(QStringLiteral("listRsDev"));
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY(rig->waitIdle(60000));
    // (The test's short answer window may miss a device on a loaded machine.)
    QVERIFY(withDevices ? found->count() > 0 : found->count() == 0);
    // The bar went back to its start and says what the search found.
    const QString said = QStringLiteral("Найдено приборов: %1").arg(found->count());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->text(), said);
    if (withDevices) {
        found->setCurrentRow(0);
        TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"),
                         QStringLiteral("torvpass-search-done"));
    }
    // A read is no search: the count stays until the next search, which shows its progress again.
    if (withDevices) {
        found->selectAll();
        rig->clickButton(QStringLiteral("btnAddFindDev"));
        rig->clickButton(QStringLiteral("btnReadDevKey"));
        QVERIFY(rig->waitIdle());
        QCOMPARE(bar->text(), said);
    }
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY2(bar->text().endsWith(QLatin1Char('%')), qPrintable(bar->text()));
    QVERIFY(rig->waitIdle(60000));
    QCOMPARE(bar->text(), QStringLiteral("Найдено приборов: %1").arg(found->count()));
}

void TestDevicesPage::searchThatCouldNotRunSaysSo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said"); // on the search bar
    QTest::newRow("/dev/null as the port")
        << QStringLiteral("null port") << QStringLiteral("Поиск не выполнен");
    QTest::newRow("no server on the local channel")
        << QStringLiteral("no channel") << QStringLiteral("Поиск не выполнен");
    QTest::newRow("line lost after a find")
        << QStringLiteral("line lost") << QStringLiteral("Поиск прерван. Найдено приборов: 1");
    // The user's "Стоп": the addresses after it were never asked.
    QTest::newRow("stopped after a find")
        << QStringLiteral("stopped") << QStringLiteral("Поиск прерван. Найдено приборов: 1");
}

void TestDevicesPage::searchThatCouldNotRunSaysSo()
{
    // A search an error ended does not say that the bus holds nothing.
    QFETCH(QString, fault);
    QFETCH(QString, said);
    startSimulator(false, false);
    SimDevice last = controllerFive();
    last.address = 127;
    sim->setController(last);
    rig->open();
    QTemporaryDir links;
    if (fault == QStringLiteral("null port")) {
        // A character device that is no terminal, under a name of this test's own.
        const QString null = links.filePath(QStringLiteral("null"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), null));
        rig->child<QComboBox>(QStringLiteral("portCombo"))->setEditText(null);
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^Ошибка при работе с последовательным портом %1: ")
                                   .arg(QRegularExpression::escape(null))));
    } else if (fault == QStringLiteral("no channel")) {
        rig->child<QComboBox>(QStringLiteral("comboBoxConType"))->setCurrentIndex(2);
        QTest::ignoreMessage(QtCriticalMsg, "Нет связи с сервером.");
    } else if (fault == QStringLiteral("stopped")) {
        // 127 answers; the user stops the search as address 2 is asked.
        VadazDevice::Timings patient = ControllerFixtures::quickTimings();
        patient.serialSearchAnswerMs = 2000;
        rig->window->setLinkTimings(patient);
        connect(sim.get(), &ControllerSimulator::requestReceived, this, [this](const QByteArray &request) {
            if (quint8(request.at(0)) == 2)
                QMetaObject::invokeMethod(
                    this, [this] { rig->clickButton(QStringLiteral("btnRsFindDev")); }, Qt::QueuedConnection);
        });
    } else {
        // 127 answers, then the line goes as address 1 is asked.
        VadazDevice::Timings patient = ControllerFixtures::quickTimings();
        patient.serialSearchAnswerMs = 2000;
        rig->window->setLinkTimings(patient);
        connect(
            sim.get(), &ControllerSimulator::requestReceived, sim.get(), [this](const QByteArray &request) {
                if (quint8(request.at(0)) == 1)
                    QMetaObject::invokeMethod(sim.get(), &ControllerSimulator::stop, Qt::QueuedConnection);
            });
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "^Ошибка при работе с последовательным портом ")));
    }
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY(rig->waitIdle(60000));
    auto *bar = rig->child<QProgressBar>(QStringLiteral("progressRS"));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->text(), said);
    QCOMPARE(rig->child<QListWidget>(QStringLiteral("listRsDev"))->count(),
             fault == QStringLiteral("line lost") || fault == QStringLiteral("stopped") ? 1 : 0);
    QCOMPARE(rig->child<QPushButton>(QStringLiteral("btnRsFindDev"))->text(),
             QStringLiteral("Поиск приборов"));
    if (fault == QStringLiteral("null port"))
        TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"),
                         QStringLiteral("torvpass-search-failed"));
}

void TestDevicesPage::rowsStayAfterWrite()
{
    // Keys without personnel numbers: k1 to k3 on the entrance, k4 and k5 on the warehouse. The
    // entrance is given k5 too, which the write adds to its records.
    startSimulator();
    installControllers({controllerFive(), controllerNine()});
    rig->open();
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QTableView *view = rig->keys();
    view->sortByColumn(BmKEY::PersonnelColumn, Qt::AscendingOrder);
    const auto shown = [view] {
        QList<QByteArray> codes;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            codes << view->model()->index(row, BmKEY::KeyColumn).data().toString().toLatin1();
        return codes;
    };
    QVERIFY(setLevel(k5, entrance, "3"));
    const QList<QByteArray> before = shown();
    ScriptedDialogs dialogs;
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(dialogs.count(), 0);
    const QMap<QByteArray, Held> entranceHolds = memoryOf(sim->controller(5));
    QCOMPARE(entranceHolds.size(), 4);
    QVERIFY(entranceHolds.contains(k5));
    QCOMPARE(shown(), before);
    // The order is the codes'.
    QList<QByteArray> byCode{k1, k2, k3, k4, k5};
    std::sort(byCode.begin(), byCode.end(), keyCodeLess);
    QCOMPARE(before, byCode);
    // Read again: still where they were.
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle());
    QCOMPARE(shown(), before);
}

void TestDevicesPage::writeWithNothingToWrite()
{
    rig->open();
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->idle());
}

void TestDevicesPage::addByHand()
{
    rig->open();
    QTableView *view = rig->devices();
    rig->clickButton(QStringLiteral("btnAddDev"));
    rig->clickButton(QStringLiteral("btnAddDev"));
    QCOMPARE(view->model()->rowCount(), 1);
    QCOMPARE(rig->deviceText(0, BmDev::TypeColumn), QStringLiteral("В3000-2"));
    QVERIFY(rig->child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled());
    QVERIFY(rig->child<QPushButton>(QStringLiteral("btnDevLoad"))->isEnabled());
    // The address cell is open for the real address.
    auto *editor = qobject_cast<QLineEdit *>(view->indexWidget(view->model()->index(0, 0)));
    QVERIFY(editor);
    editor->setText(QStringLiteral("12"));
    QTest::keyClick(editor, Qt::Key_Return);
    QVERIFY(PassWindowRig::waitFor([this] { return !rig->deviceText(12, 0).isEmpty(); }, 2000));
    QCOMPARE(view->model()->rowCount(), 1);
    // Its store went with it: the key and group tables have a column for 12.
    QCOMPARE(rig->keys()->model()->columnCount(), 6);
    QCOMPARE(rig->groups()->model()->columnCount(), 2);
}

void TestDevicesPage::addressEdits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("free") << "40" << true;
    QTest::newRow("taken") << "12" << false;
    QTest::newRow("300") << "300" << false;
    QTest::newRow("0") << "0" << false;
}

void TestDevicesPage::addressEdits()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    DeviceList list;
    list.types = {{0, 16}, {12, 16}};
    QVERIFY(list.save());
    rig->open();
    QCOMPARE(rig->editDevice(0, 0, typed), accepted);
    QCOMPARE(rig->deviceText(0, 0).isEmpty(), accepted);
    QCOMPARE(rig->child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled(), accepted);
    QCOMPARE(rig->devices()->model()->rowCount(), 2);
}

void TestDevicesPage::addressChangeTakesTheFiles()
{
    // Controller 5 with its three files; an earlier controller 6 left its files behind.
    installControllers({controllerFive()});
    DataKeys five(5);
    QVERIFY(five.saveDevice(ControllerFixtures::keyListOf(controllerFive())));
    QVERIFY(five.setGroup(QStringLiteral("Охрана"), 3, 0, {}, {}));
    QVERIFY(five.saveGroups());
    DataKeys stale(6);
    QVERIFY(stale.saveDevice(ControllerFixtures::keyListOf(controllerNine())));
    stale.addKey(k5, 9);
    QVERIFY(stale.saveProgram());
    const QByteArray device = fileBytes(deviceFileName(5));
    const QByteArray program = fileBytes(programFileName(5));
    const QByteArray groups = fileBytes(groupFileName(5));

    rig->open();
    QVERIFY(rig->editDevice(5, 0, QStringLiteral("6")));
    QCOMPARE(rig->deviceText(6, BmDev::DescriptionColumn), entrance);
    QCOMPARE(rig->deviceText(6, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(6, BmDev::SyncColumn), QStringLiteral("Да"));
    QCOMPARE(fileBytes(deviceFileName(6)), device);
    QCOMPARE(fileBytes(programFileName(6)), program);
    QCOMPARE(fileBytes(groupFileName(6)), groups);
    for (const char *name : {"btnDevSave", "btnKeySave", "btnGroupSave", "btnGroupLoad"})
        QVERIFY2(rig->child<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);

    // Saved and opened again, controller 6 is the former 5 with its group, not the stale one.
    rig->clickButton(QStringLiteral("btnDevSave"));
    rig->child<QPushButton>(QStringLiteral("btnKeySave"))->setEnabled(false);
    rig->clickButton(QStringLiteral("btnGroupSave"));
    rig->open();
    QCOMPARE(rig->deviceText(6, BmDev::SyncColumn), QStringLiteral("Да"));
    QVERIFY(rig->keyCell(k5, 0).isValid() == false);
    QVERIFY(rig->groupCell(QStringLiteral("Охрана"), 1).isValid());
    QCOMPARE(rig->groupCell(QStringLiteral("Охрана"), 1).data().toString(), QStringLiteral("3"));
}

void TestDevicesPage::savedAddressChangeLeavesNothingUnsaved_data()
{
    QTest::addColumn<bool>("groupAdded");
    QTest::newRow("only the new device") << false;
    QTest::newRow("and a group of its own") << true;
}

void TestDevicesPage::savedAddressChangeLeavesNothingUnsaved()
{
    // "+", address 30, "Сохранить": the list is saved, and with it the new controller's files, so the
    // key and group pages have nothing left to save unless they were edited themselves.
    QFETCH(bool, groupAdded);
    ScriptedDialogs dialogs;
    rig->open();
    const auto enabled = [this](const char *name) {
        return rig->child<QPushButton>(QString::fromLatin1(name))->isEnabled();
    };
    if (groupAdded)
        rig->clickButton(QStringLiteral("btnAddGroup"));
    rig->clickButton(QStringLiteral("btnAddDev"));
    QTableView *view = rig->devices();
    auto *editor = qobject_cast<QLineEdit *>(view->indexWidget(view->model()->index(0, 0)));
    QVERIFY(editor);
    editor->setText(QStringLiteral("30"));
    QTest::keyClick(editor, Qt::Key_Return);
    QVERIFY(PassWindowRig::waitFor([this] { return !rig->deviceText(30, 0).isEmpty(); }, 2000));
    for (const char *name : {"btnDevSave", "btnKeySave", "btnGroupSave"})
        QVERIFY2(enabled(name), name);

    rig->clickButton(QStringLiteral("btnDevSave"));
    for (const char *name : {"btnDevSave", "btnDevLoad", "btnKeySave", "btnKeyLoad"})
        QVERIFY2(!enabled(name), name);
    QCOMPARE(enabled("btnGroupSave"), groupAdded);
    QCOMPARE(enabled("btnGroupLoad"), groupAdded);
    QVERIFY(QFile::exists(programFileName(30)));
    QCOMPARE(QFile::exists(groupFileName(30)), !groupAdded);
    DeviceList saved;
    QCOMPARE(saved.load(), KeyFileLoad::Loaded);
    QCOMPARE(saved.types.keys(), QList<quint8>({30}));

    // Closing asks only about the group page's own edit (declined here: the window stays).
    QCOMPARE(rig->window->close(), !groupAdded);
    QCOMPARE(dialogs.count(), groupAdded ? 1 : 0);
}

void TestDevicesPage::removeAndReload()
{
    installControllers({controllerFive(), controllerNine()});
    QVERIFY(DataKeys(9).saveDevice(ControllerFixtures::keyListOf(controllerNine())));
    rig->open();
    rig->devices()->selectRow(rig->deviceCell(9, 0).row());
    rig->clickButton(QStringLiteral("btnRmDev"));
    QVERIFY(rig->deviceText(9, 0).isEmpty());
    QCOMPARE(rig->keys()->model()->columnCount(), 6);
    QVERIFY(QFile::exists(programFileName(9)));
    // Removing nothing changes nothing.
    rig->child<QPushButton>(QStringLiteral("btnDevSave"))->setEnabled(false);
    rig->devices()->clearSelection();
    rig->clickButton(QStringLiteral("btnRmDev"));
    QVERIFY(!rig->child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled());
    // Reloaded without saving: back, with its store from its files.
    rig->child<QPushButton>(QStringLiteral("btnDevLoad"))->setEnabled(true);
    rig->clickButton(QStringLiteral("btnDevLoad"));
    QCOMPARE(rig->deviceText(9, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(rig->deviceText(9, BmDev::SyncColumn), QStringLiteral("Да"));
    QCOMPARE(rig->keys()->model()->columnCount(), 7);
    QVERIFY(!rig->child<QPushButton>(QStringLiteral("btnDevLoad"))->isEnabled());
}

void TestDevicesPage::damagedListIsKept()
{
    installControllers({controllerFive(), controllerNine()});
    rig->open();
    QCOMPARE(rig->devices()->model()->rowCount(), 2);
    setDescription(9, QStringLiteral("Склад, ворота 2"));
    // The file is damaged behind the window's back: a reload reports it and keeps the list, so the
    // next save writes the list rather than an empty one.
    const QByteArray whole = fileBytes(DeviceList::filePath());
    QFile file(DeviceList::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(qCompress(qUncompress(whole).chopped(3)));
    file.close();
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(loadErrorText.arg(DeviceList::filePath())));
    rig->clickButton(QStringLiteral("btnDevLoad"));
    QCOMPARE(rig->devices()->model()->rowCount(), 2);
    QCOMPARE(rig->deviceText(9, BmDev::DescriptionColumn), QStringLiteral("Склад, ворота 2"));
    QVERIFY(rig->child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled());
    rig->clickButton(QStringLiteral("btnDevSave"));
    DeviceList saved;
    QCOMPARE(saved.load(), KeyFileLoad::Loaded);
    QCOMPARE(saved.types.keys(), QList<quint8>({5, 9}));

    // At start the same: an empty list, the file left for the user to look at.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a device list");
    file.close();
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(loadErrorText.arg(DeviceList::filePath())));
    rig->open();
    QCOMPARE(rig->devices()->model()->rowCount(), 0);
    QCOMPARE(fileBytes(DeviceList::filePath()), QByteArray("not a device list"));
}

void TestDevicesPage::descriptionsSaved()
{
    installControllers({controllerFive()});
    rig->open();
    setDescription(5, QString());
    rig->clickButton(QStringLiteral("btnDevSave"));
    DeviceList saved;
    QCOMPARE(saved.load(), KeyFileLoad::Loaded);
    QVERIFY(!saved.descriptions.value(5).isNull());
    QVERIFY(saved.descriptions.value(5).isEmpty());

    // The last device removed: the saved list is two empty maps.
    rig->devices()->selectRow(0);
    rig->clickButton(QStringLiteral("btnRmDev"));
    rig->clickButton(QStringLiteral("btnDevSave"));
    QFile file(DeviceList::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(qUncompress(file.readAll()), QByteArray(8, '\0'));

    // A list that cannot be written keeps its buttons.
    file.close();
    QVERIFY(QFile::remove(DeviceList::filePath()));
    QVERIFY(QDir().mkpath(DeviceList::filePath()));
    rig->clickButton(QStringLiteral("btnAddDev"));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(saveErrorText.arg(DeviceList::filePath())));
    rig->clickButton(QStringLiteral("btnDevSave"));
    QVERIFY(rig->child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled());
}

void TestDevicesPage::statusBar()
{
    rig->open();
    auto *bar = rig->child<QStatusBar>(QStringLiteral("statusBar"));
    auto *types = rig->child<QComboBox>(QStringLiteral("comboBoxConType"));
    // The direct link's types show no channel state.
    QVERIFY(QMetaObject::invokeMethod(rig->window.get(), "changeConnectionState", Q_ARG(bool, false),
                                      Q_ARG(QString, QStringLiteral("Соединение разорвано."))));
    QCOMPARE(bar->currentMessage(), QString());
    types->setCurrentIndex(3);
    QVERIFY(QMetaObject::invokeMethod(rig->window.get(), "changeConnectionState", Q_ARG(bool, false),
                                      Q_ARG(QString, QStringLiteral("Соединение разорвано."))));
    QCOMPARE(
        bar->currentMessage(),
        QStringLiteral(
            "🛑 не подключено к Vintor/Торв. Соединение разорвано."));
    QVERIFY(QMetaObject::invokeMethod(rig->window.get(), "changeConnectionState", Q_ARG(bool, true),
                                      Q_ARG(QString, QString())));
    QCOMPARE(bar->currentMessage(), QStringLiteral("✅ подключено к Vintor/Торв. "));

    // A channel type whose channel is not connected ends an operation at once.
    QTest::ignoreMessage(QtCriticalMsg, "Нет связи с сервером.");
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY(rig->idle());
}

QTEST_MAIN(TestDevicesPage)
#include "tst_devicespage.moc"
