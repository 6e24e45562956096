#include "AlarmSounds.h"
#include "LogCapture.h"
#include "NullSoundServer.h"
#include "PlaySound.h"
#include "QtSoundEffect.h"
#include "ToneFile.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

// The sound player over Qt Multimedia, as the client plays an alarm's sound, on a sound server of the
// test's own: PulseAudio with a null sink, which takes the sound in real time as a device would.

class TestPlaySoundLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyAlarmSoundsInTurn_data();
    void everyAlarmSoundsInTurn();

private:
    NullSoundServer server;
};

void TestPlaySoundLive::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(!QMediaDevices::audioOutputs().isEmpty());
}

void TestPlaySoundLive::everyAlarmSoundsInTurn_data()
{
    QTest::addColumn<int>("loops");
    QTest::newRow("once") << 1;
    QTest::newRow("three times") << 3;
}

// Alarm after alarm, each once the previous sound ended, through the window's player in its thread:
// each one's sound starts, and ends by itself (none held up by a stream that never plays).
void TestPlaySoundLive::everyAlarmSoundsInTurn()
{
    QFETCH(int, loops);
    constexpr int alarms = 12;
    constexpr uchar code = 7;
    LogCapture log;
    QTemporaryDir dir;
    QVERIFY(writeTone(dir.filePath(QStringLiteral("alarm.wav"))));
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    PlaySound player;
    player.setEffectFactory([&started, &ended](QObject *parent) {
        auto *effect = new QtSoundEffect(parent);
        connect(effect, &SoundEffect::playingChanged, effect,
                [effect, &started, &ended] { ++(effect->isPlaying() ? started : ended); });
        return effect;
    });
    QThread thread;
    player.moveToThread(&thread);
    thread.start();
    // Taken back from its thread also when a check fails, as the window does at its end.
    const auto takeBack = qScopeGuard([&player, &thread] {
        QMetaObject::invokeMethod(
            &player,
            [&player] {
                player.releaseEffects();
                player.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    });
    player.setFolder(dir.path() + QLatin1Char('/'));
    player.setLoopCount(uint(loops));
    AlarmSounds sounds(&player);
    sounds.setFiles({{code, QStringLiteral("alarm.wav")}});

    for (int alarm = 1; alarm <= alarms; ++alarm) {
        sounds.alarmStored(code);
        QTRY_VERIFY2_WITH_TIMEOUT(
            started.load() == alarm,
            qPrintable(QStringLiteral("alarm %1: %2 sounds started").arg(alarm).arg(started.load())), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            ended.load() == alarm && !player.isBusy(),
            qPrintable(QStringLiteral("alarm %1: %2 sounds ended").arg(alarm).arg(ended.load())), 30000);
    }
    QCOMPARE(log.countContaining(QStringLiteral("не закончился")), 0);
}

QTEST_GUILESS_MAIN(TestPlaySoundLive)
#include "tst_playsoundlive.moc"
