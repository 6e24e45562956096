// The operator client end to end: the main window, offscreen, started from its own program folder on
// the client installation (the built ServerTorv polling consoles 200 and 201 of the console simulator),
// through a relay that keeps what the client sends, the dispatcher logged in automatically. An alarm
// raised in the simulator reaches the current alarms with its sound, speech and plan, its row in a
// frame before the rest of the page and the plan; reason, measures and the archive go to the server
// and come back (the archived alarm's details with it); the line above the grids follows the pointer;
// the partition grid and the zone page arm simulated zones; a
// note reaches a second client; the devices tab asks for the values of the device it shows, and its
// buttons fold and open the device tree. The pictures of the alarm, duty, events and devices pages are
// taken with this live data. "Запросить АЦП" on a plan's zone opens the measurement window at that
// zone with the journal fetched from the server; options and layout set, the client ended and started
// again, both come back.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientInstallation.h"
#include "ClientMessage.h"
#include "ClientTorvEntry.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "FakeAutoStartStore.h"
#include "FakeSoundEffect.h"
#include "FakeSpeechEngine.h"
#include "GMaps.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PartsView.h"
#include "PlaySound.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SimConsole.h"
#include "TcpRelay.h"
#include "TestClient.h"
#include "TestFolders.h"
#include "TextToSpeech.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "WADC.h"
#include "ZoneSets.h"
#include "bmAlarmInfo.h"
#include "bmDevInfo.h"
#include "bmEventsProxy.h"
#include "bmParts.h"
#include "bmScene.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString program = QStringLiteral("ClientTorv");
constexpr quint8 console200 = ClientInstallation::mainConsole;
const quint16 key200 = ClientInstallation::keyOf(console200);
constexpr int liveMs = 30000;

quint16 unit(quint8 device, quint8 number)
{
    return ClientInstallation::unit(device, number);
}

// The client's requests of one command, as the server got them.
QList<QByteArray> requests(const TcpRelay &relay, quint8 command)
{
    QList<QByteArray> found;
    for (const QByteArray &m : relay.clientMessages()) {
        if (!m.isEmpty() && quint8(m.at(0)) == command)
            found << m;
    }
    return found;
}

struct AlarmText
{
    quint8 console = 0;
    qint32 record = -1;
    QString text;
};

AlarmText alarmText(const QByteArray &message)
{
    ClientMessage in(message);
    AlarmText a;
    in >> a.console >> a.record >> a.text;
    return a;
}

// The window's frames (the update requests it handles, each a paint of what changed and a flush) and
// the frames each watched widget painted in; the frame in which the alarm table first painted a row
// beyond those it had, whether a plan was highlighting a unit at that moment, and the window's picture
// as that frame left it on the platform (taken as the frame's request is delivered, before any other).
class FrameLog : public QObject
{
public:
    FrameLog(QWidget *window, QTableView *table, std::function<bool()> planBusy)
        : window(window), table(table), rowsBefore(table->model()->rowCount()), planBusy(std::move(planBusy))
    {
        window->installEventFilter(this);
        watch(table->viewport());
    }
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    bool paintedIn(const QWidget *widget, int frame) const { return painted.value(widget).contains(frame); }
    bool paintedAfter(const QWidget *widget, int frame) const
    {
        const QList<int> frames = painted.value(widget);
        return std::any_of(frames.cbegin(), frames.cend(), [frame](int f) { return f > frame; });
    }

    int rowFrame = -1;
    // The new row whole in the table's view in that frame, under the table's header.
    bool rowWhole = false;
    bool planBusyAtRow = false;
    QImage rowFramePicture;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::UpdateRequest) {
            ++frame;
            if (rowFrame >= 0)
                return false;
            // The window paints and flushes the frame as it takes the request: delivered here, so that
            // its picture is read back before the next frame can change it.
            static_cast<QObject *>(window)->event(event);
            if (rowFrame == frame)
                rowFramePicture = window->screen()->grabWindow(window->winId()).toImage();
            return true;
        } else if (event->type() == QEvent::Paint) {
            painted[watched].append(frame);
            const int rows = table->model()->rowCount();
            if (watched == table->viewport() && rowFrame < 0 && rows > rowsBefore &&
                table->viewport()->rect().intersects(table->visualRect(table->model()->index(rows - 1, 0)))) {
                rowFrame = frame;
                rowWhole =
                    table->viewport()->rect().contains(table->visualRect(table->model()->index(rows - 1, 0)));
                planBusyAtRow = planBusy();
            }
        }
        return false;
    }

private:
    QWidget *window;
    QTableView *table;
    int rowsBefore;
    std::function<bool()> planBusy;
    int frame = 0;
    QHash<const QObject *, QList<int>> painted;
};

QSet<quint16> zoneSet(const QByteArray &message, quint8 *code)
{
    ClientMessage in(message);
    quint8 console = 0;
    QSet<quint16> zones;
    in >> console >> *code >> zones;
    return zones;
}

} // namespace

class TestClientEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void alarmArrives();
    void alarmRowFirst_data();
    void alarmRowFirst();
    void reasonAndMeasures();
    void archive();
    void partitionLine();
    void armFromPartitionGrid();
    void armAllZones();
    void noteReachesSecondClient();
    void deviceCardAsksForShownDevice();
    void treeButtons();
    void pictures();
    void measurementsFromThePlan();
    void optionsAndLayoutAfterRestart();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    VadazPKU *console() const { return window->consoleRegistry()->console(key200); }
    // The last row of the current alarms, selected as the operator clicks it.
    int chooseLastCurrentAlarm();
    QString clientFile(const QString &relative) const { return folder.filePath(relative); }

    ClientInstallation site;
    std::unique_ptr<TcpRelay> relay;
    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
    // The files whose sound started, as the player's own thread reports them.
    QStringList played;
    QMutex playedLock;
    FakeSpeechEngine *speech = nullptr;
};

void TestClientEndToEnd::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    bindata::registerFileVersions();
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    relay = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), site.rig.serverPort());

    QVERIFY(folder.copyShippedData());
    QVERIFY(DataFixtures::writeNameTables(
        folder.path(), DataFixtures::shippedNameTablesWithLoopAlarm(ClientRig::loopAlarm)));
    QVERIFY(QDir().mkpath(clientFile(QStringLiteral("Sound"))));
    QVERIFY(QFile::copy(binPath(QStringLiteral("Sound/alarm.wav")),
                        clientFile(QStringLiteral("Sound/alarm.wav"))));
    AppPaths::setDataDir(folder.path());

    QVERIFY(ClientRig::writeServerList(relay->port()));

    window = std::make_unique<MainWindow>(nullptr, &noAutoStart, &site.rig.workstation());
    window->resize(1500, 950);
    window->soundPlayer().setEffectFactory([this](QObject *parent) {
        auto *effect = new FakeSoundEffect(parent);
        connect(effect, &SoundEffect::playingChanged, effect, [this, effect] {
            if (!effect->isPlaying())
                return;
            QMutexLocker locked(&playedLock);
            played.append(effect->source.toLocalFile());
        });
        return effect;
    });
    speech = new FakeSpeechEngine;
    window->speech().setEngine(speech);
    child<QCheckBox>(QStringLiteral("cBoxAlarmSpeech"))->setChecked(true);

    // Both consoles loaded with their states, the operator logged in, the grids built.
    QTRY_VERIFY_WITH_TIMEOUT(
        console() && console()->snapshot().shState.value(unit(2, 1)) == ClientRig::armedState, liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->consoleRegistry()->console(ClientInstallation::keyOf(201)), liveMs);
    QTRY_COMPARE_WITH_TIMEOUT(window->partitionGrids().size(), 2, liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window->serverLinks().value(ClientRig::serverIndex)->operatorName().isEmpty(),
                             liveMs);
    QCOMPARE(window->zoneTabConsole(), key200);
}

void TestClientEndToEnd::cleanupTestCase()
{
    window.reset();
}

int TestClientEndToEnd::chooseLastCurrentAlarm()
{
    auto *table = child<QTableView>(QStringLiteral("tableAlarmsC"));
    const int last = table->model()->rowCount() - 1;
    table->setCurrentIndex(table->model()->index(last, 0));
    table->selectRow(last);
    return last;
}

void TestClientEndToEnd::alarmArrives()
{
    // Minimised to the tray: hidden (the alarms the first synchronisation brought showed it already).
    window->hide();
    QVERIFY(!window->isVisible());
    child<QTabWidget>(QStringLiteral("tabWidget"))
        ->setCurrentWidget(child<QWidget>(QStringLiteral("tabEvents")));
    auto *current = child<QTableView>(QStringLiteral("tableAlarmsC"));
    const int before = current->model()->rowCount();

    // What the first synchronisation's alarms still say or play is silenced.
    window->on_pBtnStopSound_clicked();
    // Zone 2.5, the store's gate, in partition 3.
    QVERIFY(site.rig.raiseZoneAlarm(5));
    QTRY_COMPARE_WITH_TIMEOUT(current->model()->rowCount(), before + 1, liveMs);

    // The hidden window comes forward on the alarm page's current alarms.
    QVERIFY(window->isVisible());
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabWidget"))->currentWidget(),
             child<QWidget>(QStringLiteral("tabAlarms")));
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabAlarms2"))->currentIndex(), 0);

    VadazCAlarms *alarms = window->mergedAlarms();
    const int row = alarms->count() - 1;
    QCOMPARE(alarms->consoleKeyAt(row), key200);
    QCOMPARE(alarms->deviceUnit(row), unit(2, 5));
    QCOMPARE(alarms->partNumber(row), quint16(3));
    const QString expected =
        alarms->eventText(row) + QStringLiteral(". Раздел 3. ") + alarms->eventDescription(row);
    QVERIFY(!alarms->eventText(row).isEmpty());
    QTRY_VERIFY2(speech->said.contains(expected),
                 qPrintable(expected + QStringLiteral(" | said: ") +
                            speech->said.join(QStringLiteral(" | ")) + QStringLiteral(" | waiting: ") +
                            window->speech().waiting().join(QStringLiteral(" | "))));

    // The alarm's sound, from the sound list: the default alarm sound.
    QTRY_VERIFY([this] {
        QMutexLocker locked(&playedLock);
        return std::any_of(played.cbegin(), played.cend(), [](const QString &file) {
            return file.endsWith(QStringLiteral("/Sound/alarm.wav"));
        });
    }());
    window->on_pBtnStopSound_clicked();
    QVERIFY(window->soundPlayer().waiting().isEmpty());
    QVERIFY(window->speech().waiting().isEmpty());
}

void TestClientEndToEnd::alarmRowFirst_data()
{
    QTest::addColumn<bool>("fromDuty");
    // The window's size while "Тревоги" was shown last, and its size when the alarm comes (the same:
    // not resized meanwhile).
    QTest::addColumn<QSize>("before");
    QTest::addColumn<QSize>("size");
    QTest::newRow("from the duty page") << true << QSize() << QSize();
    QTest::newRow("on the alarm page") << false << QSize() << QSize();
    // Made smaller (a maximised window restored) and larger while the duty page was shown.
    QTest::newRow("from the duty page, smaller since") << true << QSize(1600, 1000) << QSize(1280, 760);
    QTest::newRow("from the duty page, larger since") << true << QSize(1280, 760) << QSize(1600, 1000);
}

// The frame that shows a new alarm's row comes first. From another page it paints the row's tables
// and not the pane above them (the alarm's details, the reason box, the plan), which a later frame
// paints; on either page the plan shows the alarm's unit only after the row's frame.
void TestClientEndToEnd::alarmRowFirst()
{
    QFETCH(bool, fromDuty);
    QFETCH(QSize, before);
    QFETCH(QSize, size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *pages = child<QTabWidget>(QStringLiteral("tabWidget"));
    const QSize usual = window->size();
    if (before.isValid()) {
        // The alarm page laid out at one size, the window resized while the duty page is shown.
        pages->setCurrentWidget(child<QWidget>(QStringLiteral("tabAlarms")));
        window->resize(before);
        QTRY_VERIFY(child<QWidget>(QStringLiteral("tabAlarms"))->width() > before.width() - 100);
        pages->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
        window->resize(size);
        QTRY_VERIFY(qAbs(child<QWidget>(QStringLiteral("tabDuty"))->width() - size.width()) < 100);
    }
    pages->setCurrentWidget(
        child<QWidget>(fromDuty ? QStringLiteral("tabDuty") : QStringLiteral("tabAlarms")));
    window->planTabs()->stopAnimation();
    const auto planBusy = [this] {
        const auto scenes = window->planTabs()->scenes();
        return std::any_of(scenes.cbegin(), scenes.cend(),
                           [](const QPointer<bmScene> &scene) { return scene && scene->isAnimating(); });
    };
    QVERIFY(!planBusy());
    QWidget *plan = child<QTabWidget>(QStringLiteral("tabWidgetViewAlarm"))->currentWidget();
    if (auto *inner = qobject_cast<QTabWidget *>(plan))
        plan = inner->currentWidget();
    auto *planView = qobject_cast<QGraphicsView *>(plan);
    QVERIFY(planView);
    const QList<QWidget *> pane{child<QTableView>(QStringLiteral("tableAlarmInfo"))->viewport(),
                                child<QComboBox>(QStringLiteral("cBoxReasons")), planView->viewport()};
    FrameLog log(window.get(), child<QTableView>(QStringLiteral("tableAlarmsC")), planBusy);
    for (QWidget *widget : pane)
        log.watch(widget);

    QVERIFY(site.rig.raiseZoneAlarm(5));
    QTRY_VERIFY_WITH_TIMEOUT(log.rowFrame >= 0, liveMs);
    QVERIFY(log.rowWhole);
    QCOMPARE(pages->currentWidget(), child<QWidget>(QStringLiteral("tabAlarms")));
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabAlarms2"))->currentIndex(), 0);
    QVERIFY(!log.planBusyAtRow);
    QTRY_VERIFY(planBusy());
    if (fromDuty) {
        // What the operator sees of that frame: the tables with the row, and the pane above them empty,
        // its parent's background, not the page the frame replaces.
        QVERIFY(!log.rowFramePicture.isNull());
        const QString pictureError = ScreenShots::saveImage(
            log.rowFramePicture, program,
            QStringLiteral("clienttorv-alarm-row-frame-from-duty") +
                (size.isValid() ? QStringLiteral("-resized-%1x%2").arg(size.width()).arg(size.height())
                                : QString()));
        QVERIFY2(pictureError.isEmpty(), qPrintable(pictureError));
        auto *paneWidget = child<QWidget>(QStringLiteral("splitterAlarmsV"));
        const QRect paneRect(paneWidget->mapTo(window.get(), QPoint(0, 0)), paneWidget->size());
        const QRgb background =
            paneWidget->parentWidget()->palette().color(paneWidget->parentWidget()->backgroundRole()).rgb();
        const QImage picture = log.rowFramePicture.convertToFormat(QImage::Format_RGB32);
        int others = 0;
        for (int y = paneRect.top(); y <= paneRect.bottom(); ++y) {
            for (int x = paneRect.left(); x <= paneRect.right(); ++x)
                others += picture.pixel(x, y) == background ? 0 : 1;
        }
        QVERIFY2(others == 0, qPrintable(QStringLiteral("%1 of the pane's %2 pixels are not its background")
                                             .arg(others)
                                             .arg(paneRect.width() * paneRect.height())));
        for (QWidget *widget : pane) {
            const QString name =
                widget->objectName() + QLatin1Char('/') + widget->parentWidget()->objectName();
            QVERIFY2(!log.paintedIn(widget, log.rowFrame), qPrintable(name));
            QTRY_VERIFY2(log.paintedAfter(widget, log.rowFrame), qPrintable(name));
        }
        // The cover over the pane only: the tables and their headers show in that frame.
        auto *table = child<QTableView>(QStringLiteral("tableAlarmsC"));
        const QRect header(table->horizontalHeader()->mapTo(window.get(), QPoint(0, 0)),
                           table->horizontalHeader()->size());
        int headerBackground = 0;
        for (int x = header.left(); x <= header.right(); ++x)
            headerBackground += picture.pixel(x, header.center().y()) == background ? 1 : 0;
        QVERIFY2(headerBackground < header.width(), "the table's header is covered");
    }
    window->on_pBtnStopSound_clicked();
    if (size.isValid())
        window->resize(usual);
}

void TestClientEndToEnd::reasonAndMeasures()
{
    auto *table = child<QTableView>(QStringLiteral("tableAlarmsC"));
    QVERIFY(table->model()->rowCount() > 0);
    const int row = chooseLastCurrentAlarm();
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(table->model());
    const int merged = proxy->mapToSource(proxy->index(row, 0)).row();
    const qint32 record = window->mergedAlarms()->eventIndex(merged);
    QVERIFY(record >= 0);
    relay->clear();

    const QString reason = QStringLiteral("Ложное срабатывание датчика");
    auto *reasons = child<QComboBox>(QStringLiteral("cBoxReasons"));
    emit reasons->textActivated(reason);
    emit reasons->textActivated(reason);
    QTRY_COMPARE(requests(*relay, ConsoleRequest::SetReason).size(), 2);
    const AlarmText sent = alarmText(requests(*relay, ConsoleRequest::SetReason).constFirst());
    QCOMPARE(sent.console, console200);
    QCOMPARE(sent.record, record);
    QCOMPARE(sent.text, reason);
    QCOMPARE(reasons->currentIndex(), -1);
    // Back from the server on the row.
    QTRY_COMPARE_WITH_TIMEOUT(window->mergedAlarms()->reasonText(merged), reason, liveMs);
    QTRY_COMPARE(proxy->index(row, 8).data().toString(), reason);

    const QString measures = QStringLiteral("Выслана группа, периметр осмотрен");
    emit child<QComboBox>(QStringLiteral("cBoxMeasures"))->textActivated(measures);
    QTRY_COMPARE(requests(*relay, ConsoleRequest::SetMeasures).size(), 1);
    QCOMPARE(alarmText(requests(*relay, ConsoleRequest::SetMeasures).constFirst()).record, record);
    QTRY_COMPARE_WITH_TIMEOUT(window->mergedAlarms()->measureText(merged), measures, liveMs);
    QTRY_COMPARE(proxy->index(row, 9).data().toString(), measures);

    // Each new text once in its file and its list.
    QFile file(clientFile(QStringLiteral("Data/reasons.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).count(reason), 1);
    QCOMPARE(window->alarmReasons().count(reason), 1);
    QVERIFY(window->alarmMeasures().contains(measures));
}

void TestClientEndToEnd::archive()
{
    auto *current = child<QTableView>(QStringLiteral("tableAlarmsC"));
    auto *treated = child<QTableView>(QStringLiteral("tableAlarmsT"));
    auto *pages = child<QTabWidget>(QStringLiteral("tabAlarms2"));
    auto *button = child<QAbstractButton>(QStringLiteral("btnRemoveArch"));
    const int currentRows = current->model()->rowCount();
    const int treatedRows = treated->model()->rowCount();
    QVERIFY(currentRows > 0);
    chooseLastCurrentAlarm();
    relay->clear();

    // On "Архив" the button does nothing, whatever "Текущие" has selected.
    pages->setCurrentIndex(1);
    button->click();
    QTest::qWait(300);
    QVERIFY(requests(*relay, ConsoleRequest::MarkTreated).isEmpty());

    // The first row, whose details show: they go with it.
    pages->setCurrentIndex(0);
    current->setCurrentIndex(current->model()->index(0, 0));
    current->selectRow(0);
    auto *details = qobject_cast<bmAlarmInfo *>(child<QTableView>(QStringLiteral("tableAlarmInfo"))->model());
    QVERIFY(details);
    const int archived =
        qobject_cast<QSortFilterProxyModel *>(current->model())->mapToSource(current->currentIndex()).row();
    QCOMPARE(details->selectedAlarm(), archived);
    button->click();
    QCOMPARE(details->selectedAlarm(), -1);
    QTRY_COMPARE(requests(*relay, ConsoleRequest::MarkTreated).size(), 1);
    ClientMessage in(requests(*relay, ConsoleRequest::MarkTreated).constFirst());
    quint8 number = 0;
    qint32 record = -1;
    in >> number >> record;
    QCOMPARE(number, console200);
    QVERIFY(record >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(current->model()->rowCount(), currentRows - 1, liveMs);
    QCOMPARE(treated->model()->rowCount(), treatedRows + 1);
}

// The line above the grids names the partition under the pointer, and says nothing of one once the
// pointer left the grid.
void TestClientEndToEnd::partitionLine()
{
    PartsView *grid = window->partitionGrids().value(key200);
    QVERIFY(grid);
    auto *line = child<QLabel>(QStringLiteral("labelPartName"));
    auto *named = child<QCheckBox>(QStringLiteral("displayNameAllParts"));
    named->setChecked(false);
    emit grid->signalShowPart(key200, 3);
    QVERIFY2(line->text().contains(QStringLiteral("Склад")), qPrintable(line->text()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(grid, &leave);
    QCOMPARE(line->text(), QStringLiteral("-"));

    // Under the console's name.
    named->setChecked(true);
    window->slotUpdateCPKU();
    grid = window->partitionGrids().value(key200);
    QLabel *label = window->partitionLabels().value(key200);
    const QString bare = label->text();
    emit grid->signalShowPart(key200, 3);
    QVERIFY2(label->text().contains(QStringLiteral("Склад")), qPrintable(label->text()));
    QApplication::sendEvent(grid, &leave);
    QCOMPARE(label->text(), bare);
    named->setChecked(false);
    window->slotUpdateCPKU();
}

void TestClientEndToEnd::armFromPartitionGrid()
{
    PartsView *grid = window->partitionGrids().value(key200);
    QVERIFY(grid);
    bmParts *model = grid->partsModel();
    QVERIFY(model->columns() > 0);
    // Partition 2 (zones 2.3 and 2.4), disarmed.
    const int position = int(model->parts().indexOf(2));
    QVERIFY(position >= 0);
    const QModelIndex cell = model->index(position / model->columns(), position % model->columns());
    QCOMPARE(model->partAt(cell), quint16(2));
    const QVariant before = cell.data(Qt::BackgroundRole);
    SimConsole *sim = site.rig.simConsoleAt(console200);
    QVERIFY(quint8(sim->zoneStates(unit(2, 3)).at(0)) != ClientRig::armedState);
    relay->clear();

    grid->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
    child<QAbstractButton>(QStringLiteral("BttnPartsArm"))->click();
    QTRY_COMPARE(requests(*relay, ConsoleRequest::ZoneControl).size(), 1);
    quint8 code = 0;
    QCOMPARE(zoneSet(requests(*relay, ConsoleRequest::ZoneControl).constFirst(), &code),
             QSet<quint16>({unit(2, 3), unit(2, 4)}));
    QCOMPARE(code, quint8(2));
    QTRY_COMPARE_WITH_TIMEOUT(quint8(sim->zoneStates(unit(2, 3)).at(0)), ClientRig::armedState, liveMs);
    QTRY_COMPARE_WITH_TIMEOUT(quint8(sim->zoneStates(unit(2, 4)).at(0)), ClientRig::armedState, liveMs);
    QTRY_COMPARE_WITH_TIMEOUT(console()->snapshot().partState.value(2), ClientRig::armedState, liveMs);
    QTRY_VERIFY(cell.data(Qt::BackgroundRole) != before);
}

void TestClientEndToEnd::armAllZones()
{
    auto *duty = child<QTabWidget>(QStringLiteral("tabControlDuty"));
    duty->setCurrentIndex(2);
    QCOMPARE(window->zoneTabConsole(), key200);
    // What the button sends is what the console's states say now: not armed, in no group above 5.
    const QSet<quint16> expected = ZoneSets::notArmed(*console());
    QVERIFY(!expected.contains(unit(2, 1)) && !expected.contains(unit(2, 3)));
    QVERIFY(expected.contains(unit(2, 6)));
    relay->clear();
    child<QAbstractButton>(QStringLiteral("BttnPartArmAll"))->click();
    QTRY_COMPARE(requests(*relay, ConsoleRequest::ZoneControl).size(), 1);
    quint8 code = 0;
    QCOMPARE(zoneSet(requests(*relay, ConsoleRequest::ZoneControl).constFirst(), &code), expected);
    QCOMPARE(code, quint8(2));
    SimConsole *sim = site.rig.simConsoleAt(console200);
    QTRY_COMPARE_WITH_TIMEOUT(quint8(sim->zoneStates(unit(2, 6)).at(0)), ClientRig::armedState, liveMs);
    QTRY_COMPARE_WITH_TIMEOUT(console()->snapshot().shState.value(unit(2, 6)), ClientRig::armedState, liveMs);

    // No zone failed its arming: the disarm button sends an empty set, and the armed zones stay.
    relay->clear();
    child<QAbstractButton>(QStringLiteral("BttnPartDisarmAll"))->click();
    QTRY_COMPARE(requests(*relay, ConsoleRequest::ZoneControl).size(), 1);
    QCOMPARE(zoneSet(requests(*relay, ConsoleRequest::ZoneControl).constFirst(), &code), QSet<quint16>());
    QCOMPARE(code, quint8(0));
    QTest::qWait(500);
    QCOMPARE(quint8(sim->zoneStates(unit(2, 6)).at(0)), ClientRig::armedState);
}

void TestClientEndToEnd::noteReachesSecondClient()
{
    TestClient second;
    QVERIFY(second.connectTo(site.rig.serverPort()));
    QVERIFY(second.login(site.rig.armid(), ClientRig::serverSecret()));

    PartsView *grid = window->partitionGrids().value(key200);
    emit grid->signalClickedPart(key200, 1);
    QCOMPARE(window->noteConsole(), key200);
    QCOMPARE(window->notePartition(), quint16(1));
    child<QCheckBox>(QStringLiteral("cboxNote"))->setChecked(true);
    auto *note = child<QPlainTextEdit>(QStringLiteral("textNote"));
    QVERIFY(!note->isHidden());
    const QString text = QStringLiteral("Ключи от офиса у охраны, пост 2");
    // The history below the separator is not sent again.
    note->setPlainText(text + QStringLiteral("\n--------------------\nпрежняя запись"));
    relay->clear();
    child<QAbstractButton>(QStringLiteral("btnNote"))->click();

    QTRY_COMPARE(requests(*relay, ConsoleRequest::WriteNote).size(), 1);
    ClientMessage sent(requests(*relay, ConsoleRequest::WriteNote).constFirst());
    quint8 number = 0;
    qint16 partition = 0;
    QString sentText;
    sent >> number >> partition >> sentText;
    QCOMPARE(number, console200);
    QCOMPARE(partition, qint16(1));
    QCOMPARE(sentText, text);

    // Back in this window's note field, and at the second client.
    // The server keeps the note with its time and author below the separator.
    QTRY_VERIFY_WITH_TIMEOUT(
        console()->notes().value(1).startsWith(text + QStringLiteral("\n--------------------\n")), liveMs);
    QTRY_COMPARE(note->toPlainText(), console()->notes().value(1));
    const QByteArray notes = second.waitFor(ConsoleRequest::Notes, liveMs);
    QVERIFY(!notes.isEmpty());
    ClientMessage in(notes);
    quint8 noteConsole = 0;
    qint32 count = 0;
    in >> noteConsole >> count;
    QCOMPARE(noteConsole, console200);
    QString received;
    for (qint32 i = 0; i < count; ++i) {
        qint16 part = 0;
        QString value;
        in >> part >> value;
        if (part == 1)
            received = value;
    }
    QVERIFY2(received.startsWith(text), qPrintable(received));
}

void TestClientEndToEnd::deviceCardAsksForShownDevice()
{
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    auto *tree = child<QTreeView>(QStringLiteral("treeDevices"));
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabDevices")));
    tree->expandAll();
    const QModelIndex server = tree->model()->index(0, 0);
    QModelIndex consoleRow;
    for (int r = 0; r < tree->model()->rowCount(server); ++r) {
        if (tree->model()->index(r, 0, server).data().toString().contains(QStringLiteral("200")))
            consoleRow = tree->model()->index(r, 0, server);
    }
    QVERIFY(consoleRow.isValid());
    const auto deviceRow = [&](quint8 address) {
        for (int r = 0; r < tree->model()->rowCount(consoleRow); ++r) {
            const QModelIndex row = tree->model()->index(r, 0, consoleRow);
            if (row.data().toString().startsWith(QString::number(address)))
                return row;
        }
        return QModelIndex();
    };
    const auto valueRequests = [&] {
        QList<QSet<quint16>> sets;
        for (const QByteArray &m : requests(*relay, ConsoleRequest::MeasurementRequest)) {
            ClientMessage in(m);
            quint8 number = 0;
            QSet<quint16> zones;
            in >> number >> zones;
            sets << zones;
        }
        return sets;
    };

    // The two-battery supply 200.3: all six zones, asked for as soon as it is chosen.
    const QModelIndex supply = deviceRow(3);
    QVERIFY(supply.isValid());
    relay->clear();
    tree->setCurrentIndex(supply);
    QCOMPARE(window->deviceInfoCard().cardKind(), quint8(bmDevInfo::TwoBatteryCard));
    QTRY_VERIFY(!valueRequests().isEmpty());
    QCOMPARE(valueRequests().constFirst(),
             QSet<quint16>({unit(3, 1), unit(3, 2), unit(3, 3), unit(3, 4), unit(3, 5), unit(3, 6)}));

    // Another device: its own values, never the previous device's.
    const QModelIndex controller = deviceRow(2);
    QVERIFY(controller.isValid());
    relay->clear();
    tree->setCurrentIndex(controller);
    QTRY_VERIFY(!valueRequests().isEmpty());
    for (const QSet<quint16> &zones : valueRequests()) {
        for (const quint16 zone : zones)
            QCOMPARE(zone >> 8, 2);
    }
    QVERIFY(valueRequests().constFirst().contains(unit(2, 0)));
    // The card keeps being refreshed while the tab is shown.
    QTRY_VERIFY_WITH_TIMEOUT(valueRequests().size() >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window->deviceInfoCard().rowCount() > 0, 5000);
}

// "Свернуть приборы" folds the device tree to its servers, "Развернуть приборы" opens it whole.
void TestClientEndToEnd::treeButtons()
{
    child<QTabWidget>(QStringLiteral("tabWidget"))
        ->setCurrentWidget(child<QWidget>(QStringLiteral("tabDevices")));
    auto *tree = child<QTreeView>(QStringLiteral("treeDevices"));
    const QModelIndex server = tree->model()->index(0, 0);
    QVERIFY(tree->model()->rowCount(server) > 0);
    const QModelIndex consoleRow = tree->model()->index(0, 0, server);
    QCOMPARE(child<QAbstractButton>(QStringLiteral("btnTreeCollapse"))->text(),
             QStringLiteral("Свернуть приборы"));
    child<QAbstractButton>(QStringLiteral("btnTreeCollapse"))->click();
    QVERIFY(!tree->isExpanded(server));
    QVERIFY(!tree->isExpanded(consoleRow));
    child<QAbstractButton>(QStringLiteral("btnTreeExpande"))->click();
    QVERIFY(tree->isExpanded(server));
    QVERIFY(tree->isExpanded(consoleRow));
}

void TestClientEndToEnd::pictures()
{
    window->showNormal();
    window->resize(1500, 950);
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    auto *duty = child<QTabWidget>(QStringLiteral("tabControlDuty"));

    // A current alarm of the store's gate with its reason and measures, on the store's plan.
    auto *current = child<QTableView>(QStringLiteral("tableAlarmsC"));
    const int before = current->model()->rowCount();
    QVERIFY(site.rig.raiseZoneAlarm(5));
    QTRY_COMPARE_WITH_TIMEOUT(current->model()->rowCount(), before + 1, liveMs);
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabAlarms")));
    chooseLastCurrentAlarm();
    const int merged =
        qobject_cast<QSortFilterProxyModel *>(current->model())->mapToSource(current->currentIndex()).row();
    emit child<QComboBox>(QStringLiteral("cBoxReasons"))
        ->textActivated(QStringLiteral("Ложное срабатывание датчика"));
    emit child<QComboBox>(QStringLiteral("cBoxMeasures"))
        ->textActivated(QStringLiteral("Вызван наряд охраны"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->mergedAlarms()->measureText(merged).isEmpty(), liveMs);
    window->showAlarm(merged);
    QTest::qWait(200);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("alarms"));

    // The grids under their consoles' names, the pointer over the store.
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    duty->setCurrentIndex(0);
    child<QCheckBox>(QStringLiteral("displayNameAllParts"))->setChecked(true);
    window->slotUpdateCPKU();
    emit window->partitionGrids().value(key200)->signalShowPart(key200, 3);
    QVERIFY(window->partitionLabels().value(key200)->text().contains(QStringLiteral("Склад")));
    QTest::qWait(100);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("duty-parts"));

    duty->setCurrentIndex(1);
    auto *groups = child<QTableView>(QStringLiteral("tableGParts"));
    QTRY_VERIFY(groups->model()->rowCount() > 0);
    groups->setCurrentIndex(groups->model()->index(1, 0));
    QTRY_VERIFY(child<QTableView>(QStringLiteral("tablePartsG"))->model()->rowCount() > 0);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("duty-gparts"));

    duty->setCurrentIndex(2);
    auto *parts = child<QTableView>(QStringLiteral("tableParts"));
    QTRY_VERIFY(parts->model()->rowCount() > 0);
    parts->setCurrentIndex(parts->model()->index(1, 0));
    QTRY_VERIFY(child<QTableView>(QStringLiteral("tableSh"))->model()->rowCount() > 0);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("duty-sh"));

    duty->setCurrentIndex(3);
    child<QTreeView>(QStringLiteral("treeDevSh"))->expandAll();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("duty-allsh"));

    duty->setCurrentIndex(5);
    child<QComboBox>(QStringLiteral("cBoxTypeSKUD"))->setCurrentIndex(0);
    auto *holders = child<QTreeView>(QStringLiteral("tViewSKUD"));
    holders->expandAll();
    QVERIFY(holders->isVisible());
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("duty-access"));

    // The journal without access events; then the access-zone report.
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabEvents")));
    auto *splitter = child<QSplitter>(QStringLiteral("splitterEventsV"));
    splitter->setSizes({1000, 500});
    auto *report = child<QComboBox>(QStringLiteral("cBoxTReport"));
    report->setCurrentIndex(0);
    child<QCheckBox>(QStringLiteral("checkBoxFG_ACCESS"))->setChecked(false);
    child<QAbstractButton>(QStringLiteral("buttonSetFilter"))->click();
    QVERIFY(window->isFilterActive());
    QVERIFY(window->eventFilter()->rowCount() < window->mergedEvents()->count());
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("events-filter"));

    report->setCurrentIndex(3);
    child<QAbstractButton>(QStringLiteral("buttonSetFilter"))->click();
    QVERIFY(window->eventFilter()->rowCount() > 0);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("events-skud"));

    // The two-battery supply's card with its live values.
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabDevices")));
    auto *tree = child<QTreeView>(QStringLiteral("treeDevices"));
    const QModelIndex consoleRow = tree->model()->index(0, 0, tree->model()->index(0, 0));
    tree->setCurrentIndex(tree->model()->index(1, 0, consoleRow));
    QCOMPARE(window->deviceInfoCard().cardKind(), quint8(bmDevInfo::TwoBatteryCard));
    QTest::qWait(1500);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("devices-card"));
}

// "Запросить АЦП" on zone 2.4 of the first plan asks the server for the zone's measurement journal
// and opens the measurement window at that zone; the journal's rows grow as the records arrive.
void TestClientEndToEnd::measurementsFromThePlan()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    window->planTabs()->showPlan(ClientInstallation::firstPlan());
    QGraphicsView *view = window->planTabs()->firstView(ClientInstallation::firstPlan());
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    WADC &measurements = window->measurementWindow();
    QVERIFY(!measurements.isVisible());

    const quint16 zone = ClientInstallation::journalZone;
    ScriptedDialogs dialogs;
    dialogs.chooseNextMenuEntry(QStringLiteral("Запросить АЦП"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(QPointF(460, 140)));
    QCOMPARE(dialogs.menus().size(), 1);
    QTRY_VERIFY(measurements.isVisible());
    QCOMPARE(measurements.currentIndex(), 0);
    QCOMPARE(measurements.journalConsole(), key200);
    QCOMPARE(measurements.journalZone(), zone);
    QCOMPARE(measurements.zoneTabZones(), QSet<quint16>{zone});
    QTRY_VERIFY_WITH_TIMEOUT(measurements.journalModel().rowCount() >= ClientInstallation::journalRecords,
                             liveMs);
    // The copy is written on the link's thread: the window's table follows it one queued signal later.
    QTRY_COMPARE_WITH_TIMEOUT(measurements.journalModel().rowCount(), console()->adc.recordCount(zone),
                              liveMs);
    measurements.close();
}

// Options set and the layout changed, the client ended and started again: both come back.
void TestClientEndToEnd::optionsAndLayoutAfterRestart()
{
    child<QCheckBox>(QStringLiteral("soundAlarm"))->click();
    child<QCheckBox>(QStringLiteral("cbNotClose"))->click();
    QVERIFY(!child<QCheckBox>(QStringLiteral("soundAlarm"))->isChecked());
    child<QTabWidget>(QStringLiteral("tabControlDuty"))->setCurrentIndex(2);
    child<QCheckBox>(QStringLiteral("checkBoxTabDevices"))->click();
    const QStringList plans{ClientInstallation::firstPlan(), ClientInstallation::secondPlan()};
    window->planTabs()->firstView(ClientInstallation::secondPlan())->scale(1.5, 1.5);
    // The end of the program.
    window->aboutToQuit();
    QSettings layout(clientFile(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
    QCOMPARE(layout.value(QStringLiteral("MapsScale/%1").arg(ClientInstallation::secondPlan())).toDouble(),
             1.5);
    QStringList order;
    const int stored = layout.beginReadArray(QStringLiteral("MapsEvents"));
    for (int i = 0; i < stored; ++i) {
        layout.setArrayIndex(i);
        order.append(layout.value(QStringLiteral("uid")).toString());
    }
    layout.endArray();
    QCOMPARE(QSet<QString>(order.cbegin(), order.cend()), QSet<QString>(plans.cbegin(), plans.cend()));
    window.reset();

    window = std::make_unique<MainWindow>(nullptr, &noAutoStart, &site.rig.workstation());
    QVERIFY(!child<QCheckBox>(QStringLiteral("soundAlarm"))->isChecked());
    QVERIFY(!window->alarmSoundOn());
    QVERIFY(child<QCheckBox>(QStringLiteral("cbNotClose"))->isChecked());
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxTabDevices"))->isChecked());
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabControlDuty"))->currentIndex(), 2);
    QTRY_VERIFY(window->planTabs()->firstView(ClientInstallation::secondPlan()));
    QCOMPARE(window->planTabs()->firstView(ClientInstallation::secondPlan())->transform().m11(), 1.5);
}

QTEST_MAIN(TestClientEndToEnd)
#include "tst_clientendtoend.moc"
