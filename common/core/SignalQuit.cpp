/*
 * Turns SIGINT and SIGTERM into a normal quit of the Qt event loop. The handler stores the signal
 * number and writes one byte into a socket pair; a notifier on the other end wakes the loop, where
 * onReadable emits signalStop and then quits. The catching part needs no application and can run
 * first; the notifier part needs one and runs the catching part itself if that has not happened.
 */
#include "SignalQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
// 0 means that no signal has come, as no signal has that number.
std::atomic<int> receivedSignal{0};
SignalQuit *installed = nullptr;

extern "C" void onQuitSignal(int sig)
{
    receivedSignal.store(sig);
    const char byte = static_cast<char>(sig);
    const ssize_t ignored = ::write(pipeFds[0], &byte, 1);
    (void)ignored;
}

} // namespace

bool SignalQuit::catchEarly()
{
    static const bool caught = [] {
        // Non-blocking at both ends: the handler cannot hang on a full buffer, and the read loop
        // in onReadable ends once the pair is empty.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0)
            return false;
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        // A stop that came while they were blocked is delivered now, to the handler.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        return true;
    }();
    return caught;
}

void SignalQuit::install()
{
    if (installed || !QCoreApplication::instance())
        return;
    if (!catchEarly()) {
        qCritical("[SignalQuit] Сигналы остановки не будут обработаны: socketpair не создан");
        return;
    }
    // A stop caught before now waits in the pipe: the notifier reads it once the loop runs.
    installed = new SignalQuit(QCoreApplication::instance());
}

int SignalQuit::lastSignal()
{
    return receivedSignal.load();
}

SignalQuit *SignalQuit::instance()
{
    return installed;
}

bool SignalQuit::quitWhenLoopRuns()
{
    if (receivedSignal.load() == 0)
        return false;
    // Queued, so the quit is an event that waits until the loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}

SignalQuit::SignalQuit(QObject *parent) : QObject(parent)
{
    notifier = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalQuit::onReadable);
}

void SignalQuit::onReadable()
{
    char buf[16];
    // Empties the pair, so that several signals waiting together lead to one quit.
    while (::read(pipeFds[1], buf, sizeof buf) > 0) {
    }
    emit signalStop(receivedSignal.load());
    QCoreApplication::quit();
}
