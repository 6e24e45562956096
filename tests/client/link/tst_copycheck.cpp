#include "BinData.h"
#include "ClientMessage.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "JournalFixtures.h"
#include "RigClient.h"
#include "ScreenShots.h"
#include "TcpRelay.h"
#include "VadazClient.h"
#include "VadazLocalAlarms.h"
#include "VadazPKU.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

// The client's copy of console 200 is checked at every connection against ServerTorv: the server's
// journals replaced beneath it by older ones at the same journal stamp (a backup restored, a data folder
// copied from the running server and started later) while the console holds alarms it could not hand
// over, which the server stores as soon as it polls, so that it counts as many records as the copy
// holds, or more; and the workstation's event relay group changed between two connections. The copy ends
// as what the server sends this workstation, record by record, and a reason set on a row reaches that
// alarm on the server. An operator's treatment given while the copy is checked goes out on the alarm
// chosen or is refused in words the operator reads, as is one given while the link is down.

namespace {

constexpr int liveMs = 60000;

QString serverPrefix(const ClientRig &rig, char kind)
{
    return RigClient::journalPrefix(rig.serverDir(), kind);
}

int serverAlarms(const ClientRig &rig)
{
    return int(JournalFixtures::fileSize(serverPrefix(rig, 'a') + QStringLiteral("Event.bin")));
}

// A treatment column of the server's alarm journal ("Reasons.bin", "Measures.bin"), one number an alarm.
QList<quint16> serverColumn(const ClientRig &rig, const QString &file)
{
    const QByteArray column = JournalFixtures::readFile(serverPrefix(rig, 'a') + file);
    QList<quint16> out;
    for (qsizetype i = 0; i + 2 <= column.size(); i += 2)
        out << qFromLittleEndian<quint16>(column.constData() + i);
    return out;
}

QList<quint16> serverReasons(const ClientRig &rig)
{
    return serverColumn(rig, QStringLiteral("Reasons.bin"));
}

// The alarms treated by the rig's workstation on the server.
QList<int> serverTreated(const ClientRig &rig)
{
    const QByteArray file = JournalFixtures::readFile(
        serverPrefix(rig, 'a') +
        QStringLiteral("Treated-%1.bin").arg(ClientRig::workstationNumber, 3, 10, QLatin1Char('0')));
    QList<int> out;
    for (qsizetype i = 8; i < file.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            if (quint8(file.at(i)) >> bit & 1)
                out << int((i - 8) * 8 + bit);
        }
    }
    return out;
}

// The server's alarms from first on.
QList<QByteArray> serverAlarmImages(const ClientRig &rig)
{
    return RigClient::journalImages(serverPrefix(rig, 'a'), true);
}

// The rig's server started, polling its console, which has raised an alarm on each of zones 2.1 to 2.3.
void startWithThreeAlarms(ClientRig &rig)
{
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    for (const quint8 zone : {1, 2, 3})
        QVERIFY(rig.raiseZoneAlarm(zone));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) >= 3, liveMs);
}

// The journals kept aside from the running server and put back once it stopped: a backup restored.
class KeptJournals
{
public:
    explicit KeptJournals(const ClientRig &rig) : journals(QFileInfo(serverPrefix(rig, 'a')).dir().path()) {}
    bool keep() { return kept.isValid() && JournalFixtures::moveFiles(journals, kept.path(), true); }
    int alarms() const { return int(JournalFixtures::fileSize(kept.filePath(QStringLiteral("aEvent.bin")))); }
    bool putBack()
    {
        return JournalFixtures::removeFiles(journals) &&
               JournalFixtures::moveFiles(kept.path(), journals, true);
    }

private:
    QString journals;
    QTemporaryDir kept;
};

// The alarm blocks the server sends, which hold the copy's check while the relay keeps them.
bool alarmBlock(const QByteArray &payload)
{
    return payload.size() > 2 && quint8(payload.at(0)) == ConsoleRequest::JournalBlock + 1 &&
           quint8(payload.at(2)) == ConsoleRequest::AlarmBlock;
}

// The texts the operator was shown, one a refusal.
QStringList refusals(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &signal : spy)
        out << signal.at(1).toString();
    return out;
}

// The refusal as the window shows it (MainWindow::slotCommandRefused), for reviewers.
QString pictureRefusal(const QString &text, const QString &name)
{
    Dialogs::Request request;
    request.kind = Dialogs::Information;
    request.title = QStringLiteral("АРМ Торв");
    request.text = text;
    request.buttons = QMessageBox::Ok;
    return ScreenShots::saveBox(request, QMessageBox::Information, QStringLiteral("ClientTorv"), name);
}

} // namespace

class TestCopyCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void journalsReplacedBeneathTheCopy_data();
    void journalsReplacedBeneathTheCopy();
    void relayGroupChanged_data();
    void relayGroupChanged();
    void treatmentsWhileTheCopyDiffers();
};

void TestCopyCheck::initTestCase()
{
    bindata::registerFileVersions();
}

void TestCopyCheck::journalsReplacedBeneathTheCopy_data()
{
    QTest::addColumn<QList<int>>("lost");    // zones of the alarms raised after the journals were kept aside
    QTest::addColumn<QList<int>>("waiting"); // zones of the alarms the console holds while no server polls
    QTest::addColumn<bool>("withhold");      // the workstation may not see zone 2.4
    QTest::newRow("a backup restored, more alarms waiting than it lost")
        << QList<int>{1, 2} << QList<int>{1, 2, 3} << false;
    QTest::newRow("a data folder copied and started later, as many alarms waiting")
        << QList<int>{1, 2} << QList<int>{1, 2} << false;
    QTest::newRow("a backup restored, the newest events withheld from the workstation")
        << QList<int>{1, 2} << QList<int>{1, 2, 4} << true;
    // The copy's newest alarm and the server's at its place are both blank for the workstation, the
    // alarm before them another one.
    QTest::newRow("a backup restored, the copy's newest alarm withheld from the workstation")
        << QList<int>{1, 4} << QList<int>{2, 4} << true;
    // Every record between the backup and the stop withheld from the workstation: the copy's newest event
    // is the server's still, and the server stores events the workstation may and may not see at the
    // places the copy had scanned past.
    QTest::newRow("a backup restored, every record it lost withheld from the workstation")
        << QList<int>{4, 4} << QList<int>{1, 4, 2, 3} << true;
    QTest::newRow("a data folder copied and started later, every record it lost withheld")
        << QList<int>{4, 4, 4} << QList<int>{2, 1, 4} << true;
}

void TestCopyCheck::journalsReplacedBeneathTheCopy()
{
    QFETCH(QList<int>, lost);
    QFETCH(QList<int>, waiting);
    QFETCH(bool, withhold);
    ClientRig rig;
    if (withhold)
        RigClient::withholdZone4(rig);
    startWithThreeAlarms(rig);
    if (QTest::currentTestFailed())
        return;

    QTemporaryDir clientDir;
    QVERIFY(clientDir.isValid());
    auto client = std::make_unique<RigClient>(rig, clientDir.path());
    client->link().authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), liveMs);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);

    // The journals kept aside from the running server, then alarms the copy takes and the journals
    // kept will not hold.
    KeptJournals kept(rig);
    QVERIFY(kept.keep());
    const int keptAlarms = kept.alarms();
    QVERIFY(keptAlarms >= 3);
    for (const int zone : lost)
        QVERIFY(rig.raiseZoneAlarm(quint8(zone)));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) == keptAlarms + lost.size(), liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    const qint64 stamp = client->console()->alarms.timeStamp();

    // The server stopped and started on the journals kept, the console holding alarms meanwhile.
    QVERIFY(rig.stopServer());
    QVERIFY(kept.putBack());
    for (const int zone : waiting)
        QVERIFY(rig.raiseZoneAlarm(quint8(zone)));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) == keptAlarms + waiting.size(), liveMs);

    // The copy is what the server sends the workstation, record by record, at the same journal stamp.
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    VadazLocalAlarms &copy = client->console()->alarms;
    QCOMPARE(copy.timeStamp(), stamp);
    QCOMPARE(copy.count(), keptAlarms + waiting.size());

    // A reason set on the first row past the journals kept, where the copy held an alarm they lost,
    // reaches that alarm on the server and no other.
    const qint32 row = keptAlarms;
    QCOMPARE(serverAlarmImages(rig).at(row).left(EventRecord::size),
             copy.recordBytes(row).left(EventRecord::size));
    QTRY_VERIFY_WITH_TIMEOUT(!client->link().operatorName().isEmpty(), liveMs);
    const QString reason = QStringLiteral("Взлом двери %1").arg(QDateTime::currentMSecsSinceEpoch());
    client->link().setAlarmReason(ClientRig::console, row, reason);
    QTRY_COMPARE_WITH_TIMEOUT(copy.reasonText(row), reason, liveMs);
    QList<quint16> reasons = serverReasons(rig);
    QTRY_VERIFY_WITH_TIMEOUT((reasons = serverReasons(rig)).size() > row && reasons.at(row) != 0, liveMs);
    for (int i = 0; i < reasons.size(); ++i)
        QVERIFY2(i == row || reasons.at(i) == 0, qPrintable(QStringLiteral("alarm %1").arg(i)));
}

void TestCopyCheck::relayGroupChanged_data()
{
    QTest::addColumn<QSet<quint8>>("before"); // zones of device 2 withheld from the workstation
    QTest::addColumn<QSet<quint8>>("after");
    QTest::newRow("widened to every record") << QSet<quint8>{4} << QSet<quint8>{};
    QTest::newRow("narrowed") << QSet<quint8>{} << QSet<quint8>{2, 4};
    QTest::newRow("another zone withheld") << QSet<quint8>{4} << QSet<quint8>{3};
}

// The workstation's relay group changed between two connections, the copy's newest alarm and event one
// it sees under both (a change that leaves the journals' stamps and counts as they were): the copy is
// filled again and is what the server now sends it.
void TestCopyCheck::relayGroupChanged()
{
    QFETCH(QSet<quint8>, before);
    QFETCH(QSet<quint8>, after);
    ClientRig rig;
    QVERIFY(RigClient::withholdZones(rig, before));
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    for (const quint8 zone : {2, 4, 3, 2, 4, 1})
        QVERIFY(rig.raiseZoneAlarm(zone));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) >= 6, liveMs);

    QTemporaryDir clientDir;
    QVERIFY(clientDir.isValid());
    auto client = std::make_unique<RigClient>(rig, clientDir.path());
    client->setWithheldZones(before);
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), liveMs);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    const qint64 stamp = client->console()->alarms.timeStamp();
    const int alarms = client->console()->alarms.count();

    // The configurator's change, which the server reads at its next start.
    QVERIFY(rig.stopServer());
    QVERIFY(RigClient::withholdZones(rig, after));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    client->setWithheldZones(after);
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    QCOMPARE(client->console()->alarms.timeStamp(), stamp);
    QCOMPARE(client->console()->alarms.count(), alarms);

    // And so it stays at the next start of the client.
    client.reset();
    client = std::make_unique<RigClient>(rig, clientDir.path());
    client->setWithheldZones(after);
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
}

// A backup restored beneath the copy while the console held alarms; the operator treats alarms while the
// copy's check is on its way (the relay keeps the server's alarm blocks): a reason on an alarm the server
// holds goes to it once the copy is filled again, measures on one the server lost are refused, naming it.
// Then, with the link down, a reason is refused at once, and a mark held by the check when the link goes.
void TestCopyCheck::treatmentsWhileTheCopyDiffers()
{
    ClientRig rig;
    startWithThreeAlarms(rig);
    if (QTest::currentTestFailed())
        return;

    QTemporaryDir clientDir;
    QVERIFY(clientDir.isValid());
    auto client = std::make_unique<RigClient>(rig, clientDir.path());
    VadazClient &link = client->link();
    QSignalSpy told(&link, &VadazClient::signalCommandRefused);
    link.authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), liveMs);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);

    KeptJournals kept(rig);
    QVERIFY(kept.keep());
    const int keptAlarms = kept.alarms();
    for (const quint8 zone : {1, 2})
        QVERIFY(rig.raiseZoneAlarm(zone));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) == keptAlarms + 2, liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    VadazLocalAlarms &copy = client->console()->alarms;
    // The newest alarm the journals kept hold, and the first they lost.
    const qint32 held = keptAlarms - 1;
    const qint32 lost = keptAlarms;
    const QByteArray heldAlarm = copy.recordBytes(held).left(EventRecord::size);
    const QString lostAddress = VadazEvent::addressOf(copy.recordAt(lost));

    QVERIFY(rig.stopServer());
    QTRY_VERIFY_WITH_TIMEOUT(!link.isEstablished(), liveMs);
    QVERIFY(kept.putBack());
    for (const quint8 zone : {3, 3})
        QVERIFY(rig.raiseZoneAlarm(zone));
    client->relay().holdServerMessages(alarmBlock);
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished() && !link.operatorName().isEmpty(), liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(!client->relay().heldMessages().isEmpty(), liveMs);

    // Pressed while the check is held.
    const QString reason = QStringLiteral("Ложное срабатывание %1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString measures = QStringLiteral("Выслана группа");
    link.setAlarmReason(ClientRig::console, held, reason);
    link.setAlarmMeasures(ClientRig::console, lost, measures);
    QTest::qWait(200);
    QVERIFY(told.isEmpty());
    client->relay().holdServerMessages({});

    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    QCOMPARE(serverAlarmImages(rig).at(held).left(EventRecord::size), heldAlarm);
    QTRY_COMPARE_WITH_TIMEOUT(copy.reasonText(held), reason, liveMs);
    QList<quint16> reasons;
    QTRY_VERIFY_WITH_TIMEOUT((reasons = serverReasons(rig)).size() > held && reasons.at(held) != 0, liveMs);
    for (int i = 0; i < reasons.size(); ++i)
        QVERIFY2(i == held || reasons.at(i) == 0, qPrintable(QStringLiteral("alarm %1").arg(i)));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, liveMs);
    const QString notOnServer = refusals(told).constFirst();
    QVERIFY2(notOnServer.contains(QStringLiteral("выбранной тревоги больше нет")), qPrintable(notOnServer));
    QVERIFY2(notOnServer.contains(QStringLiteral("принятые меры «%1»").arg(measures)),
             qPrintable(notOnServer));
    QVERIFY2(notOnServer.contains(lostAddress), qPrintable(notOnServer));
    const QList<quint16> measured = serverColumn(rig, QStringLiteral("Measures.bin"));
    QVERIFY(std::all_of(measured.cbegin(), measured.cend(), [](quint16 m) { return m == 0; }));
    QString pictureError = pictureRefusal(notOnServer, QStringLiteral("treatment-refused-alarm-gone"));
    QVERIFY2(pictureError.isEmpty(), qPrintable(pictureError));

    // The link down: nothing can be sent, and the operator is told at once.
    told.clear();
    client->relay().cutClients(true);
    QTRY_VERIFY_WITH_TIMEOUT(!link.isEstablished(), liveMs);
    link.setAlarmReason(ClientRig::console, held, QStringLiteral("Проверка связи"));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, liveMs);
    const QString linkDown = refusals(told).constFirst();
    QVERIFY2(linkDown.contains(QStringLiteral("Нет связи с сервером")), qPrintable(linkDown));
    QVERIFY2(linkDown.contains(QStringLiteral("причина «Проверка связи»")), qPrintable(linkDown));
    pictureError = pictureRefusal(linkDown, QStringLiteral("treatment-refused-no-link"));
    QVERIFY2(pictureError.isEmpty(), qPrintable(pictureError));

    // Held by the check when the link goes: said not sent.
    told.clear();
    client->relay().holdServerMessages(alarmBlock);
    client->relay().cutClients(false);
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(!client->relay().heldMessages().isEmpty(), liveMs);
    link.markAlarmTreated(ClientRig::console, held);
    QTest::qWait(200);
    client->relay().cutClients(true);
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, liveMs);
    QVERIFY2(refusals(told).constFirst().contains(QStringLiteral("перенос в архив")),
             qPrintable(refusals(told).constFirst()));
    client->relay().holdServerMessages({});
    client->relay().cutClients(false);
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    QVERIFY(serverTreated(rig).isEmpty());
    QCOMPARE(serverReasons(rig).at(held), reasons.at(held));
}

QTEST_MAIN(TestCopyCheck)
#include "tst_copycheck.moc"
