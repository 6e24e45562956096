#include "ScriptSupervisor.h"

#include "GsmSMSProxy.h"
#include "Mqtt.h"
#include "ScriptThread.h"
#include "ScriptThreadActivity.h"
#include "SmtpSender.h"
#include "UdpSocket.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

namespace {

std::atomic<bool> leftRunning{false};

} // namespace

ScriptSupervisor::ScriptSupervisor(QObject *parent)
    : QObject(parent), mqttHandOver(std::make_shared<MqttHandOver>())
{}

ScriptSupervisor::~ScriptSupervisor()
{
    finish();
}

bool ScriptSupervisor::threadsLeftRunning()
{
    return leftRunning;
}

void ScriptSupervisor::start(const PkuMap *consoles, const ToldEventCounts &history)
{
    if (thread || finished)
        return;
    consoleMap = consoles;
    // The scripts' modem links and mails live in threads no script holds, so a given-up thread keeps no
    // port and holds up no mail.
    GsmSMSProxy::startModemThread();
    SmtpSender::startMailThread();
    modemsStarted = true;
    startThread(history, VadazScript::HeldFrom::ServerStart);
}

void ScriptSupervisor::startThread(const ToldEventCounts &handedOver, VadazScript::HeldFrom from)
{
    auto *next = new QThread;
    next->setObjectName(QStringLiteral("ScriptThread"));
    auto *nextWorker = new ScriptThread;
    nextWorker->setConsoleMap(consoleMap);
    nextWorker->setSkippedFiles(stopped);
    nextWorker->setThreadReplaceable(true);
    nextWorker->setMemoryLedger(memory);
    nextWorker->setHandedOverCounts(handedOver, from);
    nextWorker->setMqttHandOver(mqttHandOver);
    nextWorker->moveToThread(next);
    connect(next, &QThread::started, nextWorker, &ScriptThread::process);
    connect(next, &QThread::finished, nextWorker, &QObject::deleteLater);
    connect(next, &QThread::finished, next, &QObject::deleteLater);
    // Sent from the watch thread; they arrive here queued.
    connect(nextWorker, &ScriptThread::signalScriptStopped, this, &ScriptSupervisor::scriptStopped);
    connect(nextWorker, &ScriptThread::signalThreadLost, this, &ScriptSupervisor::threadLost);
    thread = next;
    worker = nextWorker;
    activity = nextWorker->activity();
    ++started;
    next->start();
}

void ScriptSupervisor::scriptStopped(const QString &fileName)
{
    if (!fileName.isEmpty())
        stopped.insert(fileName);
}

void ScriptSupervisor::threadLost(const QString &fileName)
{
    // Only the running thread's watchdog is heard; a thread given up judges nothing more.
    if (finished || sender() != worker)
        return;
    if (!fileName.isEmpty())
        stopped.insert(fileName);
    // What its scripts were told last: the records stored since are told to the files loaded again.
    const ToldEventCounts told = worker->toldEventCounts();
    // The lost thread is inside a call that will end some time: every engine of it is interrupted, so
    // nothing of its scripts runs again, and it quits as soon as it is back in its event loop. Until
    // then it must neither take the consoles' signals nor read consoles that may be gone by then.
    worker->interrupt();
    worker->detachConsoles();
    // Its scripts' UDP ports are bound again by the same scripts in the new thread, and their modem
    // ports opened again; the SMS they had queued go out all the same.
    UdpSocket::releasePortsOf(thread);
    GsmSMSProxy::releaseLinksOf(thread);
    // Their mails go out all the same, their outcomes told to the program's log.
    SmtpSender::releaseSendersOf(thread);
    // Their MQTT clients connect no more (the files' clients in the new thread use the same
    // identifiers), and what they held for their first connection goes to the files' new clients; a
    // stopped file keeps its own.
    mqttHandOver->releaseClientsOf(thread, stopped);
    disconnect(worker, nullptr, this, nullptr);
    QThread *lost = thread;
    lost->quit();
    givenUp.append({lost, activity});
    connect(lost, &QThread::finished, this, [this, lost] {
        givenUp.removeIf([lost](const Watched &watched) { return watched.thread == lost; });
        qInfo("Scripts: a script thread that was given up has ended");
    });
    thread = nullptr;
    worker = nullptr;
    startThread(told, VadazScript::HeldFrom::GivenUpThread);
}

bool ScriptSupervisor::finish()
{
    if (finished)
        return true;
    finished = true;
    const QDeadlineTimer deadline(ScriptThread::finishWaitMs);
    const QList<Watched> waiting = givenUp;
    // What each thread does during the wait tells a wait in a call from a long built-in call.
    const ScriptThreadActivity::Mark since = activity ? activity->mark() : ScriptThreadActivity::Mark();
    QList<Late> waitingSince;
    for (const Watched &lost : waiting)
        waitingSince.append({lost.activity, lost.activity->mark()});
    QList<Late> late;
    if (thread) {
        // Cut off first: once the wait is over the worker may be gone, or left behind.
        worker->detachConsoles();
        if (!ScriptThread::finish(thread, worker, ScriptThread::finishWaitMs))
            late.append({activity, since});
    }
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        if (waiting.at(i).thread && !waiting.at(i).thread->wait(deadline))
            late.append(waitingSince.at(i));
    }
    const bool ended = late.isEmpty();
    // After the scripts, which may talk to their modems and send mail to the end; a script thread left
    // running reaches no modem and sends no mail from now on. Mails still going out and SMS the modems
    // still hold are given the same wait, side by side, and each one not sent then is named.
    bool modemsEnded = true;
    if (modemsStarted)
        GsmSMSProxy::closeModemThread(ScriptThread::finishWaitMs);
    if (modemsStarted && !SmtpSender::stopMailThread(ScriptThread::finishWaitMs)) {
        modemsEnded = false;
        leftRunning = true;
        qCritical("Scripts: the mail thread did not end within %d s of the stop; the server stops without it",
                  ScriptThread::finishWaitMs / 1000);
    }
    if (modemsStarted && !GsmSMSProxy::waitForModemThread()) {
        modemsEnded = false;
        leftRunning = true;
        qCritical("Scripts: the GSM modem thread did not end within %d s of the stop; the server stops "
                  "without it",
                  ScriptThread::finishWaitMs / 1000);
    }
    if (!ended) {
        leftRunning = true;
        sayLate(late);
    }
    return ended && modemsEnded;
}

void ScriptSupervisor::sayLate(const QList<Late> &late)
{
    const QString notEnded = QStringLiteral("Scripts: a script thread did not end within %1 s of the stop")
                                 .arg(ScriptThread::finishWaitMs / 1000);
    int freeingFiles = 0;
    int inCalls = 0;
    for (const Late &thread : late) {
        if (const int files = thread.activity->freeingFiles()) {
            freeingFiles += files;
            continue;
        }
        // Blocked in the system through the wait, as the watchdog names such a wait while the server runs.
        const QString waited = thread.activity->waitedInCallSince(thread.since);
        if (waited.isEmpty()) {
            ++inCalls;
            continue;
        }
        qCritical("%s", qUtf8Printable(notEnded +
                                       QStringLiteral(": it waits in a call of the program's own code %1, "
                                                      "not in JavaScript; the server stops without it")
                                           .arg(waited)));
    }
    // Freeing ends by itself, and the system takes the memory back with the program: nothing is wrong.
    if (freeingFiles > 0)
        qInfo("%s", qUtf8Printable(notEnded + QStringLiteral(": it was freeing the engines of %1 script %2, "
                                                             "which takes a while for a large heap; the "
                                                             "server stops without it")
                                                  .arg(freeingFiles)
                                                  .arg(freeingFiles == 1 ? QStringLiteral("file")
                                                                         : QStringLiteral("files"))));
    if (inCalls > 0)
        qCritical("%s", qUtf8Printable(notEnded + QStringLiteral(" (a built-in call that does not look at "
                                                                 "its interruption); the server stops "
                                                                 "without it")));
}
