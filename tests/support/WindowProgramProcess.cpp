/*
 * Runs the window programs as child processes and judges them from outside: by their process
 * state, standard error, log files and instance lock. A start does not wait, so callers follow it
 * with runningWithLogs or a wait for the end, and with stopProgram for a program that should not
 * go on. The start without a temporary folder builds on the same pieces and gathers its findings
 * in one string, where empty means success.
 */
#include "WindowProgramProcess.h"

#include "JournalFixtures.h"
#include "LockFileInstanceGuard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

void startWindowProgram(QProcess &process, const QString &program, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TORV_HEADLESS_DIALOGS"), QStringLiteral("1"));
    env.insert(extra);
    process.setProcessEnvironment(env);
    // Returns before the program runs; a path that cannot be started shows only in the later
    // waits.
    process.start(program, {});
}

bool runningWithLogs(QProcess &process, const QString &programFolder, const QString &name, QByteArray *errors)
{
    // Runs on every return below, so a failed wait also hands over what the program said. The text
    // is appended, and what errors held before stays.
    const auto taken = qScopeGuard([&] {
        if (errors)
            *errors += process.readAllStandardError();
    });
    const QString info = QStringLiteral("%1/log/%2/Info.log").arg(programFolder, name);
    // The key is computed from the path with links resolved; canonicalFilePath is empty when the
    // file does not exist.
    const QString program = QFileInfo(programFolder + QLatin1Char('/') + name).canonicalFilePath();
    const QString lock = LockFileInstanceGuard().lockFilePath(InstanceGuard::programKey(program));
    // This wait has its own 20 s; the timer of the loop below starts only after it.
    if (!process.waitForStarted(20000))
        return false;
    // The key is this process's once the lock file names its PID: a killed earlier instance leaves both
    // files behind, and a program that has not yet claimed its key has not yet set up its stop either.
    const auto heldByIt = [&] {
        qint64 pid = 0;
        // getLockInfo returns false while there is no lock file to read, which counts as not held
        // yet.
        return QLockFile(lock).getLockInfo(&pid, nullptr, nullptr) && pid == process.processId();
    };
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (process.state() != QProcess::Running)
            return false;
        if (QFile::exists(info) && heldByIt())
            return true;
        // Handles events while waiting, which a plain sleep would not: process.state() changes
        // only when QProcess learns of the end.
        QTest::qWait(50);
    }
    return false;
}

void stopProgram(QProcess &process)
{
    // For a program that has already ended, the signals do nothing and both waits return at once,
    // so a second call does no harm.
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString startsTwiceWithoutTemporaryFolder(const QString &programFolder, const QString &name)
{
    QTemporaryDir base;
    QTemporaryDir work;
    // Neither the folder nor its parent exists. The name is not ASCII, so the comparisons below
    // hold only if the path comes through as UTF-8.
    const QString missing = base.filePath(QStringLiteral("нет/tmp"));
    const QString program = QFileInfo(programFolder + QLatin1Char('/') + name).canonicalFilePath();
    const QString lockName = InstanceGuard::programKey(program) + QStringLiteral(".lock");
    // In order: the working folder of the first start, that of the second, the nearest existing
    // folder above the missing one, and the missing folder itself.
    const QStringList lockPlaces = {work.filePath(lockName), QStringLiteral("/") + lockName,
                                    base.filePath(lockName), missing + QLatin1Char('/') + lockName};
    // A lock a program made in "/" is not left there.
    const auto cleanRoot = qScopeGuard([&] { QFile::remove(QStringLiteral("/") + lockName); });
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TMPDIR"), missing);
    // arg fills both places of %1 with the folder. The text is compared word for word, so it has
    // to change together with the program's message.
    const QString message =
        QStringLiteral(
            "Не удалось проверить, не выполняется ли программа уже: временная папка %1 не существует "
            "(No such file or directory), и файл блокировки программы создать негде: создайте её "
            "(mkdir -p '%1') или запустите программу с существующей временной папкой (например, "
            "TMPDIR=/tmp)")
            .arg(missing);
    QProcess first;
    QProcess second;
    first.setWorkingDirectory(work.path());
    second.setWorkingDirectory(QStringLiteral("/"));
    startWindowProgram(first, program, extra);
    startWindowProgram(second, program, extra);
    // Findings are added up rather than returned at the first one, so both programs are waited for
    // and the caller sees everything that went wrong.
    QString failure;
    for (QProcess *start : {&first, &second}) {
        if (!start->waitForFinished(30000)) {
            stopProgram(*start);
            failure += QStringLiteral("a start still ran after 30 s; ");
            continue;
        }
        const QString said = QString::fromUtf8(start->readAllStandardError());
        // The exit code means something only after a normal exit, so a crash is caught by the
        // status whatever its code.
        if (start->exitStatus() != QProcess::NormalExit || start->exitCode() != 255)
            failure += QStringLiteral("a start ended with %1; ").arg(start->exitCode());
        if (!said.contains(QStringLiteral("Fatal: ") + message) ||
            !said.contains(
                QStringLiteral("Dialog: critical \"Фатальная ошибка в %1\": %2 -> Ok").arg(name, message)) ||
            said.contains(QStringLiteral("Программа уже выполняется.")))
            failure += QStringLiteral("a start said: %1; ").arg(said);
    }
    // Two lines that each end in a line feed split into three parts, the last one empty. Fatal
    // lines left in the log from before would raise the count and fail the check.
    const QList<QByteArray> fatal =
        JournalFixtures::readFile(QStringLiteral("%1/log/%2/Fatal.log").arg(programFolder, name)).split('\n');
    if (fatal.size() != 3 || !fatal.at(0).endsWith("] " + message.toUtf8()) ||
        !fatal.at(1).endsWith("] " + message.toUtf8()))
        failure += QStringLiteral("Fatal.log holds: %1; ").arg(QString::fromUtf8(fatal.join('\n')));
    // Looked at only after both programs were waited for, so a lock made late in a start is seen
    // too.
    for (const QString &place : lockPlaces) {
        if (QFileInfo::exists(place))
            failure += QStringLiteral("a lock was made: %1; ").arg(place);
    }
    if (QFileInfo::exists(missing))
        failure += QStringLiteral("the missing folder was made; ");
    return failure;
}
