#pragma once

#include "ScriptObject.h"
#include "ScriptThreadActivity.h"
#include "ScriptWatchdog.h"

#include <QDateTime>
#include <QHash>
#include <QJSValue>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>

class QJSEngine;
class VadazEvents;
class VadazPKUnetS;

// The server core's consoles by number, each through its command interface.
using PkuMap = QMap<quint8, VadazPKUnetS *>;

// What the scripts were told of a console's event journal: its records below count, of the journal as it
// stood after its resets-th emptying or cut (VadazEvent::Growth).
struct ToldEvents
{
    int count = 0;
    quint64 resets = 0;
};
using ToldEventCounts = QHash<quint8, ToldEvents>;

// The one object through which the server's scripts reach the system, the global armTorv of every
// script engine: the shared part of ScriptObject (signals, timers, HTTP GET, files, converters,
// constants) with the server's consoles named by their 8-bit number: new journal records as a signal;
// queries, controls and journal reads of every console.
//
// The object, its timers, engines and network manager live in the script thread, and every method
// runs there, except interruptScripts, which any thread may call. Script functions never raise a
// script error: for a console, object or record that does not exist they give the empty value of
// their result type, and controls do nothing.
//
// The scripts share the one thread: a watchdog (ScriptWatchdog) interrupts a script file whose
// loading, timer callback or signal handler runs past its limit, and that file is stopped (its timers
// cancelled, its engine and notifier objects deleted) while the others go on.
class VadazScript : public ScriptObject
{
    Q_OBJECT
public:
    explicit VadazScript(QObject *parent = nullptr);
    ~VadazScript() override;

    // Set once, by the script thread, before any script runs; the map outlives this object unless it
    // is detached first.
    const PkuMap *consoleMap() const { return pkuMap; }
    void setConsoleMap(const PkuMap *map);
    // Any thread: from now on no console is found (a script thread that is given up may outlive them).
    void detachConsoles() { pkuMap = nullptr; }

    // Takes the engine of the script file fileName into the engine set (it is also a QObject child of
    // this object) and under the watchdog. An engine added after interruptScripts starts interrupted.
    void addEngine(QJSEngine *engine, const QString &fileName);
    QList<QJSEngine *> engines() const;
    // Cancels every script timer and deletes every engine with its notifier objects.
    void stopScripts();
    // Any thread: makes every engine's running and future JavaScript end at once with an error, so
    // that the script thread can finish. There is no way back; the engines go with stopScripts.
    void interruptScripts();
    // The watch over the scripts' run time and memory.
    ScriptWatchdog &watchdog() { return runWatch; }
    // Before the scripts run: where the freeing of a stopped file's engine and the run the thread is in
    // are noted.
    void setActivity(std::shared_ptr<ScriptThreadActivity> threadActivity)
    {
        activity = std::move(threadActivity);
        runWatch.setActivity(activity);
    }

    // Each record a console's event journal stores is told to the scripts once, in order, by
    // signalNewEvent(console, count) with count = its index + 1, however many came while the script
    // thread was busy: the journal's signal names only the console, and the telling reads the records
    // from the journal, keeping no more than the count told per console. A journal emptied or cut back
    // starts the telling again from the records it kept; the records of a journal it was replaced with
    // are not new. The records stored before the server polled the consoles (before the scripts run,
    // without held counts) are not told.
    // Any thread: per console, what was told (from the journal's count when the console was connected,
    // at first), so that a script thread that takes over from one given up tells its files the records
    // stored since.
    ToldEventCounts toldEventCounts() const;
    // Where held counts come from: what a given-up thread had told, or the journals' counts before the
    // server polled the consoles (the records a console hands over as the server starts, the alarms it
    // kept while the server was down among them, are new).
    enum class HeldFrom
    {
        GivenUpThread,
        ServerStart
    };
    // Any thread, before the consoles are polled: per console, the journal's count (ServerStart).
    static ToldEventCounts journalCounts(const PkuMap &consoles);
    // Before the consoles are connected: the counts told already. Until tellRecordsSince runs,
    // getEventCount gives no more than them, so that the files loading now start from there.
    void holdEventCounts(const ToldEventCounts &counts, HeldFrom from = HeldFrom::GivenUpThread)
    {
        handedOver = counts;
        handedOverFrom = from;
    }
    // Once the consoles are connected: the telling starts at the journals' counts now, or where the
    // given-up thread left it.
    void startToldCounts();
    // Once the files are loaded: the records stored since the held counts are told, and one line names
    // them.
    void tellRecordsSince();

signals:
    void signalNewEvent(ushort numPKU, int count);

public slots:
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

private slots:
    // From the consoles' journals (connected by the script thread, a friend).
    void slotUpdateEvents(ushort pkuNum);
    // The watchdog interrupted the engine: its script file stops, the others go on.
    void stopOverrunScript(QJSEngine *engine);

protected:
    bool event(QEvent *event) override;
    const VadazState *valueConsole(ushort numPKU) const override;
    void scriptRunStarted(QJSEngine *engine, const QString &what) override;
    void scriptRunEnded(QJSEngine *engine) override;
    QJSEngine *callbackEngine(const QJSValue &callback) const override;

private:
    friend class ScriptThread;

    VadazPKUnetS *console(uchar numPKU) const;
    VadazEvents *eventJournal(uchar numPKU) const;

    // Tells the console's records stored since the last told, one signalNewEvent each, up to the
    // journal's count, which it reads again after each; the first and the last index told, or -1.
    void tellNewRecords(quint8 numPKU, int *first = nullptr, int *last = nullptr);
    // Whether interruptScripts has run (the scripts are being stopped).
    bool isInterrupted() const;

    std::atomic<const PkuMap *> pkuMap{nullptr};
    ToldEventCounts handedOver;
    HeldFrom handedOverFrom = HeldFrom::GivenUpThread;
    // While a hand-over's records are told: per console, the count told, which getEventCount gives.
    QHash<quint8, int> heldCounts;
    mutable QMutex toldLock; // guards toldCounts, which the supervisor reads from its thread
    ToldEventCounts toldCounts;
    QSet<quint8> telling; // the consoles whose records are being told (a handler may call back)
    QSet<QJSEngine *> engineSet;
    mutable QMutex engineLock; // guards engineSet and interrupted against interruptScripts
    bool interrupted = false;
    // Each engine's Object.prototype, taken before its script ran: the end of the prototype chain of
    // every function the script makes.
    QHash<QJSEngine *, QJSValue> objectPrototypes;
    ScriptWatchdog runWatch{scriptLog()};
    std::shared_ptr<ScriptThreadActivity> activity;
};
