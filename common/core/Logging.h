#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

// Program log: one Qt message handler copies information, critical and fatal messages to stderr and
// to "Info.log", "Critical.log" and "Fatal.log" in the log folder, and the programs' own warnings
// (category torvWarnings) to stderr and "Info.log". Journals (LogFile) are the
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

    // Appends one line "[dd.MM.yy, hh:mm:ss] text" and rotates past the size limit. A line the file
    // cannot take (a full disk) is kept in memory, in order, and written before the next line once the
    // file takes lines again. outage: the line says that an outage began (the first failure of a
    // console's journal or saved codes, of the bridge's copy): kept whatever other lines are dropped.
    void writeLine(const QString &text, bool outage = false);
    // Writes the lines kept while the file took none, if it takes them now.
    void writeKept();
    // Lines kept in memory, waiting for the file.
    int keptCount() const;

    static constexpr long rotateAt = 0x100001;
    // At most this many lines of each kind (outage lines, the others) are kept; the oldest of a kind
    // beyond it go, and once the file takes lines again one line says how many went.
    static constexpr int maxKept = 1000;

private:
    // "[dd.MM.yy, hh:mm:ss] text" and a line feed, as UTF-8.
    static QByteArray datedLine(const QString &text);
    bool reopenLocked();
    // Keeps line, dropping the oldest line of its kind past maxKept.
    void keepLocked(const QByteArray &line, bool outage);
    // Writes what is kept, then line (when not empty), then how many lines went; what the file did not
    // take stays kept.
    void writeLocked(const QByteArray &line, bool outage);
    // Writes bytes whole; on a short write, bytes keeps what is left.
    bool writeAllLocked(QByteArray &bytes);

    mutable QMutex mutex;
    std::FILE *stream = nullptr;
    QByteArray filePath;
    qint64 lastRetryMs = 0;
    bool droppedReported = false;
    struct KeptLine
    {
        QByteArray bytes;
        bool outage = false;
    };
    QList<KeptLine> kept; // lines the file did not take yet
    int keptOutages = 0;  // of them, outage lines
    qint64 dropped = 0;   // lines that went since the file last took a line
};

// The programs' own warnings, logged with qCWarning(torvWarnings, ...): what an operator or an
// installer should read in the log (a damaged copy emptied, an index rebuilt, a peer's bad message),
// though the program goes on as it should. The toolkit's own warnings (category "default" or "qt.*")
// stay out of the log: they are many, and nobody at a site can act on them.
Q_DECLARE_LOGGING_CATEGORY(torvWarnings)

// Critical lines that say an outage began, logged with qCCritical(torvOutages, ...): a console's
// journal or saved device codes, or the bridge's copy of a journal, that the disk does not take (one
// line per console and cause until it works again). When the log's own disk refuses lines too, these
// are the lines it keeps whatever else it has to drop.
Q_DECLARE_LOGGING_CATEGORY(torvOutages)

extern LogTarget infoLog;
extern LogTarget criticalLog;
extern LogTarget fatalLog;

// "%1/log/%2": data folder and application name, of this program.
QString logDirPath();
// The same of a program given its data folder and application name (one not running, say).
QString logDirPath(const QString &dataFolder, const QString &applicationName);

void writeLogLine(LogTarget &target, const QString &text);
// What a line quotes of a text from outside (an SMS, a mail, a name a stranger sent): at most characters
// of it, "…" in place of the rest.
QString quotedStart(const QString &text, qsizetype characters);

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
    // The same, dated with the time given (a line held back, written later); undated when it is invalid.
    void write(const QString &text, const QDateTime &at);
    // Keeps the runs of blanks inside a text (for journals whose texts are aligned by them); line
    // breaks and other white space still become blanks, so every text stays one line.
    void setKeepSpacing(bool keep) { keepSpacing = keep; }
    // For a name that comes from outside (a script's): open only a regular file that is the name's own,
    // not through a symbolic link, not a file that has other names (hard links), and none of the files
    // at excludedPaths (compared by what they are, not by name). Before open.
    void setPlainFileOnly(const QStringList &excludedPaths);
    // Whether the last open failed because the file was not such a file.
    bool wasRefused() const;

private:
    bool openLocked();
    bool openPlainLocked();

    mutable QMutex mutex;
    QFile file;
    QString path; // absolute path as given to open; reopened by this name after a rotation
    qint64 sizeLimit;
    qint64 lastRetryMs = 0;
    bool droppedReported = false;
    bool keepSpacing = false;
    bool plainOnly = false;
    bool refused = false;
    QStringList excluded;
};

// The logging half of a program's message handler, for handlers that add their own steps (the window
// programs' boxes): information, critical and fatal messages go to stderr ("Info: ...", "Critical: ...",
// "Fatal: ...") and to their log file, warnings of the category torvWarnings to stderr ("Warning: ...")
// and the Info log; debug messages and every other warning are dropped. True when the message was
// logged.
bool logProgramMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);

// Ends the program after a fatal message has been logged: every stream is flushed and the process exits
// with status 255 at once. A message handler must not return from a fatal message, or Qt aborts the
// program with a core dump.
[[noreturn]] void exitAfterFatalMessage();
// A step that exitAfterFatalMessage runs just before the program ends, past every destructor (a service
// run's PID record, which must not name a dead process); nullptr for none.
void setFatalExitStep(void (*step)());
