/*
 * Puts a Qt message handler in place that appends messages to a list under a mutex, so that a test
 * can read what other threads logged. The static handler finds the object through a file-wide
 * pointer, set before the handler is installed and cleared after the previous one is back. The
 * journal functions stand apart from this: they read log files from disk, the whole file at each
 * look.
 */
#include "LogCapture.h"

#include "Logging.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

LogCapture *active = nullptr;

} // namespace

LogCapture::LogCapture()
{
    active = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (!active)
        return;
    QMutexLocker lock(&active->mutex);
    active->captured.append({type, text});
}

QStringList LogCapture::messages(QtMsgType type) const
{
    QMutexLocker lock(&mutex);
    QStringList out;
    for (const auto &entry : captured) {
        if (entry.first == type)
            out << entry.second;
    }
    return out;
}

int LogCapture::count(const QString &message, QtMsgType type) const
{
    // The message must match exactly. messages() takes the mutex, which is not recursive, so it
    // must not be held here.
    return int(messages(type).count(message));
}

int LogCapture::countContaining(const QString &text) const
{
    QMutexLocker lock(&mutex);
    return int(std::count_if(captured.cbegin(), captured.cend(),
                             [&text](const auto &entry) { return entry.second.contains(text); }));
}

bool LogCapture::waitFor(const QString &message, int timeoutMs, QtMsgType type) const
{
    return QTest::qWaitFor([&]() { return count(message, type) > 0; }, timeoutMs);
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

QStringList journalTexts(const QString &fileName)
{
    return journalTextsIn(logDirPath(), fileName);
}

QStringList journalTextsIn(const QString &logFolder, const QString &fileName)
{
    QFile file(logFolder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The pattern is anchored to the start: "[01.02.03, 10:20:30] Started" becomes "Started", and
    // a line without such a stamp stays whole.
    static const QRegularExpression stamp(
        QStringLiteral("^\\[\\d\\d\\.\\d\\d\\.\\d\\d, \\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList texts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The newline that ends the file leaves an empty last piece, which is skipped.
        if (!line.isEmpty())
            texts << QString::fromUtf8(line).remove(stamp);
    }
    return texts;
}

bool waitForJournal(const QString &fileName, const QString &text, int count, int timeoutMs)
{
    return QTest::qWaitFor([&]() { return journalTexts(fileName).count(text) >= count; }, timeoutMs);
}

qint64 unsentBytesInLine(const QString &line)
{
    static const QRegularExpression unsent(QStringLiteral("Client does not read, (\\d+) bytes unsent"));
    const QRegularExpressionMatch match = unsent.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}
