/*
 * Turns Qt messages and journal texts into dated lines on disk. messageHandler passes a message to
 * logProgramMessage, which drops it or picks one of the three shared LogTargets by its type; that
 * target queues the line, empties its queue straight to the descriptor and rotates the file once
 * it has grown too large. LogFile writes single journals through QFile and has no such queue.
 * Methods ending in Locked expect the caller to hold the object's mutex. A fatal message, once
 * logged, leads through exitAfterFatalMessage out of the process.
 */
#include "Logging.h"

#include "AppPaths.h"
#include "FdWrite.h"
#include "ProgramLogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(torvWarnings, "torv")
Q_LOGGING_CATEGORY(torvOutages, "torv.outage")

LogTarget infoLog;
LogTarget criticalLog;
LogTarget fatalLog;

namespace {

constexpr qint64 reopenRetryMs = 1000;

std::atomic<void (*)()> fatalExitStep{nullptr};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The flag belongs to the caller and is cleared when a reopening succeeds, so one outage gives one
// message. It goes to stderr directly: a Qt message would come back through the handler to a
// LogTarget whose mutex this thread may already hold, and block.
void reportDropped(bool &reported, const QString &path)
{
    if (reported)
        return;
    reported = true;
    std::fprintf(stderr, "Cannot reopen %s: its lines are dropped until it opens again\n",
                 path.toLocal8Bit().constData());
}

} // namespace

LogTarget::~LogTarget()
{
    close();
}

bool LogTarget::open(const QString &path)
{
    QMutexLocker lock(&mutex);
    // Set even when fopen fails, so that a later writeLine can try again through reopenLocked.
    filePath = path.toUtf8();
    if (stream)
        return true;
    stream = std::fopen(filePath.constData(), "a");
    return stream != nullptr;
}

void LogTarget::close()
{
    QMutexLocker lock(&mutex);
    if (stream)
        std::fclose(stream);
    stream = nullptr;
}

bool LogTarget::isOpen() const
{
    QMutexLocker lock(&mutex);
    return stream != nullptr;
}

QString LogTarget::path() const
{
    QMutexLocker lock(&mutex);
    return QString::fromUtf8(filePath);
}

// Tries at most once in reopenRetryMs, so that a missing folder does not cost an fopen for each
// line: after a failure at 5000 ms, a line at 5400 is turned away and one at 6000 tries again.
bool LogTarget::reopenLocked()
{
    if (stream)
        return true;
    if (filePath.isEmpty())
        return false;
    const qint64 now = nowMs();
    if (now - lastRetryMs < reopenRetryMs)
        return false;
    lastRetryMs = now;
    stream = std::fopen(filePath.constData(), "a");
    if (!stream)
        reportDropped(droppedReported, QString::fromUtf8(filePath));
    else
        droppedReported = false;
    return stream != nullptr;
}

QByteArray LogTarget::datedLine(const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%.2d.%.2d.%.2d, %.2d:%.2d:%.2d] ", d.day(), d.month(),
                  d.year() - 2000, t.hour(), t.minute(), t.second());
    return QByteArray(stamp) + text.toUtf8() + '\n';
}

void LogTarget::writeLine(const QString &text, bool outage)
{
    // Stamped before the wait for the mutex, so lines of two threads may stand slightly out of
    // order.
    const QByteArray line = datedLine(text);
    QMutexLocker lock(&mutex);
    // A target that was never opened stays silent.
    if (filePath.isEmpty())
        return;
    writeLocked(line, outage);
}

void LogTarget::writeKept()
{
    QMutexLocker lock(&mutex);
    if (!kept.isEmpty() || dropped > 0)
        writeLocked(QByteArray(), false);
}

int LogTarget::keptCount() const
{
    QMutexLocker lock(&mutex);
    return int(kept.size());
}

bool LogTarget::writeAllLocked(QByteArray &bytes)
{
    // Only the part written is cut off: if the disk takes 25 bytes of a 40-byte line, the other 15
    // stay and the next attempt goes on in mid-line.
    bytes.remove(0, writeToFd(::fileno(stream), bytes));
    return bytes.isEmpty();
}

void LogTarget::keepLocked(const QByteArray &line, bool outage)
{
    kept.append({line, outage});
    if (outage)
        ++keptOutages;
    // The new line is counted already: with 1000 ordinary and 3 outage lines kept, one more
    // ordinary line makes 1004 - 3 = 1001, and the oldest ordinary one goes.
    const int ofKind = outage ? keptOutages : int(kept.size()) - keptOutages;
    if (ofKind <= maxKept)
        return;
    // The oldest of the same kind goes: an outage line is never dropped for other lines.
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i).outage == outage) {
            kept.removeAt(i);
            if (outage)
                --keptOutages;
            ++dropped;
            return;
        }
    }
}

// The line is queued before anything is tried, so it outlasts a failed reopening as well as a full
// disk, and lines leave in the order they came.
void LogTarget::writeLocked(const QByteArray &line, bool outage)
{
    if (!line.isEmpty())
        keepLocked(line, outage);
    // One that failed to reopen after a rotation retries.
    if (!stream && !reopenLocked())
        return;
    // Written straight to the file (no buffer of the C library that a failed write would leave
    // half-emptied): a line the disk does not take whole keeps its rest for the next attempt.
    while (!kept.isEmpty()) {
        if (!writeAllLocked(kept.first().bytes))
            return;
        if (kept.first().outage)
            --keptOutages;
        kept.removeFirst();
    }
    if (dropped > 0) {
        // Kept as any line, so that a count the disk takes in part is finished, not written twice.
        kept.append({datedLine(QStringLiteral("Строк журнала пропущено, пока диск не принимал записи "
                                              "(хранилось не больше %1 строк каждого вида): %2")
                                   .arg(maxKept)
                                   .arg(dropped)),
                     false});
        // The number now stands in the queued line, and lines dropped later start a new count. The
        // loop above left kept empty, so first() is that line.
        dropped = 0;
        if (!writeAllLocked(kept.first().bytes))
            return;
        kept.removeFirst();
    }
    // Seeking to the end returns the file's size; the stream is in append mode, so the moved
    // position does not matter to later writes. Rotation starts at 1048577 bytes.
    if (::lseek(::fileno(stream), 0, SEEK_END) >= rotateAt) {
        std::fclose(stream);
        stream = nullptr;
        const QString name = QString::fromUtf8(filePath);
        const QString bak = name + QStringLiteral(".bak");
        // QFile::rename does not replace an existing file, so the former ".bak" has to go first.
        QFile::remove(bak);
        QFile::rename(name, bak);
        // Lets reopenLocked try at once, even if it last tried within the same second.
        lastRetryMs = 0;
        reopenLocked();
    }
}

QString logDirPath()
{
    return logDirPath(AppPaths::dataDir(), QCoreApplication::applicationName());
}

QString logDirPath(const QString &dataFolder, const QString &applicationName)
{
    return QStringLiteral("%1/log/%2").arg(dataFolder, applicationName);
}

// A text of exactly the given length passes unchanged; with 5, "abcdef" becomes "abcde…". The
// length counts UTF-16 units.
QString quotedStart(const QString &text, qsizetype characters)
{
    return text.size() > characters ? text.left(characters) + QStringLiteral("…") : text;
}

void writeLogLine(LogTarget &target, const QString &text)
{
    target.writeLine(text);
}

void openProgramLogs()
{
    const QString dir = logDirPath();
    AppPaths::ensurePath(dir);
    infoLog.open(dir + QLatin1Char('/') + ProgramLogs::info);
    criticalLog.open(dir + QLatin1Char('/') + ProgramLogs::critical);
    fatalLog.open(dir + QLatin1Char('/') + ProgramLogs::fatal);
    qInstallMessageHandler(messageHandler);
}

void closeProgramLogs()
{
    // Taken out first, so that new Qt messages no longer go to logs that are being closed.
    qInstallMessageHandler(nullptr);
    infoLog.close();
    criticalLog.close();
    fatalLog.close();
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // A fatal message ends the program here, with status 255: returning would let Qt abort it with a
    // core dump. Every log line is on disk already; nothing else of the program runs.
    if (logProgramMessage(type, context, text) && type == QtFatalMsg)
        exitAfterFatalMessage();
}

LogFile::LogFile(qint64 limit) : sizeLimit(limit) {}

LogFile::~LogFile()
{
    close();
}

bool LogFile::open(const QString &name)
{
    QMutexLocker lock(&mutex);
    if (file.isOpen())
        return true;
    const QString full = QStringLiteral("%1/%2").arg(logDirPath(), name);
    AppPaths::ensurePath(QFileInfo(full).absolutePath());
    path = QFileInfo(full).absoluteFilePath();
    return openLocked();
}

void LogFile::setPlainFileOnly(const QStringList &excludedPaths)
{
    QMutexLocker lock(&mutex);
    plainOnly = true;
    excluded = excludedPaths;
}

bool LogFile::wasRefused() const
{
    QMutexLocker lock(&mutex);
    return refused;
}

bool LogFile::openLocked()
{
    refused = false;
    file.setFileName(path);
    const bool opened =
        plainOnly ? openPlainLocked() : file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    if (opened)
        droppedReported = false;
    return opened;
}

bool LogFile::openPlainLocked()
{
#ifdef Q_OS_UNIX
    // What the name really opens is checked on the open file itself, so nothing can be swapped in
    // between. A FIFO without a reader fails at once instead of blocking.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        // Saved before lstat, which may overwrite errno. A FIFO without a reader fails with
        // another error than ELOOP and is recognised by lstat; a plain file without write
        // permission leaves refused false.
        const int failure = errno;
        // A link, or something under the name that is no plain file (a folder, a FIFO, a device).
        struct stat there;
        refused = failure == ELOOP ||
                  (::lstat(QFile::encodeName(path).constData(), &there) == 0 && !S_ISREG(there.st_mode));
        return false;
    }
    struct stat opened;
    // A second hard link makes st_nlink 2, and the file is refused, since writing would change it
    // under its other name too.
    bool plain = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1;
    // Device and inode together identify a file, so an excluded one is found under whatever path
    // it was opened; an excluded path that does not exist is passed over.
    for (const QString &other : std::as_const(excluded)) {
        struct stat otherFile;
        if (plain && ::stat(QFile::encodeName(other).constData(), &otherFile) == 0 &&
            otherFile.st_dev == opened.st_dev && otherFile.st_ino == opened.st_ino)
            plain = false;
    }
    // On success QFile owns the descriptor and closes it. On failure it is closed here, and
    // refused is set only when the kind of file was the reason.
    if (!plain || !file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                             QFileDevice::AutoCloseHandle)) {
        refused = !plain;
        ::close(fd);
        return false;
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile())) {
        refused = true;
        return false;
    }
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
#endif
}

void LogFile::close()
{
    QMutexLocker lock(&mutex);
    file.close();
    path.clear(); // a closed journal drops its lines until it is opened again
}

bool LogFile::isOpen() const
{
    QMutexLocker lock(&mutex);
    return file.isOpen();
}

QString LogFile::fileName() const
{
    QMutexLocker lock(&mutex);
    return path;
}

void LogFile::write(const QString &text, bool dated)
{
    write(text, dated ? QDateTime::currentDateTime() : QDateTime());
}

void LogFile::write(const QString &text, const QDateTime &at)
{
    QString line;
    // Each white-space character becomes one blank and only the ends are trimmed: two tabs between
    // words stay two blanks, where simplified() would leave one.
    if (keepSpacing) {
        line = text;
        for (QChar &c : line) {
            if (c.isSpace())
                c = QLatin1Char(' ');
        }
        line = line.trimmed();
    } else {
        line = text.simplified();
    }
    if (at.isValid()) {
        line = QStringLiteral("[%1, %2] %3")
                   .arg(at.date().toString(QStringLiteral("dd.MM.yy")),
                        at.time().toString(QStringLiteral("hh:mm:ss")), line);
    }
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();

    QMutexLocker lock(&mutex);
    if (!file.isOpen()) {
        // Only a journal that was opened and lost its file after a rotation tries again.
        if (path.isEmpty())
            return;
        const qint64 now = nowMs();
        if (now - lastRetryMs < reopenRetryMs)
            return;
        lastRetryMs = now;
        if (!openLocked()) {
            reportDropped(droppedReported, path);
            return;
        }
    }
    file.write(bytes);
    file.flush();
    // Checked after the write, so the line that passes the limit still goes whole into the old
    // file and the next one starts the new file.
    if (file.size() > sizeLimit) {
        const QString bak = path + QStringLiteral(".bak");
        QFile::remove(bak);
        file.close();
        QFile::rename(path, bak);
        lastRetryMs = nowMs();
        if (!openLocked())
            reportDropped(droppedReported, path);
    }
}

bool logProgramMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const char *prefix = nullptr;
    LogTarget *target = nullptr;
    switch (type) {
    case QtInfoMsg:
        prefix = "Info";
        target = &infoLog;
        break;
    case QtCriticalMsg:
        prefix = "Critical";
        target = &criticalLog;
        break;
    case QtFatalMsg:
        prefix = "Fatal";
        target = &fatalLog;
        break;
    case QtWarningMsg:
        // The context carries its category as text, so the names are compared. Other warnings end
        // here, before stderr or a log is touched.
        if (!context.category || qstrcmp(context.category, torvWarnings().categoryName()) != 0)
            return false;
        prefix = "Warning";
        target = &infoLog;
        break;
    case QtDebugMsg:
        return false;
    }
    std::fprintf(stderr, "%s: %s\n", prefix, text.toLocal8Bit().constData());
    const bool outage = type == QtCriticalMsg && context.category &&
                        qstrcmp(context.category, torvOutages().categoryName()) == 0;
    target->writeLine(text, outage);
    // A line kept while the disk was full is written with the next line of any log that the disk takes.
    for (LogTarget *other : {&infoLog, &criticalLog, &fatalLog}) {
        if (other != target)
            other->writeKept();
    }
    return true;
}

void setFatalExitStep(void (*step)())
{
    fatalExitStep.store(step);
}

void exitAfterFatalMessage()
{
    // Taken out as it is read, so the step runs at most once, even when two threads meet a fatal
    // message together or the step raises one itself.
    if (void (*step)() = fatalExitStep.exchange(nullptr))
        step();
    // _Exit runs no destructors and no atexit handlers, so the streams are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(255);
}
