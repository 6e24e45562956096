#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects the program log's messages (any thread) while it lives, instead of printing them. Only one
// capture may live at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages of that type so far, in order.
    QStringList messages(QtMsgType type = QtCriticalMsg) const;
    int count(const QString &message, QtMsgType type = QtCriticalMsg) const;
    // The messages of any type that contain the text.
    int countContaining(const QString &text) const;
    // Spins the event loop until the message has been logged at least once.
    bool waitFor(const QString &message, int timeoutMs = 5000, QtMsgType type = QtCriticalMsg) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex mutex;
    QList<QPair<QtMsgType, QString>> captured;
    QtMessageHandler previous = nullptr;
};

// The texts of a journal in the log folder (logDirPath()), each line without its date stamp.
QStringList journalTexts(const QString &fileName);
// The same for a journal in the given log folder (a second server's, in tests that run two).
QStringList journalTextsIn(const QString &logFolder, const QString &fileName);
// Spins the event loop until the journal holds the text (count times at least).
bool waitForJournal(const QString &fileName, const QString &text, int count = 1, int timeoutMs = 5000);
// The bytes unsent that the line of a client dropped for not reading gives ("Client does not read, N
// bytes unsent"); -1 for any other line.
qint64 unsentBytesInLine(const QString &line);
