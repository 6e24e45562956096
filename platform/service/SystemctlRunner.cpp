/*
 * Runs systemctl or journalctl as a child process, waits for it within a time limit and returns
 * its exit code and output. Both calls share one routine; Answer::text then folds what was said
 * into one line for messages. The calling thread blocks meanwhile.
 */
#include "SystemctlRunner.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>

namespace {

constexpr int waitSliceMs = 100;

class ProcessSystemctlRunner : public SystemctlRunner
{
public:
    Answer run(const QStringList &arguments, int timeoutMs) override
    {
        return runProgram(QStringLiteral("systemctl"), arguments, timeoutMs);
    }

    Answer journal(const QStringList &arguments, int timeoutMs) override
    {
        return runProgram(QStringLiteral("journalctl"), arguments, timeoutMs);
    }

private:
    static Answer runProgram(const QString &program, const QStringList &arguments, int timeoutMs)
    {
        Answer answer;
        QProcess process;
        // The child reads end of file at once instead of waiting for input that nobody gives.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted()) {
            answer.err =
                program.toLocal8Bit() + QByteArrayLiteral(": ") + process.errorString().toLocal8Bit();
            return answer;
        }
        const QDeadlineTimer deadline(timeoutMs);
        // Waits in slices so that an interruption request is noticed within about 100 ms: a limit
        // of 250 ms gives waits of up to 100, 100 and 50. The state is tested first because
        // waitForFinished also returns false for a process that has already ended.
        while (process.state() != QProcess::NotRunning &&
               !process.waitForFinished(int(std::clamp<qint64>(deadline.remainingTime(), 0, waitSliceMs)))) {
            if (deadline.hasExpired() || QThread::currentThread()->isInterruptionRequested()) {
                process.kill();
                process.waitForFinished();
                answer.err = program.toLocal8Bit() + QByteArrayLiteral(" did not answer in time");
                return answer;
            }
        }
        answer.out = process.readAllStandardOutput();
        answer.err = process.readAllStandardError();
        // After a crash the exit code means nothing, so -1 keeps ok() false.
        answer.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return answer;
    }
};

} // namespace

QString SystemctlRunner::Answer::text() const
{
    const QByteArray said = err.trimmed().isEmpty() ? out : err;
    // One line: each of systemctl's lines as a sentence.
    QStringList sentences;
    // "Failed to start\n See logs.\n" becomes "Failed to start. See logs."
    for (const QString &line : QString::fromLocal8Bit(said).split(QLatin1Char('\n'))) {
        const QString sentence = line.trimmed();
        if (!sentence.isEmpty())
            sentences << (sentence.endsWith(QLatin1Char('.')) ? sentence : sentence + QLatin1Char('.'));
    }
    return sentences.join(QLatin1Char(' '));
}

SystemctlRunner::~SystemctlRunner() = default;

SystemctlRunner &SystemctlRunner::system()
{
    static ProcessSystemctlRunner runner;
    return runner;
}
