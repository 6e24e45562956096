#pragma once

#include "Logging.h"
#include "ScriptConstants.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class QNetworkReply;
class QUrl;
class QTimerEvent;
class VadazState;

// What the server's and the operator client's script objects share: the global armTorv of every
// script engine of either program is a subclass of this one. It keeps the script log, the timers,
// timeouts and daily schedules of all engines, the HTTP GET of scripts, their files in the log folder,
// the converters of state codes and texts, the consoles' state and measured-value signals, and the
// constants of ScriptConstants. What names a console (a byte on the server, a 16-bit key on the client)
// and what scripts do with it stays with each program's subclass.
//
// Every method runs in the object's thread. Script functions never raise a script error: they give
// the empty value of their result type instead.
class ScriptObject : public ScriptConstants
{
    Q_OBJECT
public:
    explicit ScriptObject(QObject *parent = nullptr);
    ~ScriptObject() override;

    // The log "script.log" in the log folder: load errors and the lines of writeLog.
    LogFile &scriptLog() { return log; }

    // The local time that schedules are computed from; tests move it.
    void setClock(std::function<QDateTime()> clock);
    // Answers larger than this many bytes are dropped (default 16 MiB).
    void setMaxAnswerSize(qint64 bytes) { maxAnswerSize = bytes; }
    // Milliseconds until a schedule's time (negative once due); -1 for an id that is no schedule.
    qint64 msecsToSchedule(int timerId) const;
    // The number of timers, timeouts and schedules running.
    int timerCount() const { return int(timers.size()); }

    // --- Loading a script file.
    // "<data folder>/Scripts/<name>": the program's script folders.
    static QString scriptFolder(const QString &name);
    // The whole text of a script file, UTF-8 unless a byte-order mark says otherwise; empty when the
    // file cannot be read.
    static QString readScriptFile(const QString &path);
    // The globals of the engine of the script file at path: armTorv (this object), the file's own
    // notifier objects udpSocket, smtp and sms (children of the engine, the modem not started; sms is a
    // GsmSMSProxy while the program runs a modem thread, else a GsmSMS),
    // scriptPatch (the file's folder) and scriptFileName (its name).
    void publishGlobals(QJSEngine *engine, const QString &path);
    // An error of a file's top-level code goes to the script log as "Script (<file name>) error at line
    // <n>: <text>"; any other result writes nothing.
    void logScriptError(const QJSValue &result, const QString &fileName);

    // Cancels every timer, schedules first, then timeouts, then intervals.
    void clearAllTimers();
    // Cancels the timers whose callback died with the engine that made it.
    void clearDeadTimers();
    // Cancels the timers whose callback the engine made.
    void clearTimersOf(QJSEngine *engine);
    // Ends every running HTTP request without an answer.
    void abortRequests();

    // Measured values of a console's zone, connected by the program and not seen by scripts: a raw
    // value becomes signalUpdateADC with its text and unit; dust levels (kind 10), intervals (kind 8) and
    // counters (kind 7) become their own signals when the value converts.
    void slotUpdateADC(ushort numPKU, ushort fsh, uchar adc);
    void slotUpdateADCV(ushort numPKU, ushort fsh, QVariant adc, uchar type);

    static constexpr qint64 scriptLogLimit = 0x100000;
    static constexpr qint64 scriptFileLimit = 0x6400000;
    static constexpr qint64 defaultMaxAnswerSize = 16 * 1024 * 1024;
    // How much of a URL that does not parse the script log shows.
    static constexpr int maxLoggedUrl = 200;
    static constexpr int msecsPerDay = 86400000;
    // A schedule less than this far ahead is taken as the same time tomorrow.
    static constexpr int scheduleMinimumMs = 1100;
    // Kinds of measured value.
    static constexpr uchar counterValue = 7;
    static constexpr uchar intervalValue = 8;
    static constexpr uchar dustValue = 10;

signals:
    void signalPollFinished(ushort numPKU);
    void signalUpdateDeviceState(ushort numPKU, uchar device);
    void signalUpdateSh(ushort numPKU, ushort fsh);
    void signalUpdateExit(ushort numPKU, ushort frl);
    void signalUpdateRelay(ushort numPKU, ushort frl);
    void signalUpdateReader(ushort numPKU, ushort frd);
    void signalUpdatePart(ushort numPKU, ushort part);
    void signalUpdateGPart(ushort numPKU, ushort gpart);
    void signalUpdateADC(ushort numPKU, ushort fsh, uchar adc, QString value);
    void signalUpdateDust(ushort numPKU, ushort fsh, uchar val);
    void signalUpdateCount(ushort numPKU, ushort fsh, qulonglong val);
    void signalUpdateInterval(ushort numPKU, ushort fsh, uint val);
    void signalAnswerGET(QByteArray data);

public slots:
    // --- Files. File names are plain names in the log folder: a name with a folder part or ".." is
    // refused (a line in the script log says so) and fileExists gives false for it. writeFile also
    // refuses the names of the program's own logs and journals (ProgramLogs).
    void writeLog(QString str);
    void writeFile(QString fileName, QString str);
    bool fileExists(QString fileName);

    // --- Timers. Each set method returns the timer's id, never reused while the program runs, or -1
    // when expression is neither a function nor a text or the timer could not be started. A negative
    // delay counts as 0. A schedule fires once, at the next occurrence of dateTime's local time of day
    // at least 1.1 s ahead; its date is ignored. Any script may clear any id.
    int setSheduler(QJSValue expression, QDateTime dateTime);
    void clearSheduler(int timerId);
    int setTimeout(QJSValue expression, int delay);
    void clearTimeout(int timerId);
    int setInterval(QJSValue expression, int delay);
    void clearInterval(int timerId);

    // --- Utilities.
    bool runProgram(QString program);
    bool isOsLinux();
    bool isOsWindows();
    bool isOsMac();
    ushort convert2ByteToWord(uchar b1, uchar b2);
    QString convertStateToDescript(uchar state);
    int convertStateToPriority(uchar state);
    int convertStateToGroup(uchar state);
    bool isAlarmState(uchar state);

    // HTTP GET of the URL; the body arrives as signalAnswerGET in every script that connected to it.
    // Only http and https URLs are fetched; any other is refused with a line in the script log.
    void networkRequestGET(QString data);
    QString translit(QString str);

protected:
    // The console that measured values name, or null.
    virtual const VadazState *valueConsole(ushort numPKU) const = 0;

    // Marks JavaScript of this object's engines as running while it lives (nested: a callback may open
    // a message box that runs further callbacks). When the last one ends, scriptsIdle runs. With an
    // engine, the run is also told to scriptRunStarted and scriptRunEnded: what says what it is.
    class ScriptCall
    {
    public:
        explicit ScriptCall(ScriptObject &object, QJSEngine *engine = nullptr,
                            const QString &what = QString());
        ~ScriptCall();
        ScriptCall(const ScriptCall &) = delete;
        ScriptCall &operator=(const ScriptCall &) = delete;

    private:
        ScriptObject &object;
        QJSEngine *engine;
    };
    bool isRunningScript() const { return runningCalls > 0; }
    virtual void scriptsIdle() {}
    // Where a program watches the JavaScript its engines run (a timer's callback here).
    virtual void scriptRunStarted(QJSEngine *engine, const QString &what)
    {
        Q_UNUSED(engine);
        Q_UNUSED(what);
    }
    virtual void scriptRunEnded(QJSEngine *engine) { Q_UNUSED(engine); }
    // The engine that made a callback (a function of a script); null when the program does not tell.
    virtual QJSEngine *callbackEngine(const QJSValue &callback) const
    {
        Q_UNUSED(callback);
        return nullptr;
    }

    void timerEvent(QTimerEvent *event) override;

private slots:
    void networkRequestFinished(QNetworkReply *reply);

private:
    enum class TimerKind
    {
        Timeout,
        Interval,
        Schedule
    };
    struct ScriptTimer
    {
        TimerKind kind = TimerKind::Timeout;
        QJSValue callback;
        QPointer<QJSEngine> engine; // the engine that made the callback, when known
        int qtId = 0;
        qint64 target = 0; // schedules: the moment to fire, ms since the epoch
    };

    static QString timerRunText(TimerKind kind);
    int startScriptTimer(TimerKind kind, const QJSValue &expression, int delay, qint64 target);
    void clearTimer(TimerKind kind, int timerId);
    void clearTimers(TimerKind kind, bool onlyDead);
    int nextTimerId();
    bool isPlainFileName(const QString &fileName);
    static bool isFetchedScheme(const QUrl &url);

    LogFile log{scriptLogLimit};
    QNetworkAccessManager network;
    QHash<int, ScriptTimer> timers; // script timer id -> timer
    QHash<int, int> timerIds;       // Qt timer id -> script timer id
    int lastTimerId = 0;
    int runningCalls = 0;
    std::function<QDateTime()> clock;
    qint64 maxAnswerSize = defaultMaxAnswerSize;
};
