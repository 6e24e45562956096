/*
 * Runs PulseAudio as a child process and points this process at it through an environment
 * variable. Starting blocks until the server's socket file appears, and only then is the variable
 * set, so that a client started afterwards finds a socket to connect to. Failures leave a text for
 * the caller and return false.
 */
#include "NullSoundServer.h"

#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

// Allows five seconds for an orderly end before killing; the last wait collects the process before
// the members are destroyed.
NullSoundServer::~NullSoundServer()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
    server.waitForFinished();
}

bool NullSoundServer::startUnlessRunning()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Either sign is enough, and neither is tested by connecting. After a successful start() the
    // variable is set, so a further call returns true without starting another server.
    if (qEnvironmentVariableIsSet("PULSE_SERVER") ||
        (!runtime.isEmpty() && QFile::exists(runtime + QStringLiteral("/pulse/native"))))
        return true;
    return start();
}

bool NullSoundServer::start()
{
    const QString program = findProgram(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        error = QStringLiteral("pulseaudio is not installed (tools/install-deps.sh installs it)");
        return false;
    }
    if (!folder.isValid()) {
        error = QStringLiteral("no temporary folder for the sound server");
        return false;
    }
    const QString socket = folder.filePath(QStringLiteral("native"));
    // Its state, cookie and configuration in the folder: nothing of the account's own session.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    endWithParent(server);
    // With -n no default script is loaded, so the modules come from the -L options. Without
    // daemonizing, the child process is the server itself, which lets its state and terminate()
    // apply to it. The idle time of -1 keeps it running while no client is connected.
    server.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                           QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                           QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                           QStringLiteral("module-null-sink"), QStringLiteral("-L"),
                           QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    if (!server.waitForStarted()) {
        error = QStringLiteral("pulseaudio does not start: ") + server.errorString();
        return false;
    }
    // A started process is not listening yet, so the socket file is polled every 20 ms for up to
    // 30 seconds. An early exit ends the wait at once; after a time-out the process is left for
    // the destructor to stop.
    const QDeadlineTimer deadline(30000);
    while (!QFile::exists(socket)) {
        if (deadline.hasExpired() || server.state() == QProcess::NotRunning) {
            error = QStringLiteral("pulseaudio opened no socket");
            return false;
        }
        QThread::msleep(20);
    }
    qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(socket));
    return true;
}
