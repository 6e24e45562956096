#include "AlarmSounds.h"
#include "FakeSoundEffect.h"
#include "LogCapture.h"
#include "PlaySound.h"
#include "QtSoundEffect.h"
#include "ToneFile.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

// The sound player's queue over fake effects: what waits, what plays and when, failures, stopping; and
// one run over Qt Multimedia where the machine has an audio output.

namespace {

// A player whose effects are fakes, kept by file name in the order they were made.
struct FakePlayer
{
    PlaySound player;
    QList<QPointer<FakeSoundEffect>> made; // a dropped effect reads as null
    bool deferred = false;
    bool silent = false;
    QList<int> lengths; // the lengths of the next effects made, in order; then 0 (not known)

    FakePlayer()
    {
        player.setFolder(QStringLiteral("/opt/torv/Sound/"));
        player.setEffectFactory([this](QObject *parent) {
            auto *effect = new FakeSoundEffect(parent);
            effect->deferred = deferred;
            effect->silent = silent;
            effect->length = lengths.isEmpty() ? 0 : lengths.takeFirst();
            made.append(effect);
            return effect;
        });
    }

    FakeSoundEffect *effectOf(const QString &name) const
    {
        for (FakeSoundEffect *effect : made) {
            if (effect && effect->source == QUrl::fromLocalFile(QStringLiteral("/opt/torv/Sound/") + name))
                return effect;
        }
        return nullptr;
    }
    int playingCount() const
    {
        int count = 0;
        for (FakeSoundEffect *effect : made)
            count += effect && effect->playing ? 1 : 0;
        return count;
    }
};

} // namespace

class TestPlaySound : public QObject
{
    Q_OBJECT
private slots:
    void startsTenMillisecondsAfterItWasChosen();
    void fileAskedFiveTimesWhilePlayingIsQueuedOnce();
    void twoFilesPlayOneAfterTheOther();
    void stopEmptiesTheQueue();
    void stopAndPlayWithinTenMillisecondsStartOneSound_data();
    void stopAndPlayWithinTenMillisecondsStartOneSound();
    void lateSignalOfAStoppedSoundMovesNothing();
    void loopCountKeepsTheLowByte();
    void failedFileIsDroppedAndLoadedAnew();
    void soundThatNeverStartsGivesUp();
    void soundThatNeverEndsIsPlayedOnceMore_data();
    void soundThatNeverEndsIsPlayedOnceMore();
    void soundThatNeverEndsWhileItsFileWaitsIsNotQueuedTwice();
    void lengthOfAWaveFile_data();
    void lengthOfAWaveFile();
    void realBackendDrainsTheQueue();
    void playerInAThreadOfItsOwn();
    void effectsGoInThePlayersThread();
    void alarmSoundsFollowSwitchAndTable();
};

void TestPlaySound::startsTenMillisecondsAfterItWasChosen()
{
    FakePlayer fake;
    fake.player.play(QStringLiteral("alarm.wav"));
    QVERIFY(fake.player.isBusy());
    FakeSoundEffect *alarm = fake.effectOf(QStringLiteral("alarm.wav"));
    QVERIFY(alarm);
    QCOMPARE(alarm->plays, 0);
    QTRY_COMPARE(alarm->plays, 1);
    QCOMPARE(alarm->loops, 1);
    // An empty name is played like any other (its effect fails on a real device).
    fake.player.play(QString());
    QCOMPARE(fake.player.waiting(), QStringList{QString()});
}

void TestPlaySound::fileAskedFiveTimesWhilePlayingIsQueuedOnce()
{
    FakePlayer fake;
    fake.player.play(QStringLiteral("fire.wav"));
    QTRY_VERIFY(fake.playingCount() == 1);
    for (int i = 0; i < 5; ++i)
        fake.player.play(QStringLiteral("alarm.wav"));
    QCOMPARE(fake.player.waiting(), QStringList{QStringLiteral("alarm.wav")});
    // The playing file is no longer waiting, so it may wait once more.
    fake.player.play(QStringLiteral("fire.wav"));
    fake.player.play(QStringLiteral("fire.wav"));
    QCOMPARE(fake.player.waiting(), QStringList({QStringLiteral("alarm.wav"), QStringLiteral("fire.wav")}));
}

void TestPlaySound::twoFilesPlayOneAfterTheOther()
{
    FakePlayer fake;
    fake.player.play(QStringLiteral("a.wav"));
    fake.player.play(QStringLiteral("b.wav"));
    QTRY_COMPARE(fake.effectOf(QStringLiteral("a.wav"))->plays, 1);
    QVERIFY(!fake.effectOf(QStringLiteral("b.wav")));
    QTest::qWait(30);
    QCOMPARE(fake.playingCount(), 1);

    fake.effectOf(QStringLiteral("a.wav"))->finish();
    FakeSoundEffect *b = fake.effectOf(QStringLiteral("b.wav"));
    QVERIFY(b);
    QTRY_COMPARE(b->plays, 1);
    QCOMPARE(fake.playingCount(), 1);
    b->finish();
    QVERIFY(!fake.player.isBusy());

    // Played again, a file takes its kept effect.
    fake.player.play(QStringLiteral("a.wav"));
    QTRY_COMPARE(fake.effectOf(QStringLiteral("a.wav"))->plays, 2);
    QCOMPARE(fake.made.size(), 2);
}

void TestPlaySound::stopEmptiesTheQueue()
{
    FakePlayer fake;
    fake.player.play(QStringLiteral("a.wav"));
    fake.player.play(QStringLiteral("b.wav"));
    FakeSoundEffect *a = fake.effectOf(QStringLiteral("a.wav"));
    QTRY_VERIFY(a->playing);
    fake.player.stop();
    QVERIFY(!a->playing);
    QVERIFY(fake.player.waiting().isEmpty());
    QVERIFY(!fake.player.isBusy());

    fake.player.play(QStringLiteral("c.wav"));
    QVERIFY(fake.player.isBusy());
    QTRY_COMPARE(fake.effectOf(QStringLiteral("c.wav"))->plays, 1);
    QTest::qWait(30);
    QVERIFY(!fake.effectOf(QStringLiteral("b.wav")));
}

void TestPlaySound::stopAndPlayWithinTenMillisecondsStartOneSound_data()
{
    QTest::addColumn<QString>("second");
    QTest::newRow("the same file") << QStringLiteral("a.wav");
    QTest::newRow("another file") << QStringLiteral("b.wav");
}

void TestPlaySound::stopAndPlayWithinTenMillisecondsStartOneSound()
{
    QFETCH(QString, second);
    FakePlayer fake;
    fake.player.play(QStringLiteral("a.wav"));
    fake.player.stop();
    fake.player.play(second);
    QTRY_COMPARE(fake.effectOf(second)->plays, 1);
    QTest::qWait(50);
    int plays = 0;
    for (FakeSoundEffect *effect : std::as_const(fake.made))
        plays += effect ? effect->plays : 0;
    QCOMPARE(plays, 1);
}

// A real effect reports its stop through the event loop: by then another sound may play, and the late
// report must not start the next one beside it.
void TestPlaySound::lateSignalOfAStoppedSoundMovesNothing()
{
    FakePlayer fake;
    fake.deferred = true;
    fake.player.play(QStringLiteral("a.wav"));
    QTRY_VERIFY(fake.effectOf(QStringLiteral("a.wav"))->playing);
    fake.player.stop();
    fake.player.play(QStringLiteral("b.wav"));
    fake.player.play(QStringLiteral("c.wav"));
    QTRY_VERIFY(fake.effectOf(QStringLiteral("b.wav")) && fake.effectOf(QStringLiteral("b.wav"))->playing);
    QTest::qWait(50);
    QVERIFY(!fake.effectOf(QStringLiteral("c.wav")));
    QCOMPARE(fake.player.waiting(), QStringList{QStringLiteral("c.wav")});
}

void TestPlaySound::loopCountKeepsTheLowByte()
{
    FakePlayer fake;
    fake.player.play(QStringLiteral("a.wav"));
    fake.player.setLoopCount(300);
    QCOMPARE(fake.player.loopCount(), uchar(44));
    QCOMPARE(fake.effectOf(QStringLiteral("a.wav"))->loops, 44);
    fake.player.stop();
    fake.player.play(QStringLiteral("b.wav"));
    QCOMPARE(fake.effectOf(QStringLiteral("b.wav"))->loops, 44);
}

void TestPlaySound::failedFileIsDroppedAndLoadedAnew()
{
    FakePlayer fake;
    fake.player.play(QStringLiteral("broken.wav"));
    fake.player.play(QStringLiteral("b.wav"));
    FakeSoundEffect *broken = fake.effectOf(QStringLiteral("broken.wav"));
    QPointer<FakeSoundEffect> watched(broken);
    broken->fail();
    QTRY_VERIFY(watched.isNull());
    QTRY_COMPARE(fake.effectOf(QStringLiteral("b.wav"))->plays, 1);
    fake.effectOf(QStringLiteral("b.wav"))->finish();

    fake.player.play(QStringLiteral("broken.wav"));
    QCOMPARE(fake.made.size(), 3);
    QTRY_COMPARE(fake.made.last()->plays, 1);
}

void TestPlaySound::soundThatNeverStartsGivesUp()
{
    FakePlayer fake;
    fake.silent = true;
    fake.player.setStartTimeout(100);
    fake.player.play(QStringLiteral("mute.wav"));
    fake.player.play(QStringLiteral("next.wav"));
    QTRY_VERIFY(fake.effectOf(QStringLiteral("next.wav")) &&
                fake.effectOf(QStringLiteral("next.wav"))->plays == 1);
    QTRY_VERIFY(!fake.player.isBusy());
    QVERIFY(fake.player.waiting().isEmpty());
}

void TestPlaySound::soundThatNeverEndsIsPlayedOnceMore_data()
{
    QTest::addColumn<bool>("againStalls");
    QTest::newRow("played anew, it ends") << false;
    QTest::newRow("played anew, it does not end either") << true;
}

// A sound output that stalls: the sound started and never reports its end. Past its length (loops
// counted) and the margin, it is stopped and its file played once more through a new effect; then the
// queue moves on.
void TestPlaySound::soundThatNeverEndsIsPlayedOnceMore()
{
    QFETCH(bool, againStalls);
    LogCapture log;
    FakePlayer fake;
    fake.player.setEndMargin(50);
    fake.player.setLoopCount(2);
    // The second play is given a length that cannot run out during the test when it is to end.
    fake.lengths = {40, againStalls ? 40 : 0};
    fake.player.play(QStringLiteral("stalled.wav"));
    QPointer<FakeSoundEffect> first = fake.effectOf(QStringLiteral("stalled.wav"));
    QVERIFY(first);
    QTRY_VERIFY(first->playing);
    fake.player.play(QStringLiteral("next.wav"));

    // Dropped, and the file made anew before the waiting one.
    QTRY_VERIFY(first.isNull());
    QPointer<FakeSoundEffect> second = fake.effectOf(QStringLiteral("stalled.wav"));
    QVERIFY(second);
    QCOMPARE(fake.made.size(), 2);
    QTRY_VERIFY(second->playing);
    QCOMPARE(second->plays, 1);
    QVERIFY(!fake.effectOf(QStringLiteral("next.wav")));
    QCOMPARE(fake.player.waiting(), QStringList{QStringLiteral("next.wav")});
    QCOMPARE(log.countContaining(QStringLiteral("\"stalled.wav\" не закончился")), 1);

    if (againStalls) {
        QTRY_VERIFY(second.isNull());
        QCOMPARE(log.countContaining(QStringLiteral("\"stalled.wav\" не закончился")), 2);
    } else {
        second->finish();
    }
    QTRY_VERIFY(fake.effectOf(QStringLiteral("next.wav")) &&
                fake.effectOf(QStringLiteral("next.wav"))->playing);
    // The stalled file was not played a third time.
    QCOMPARE(fake.made.size(), 3);
    fake.effectOf(QStringLiteral("next.wav"))->finish();
    QTRY_VERIFY(!fake.player.isBusy());
    QVERIFY(fake.player.waiting().isEmpty());
    QCOMPARE(fake.made.size(), 3);
}

// Asked for again while it stalled, the file plays once more: in its place in the queue, once.
void TestPlaySound::soundThatNeverEndsWhileItsFileWaitsIsNotQueuedTwice()
{
    LogCapture log;
    FakePlayer fake;
    fake.player.setEndMargin(50);
    fake.lengths = {40};
    fake.player.play(QStringLiteral("stalled.wav"));
    QPointer<FakeSoundEffect> first = fake.effectOf(QStringLiteral("stalled.wav"));
    QVERIFY(first);
    QTRY_VERIFY(first->playing);
    fake.player.play(QStringLiteral("next.wav"));
    fake.player.play(QStringLiteral("stalled.wav"));
    QTRY_VERIFY(first.isNull());
    QTRY_VERIFY(fake.effectOf(QStringLiteral("next.wav")) &&
                fake.effectOf(QStringLiteral("next.wav"))->playing);
    QCOMPARE(fake.player.waiting(), QStringList{QStringLiteral("stalled.wav")});
    fake.effectOf(QStringLiteral("next.wav"))->finish();
    QTRY_VERIFY(fake.effectOf(QStringLiteral("stalled.wav")) &&
                fake.effectOf(QStringLiteral("stalled.wav"))->playing);
    fake.effectOf(QStringLiteral("stalled.wav"))->finish();
    QTRY_VERIFY(!fake.player.isBusy());
    QCOMPARE(fake.made.size(), 3);
}

void TestPlaySound::lengthOfAWaveFile_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("length");
    QTest::newRow("plain") << QByteArray("plain") << 250;
    QTest::newRow("a chunk of odd size before the samples") << QByteArray("list") << 250;
    QTest::newRow("the samples' size never written") << QByteArray("unwritten") << 250;
    QTest::newRow("cut in its header") << QByteArray("cut") << 0;
    QTest::newRow("not a wave file") << QByteArray("text") << 0;
    QTest::newRow("missing") << QByteArray("missing") << 0;
}

// What the player takes for a sound's length: the samples' size over the byte rate of the header.
void TestPlaySound::lengthOfAWaveFile()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, length);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sound.wav"));
    if (kind == "text") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF, but then words and words\n");
    } else if (kind != "missing") {
        QVERIFY(writeTone(path, kind == "list", kind == "unwritten"));
        if (kind == "cut")
            QVERIFY(QFile::resize(path, 30));
    }
    QCOMPARE(QtSoundEffect::wavLengthMs(path), length);
}

void TestPlaySound::realBackendDrainsTheQueue()
{
    if (QMediaDevices::audioOutputs().isEmpty())
        QSKIP("This machine has no audio output device: Qt Multimedia cannot play here.");
    QTemporaryDir dir;
    QVERIFY(writeTone(dir.filePath(QStringLiteral("tone.wav"))));
    QVERIFY(writeTone(dir.filePath(QStringLiteral("tone2.wav"))));
    PlaySound player;
    player.setFolder(dir.path() + QLatin1Char('/'));
    player.play(QStringLiteral("tone.wav"));
    player.play(QStringLiteral("tone2.wav"));
    player.play(QStringLiteral("missing.wav"));
    QTRY_VERIFY_WITH_TIMEOUT(!player.isBusy() && player.waiting().isEmpty(), 20000);
}

// The window's player lives in a thread of its own: calls from another thread are carried out there and
// waited for, and its effects are made and played there.
void TestPlaySound::playerInAThreadOfItsOwn()
{
    PlaySound player;
    std::atomic<QThread *> madeOn{nullptr};
    std::atomic<int> started{0};
    player.setEffectFactory([&](QObject *parent) {
        madeOn = QThread::currentThread();
        auto *effect = new FakeSoundEffect(parent);
        connect(effect, &SoundEffect::playingChanged, effect, [&started, effect] {
            if (effect->isPlaying())
                ++started;
        });
        return effect;
    });
    QThread thread;
    player.moveToThread(&thread);
    thread.start();
    player.setFolder(QStringLiteral("/opt/torv/Sound/"));
    player.setLoopCount(3);
    QCOMPARE(player.folder(), QStringLiteral("/opt/torv/Sound/"));
    QCOMPARE(player.loopCount(), uchar(3));
    player.play(QStringLiteral("alarm.wav"));
    QVERIFY(player.isBusy());
    QTRY_COMPARE(started.load(), 1);
    QCOMPARE(madeOn.load(), &thread);
    player.play(QStringLiteral("door.wav"));
    QCOMPARE(player.waiting(), QStringList{QStringLiteral("door.wav")});
    player.stop();
    QVERIFY(!player.isBusy());
    QVERIFY(player.waiting().isEmpty());
    QMetaObject::invokeMethod(
        &player, [&player] { player.moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

// Before the player leaves its thread, every effect is deleted there, also one that failed just before
// and waits for its deferred deletion.
void TestPlaySound::effectsGoInThePlayersThread()
{
    PlaySound player;
    // Touched in the player's thread only, while this one waits for it.
    QList<FakeSoundEffect *> made;
    QList<QThread *> deletedOn;
    std::atomic<int> started{0};
    player.setEffectFactory([&made, &deletedOn, &started](QObject *parent) {
        auto *effect = new FakeSoundEffect(parent);
        made.append(effect);
        connect(effect, &SoundEffect::playingChanged, effect, [&started, effect] {
            if (effect->isPlaying())
                ++started;
        });
        // Direct: noted in the thread that deletes the effect.
        connect(effect, &QObject::destroyed, [&deletedOn] { deletedOn.append(QThread::currentThread()); });
        return effect;
    });
    QThread thread;
    player.moveToThread(&thread);
    thread.start();
    player.play(QStringLiteral("kept.wav"));
    QTRY_COMPARE(started.load(), 1);
    QMetaObject::invokeMethod(
        &player,
        [&player, &made] {
            player.play(QStringLiteral("broken.wav"));
            made.first()->finish();
            // The next file's effect fails at once: it waits for its deferred deletion.
            made.last()->fail();
            player.releaseEffects();
            player.moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    QCOMPARE(made.size(), 2);
    QCOMPARE(deletedOn, QList<QThread *>({&thread, &thread}));
}

// An alarm stored sounds its code's file while the switch is on; a code without a file, and any code
// with the switch off, sound nothing.
void TestPlaySound::alarmSoundsFollowSwitchAndTable()
{
    FakePlayer fake;
    AlarmSounds sounds(&fake.player);
    sounds.setFiles({{uchar(3), QStringLiteral("fire.wav")}, {uchar(7), QStringLiteral("alarm.wav")}});
    sounds.alarmStored(9);
    sounds.alarmStored(3);
    QTRY_VERIFY(fake.effectOf(QStringLiteral("fire.wav")));
    QTRY_COMPARE(fake.effectOf(QStringLiteral("fire.wav"))->plays, 1);
    QCOMPARE(fake.made.size(), 1);
    sounds.setEnabled(false);
    sounds.alarmStored(7);
    QCoreApplication::processEvents();
    QVERIFY(!fake.effectOf(QStringLiteral("alarm.wav")));
    QVERIFY(fake.player.waiting().isEmpty());
    sounds.setEnabled(true);
    fake.effectOf(QStringLiteral("fire.wav"))->finish();
    sounds.alarmStored(7);
    QTRY_VERIFY(fake.effectOf(QStringLiteral("alarm.wav")));
    QTRY_COMPARE(fake.effectOf(QStringLiteral("alarm.wav"))->plays, 1);
}

QTEST_GUILESS_MAIN(TestPlaySound)
#include "tst_playsound.moc"
