#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <cstdio>

// Program log: one Qt message handler copies information, critical and fatal messages to stderr and
// to "Info.log", "Critical.log" and "Fatal.log" in the log folder. Journals (LogFile) are the
// size-limited text files single components keep for their own records.
//
// Every log file is serialised by its own mutex: several threads log at once, and a rotation (close,
// rename, reopen) must never run beside a write.

class LogTarget
{
public:
    LogTarget() = default;
    ~LogTarget();
    LogTarget(const LogTarget &) = delete;
    LogTarget &operator=(const LogTarget &) = delete;

    // Opens the file for appending unless a file is open already.
    bool open(const QString &path);
    void close();
    bool isOpen() const;
    QString path() const;

    // Appends one line "[dd.MM.yy, hh:mm:ss] text" and rotates past the size limit.
    void writeLine(const QString &text);

    static constexpr long rotateAt = 0x100001;

private:
    bool reopenLocked();

    mutable QMutex mutex;
    std::FILE *stream = nullptr;
    QByteArray filePath;
    qint64 lastRetryMs = 0;
    bool droppedReported = false;
};

extern LogTarget infoLog;
extern LogTarget criticalLog;
extern LogTarget fatalLog;

// "%1/log/%2": data folder and application name, of this program.
QString logDirPath();
// The same of a program given its data folder and application name (one not running, say).
QString logDirPath(const QString &dataFolder, const QString &applicationName);

void writeLogLine(LogTarget &target, const QString &text);

// Creates the log folder, opens the three program logs and installs the message handler. A fatal
// message is written to "Fatal.log" and ends the program with exit status 255.
void openProgramLogs();
void closeProgramLogs();
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

class LogFile
{
public:
    explicit LogFile(qint64 limit = 0x100000);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Opens the journal "<log folder>/<name>" for appending unless it is open already.
    bool open(const QString &name);
    void close();
    bool isOpen() const;
    QString fileName() const;
    qint64 limit() const { return sizeLimit; }

    // Appends one line, white space simplified, with "[dd.MM.yy, hh:mm:ss] " in front when dated.
    void write(const QString &text, bool dated = true);
    // Keeps the runs of blanks inside a text (for journals whose texts are aligned by them); line
    // breaks and other white space still become blanks, so every text stays one line.
    void setKeepSpacing(bool keep) { keepSpacing = keep; }

private:
    bool openLocked();

    mutable QMutex mutex;
    QFile file;
    QString path; // absolute path as given to open; reopened by this name after a rotation
    qint64 sizeLimit;
    qint64 lastRetryMs = 0;
    bool droppedReported = false;
    bool keepSpacing = false;
};

// The logging half of a program's message handler, for handlers that add their own steps (the window
// programs' boxes): information, critical and fatal messages go to stderr ("Info: ...", "Critical: ...",
// "Fatal: ...") and to their log file; debug and warning messages are dropped. True when the message
// was of a logged type.
bool logProgramMessage(QtMsgType type, const QString &text);

// Ends the program after a fatal message has been logged: every stream is flushed and the process exits
// with status 255 at once. A message handler must not return from a fatal message, or Qt aborts the
// program with a core dump.
[[noreturn]] void exitAfterFatalMessage();
// A step that exitAfterFatalMessage runs just before the program ends, past every destructor (a service
// run's PID record, which must not name a dead process); nullptr for none.
void setFatalExitStep(void (*step)());
