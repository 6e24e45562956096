#include "WindowProgramProcess.h"

#include "LockFileInstanceGuard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

void startWindowProgram(QProcess &process, const QString &program, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TORV_HEADLESS_DIALOGS"), QStringLiteral("1"));
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.start(program, {});
}

bool runningWithLogs(QProcess &process, const QString &programFolder, const QString &name, QByteArray *errors)
{
    const auto taken = qScopeGuard([&] {
        if (errors)
            *errors += process.readAllStandardError();
    });
    const QString info = QStringLiteral("%1/log/%2/Info.log").arg(programFolder, name);
    const QString program = QFileInfo(programFolder + QLatin1Char('/') + name).canonicalFilePath();
    const QString lock = LockFileInstanceGuard().lockFilePath(InstanceGuard::programKey(program));
    if (!process.waitForStarted(20000))
        return false;
    // The key is this process's once the lock file names its PID: a killed earlier instance leaves both
    // files behind, and a program that has not yet claimed its key has not yet set up its stop either.
    const auto heldByIt = [&] {
        qint64 pid = 0;
        return QLockFile(lock).getLockInfo(&pid, nullptr, nullptr) && pid == process.processId();
    };
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (process.state() != QProcess::Running)
            return false;
        if (QFile::exists(info) && heldByIt())
            return true;
        QTest::qWait(50);
    }
    return false;
}

void stopProgram(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
