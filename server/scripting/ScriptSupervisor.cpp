#include "ScriptSupervisor.h"

#include "GsmSMSProxy.h"
#include "ScriptThread.h"
#include "SmtpSender.h"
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
    // The scripts' modem links and mails live in threads no script holds, so a given-up thread keeps no
    // port and holds up no mail.
    GsmSMSProxy::startModemThread();
    SmtpSender::startMailThread();
    modemsStarted = true;
    startThread();
}

void ScriptSupervisor::startThread(const QHash<quint8, int> &handedOver)
{
    auto *next = new QThread;
    next->setObjectName(QStringLiteral("ScriptThread"));
    auto *nextWorker = new ScriptThread;
    nextWorker->setConsoleMap(consoleMap);
    nextWorker->setSkippedFiles(stopped);
    nextWorker->setThreadReplaceable(true);
    nextWorker->setHandedOverCounts(handedOver);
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
    // What its scripts were told last: the records stored since are told to the files loaded again.
    const QHash<quint8, int> told = worker->toldEventCounts();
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
    startThread(told);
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
    // After the scripts, which may talk to their modems and send mail to the end; a script thread left
    // running reaches no modem and sends no mail from now on. Mails still going out are given the same
    // wait, and each one that has not gone out then is named.
    bool modemsEnded = true;
    if (modemsStarted && !SmtpSender::stopMailThread(ScriptThread::finishWaitMs)) {
        modemsEnded = false;
        leftRunning = true;
        qCritical("Scripts: the mail thread did not end within %d s of the stop; the server stops without it",
                  ScriptThread::finishWaitMs / 1000);
    }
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
