// The operator's reason (F2) and measures (F3) given in the main window while its link cannot send them
// at once: the window offscreen against ServerTorv (the client rig: the server polling the console
// simulator, the window's link through a relay that holds some of the server's answers). The server's
// journals are restored from a backup while the console holds alarms, so that the window's copy of the
// alarms is emptied and filled again at the reconnection; the operator chose an alarm before and gives
// the reason while the copy is refilled and its rows are gone. It goes out on the alarm chosen, or the
// operator is told in a box why not; the field keeps no text that was not set. A reason waiting for a
// check of the copy that makes no progress is refused in words after 30 s, from the link's own thread,
// while the link stays up.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "EventRecord.h"
#include "FakeAutoStartStore.h"
#include "JournalFixtures.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "RigClient.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "TcpRelay.h"
#include "TestFolders.h"
#include "VadazCAlarms.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

const QString program = QStringLiteral("ClientTorv");
constexpr int liveMs = 60000;
// How long a treatment waits for a check of the copy that makes no progress.
constexpr int patienceMs = 30000;

// What holds the treatment back.
enum Hold
{
    RefillOfAKeptAlarm, // the copy filled again, the alarm chosen one the server kept at its place
    RefillOfALostAlarm, // the same, the alarm chosen one the backup did not hold
    StalledCheck        // the answer to the copy's check held past the patience
};

QString serverPrefix(const ClientRig &rig)
{
    return RigClient::journalPrefix(rig.serverDir(), 'a');
}

int serverAlarms(const ClientRig &rig)
{
    return int(JournalFixtures::fileSize(serverPrefix(rig) + QStringLiteral("Event.bin")));
}

// A treatment column of the server's alarm journal ("Reasons.bin", "Measures.bin"): the alarms it sets.
QList<int> serverTreated(const ClientRig &rig, bool reasons)
{
    const QByteArray column = JournalFixtures::readFile(
        serverPrefix(rig) + (reasons ? QStringLiteral("Reasons.bin") : QStringLiteral("Measures.bin")));
    QList<int> set;
    for (qsizetype i = 0; i + 2 <= column.size(); i += 2) {
        if (qFromLittleEndian<quint16>(column.constData() + i) != 0)
            set << int(i / 2);
    }
    return set;
}

// An alarm block of the server (the answer to the copy's check or its refill), from record first on.
bool alarmBlockFrom(const QByteArray &payload, qint32 first)
{
    return payload.size() >= 7 && quint8(payload.at(0)) == ConsoleRequest::JournalBlock + 1 &&
           quint8(payload.at(2)) == ConsoleRequest::AlarmBlock &&
           (first < 0 || qFromBigEndian<qint32>(payload.constData() + 3) == first);
}

} // namespace

class TestWindowTreatments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void treatmentWhileTheLinkCannotSendIt_data();
    void treatmentWhileTheLinkCannotSendIt();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    VadazPKU *liveConsole() const { return window->consoleRegistry()->console(RigClient::consoleKey); }
    bool linkUp() const
    {
        const VadazClient *link = window->serverLinks().value(ClientRig::serverIndex);
        return link && link->isEstablished() && !link->operatorName().isEmpty();
    }
    // The window's copy and its merged index hold the server's alarms.
    bool copyHoldsTheServersAlarms() const
    {
        VadazPKU *console = liveConsole();
        return console && linkUp() && console->alarms.count() == serverAlarms(*rig) &&
               !window->mergedAlarms()->isRebuildPending();
    }
    // The row of the current alarms showing record of the rig's console, made current as a click does.
    bool chooseAlarm(qint32 record);

    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<ClientRig> rig;
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<MainWindow> window;
};

void TestWindowTreatments::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    QVERIFY(folder.copyShippedData());
    bindata::registerFileVersions();
    QVERIFY(DataFixtures::writeNameTables(
        folder.path(), DataFixtures::shippedNameTablesWithLoopAlarm(ClientRig::loopAlarm)));
    AppPaths::setDataDir(folder.path());
}

void TestWindowTreatments::cleanup()
{
    window.reset();
    relay.reset();
    rig.reset();
}

bool TestWindowTreatments::chooseAlarm(qint32 record)
{
    auto *table = child<QTableView>(QStringLiteral("tableAlarmsC"));
    const auto *proxy = qobject_cast<const QSortFilterProxyModel *>(table->model());
    for (int r = 0; proxy && r < proxy->rowCount(); ++r) {
        const int merged = proxy->mapToSource(proxy->index(r, 0)).row();
        if (window->mergedAlarms()->consoleKeyAt(merged) == RigClient::consoleKey &&
            window->mergedAlarms()->eventIndex(merged) == record) {
            table->setCurrentIndex(proxy->index(r, 0));
            return true;
        }
    }
    return false;
}

void TestWindowTreatments::treatmentWhileTheLinkCannotSendIt_data()
{
    QTest::addColumn<int>("hold");
    QTest::addColumn<bool>("reason");     // F2, else F3
    QTest::addColumn<QString>("refusal"); // the box's words; none: sent on the alarm chosen
    QTest::addColumn<QString>("picture");
    QTest::newRow("F2 on an alarm the restored journal holds, the copy refilled")
        << int(RefillOfAKeptAlarm) << true << QString() << QString();
    QTest::newRow("F3 on an alarm the restored journal lost, the copy refilled")
        << int(RefillOfALostAlarm) << false << QStringLiteral("выбранной тревоги больше нет")
        << QStringLiteral("treatment-refused-during-refill");
    QTest::newRow("F2 waiting for a check held past its patience")
        << int(StalledCheck) << true
        << QStringLiteral("Копия журнала тревог не сверена с сервером «Центральный пост»")
        << QStringLiteral("treatment-refused-not-checked");
}

void TestWindowTreatments::treatmentWhileTheLinkCannotSendIt()
{
    QFETCH(int, hold);
    QFETCH(bool, reason);
    QFETCH(QString, refusal);
    QFETCH(QString, picture);
    rig = std::make_unique<ClientRig>();
    QVERIFY2(rig->prepare(), qPrintable(rig->errorText()));
    QVERIFY2(rig->startServer(), qPrintable(rig->errorText()));
    QVERIFY(rig->waitForConsoleLink());
    for (const quint8 zone : {1, 2, 3})
        QVERIFY(rig->raiseZoneAlarm(zone));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(*rig) >= 3, liveMs);
    relay = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), rig->serverPort());
    QVERIFY(ClientRig::writeServerList(relay->port()));
    window = std::make_unique<MainWindow>(nullptr, &noAutoStart, &rig->workstation());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(linkUp() && liveConsole(), liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(copyHoldsTheServersAlarms(), liveMs);
    VadazClient *link = window->serverLinks().value(ClientRig::serverIndex);
    QVERIFY(link && link->runsInThread());
    auto *field = child<QComboBox>(reason ? QStringLiteral("cBoxReasons") : QStringLiteral("cBoxMeasures"));
    const QString text =
        reason ? QStringLiteral("Ложное срабатывание") : QStringLiteral("Вызван наряд полиции");
    if (field->findText(text) < 0)
        field->addItem(text);
    // The operator chooses the text in the field.
    const auto give = [field, &text] {
        field->setCurrentIndex(field->findText(text));
        emit field->textActivated(text);
    };
    ScriptedDialogs dialogs;
    // The box told, pictured.
    const auto told = [&dialogs](const QString &name) {
        const Dialogs::Request box = dialogs.asked().constFirst();
        const QString error = ScreenShots::saveBox(box, QMessageBox::Information, program, name);
        return error.isEmpty() ? box.text : error;
    };

    // No alarm chosen yet: nothing to send it on, and the operator is told so.
    if (hold == RefillOfAKeptAlarm) {
        give();
        QCOMPARE(dialogs.count(), 1);
        const QString noAlarm = told(QStringLiteral("treatment-no-alarm-chosen"));
        QVERIFY2(noAlarm.contains(QStringLiteral("Тревога не выбрана")) && noAlarm.contains(text),
                 qPrintable(noAlarm));
        QCOMPARE(field->currentIndex(), -1);
        dialogs.clear();
    }

    // A backup of the server's journals, then alarms it will not hold, which the copy takes.
    const QString journals = QFileInfo(serverPrefix(*rig)).dir().path();
    QTemporaryDir kept;
    QVERIFY(kept.isValid());
    QVERIFY(JournalFixtures::moveFiles(journals, kept.path(), true));
    const int keptAlarms = int(JournalFixtures::fileSize(kept.filePath(QStringLiteral("aEvent.bin"))));
    for (const quint8 zone : {1, 2})
        QVERIFY(rig->raiseZoneAlarm(zone));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(*rig) == keptAlarms + 2, liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(copyHoldsTheServersAlarms(), liveMs);

    // The operator chooses an alarm: the newest the backup holds, or the first it lost.
    const qint32 chosen = hold == RefillOfALostAlarm ? keptAlarms : keptAlarms - 1;
    QTRY_VERIFY(chooseAlarm(chosen));
    const QByteArray chosenRecord = liveConsole()->alarms.recordBytes(chosen).left(EventRecord::size);
    const QString chosenAddress = VadazEvent::addressOf(EventRecord::fromBytes(chosenRecord));

    // The server stopped and started on the backup, the console holding alarms meanwhile; the relay
    // holds the copy's refill (or its check).
    QVERIFY(rig->stopServer());
    QTRY_VERIFY_WITH_TIMEOUT(!linkUp(), liveMs);
    if (hold != StalledCheck) {
        QVERIFY(JournalFixtures::removeFiles(journals) && JournalFixtures::moveFiles(kept.path(), journals));
        for (const quint8 zone : {3, 3})
            QVERIFY(rig->raiseZoneAlarm(zone));
    }
    const qint32 heldFrom = hold == StalledCheck ? -1 : 0;
    relay->holdServerMessages(
        [heldFrom](const QByteArray &payload) { return alarmBlockFrom(payload, heldFrom); });
    QVERIFY2(rig->startServer(), qPrintable(rig->errorText()));
    QVERIFY(rig->waitForConsoleLink());
    QTRY_VERIFY_WITH_TIMEOUT(linkUp() && !relay->heldMessages().isEmpty(), liveMs);
    auto *table = child<QTableView>(QStringLiteral("tableAlarmsC"));
    if (hold != StalledCheck) {
        // The copy emptied for its refill, the rows with it: no row is current.
        QTRY_VERIFY_WITH_TIMEOUT(liveConsole()->alarms.count() == 0 && window->mergedAlarms()->count() == 0 &&
                                     !window->mergedAlarms()->isRebuildPending(),
                                 liveMs);
        QTRY_VERIFY(!table->currentIndex().isValid());
    } else {
        QVERIFY(table->currentIndex().isValid());
    }

    // The operator gives the reason or measures now: the field keeps no text that was not set.
    QElapsedTimer given;
    given.start();
    give();
    QCOMPARE(field->currentIndex(), -1);
    if (hold == StalledCheck) {
        // Refused in words once the check made no progress for its patience, the link still up.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, patienceMs + liveMs);
        const qint64 refusedAfter = given.elapsed();
        qInfo("refused after %lld ms", static_cast<long long>(refusedAfter));
        QVERIFY(refusedAfter >= patienceMs - 1000);
        QVERIFY(linkUp());
    }
    relay->holdServerMessages({});
    QTRY_VERIFY_WITH_TIMEOUT(
        copyHoldsTheServersAlarms() && liveConsole()->alarms.count() == serverAlarms(*rig), liveMs);

    if (refusal.isEmpty()) {
        // Sent on the alarm chosen, at its place on the server, and on no other.
        QTRY_COMPARE_WITH_TIMEOUT(serverTreated(*rig, reason), QList<int>{chosen}, liveMs);
        QCOMPARE(RigClient::journalImages(serverPrefix(*rig), true).at(chosen).left(EventRecord::size),
                 chosenRecord);
        QTRY_COMPARE_WITH_TIMEOUT(liveConsole()->alarms.reasonText(chosen), text, liveMs);
        QCOMPARE(dialogs.count(), 0);
        return;
    }
    // Refused in a box that names the alarm as its row did; nothing of it reached the server.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, liveMs);
    const QString words = told(picture);
    const QString what = reason ? QStringLiteral("причина «%1»") : QStringLiteral("принятые меры «%1»");
    QVERIFY2(words.contains(refusal) && words.contains(what.arg(text)) && words.contains(chosenAddress),
             qPrintable(words));
    QCOMPARE(serverTreated(*rig, reason), QList<int>{});
}

QTEST_MAIN(TestWindowTreatments)
#include "tst_windowtreatments.moc"
