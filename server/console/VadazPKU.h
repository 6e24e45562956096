#pragma once

#include "FileBase.h"
#include "PkuCommand.h"
#include "StagedFile.h"
#include "VadazPKUnetS.h"
#include "VadazPaswd.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QVariant>

#include <array>
#include <functional>
#include <mutex>
#include <optional>

class HostClock;
class JournalFlusher;
struct EventData;
struct JournalWriteFailure;

// One console that this server polls: its configuration, passwords, live state and journals, and what
// the polling of it needs: the queue of commands waiting to be sent, the command being sent, the frame
// and command sequence numbers, the link bookkeeping, the clock flags, the objects awaiting their state
// after a command, the measurement requests, and the saved device codes ("tState.bin").
//
// Threads. The object lives in the polling thread of its line; framing and answer processing run there
// and hold mutex for their whole run. The client services and the scripts call the command interface
// from their own threads; every operation takes mutex itself (it is recursive, so the same operations
// also run from inside framing and answer processing). paramMutex guards the four measurement request
// lists and is always taken after mutex. The fields below are public for the framing and the answer
// processing of the console protocol, which read and write them with mutex held.
//
// No disk write runs under mutex: what an answer brings (its records, the mark that names it, the saved
// device codes) is taken under it, written after it is released (storeDue, on the polling thread) and
// the outcome published under it again, so a disk that holds a write up holds up neither the controls
// nor the client services' round. storeMutex keeps one store at a time; it is taken before mutex, never
// while mutex is held.
//
// Commands are only queued: nothing waits for the console. The queue has no priorities, no length limit
// and no suppression of duplicates; it is emptied only by resetState.
class VadazPKU : public virtual VadazPKUnetS, public virtual VadazPaswd
{
public:
    // emptyAnswerCount at which the console counts as polled through.
    static constexpr quint32 pollFinishedCount = 20;
    // Link events, journalled with linkEventFlags.
    static constexpr quint8 linkLostEvent = 250;
    static constexpr quint8 linkRestoredEvent = 251;
    static constexpr quint8 linkEventFlags = 0xC0;
    // From this host year on the console clock is set at the start of polling.
    static constexpr int firstValidHostYear = 2014;
    // How long a command origin names the events of its object.
    static constexpr qint64 defaultOriginMaxAgeMs = 60 * 1000;
    // The saved state file in the console's journal folder.
    static constexpr const char *stateFileName = "tState.bin";
    // A zone state that never ends the wait for a commanded zone's new state.
    static constexpr quint8 zoneStateNoEnd = 23;

    // Indexes of requestCursors.
    enum RequestList
    {
        AdcList,
        CounterList,
        IntervalList,
        DustList
    };

    // A command origin with the moment it was set (milliseconds of originClock).
    struct OriginEntry
    {
        CommandOrigin origin;
        qint64 setAtMs = 0;
    };

    VadazPKU();
    ~VadazPKU() override;

    // Where the console's saved state lives: its event journal folder + "tState.bin".
    static QString stateFilePath(quint16 console);

    // --- The command interface (see VadazPKUnetS).
    void setRlOrigin(quint16 relay, CommandOrigin origin) override;
    void setRdOrigin(quint16 reader, CommandOrigin origin) override;
    void setShOrigin(quint16 zone, CommandOrigin origin) override;
    void setShOrigins(const QSet<quint16> &zones, CommandOrigin origin) override;
    quint32 takeExchangeCount() override;
    void controlSh(quint16 zone, quint8 action) override;
    void controlShs(const QSet<quint16> &zones, quint8 action) override;
    void controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1, quint16 time2) override;
    void controlReader(quint16 reader, quint8 action) override;
    // Nothing for zone 0 of a device below the version of its own measured value.
    void queryADC(quint16 object) override;
    void requestParam(quint16 object, quint8 kind) override;
    // Does nothing for a polled console.
    void requestParams(const QSet<quint16> &objects, quint8 kind) override;
    void sendDeviceBeep(quint8 device, quint8 action) override;
    void sendDeviceText(quint8 device, const QString &text) override;
    void ageRequests() override;
    void hourlyClockCheck() override;
    // Sets clockCheckPending and queues the clock request; the answer decides on a correction.
    void checkClock() override;
    bool isPollFinished() const override;

    // --- Queue and link.
    // Appends the command at the end of the queue.
    void enqueue(const PkuCommand &command);
    // An operator's control (zone, relay, reader, device output): queued, or refused at once with a
    // Critical line when the console holds commands behind an answer that cannot be acknowledged
    // because the disk does not take its records (it would go out only once the disk works again).
    void enqueueOperatorCommand(const PkuCommand &command);
    static bool isOperatorCommand(const PkuCommand &command);
    // The commands that open a poll cycle: clock request, clock setting (host year 2014 or later),
    // console information, general poll, device list.
    void startPoll();
    // Forgets the link and the live state: bookkeeping, queue, current command, device and object
    // states, origins and measurement lists; then announces every table as changed (object 0). Keeps
    // unansweredCount, the pending state marks, adcOnce, adcWatched, exitQuerySeq and the saved codes.
    void resetState();
    // Journals link lost (250, also as an alarm) or link restored (251).
    void logLinkEvent(bool lost);

    // --- Storing what the console hands over. The records of an event answer, and the server's own link
    // events, are held by the journals first (visible to clients and scripts at once) and then stored in
    // order, an answer's alarm and event together. The console drops a data answer once it is
    // acknowledged, so a data answer is acknowledged only when its records are written and on the disk;
    // until then the console hands it over again, and its repeat stores what waits instead of being
    // taken a second time. A failure is logged once (the file and the reason), and once more when
    // storing works again, with the number of answers that waited.
    // The records of the last data answer that brought any are written and synced, with what identifies
    // that answer; true also when no answer brought records. A failed attempt is tried again no sooner
    // than storeRetryMs later. With a flusher (the polling thread's), the sync is only asked for: false
    // until it has run, and the line goes on meanwhile; without one the sync runs here.
    bool answerOnDisk();
    // Writes what the journals hold, in order, and syncs them; false when that failed.
    bool putOnDisk();
    // Records held after a failed write (the server's own link events have no repeat that would bring
    // them back) are written again, and synced in the background where the polling thread runs. With a
    // polling thread that thread writes them (asked here, done at its next storeDue): the caller never
    // waits for the disk.
    void retryHeldRecords();
    // Writes what waits to be written: the saved device codes an answer changed, the records it or a
    // link event brought, the records a retry asked for. Called without mutex held, by the thread that
    // stores (processAnswer calls it itself).
    void storeDue();
    // A polling thread stores for this console (it calls storeDue), or none does any longer.
    void setPolled(bool polled);
    // Answers not acknowledged while storing failed, since it last worked.
    quint32 answersWaiting() const;
    // The polling thread's background sync, or none (the sync then runs in answerOnDisk).
    void setFlusher(JournalFlusher *background);
    // The answer's records are written and wait only for the background sync (nothing failed).
    bool waitsForSync();
    // What identifies the last answer whose records were stored: its sequence and payload digest with
    // the record counts its records reach, kept in the console's journal folder and synced with them,
    // so that the console's repeat after a restart is acknowledged and not stored again.
    static constexpr const char *answerMarkFileName = "tAnswer.bin";
    static QString answerMarkPath(quint16 console);
    FileBase<quint8> &answerMarkFile() { return answerMark; }
    // The saved device codes' file as the polling thread's commit takes it.
    StagedFile &stateSaveFile() { return stateSave; }
    static constexpr qint64 storeRetryMs = 200;

    // Called by the polling thread with each request it has built for this console, just after the
    // request timer restarted. Virtual, so that tests see when the server sent them.
    virtual void requestSent() {}

    // --- Answers. Called by the polling thread with every complete answer of this console.
    // Takes an answer of one of the seven answer types: the link bookkeeping (link restored, commands
    // held, empty answers in a row, the acknowledgement of the current command, answered and the
    // unanswered count) and then the answer's contents. A data answer that repeats the last one
    // processed (same sequence and payload: the console did not get its acknowledgement; while its
    // records wait to be stored, the same payload under any sequence) is taken again, but its contents
    // only once. The records an answer brings are written once it is processed, after mutex is released
    // (answerOnDisk tells whether they are on the disk). False when the answer is not taken.
    bool processAnswer(const QByteArray &header, const QByteArray &payload);

    // The request payload of the command with the console's own rules: a value request to zone 0 of a
    // device without a value of its own is not sent, a text is cut to 16 bytes in the command itself;
    // sending a zone, relay (not an actuator) or reader command marks the object as awaiting its state
    // (age 0), an exit query remembers its exit under the command sequence, the clock setting stores
    // the time it sends in consoleTime. An empty result: the command is not sent. With mutex held.
    QByteArray commandPayload(PkuCommand &command, quint8 commandSequence);

    // --- Saved state: tamperCodes, powerCodes and exitCodes in stateFile.
    // Saves the codes as they are when the save begins: written beside the file at once, and put in
    // place and on the disk by the polling thread's next commit with the answer's records (the answer
    // is acknowledged after it), or by a commit here when no polling thread's flusher runs. False when
    // it could not be written (the old file then stays whole). A failure, here or in the commit, is said
    // once, and once more when a save is on the disk again; meanwhile no data answer is acknowledged
    // (the console hands it over again, and its repeat saves the codes anew). Called without mutex held.
    bool saveState();
    // The codes changed (with mutex held): storeDue saves them.
    void stateChanged();
    // Reads the file; a save that a process ended before its commit put in place is taken when whole
    // and newer (StagedFile::recover). A missing file, one the container refuses, or a damaged payload
    // leaves the three maps empty (damage is logged); false then.
    bool loadState();

    // --- Command origins. An origin older than the origin age counts as absent and is dropped.
    // The origin text of the object ("%1, [АРМ]: %2"); empty when it has no origin.
    QString originText(OriginKind kind, quint16 object) const;
    bool hasOrigin(OriginKind kind, quint16 object) const;
    void dropOrigin(OriginKind kind, quint16 object);
    void setOriginMaxAge(qint64 ms);

    // --- State re-requests and measurement values.
    // A new state of a commanded zone ends its wait unless it is 23 or equals the stored state.
    void clearPendingSh(quint16 zone, quint8 state);
    // A measured value: recorded when asked for once; announced, and recorded when it moved by at
    // least hysteresisADC, when watched; ignored otherwise. What is to be recorded goes to the history
    // with storeDue (processAnswer's), not under mutex.
    void storeADCValue(quint16 object, quint8 value);
    // A counter, interval or dust value: announced only.
    void emitParamValue(quint16 object, const QVariant &value, quint8 kind);
    // The device's reported version reads zone states eight at a time.
    bool supportsGroupRequest(quint8 device) const;
    // The device's reported type and version give it no measured value of its own.
    bool isDeviceBelowMinimum(quint8 device) const;
    // State request of one configured zone, exit or relay of a device whose reported type matches its
    // configured type.
    void requestShState(quint8 device, quint8 unit);
    void requestExState(quint8 device, quint8 unit);
    void requestRlState(quint8 device, quint8 unit);
    // State requests of several units of a device, in ascending unit order.
    void queueShStates(quint8 type, quint8 device, quint16 version, QList<quint8> units);
    void queueExStates(quint8 type, quint8 device, quint16 version, QList<quint8> units);
    void queueRlStates(quint8 type, quint8 device, quint16 version, QList<quint8> units);

    // --- What the console answers (PkuAnswers.cpp, PkuEvents.cpp). Run on the polling thread.
    // A device the console described: into the live state, and its objects' states asked for.
    void registerDevice(quint8 address, quint8 type, quint16 version);
    // A console event (data answer of kind 2 or 4): journalled and applied. With mutex held.
    void processEventAnswer(QByteArray payload);
    // The clock a console's clock sets while the host's clock is unset; the system's unless given.
    void setHostClock(HostClock *clock);

    // --- Time. The host's local time; tests set their own source.
    QDateTime currentTime() const;
    void setTimeSource(std::function<QDateTime()> source);
    // Appends the host's local time as six bytes: hour, minute, second, day, month, year % 100.
    void clockBytes(QByteArray &bytes) const;

    // --- Fields. Guarded by mutex unless said otherwise.
    mutable std::recursive_mutex mutex;
    QList<PkuCommand> commandQueue;
    PkuCommand currentCommand; // sent again until acknowledged (its code set to 0)

    // Copies of the settings, set by the start-up before polling starts.
    bool onlyShInPart = false;
    quint8 nonResponseLimit = 20;
    quint8 hysteresisADC = 3;
    bool accessControlConsole = false; // this console carries the access-key tasks

    // Link bookkeeping.
    bool answered = false;        // an answer was accepted since the last request
    bool commandsHeld = false;    // the console holds commands: idle polls only
    bool linkLost = false;        // the next accepted answer journals the link as restored
    quint32 unansweredCount = 0;  // requests in a row without an answer
    quint32 emptyAnswerCount = 0; // empty answers in a row, up to pollFinishedCount
    quint8 frameSequence = 0;     // of the last request frame
    quint8 commandSequence = 0;   // of the last command or access-key step taken
    QElapsedTimer requestTimer;   // restarted with every request
    // The current command keeps its own numbers across its repeats, whatever access-key steps go out
    // in between: its command sequence, and the frame sequence of its latest sending, which its
    // acknowledgement carries.
    quint8 currentCommandSequence = 0;
    quint8 currentFrameSequence = 0;
    // The last data answer processed: its sequence and payload, whether it brought records, and whether
    // it was counted among the answers that waited for them.
    std::optional<QPair<quint8, QByteArray>> lastDataAnswer;
    bool lastDataHasRecords = false;
    bool lastDataCounted = false;
    // The answer processed last is a data answer that brought records.
    bool answerBroughtRecords = false;

    // Clock and event dates.
    quint32 lastEventDate = 0;   // packed date-time of the last console event
    quint32 consoleTime = 0;     // packed: the console clock as last read or set
    bool dateFixPending = false; // event date repair in progress
    bool clockCheckPending = false;
    quint32 clockOffset = 0; // host clock minus console clock, seconds

    // Objects awaiting their new state after a command: key -> age in ageing passes.
    QMap<quint16, qint8> pendingSh;
    QMap<quint16, qint8> pendingRl;
    QMap<quint16, qint8> pendingRd;
    // Command sequence of a sent exit query -> the exit it asked for.
    QMap<quint8, quint8> exitQuerySeq;

    // Measurement requests. The four lists (device -> unit numbers) are guarded by paramMutex.
    bool paramRequestsDue = false; // set by every ageing pass, consumed by an empty answer
    std::mutex paramMutex;
    QMap<quint8, QByteArray> adcRequests;
    QMap<quint8, QByteArray> counterRequests;
    QMap<quint8, QByteArray> intervalRequests;
    QMap<quint8, QByteArray> dustRequests;
    std::array<quint8, 4> requestCursors{{1, 1, 1, 1}}; // by RequestList
    QSet<quint16> adcOnce;                              // values asked for once, for the history
    QSet<quint16> adcWatched;                           // values asked for from adcRequests, announced

    // Who issued the last command on an object.
    QMap<quint16, OriginEntry> shOrigins;
    QMap<quint16, OriginEntry> rdOrigins;
    QMap<quint16, OriginEntry> rlOrigins;

    // Saved in stateFile: last tamper and power code per device, last event code per exit.
    QString stateFile;
    QMap<quint8, quint8> tamperCodes;
    QMap<quint8, quint8> powerCodes;
    QMap<quint16, quint8> exitCodes;
    // Not saved. Bit 0: the tamper code came from a state answer; bit 1: the power code did.
    QMap<quint8, quint8> codeFlags;

protected:
    // The contents of an empty answer and of a data answer (answer processing). Virtual, so that tests
    // see what reaches them.
    virtual void processEmptyAnswer();
    virtual void processAnswerData(const QByteArray &payload);
    // Writes the state file's image (the payload in the data container) beside the file for the commit;
    // error: the reason of a failure. Virtual, so that tests can hold a save up as a busy disk would.
    virtual bool writeStateFile(const QString &file, const QByteArray &image, QString *error);

private:
    QMap<quint16, OriginEntry> &originMap(OriginKind kind);
    const QMap<quint16, OriginEntry> &originMap(OriginKind kind) const;
    bool isOriginLive(const OriginEntry &entry) const;
    void setOrigin(OriginKind kind, quint16 object, CommandOrigin origin);
    void dropStaleOrigins();
    using StateBuilder = void (VadazPKU::*)(quint8, quint8, quint16, QList<quint8>);
    // Hands the unit to the builder with the type and version the console reported for the device,
    // when it reported both and the type equals the configured one.
    void requestStates(quint8 device, quint8 unit, StateBuilder builder);

    std::function<QDateTime()> timeSource; // guarded by mutex
    QElapsedTimer originClock;
    qint64 originMaxAgeMs = defaultOriginMaxAgeMs; // guarded by mutex

    // Answer processing, with mutex held (PkuAnswers.cpp, PkuEvents.cpp). takeAnswerLocked: all of
    // processAnswer but the writes.
    bool takeAnswerLocked(const QByteArray &header, const QByteArray &payload);
    void processPollAnswer(const QByteArray &payload);
    void processClockAnswer(const QByteArray &payload);
    void processDeviceList(const QByteArray &payload);
    void forgetDevice(quint8 address);
    void processControlAnswer(const QByteArray &payload);
    void processStateAnswer(const QByteArray &payload);
    void processObjectRecords(const QByteArray &payload);
    void applyEvent(const EventData &record, const QString &keyText, const QString &holder,
                    const QString &person);
    HostClock *hostClock = nullptr; // guarded by mutex; null: HostClock::system()

    // Storing (VadazPKUStorage.cpp). The writes (storeHeldRecords, writeHeldRecords, writeAnswerMark,
    // openAnswerMark, storeGroups) run without mutex held, the rest with it.
    // The group of the next records to hold: an answer's alarm and event share one.
    quint64 nextRecordGroup();
    bool storeHeldRecords(JournalWriteFailure &failure);
    // The records of the last answer that brought any are synced, and its mark with them.
    bool answerSyncedLocked();
    // The bytes of the mark of the answer processed last.
    QByteArray answerMarkBytesLocked() const;
    // Writes those bytes (taken while markPending); false when they could not be written.
    bool writeAnswerMark(const QByteArray &bytes, JournalWriteFailure &failure);
    // Opens the mark's file, made at its full size when it is new.
    bool openAnswerMark();
    // The held records, group by group (storeHeldRecords after the mark).
    bool storeGroups(JournalWriteFailure &failure);
    // The answer repeats the one the mark names, whose records a run before this one stored. When that
    // run ended with only part of them in the journals (between its alarm and its event), false, and
    // eventsOnDisk and alarmsOnDisk say what each journal holds of it already.
    bool repeatsMarkedAnswer(quint8 sequence, const QByteArray &payload);
    // The records a data answer brings to the event and to the alarm journal (an event answer: its event,
    // and its alarm when its class says so), the server's own link events aside.
    struct AnswerRecords
    {
        int events = 0;
        int alarms = 0;
    };
    static AnswerRecords recordsOf(const QByteArray &payload);
    void countWaitingAnswer();
    // Commands would wait behind an answer the disk holds back (see enqueueOperatorCommand).
    bool commandsBehindDiskLocked() const;
    void refuseCommandLocked(const PkuCommand &command);
    // Operator commands queued before that began are refused the same way.
    void dropCommandsBehindDiskLocked();
    // The answer's records were just held: what identifies it is written before them.
    void markAnswer(quint8 sequence, const QByteArray &payload);
    // Writes what the journals hold without waiting for the disk; a failure is noted.
    void writeHeldRecords();
    void noteStoring(bool ok, const JournalWriteFailure &failure);
    // The outcome of a save of the codes (said once each way); called without mutex held.
    void noteStateSave(bool ok, const QString &error, const QString &file);
    // What the last commit made of the codes saved (put in place, or not).
    void noteStateCommit();
    quint64 recordGroup = 0;    // the group of the records held last
    std::mutex storeMutex;      // one store at a time (see Threads above)
    bool writeDue = false;      // records were held that storeDue writes
    bool stateSaveDue = false;  // the saved codes changed since the last save began
    bool retryDue = false;      // a retry asked the polling thread to write the held records
    bool polled = false;        // a polling thread stores (storeDue)
    QList<QPair<quint16, quint8>> valuesDue; // measured values storeDue records, in order
    bool storingFailed = false; // the last attempt failed; said once
    quint32 answersWaited = 0;  // answers not acknowledged since storing failed
    QElapsedTimer lastFailedStore;
    JournalFlusher *flusher = nullptr; // the polling thread's, while it runs
    bool stateSaveFailed = false;      // the last save of the state file failed
    StagedFile stateSave;              // the state file's saves, for the commit
    qint64 lastStateStamp = 0;         // the container stamp of the newest save (ms), guarded by mutex
    QElapsedTimer lastStateSave;
    quint64 flushFailuresSeen = 0;
    // The record counts the last answer with records reaches once they are all stored.
    int eventsTarget = 0;
    int alarmsTarget = 0;
    // The mark: its file, the answer it names (its sequence and SHA-1 of its payload), whether it still
    // has to be written, and the answer a run before this one marked (read at the first data answer).
    FileBase<quint8> answerMark;
    quint8 markSequence = 0;
    QByteArray markDigest;
    bool markPending = false;
    bool markRead = false;
    // Records of the answer being taken again that the journals hold already: not held a second time.
    int eventsOnDisk = 0;
    int alarmsOnDisk = 0;
};
