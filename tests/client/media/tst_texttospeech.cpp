#include "FakeSpeechEngine.h"
#include "LogCapture.h"
#include "QtSpeechEngine.h"
#include "TextToSpeech.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <cstdio>

// The speech queue over a fake engine: texts said one by one and in order, an engine in its error
// state, a full queue, stopping, an engine that never begins; and one run over Qt TextToSpeech where
// an engine plugin loads.

namespace {

// The argument that makes the test program the child of the real-engine test.
constexpr char smokeArgument[] = "--speech-smoke";

struct FakeSpeech
{
    TextToSpeech speech;
    FakeSpeechEngine *engine = new FakeSpeechEngine;

    FakeSpeech() { speech.setEngine(engine); }
};

} // namespace

class TestTextToSpeech : public QObject
{
    Q_OBJECT
private slots:
    void withoutAnEngineNothingIsSaid();
    void readyEngineSaysAtOnce();
    void textsAskedWhileSpeakingAreSaidOneByOneInOrder();
    void engineNotReadyYetSaysWhenReady();
    void errorStateKeepsNothing();
    void errorWhileTextsWait();
    void queueIsBounded();
    void stopForgetsAndStops();
    void engineThatNeverBeginsDoesNotHoldTheQueue();
    void engineThatNeverEndsIsStopped();
    void removedEngine();
    void realEngineReachesReadyOrError();
};

void TestTextToSpeech::withoutAnEngineNothingIsSaid()
{
    TextToSpeech speech;
    LogCapture log;
    speech.say(QStringLiteral("Тревога"));
    speech.stop();
    QVERIFY(speech.waiting().isEmpty());
    QVERIFY(log.messages(QtInfoMsg).isEmpty());
}

void TestTextToSpeech::readyEngineSaysAtOnce()
{
    FakeSpeech fake;
    QVERIFY(fake.engine->parent() == &fake.speech);
    fake.speech.say(QStringLiteral("Тревога. Раздел 3. Склад"));
    QCOMPARE(fake.engine->said, QStringList{QStringLiteral("Тревога. Раздел 3. Склад")});
    // Blank texts would make the engine say nothing and never report an end.
    fake.engine->finish();
    fake.speech.say(QStringLiteral("  "));
    QCOMPARE(fake.engine->said.size(), 1);
}

void TestTextToSpeech::textsAskedWhileSpeakingAreSaidOneByOneInOrder()
{
    FakeSpeech fake;
    fake.speech.say(QStringLiteral("Первая"));
    fake.speech.say(QStringLiteral("Вторая"));
    fake.speech.say(QStringLiteral("Третья"));
    QCOMPARE(fake.engine->said, QStringList{QStringLiteral("Первая")});
    QCOMPARE(fake.speech.waiting(), QStringList({QStringLiteral("Вторая"), QStringLiteral("Третья")}));
    fake.engine->finish();
    QCOMPARE(fake.engine->said, QStringList({QStringLiteral("Первая"), QStringLiteral("Вторая")}));
    fake.engine->finish();
    fake.engine->finish();
    QCOMPARE(fake.engine->said,
             QStringList({QStringLiteral("Первая"), QStringLiteral("Вторая"), QStringLiteral("Третья")}));
    QVERIFY(fake.speech.waiting().isEmpty());
}

// A text handed over while the engine still reports Ready is not followed by another one at once: the
// engine would cut the first off.
void TestTextToSpeech::engineNotReadyYetSaysWhenReady()
{
    FakeSpeech fake;
    fake.engine->mute = true;
    fake.speech.say(QStringLiteral("Первая"));
    fake.speech.say(QStringLiteral("Вторая"));
    QCOMPARE(fake.engine->said, QStringList{QStringLiteral("Первая")});
    fake.engine->mute = false;
    fake.engine->setState(QTextToSpeech::Speaking);
    fake.engine->finish();
    QCOMPARE(fake.engine->said, QStringList({QStringLiteral("Первая"), QStringLiteral("Вторая")}));

    FakeSpeech paused;
    paused.engine->setState(QTextToSpeech::Paused);
    paused.speech.say(QStringLiteral("Позже"));
    QVERIFY(paused.engine->said.isEmpty());
    paused.engine->finish();
    QCOMPARE(paused.engine->said, QStringList{QStringLiteral("Позже")});
}

void TestTextToSpeech::errorStateKeepsNothing()
{
    FakeSpeech fake;
    LogCapture log;
    fake.engine->setState(QTextToSpeech::Error);
    for (int i = 0; i < 3; ++i)
        fake.speech.say(QStringLiteral("Тревога %1").arg(i));
    QVERIFY(fake.engine->said.isEmpty());
    QVERIFY(fake.speech.waiting().isEmpty());
    QCOMPARE(log.messages(QtInfoMsg).size(), 1);
    QVERIFY(log.messages(QtInfoMsg).constFirst().contains(QLatin1String("no speech service")));

    // Recovered, it speaks again; a new failure is logged again.
    fake.engine->finish();
    fake.speech.say(QStringLiteral("Снова"));
    QCOMPARE(fake.engine->said, QStringList{QStringLiteral("Снова")});
    fake.engine->setState(QTextToSpeech::Error);
    QCOMPARE(log.messages(QtInfoMsg).size(), 2);
}

void TestTextToSpeech::errorWhileTextsWait()
{
    FakeSpeech fake;
    fake.speech.say(QStringLiteral("Первая"));
    fake.speech.say(QStringLiteral("Вторая"));
    LogCapture log;
    fake.engine->setState(QTextToSpeech::Error);
    QVERIFY(fake.speech.waiting().isEmpty());
    QCOMPARE(log.messages(QtInfoMsg).size(), 1);
    fake.engine->finish();
    QCOMPARE(fake.engine->said, QStringList{QStringLiteral("Первая")});
}

void TestTextToSpeech::queueIsBounded()
{
    FakeSpeech fake;
    LogCapture log;
    fake.speech.say(QStringLiteral("speaking"));
    for (int i = 0; i < TextToSpeech::maxWaiting + 8; ++i)
        fake.speech.say(QString::number(i));
    QCOMPARE(fake.speech.waiting().size(), TextToSpeech::maxWaiting);
    QCOMPARE(fake.speech.waiting().constLast(), QString::number(TextToSpeech::maxWaiting - 1));
    QCOMPARE(log.messages(QtInfoMsg).size(), 1);
}

void TestTextToSpeech::stopForgetsAndStops()
{
    FakeSpeech fake;
    fake.speech.say(QStringLiteral("Первая"));
    fake.speech.say(QStringLiteral("Вторая"));
    fake.speech.stop();
    QCOMPARE(fake.engine->stops, 1);
    QVERIFY(fake.speech.waiting().isEmpty());
    QCOMPARE(fake.engine->said, QStringList{QStringLiteral("Первая")});
    fake.speech.say(QStringLiteral("Третья"));
    QCOMPARE(fake.engine->said.constLast(), QStringLiteral("Третья"));
}

void TestTextToSpeech::engineThatNeverBeginsDoesNotHoldTheQueue()
{
    FakeSpeech fake;
    fake.engine->mute = true;
    fake.speech.setTimeouts(100, 60000, 0);
    fake.speech.say(QStringLiteral("Первая"));
    fake.speech.say(QStringLiteral("Вторая"));
    QTRY_COMPARE(fake.engine->said, QStringList({QStringLiteral("Первая"), QStringLiteral("Вторая")}));
}

// A speech service without a working audio output says "speaking" for ever: each text is stopped once
// its time is up, and the next one follows; one log line says so.
void TestTextToSpeech::engineThatNeverEndsIsStopped()
{
    FakeSpeech fake;
    LogCapture log;
    fake.speech.setTimeouts(60000, 100, 10);
    fake.speech.say(QStringLiteral("Первая"));
    fake.speech.say(QStringLiteral("Вторая"));
    fake.speech.say(QStringLiteral("Третья"));
    QCOMPARE(fake.engine->said.size(), 1);
    QTest::qWait(50);
    QCOMPARE(fake.engine->said.size(), 1);
    QTRY_COMPARE(fake.engine->said,
                 QStringList({QStringLiteral("Первая"), QStringLiteral("Вторая"), QStringLiteral("Третья")}));
    QTRY_COMPARE(fake.engine->stops, 3);
    QCOMPARE(log.messages(QtInfoMsg).size(), 1);
}

void TestTextToSpeech::removedEngine()
{
    FakeSpeech fake;
    QPointer<FakeSpeechEngine> engine(fake.engine);
    fake.speech.say(QStringLiteral("Первая"));
    fake.speech.say(QStringLiteral("Вторая"));
    fake.speech.removeEngine();
    QVERIFY(!fake.speech.engine());
    QVERIFY(fake.speech.waiting().isEmpty());
    QTRY_VERIFY(engine.isNull());
    fake.speech.say(QStringLiteral("Третья"));
    QVERIFY(fake.speech.waiting().isEmpty());
}

// The speech service may block its clients for ever (speech-dispatcher without an audio output reports
// speaking for ever and then stops answering new clients), so the real engine runs in a child process,
// killed when it is late: this test never hangs.
void TestTextToSpeech::realEngineReachesReadyOrError()
{
    if (QTextToSpeech::availableEngines().isEmpty())
        QSKIP("No text-to-speech engine plugin loads on this machine.");
    if (QMediaDevices::audioOutputs().isEmpty())
        QSKIP("This machine has no audio output device: the speech service cannot speak here.");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(smokeArgument)});
    QVERIFY(child.waitForStarted());
    // A blocked service may also keep the child from ending after it reported: the report counts.
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray report = child.readAllStandardOutput();
    if (!report.startsWith("settled"))
        QSKIP("The speech service did not answer within 90 s.");
    QVERIFY2(report.startsWith("settled 1 drained 1"), report.constData());
    if (report.contains("state 3"))
        QSKIP(qPrintable(QStringLiteral("The speech engine loads but cannot speak here: ") + QString::fromUtf8(report)));
}

namespace {

// In the child: the engine reaches Ready or Error, and two texts leave the queue, each said, stopped
// or dropped; one line reports whether that happened in time.
int speechSmoke(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TextToSpeech speech;
    auto *engine = new QtSpeechEngine;
    speech.setEngine(engine);
    const bool settled = QTest::qWaitFor(
        [engine] { return engine->state() == QTextToSpeech::Ready || engine->state() == QTextToSpeech::Error; },
        10000);
    speech.say(QStringLiteral("Проверка 1."));
    speech.say(QStringLiteral("Test."));
    const bool drained = QTest::qWaitFor([&] { return speech.waiting().isEmpty(); }, 60000);
    std::printf("settled %d drained %d state %d %s\n", int(settled), int(drained), int(engine->state()),
                qUtf8Printable(engine->errorText()));
    std::fflush(stdout);
    return settled && drained ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], smokeArgument) == 0)
        return speechSmoke(argc, argv);
    QCoreApplication app(argc, argv);
    TestTextToSpeech test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_texttospeech.moc"
