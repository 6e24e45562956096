#pragma once

#include "Logging.h"
#include "ScriptConstants.h"

#include <QDateTime>
#include <QHash>
#include <QJSValue>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>

class QJSEngine;
class QNetworkReply;
class QTimerEvent;
class VadazEvents;
class VadazPKUnetS;

// The server core's consoles by number, each through its command interface.
using PkuMap = QMap<quint8, VadazPKUnetS *>;

// The one object through which the server's scripts reach the system, the global armTorv of every
// script engine: the consoles' state signals, new journal records and measured values as signals;
// timeouts, intervals and daily schedules; HTTP GET; queries, controls and journal reads of every
// console; a few utilities; and the constants of ScriptConstants.
//
// The object, its timers, engines and network manager live in the script thread, and every method
// runs there, except interruptScripts, which any thread may call. Script functions never raise a
// script error: for a console, object or record that does not exist they give the empty value of
// their result type, and controls do nothing.
class VadazScript : public ScriptConstants
{
    Q_OBJECT
public:
    explicit VadazScript(QObject *parent = nullptr);
    ~VadazScript() override;

    // Set once, by the script thread, before any script runs; the map outlives this object.
    const PkuMap *consoleMap() const { return pkuMap; }
    void setConsoleMap(const PkuMap *map);

    // Takes the engine of a loaded script file into the engine set (it is also a QObject child of this
    // object). An engine added after interruptScripts starts interrupted.
    void addEngine(QJSEngine *engine);
    QList<QJSEngine *> engines() const;
    // Cancels every script timer and deletes every engine with its notifier objects.
    void stopScripts();
    // Any thread: makes every engine's running and future JavaScript end at once with an error, so
    // that the script thread can finish. There is no way back; the engines go with stopScripts.
    void interruptScripts();
    // Ends every running HTTP request without an answer.
    void abortRequests();

    // The log "script.log" in the log folder: load errors and the lines of writeLog.
    LogFile &scriptLog() { return log; }

    // The local time that schedules are computed from; tests move it.
    void setClock(std::function<QDateTime()> clock);
    // Answers larger than this many bytes are dropped (default 16 MiB).
    void setMaxAnswerSize(qint64 bytes) { maxAnswerSize = bytes; }
    // Milliseconds until a schedule's time (negative once due); -1 for an id that is no schedule.
    qint64 msecsToSchedule(int timerId) const;

    static constexpr qint64 scriptLogLimit = 0x100000;
    static constexpr qint64 scriptFileLimit = 0x6400000;
    static constexpr qint64 defaultMaxAnswerSize = 16 * 1024 * 1024;
    static constexpr int msecsPerDay = 86400000;
    // A schedule less than this far ahead is taken as the same time tomorrow.
    static constexpr int scheduleMinimumMs = 1100;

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
    void signalNewEvent(ushort numPKU, int count);
    void signalUpdateDust(ushort numPKU, ushort fsh, uchar val);
    void signalUpdateCount(ushort numPKU, ushort fsh, qulonglong val);
    void signalUpdateInterval(ushort numPKU, ushort fsh, uint val);
    void signalAnswerGET(QByteArray data);

public slots:
    // --- Utilities. File names are plain names in the log folder: a name with a folder part or ".."
    // is refused (a line in the script log says so) and fileExists gives false for it.
    void writeLog(QString str);
    void writeFile(QString fileName, QString str);
    bool fileExists(QString fileName);

    // --- Timers. Each set method returns the timer's id, never reused while the server runs, or -1
    // when expression is neither a function nor a text or the timer could not be started. A negative
    // delay counts as 0. A schedule fires once, at the next occurrence of dateTime's local time of day
    // at least 1.1 s ahead; its date is ignored.
    int setSheduler(QJSValue expression, QDateTime dateTime);
    void clearSheduler(int timerId);
    int setTimeout(QJSValue expression, int delay);
    void clearTimeout(int timerId);
    int setInterval(QJSValue expression, int delay);
    void clearInterval(int timerId);

    // --- Queries.
    QList<int> getListPKU();
    QList<int> getListDevices(uchar numPKU);
    QList<int> getListParts(uchar numPKU);
    QList<int> getListGParts(uchar numPKU);
    QList<int> getListPartSh(uchar numPKU, ushort part);
    QList<int> getListPartExit(uchar numPKU, ushort part);
    QList<int> getListPartDev(uchar numPKU, ushort part);
    QList<int> getListGPartParts(uchar numPKU, ushort gpart);
    QList<int> getListSh(uchar numPKU, uchar dev);
    QList<int> getListExit(uchar numPKU, uchar dev);
    QList<int> getListRelay(uchar numPKU, uchar dev);
    QList<int> getListReader(uchar numPKU, uchar dev);
    int getPKUVersion(uchar numPKU);
    QString getPKUTypeStr(uchar numPKU);
    QString getPKUDescription(uchar numPKU);
    QString getDeviceDescription(uchar numPKU, uchar dev);
    QString getDeviceTypeStr(uchar numPKU, uchar dev);
    int getDeviceType(uchar numPKU, uchar dev);
    int getDeviceVersion(uchar numPKU, uchar dev);
    int getDevicePart(uchar numPKU, uchar dev);
    int getDeviceTamperState(uchar numPKU, uchar dev);
    int getDevicePowerState(uchar numPKU, uchar dev);
    int getShState(uchar numPKU, ushort fsh);
    int getShPart(uchar numPKU, ushort fsh);
    QString getShDescription(uchar numPKU, ushort fsh);
    void requestShADC(uchar numPKU, ushort fsh);
    int getShState(uchar numPKU, uchar dev, uchar sh);
    int getShPart(uchar numPKU, uchar dev, uchar sh);
    QString getShDescription(uchar numPKU, uchar dev, uchar sh);
    void requestShADC(uchar numPKU, uchar dev, uchar sh);
    void requestDust(uchar numPKU, ushort fsh);
    void requestCount(uchar numPKU, ushort fsh);
    void requestInterval(uchar numPKU, ushort fsh);
    void requestDust(uchar numPKU, uchar dev, uchar sh);
    void requestCount(uchar numPKU, uchar dev, uchar sh);
    void requestInterval(uchar numPKU, uchar dev, uchar sh);
    int getRelayState(uchar numPKU, ushort frl);
    int getExitState(uchar numPKU, ushort frl);
    int getExitPart(uchar numPKU, ushort frl);
    QString getRelayDescription(uchar numPKU, ushort frl);
    int getRelayState(uchar numPKU, uchar dev, uchar rl);
    int getExitState(uchar numPKU, uchar dev, uchar rl);
    int getExitPart(uchar numPKU, uchar dev, uchar rl);
    QString getRelayDescription(uchar numPKU, uchar dev, uchar rl);
    int getReaderState(uchar numPKU, ushort frd);
    int getReaderState(uchar numPKU, uchar dev, uchar rd);
    QString getReaderDescription(uchar numPKU, ushort frd);
    QString getReaderDescription(uchar numPKU, uchar dev, uchar rd);
    int getPartState(uchar numPKU, ushort part);
    QString getPartDescription(uchar numPKU, ushort part);

    // --- Controls: queued on the console; the outcome comes back as state signals.
    void controlSh_Arm(uchar numPKU, ushort fsh);
    void controlSh_DisArm(uchar numPKU, ushort fsh);
    void controlSh_Arm(uchar numPKU, uchar dev, uchar sh);
    void controlSh_DisArm(uchar numPKU, uchar dev, uchar sh);
    void controlPart_Arm(uchar numPKU, ushort part);
    void controlPart_DisArm(uchar numPKU, ushort part);
    void controlRelay(uchar numPKU, ushort frl, controlRL prog);
    void controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog);
    void controlRelay(uchar numPKU, ushort frl, controlRL prog, uchar mask, ushort delay, ushort time);
    void controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog, uchar mask, ushort delay,
                      ushort time);
    void controlReader(uchar numPKU, ushort frd, controlRD prog);
    void controlReader(uchar numPKU, uchar dev, uchar rd, controlRD prog);
    void sendDeviceBeep(uchar numPKU, uchar dev, controlBP prog);
    void sendDeviceText(uchar numPKU, uchar dev, QString text);

    // --- Utilities.
    bool runProgram(QString program);
    bool isOsLinux();
    bool isOsWindows();
    bool isOsMac();

    // --- The event journal: record num, 0 the oldest; an index outside the journal reads as a record
    // of zeros.
    int getEventCount(uchar numPKU);
    int getEvent(uchar numPKU, int num);
    int getEventPart(uchar numPKU, int num);
    int getEventZone(uchar numPKU, int num);
    int getEventDev(uchar numPKU, int num);
    int getEventUnit(uchar numPKU, int num);
    bool isUnitSh(uchar numPKU, int num);
    bool isUnitRl(uchar numPKU, int num);
    bool isUnitRd(uchar numPKU, int num);
    QString getEventKey(uchar numPKU, int num);
    QString getEventAddr(uchar numPKU, int num);
    QString getEventDescr(uchar numPKU, int num);
    QString getEventUser(uchar numPKU, int num);
    QDateTime getEventDate(uchar numPKU, int num);

    // --- Converters of state codes, from the shipped name tables.
    ushort convert2ByteToWord(uchar b1, uchar b2);
    QString convertStateToDescript(uchar state);
    int convertStateToPriority(uchar state);
    int convertStateToGroup(uchar state);
    bool isAlarmState(uchar state);

    void networkRequestGET(QString data);
    QString translit(QString str);

private slots:
    // From the consoles' journals and measurement histories (connected by the script thread, a friend).
    void slotUpdateEvents(ushort pkuNum);
    void slotUpdateADC(ushort numPKU, ushort fsh, uchar adc);
    void slotUpdateADCV(ushort numPKU, ushort fsh, QVariant adc, uchar type);
    void networkRequestFinished(QNetworkReply *reply);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class ScriptThread;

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
        int qtId = 0;
        qint64 target = 0; // schedules: the moment to fire, ms since the epoch
    };

    // Zone, relay, exit and reader numbers: device address << 8 | number on the device.
    static quint16 objectKey(uchar dev, uchar element) { return quint16((dev << 8) | element); }
    VadazPKUnetS *console(uchar numPKU) const;
    VadazEvents *eventJournal(uchar numPKU) const;
    int startScriptTimer(TimerKind kind, const QJSValue &expression, int delay, qint64 target);
    void clearTimer(TimerKind kind, int timerId);
    int nextTimerId();
    bool isPlainFileName(const QString &fileName);

    LogFile log{scriptLogLimit};
    const PkuMap *pkuMap = nullptr;
    QSet<QJSEngine *> engineSet;
    mutable QMutex engineLock; // guards engineSet and interrupted against interruptScripts
    bool interrupted = false;
    QNetworkAccessManager network;
    QHash<int, ScriptTimer> timers; // script timer id -> timer
    QHash<int, int> timerIds;       // Qt timer id -> script timer id
    int lastTimerId = 0;
    std::function<QDateTime()> clock;
    qint64 maxAnswerSize = defaultMaxAnswerSize;
};
