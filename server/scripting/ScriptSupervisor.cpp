#include "ScriptSupervisor.h"

#include "GsmSMSProxy.h"
#include "ScriptThread.h"
#include "UdpSocket.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

namespace {

std::atomic<bool> leftRunning{false};

} // namespace

ScriptSupervisor::ScriptSupervisor(QObject *parent) : QObject(parent) {}

ScriptSupervisor::~ScriptSupervisor()
{
    finish();
}

bool ScriptSupervisor::threadsLeftRunning()
{
    return leftRunning;
}

void ScriptSupervisor::start(const PkuMap *consoles)
{
    if (thread || finished)
        return;
    consoleMap = consoles;
    // The scripts' modem links live in a thread no script holds, so a given-up thread keeps no port.
    GsmSMSProxy::startModemThread();
    modemsStarted = true;
    startThread();
}

void ScriptSupervisor::startThread()
{
    auto *next = new QThread;
    next->setObjectName(QStringLiteral("ScriptThread"));
    auto *nextWorker = new ScriptThread;
    nextWorker->setConsoleMap(consoleMap);
    nextWorker->setSkippedFiles(stopped);
    nextWorker->setThreadReplaceable(true);
    nextWorker->moveToThread(next);
    connect(next, &QThread::started, nextWorker, &ScriptThread::process);
    connect(next, &QThread::finished, nextWorker, &QObject::deleteLater);
    connect(next, &QThread::finished, next, &QObject::deleteLater);
    // Sent from the watch thread; they arrive here queued.
    connect(nextWorker, &ScriptThread::signalScriptStopped, this, &ScriptSupervisor::scriptStopped);
    connect(nextWorker, &ScriptThread::signalThreadLost, this, &ScriptSupervisor::threadLost);
    thread = next;
    worker = nextWorker;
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
    // The lost thread is inside a call that will end some time: every engine of it is interrupted, so
    // nothing of its scripts runs again, and it quits as soon as it is back in its event loop. Until
    // then it must neither take the consoles' signals nor read consoles that may be gone by then.
    worker->interrupt();
    worker->detachConsoles();
    // Its scripts' UDP ports are bound again by the same scripts in the new thread, and their modem
    // ports opened again; the SMS they had queued go out all the same.
    UdpSocket::releasePortsOf(thread);
    GsmSMSProxy::releaseLinksOf(thread);
    disconnect(worker, nullptr, this, nullptr);
    QThread *lost = thread;
    lost->quit();
    givenUp.append(lost);
    connect(lost, &QThread::finished, this, [this, lost] {
        givenUp.removeAll(lost);
        qInfo("Scripts: a script thread that was given up has ended");
    });
    thread = nullptr;
    worker = nullptr;
    startThread();
}

bool ScriptSupervisor::finish()
{
    if (finished)
        return true;
    finished = true;
    const QDeadlineTimer deadline(ScriptThread::finishWaitMs);
    QList<QPointer<QThread>> waiting = givenUp;
    bool ended = true;
    if (thread) {
        // Cut off first: once the wait is over the worker may be gone, or left behind.
        worker->detachConsoles();
        ended = ScriptThread::finish(thread, worker, ScriptThread::finishWaitMs);
    }
    for (const QPointer<QThread> &lost : std::as_const(waiting)) {
        if (lost && !lost->wait(deadline))
            ended = false;
    }
    // After the scripts, which may talk to their modems to the end; a script thread left running
    // reaches no modem from now on.
    bool modemsEnded = true;
    if (modemsStarted && !GsmSMSProxy::stopModemThread(ScriptThread::finishWaitMs)) {
        modemsEnded = false;
        leftRunning = true;
        qCritical("Scripts: the GSM modem thread did not end within %d s of the stop; the server stops "
                  "without it",
                  ScriptThread::finishWaitMs / 1000);
    }
    if (!ended) {
        leftRunning = true;
        qCritical("%s",
                  qUtf8Printable(QStringLiteral("Scripts: a script thread did not end within %1 s of the "
                                                "stop (a built-in call that does not look at its "
                                                "interruption); the server stops without it")
                                     .arg(ScriptThread::finishWaitMs / 1000)));
    }
    return ended && modemsEnded;
}
