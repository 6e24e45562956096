#include "BinData.h"
#include "ClientRig.h"
#include "JournalFixtures.h"
#include "RigClient.h"
#include "VadazClient.h"
#include "VadazLocalAlarms.h"
#include "VadazPKU.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

// The client's copy of console 200 is checked at every connection against ServerTorv: the server's
// journals replaced beneath it by older ones at the same journal stamp (a backup restored, a data folder
// copied from the running server and started later) while the console holds alarms it could not hand
// over, which the server stores as soon as it polls, so that it counts as many records as the copy
// holds, or more. The copy ends as the server's, record by record, and a reason set on a row reaches
// that alarm on the server.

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

// The reason number of each alarm of the server's journal.
QList<quint16> serverReasons(const ClientRig &rig)
{
    const QByteArray column =
        JournalFixtures::readFile(serverPrefix(rig, 'a') + QStringLiteral("Reasons.bin"));
    QList<quint16> out;
    for (qsizetype i = 0; i + 2 <= column.size(); i += 2)
        out << qFromLittleEndian<quint16>(column.constData() + i);
    return out;
}

} // namespace

class TestCopyCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void journalsReplacedBeneathTheCopy_data();
    void journalsReplacedBeneathTheCopy();
};

void TestCopyCheck::initTestCase()
{
    bindata::registerFileVersions();
}

void TestCopyCheck::journalsReplacedBeneathTheCopy_data()
{
    QTest::addColumn<int>("lost");    // alarms raised after the journals were kept aside
    QTest::addColumn<int>("waiting"); // alarms the console holds while no server polls
    QTest::addColumn<bool>("withhold");
    QTest::newRow("a backup restored, more alarms waiting than it lost") << 2 << 3 << false;
    QTest::newRow("a data folder copied and started later, as many alarms waiting") << 2 << 2 << false;
    QTest::newRow("a backup restored, the newest events withheld from the workstation") << 2 << 3 << true;
}

void TestCopyCheck::journalsReplacedBeneathTheCopy()
{
    QFETCH(int, lost);
    QFETCH(int, waiting);
    QFETCH(bool, withhold);
    ClientRig rig;
    if (withhold)
        RigClient::withholdZone4(rig);
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    for (const quint8 zone : {1, 2, 3})
        QVERIFY(rig.raiseZoneAlarm(zone));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) >= 3, liveMs);

    QTemporaryDir clientDir;
    QVERIFY(clientDir.isValid());
    auto client = std::make_unique<RigClient>(rig, clientDir.path());
    client->link().authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), liveMs);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);

    // The journals kept aside from the running server, then alarms the copy takes and the journals
    // kept will not hold.
    const QDir journals = QFileInfo(serverPrefix(rig, 'a')).dir();
    QTemporaryDir kept;
    QVERIFY(kept.isValid());
    QVERIFY(JournalFixtures::moveFiles(journals.path(), kept.path(), true));
    const int keptAlarms = int(JournalFixtures::fileSize(kept.filePath(QStringLiteral("aEvent.bin"))));
    QVERIFY(keptAlarms >= 3);
    for (int i = 0; i < lost; ++i)
        QVERIFY(rig.raiseZoneAlarm(quint8(1 + i % 3)));
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) == keptAlarms + lost, liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    const qint64 stamp = client->console()->alarms.timeStamp();

    // The server stopped and started on the journals kept, the console holding alarms meanwhile (the
    // last of a zone the workstation may not see, where it withholds one).
    QVERIFY(rig.stopServer());
    QVERIFY(JournalFixtures::removeFiles(journals.path()));
    QVERIFY(JournalFixtures::moveFiles(kept.path(), journals.path(), true));
    for (int i = 0; i < waiting; ++i)
        QVERIFY(rig.raiseZoneAlarm(withhold && i == waiting - 1 ? quint8(4) : quint8(1 + i % 3)));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    QTRY_VERIFY_WITH_TIMEOUT(serverAlarms(rig) == keptAlarms + waiting, liveMs);

    // The copy is the server's, record by record, at the same journal stamp.
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(client->copiesEqualTheServer(rig.serverDir(), &why), qPrintable(why), liveMs);
    VadazLocalAlarms &copy = client->console()->alarms;
    QCOMPARE(copy.timeStamp(), stamp);
    QCOMPARE(copy.count(), keptAlarms + waiting);

    // A reason set on the first row past the journals kept, where the copy held an alarm they lost,
    // reaches that alarm on the server and no other.
    const qint32 row = keptAlarms;
    QCOMPARE(RigClient::journalImages(serverPrefix(rig, 'a'), true).at(row).left(EventRecord::size),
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

QTEST_GUILESS_MAIN(TestCopyCheck)
#include "tst_copycheck.moc"
