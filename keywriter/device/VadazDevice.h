#pragma once

#include "ControllerBus.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <bitset>
#include <optional>
#include <utility>

class QNetworkDatagram;
class QSerialPort;
class QUdpSocket;

// The key programmer's own master of the В3000-2 controller bus: over a serial line (9600 Bd, 8N1) or
// over UDP through a В3000-Ethernet converter (5-byte header; the local port is the converter's port)
// it searches the bus, reads the key tables of controllers and writes key tables into them.
//
// Each operation runs in this thread: the port is opened, then requests go out one by one, each
// waiting for its answer (a frame from the asked address whose CRC checks), with repeats for reads.
// A request that only reads (any of a read's; a write's type query, count reads and read-backs) goes out
// five times in all before the controller counts as silent; a write's other requests change the
// controller and go out once; over UDP the converter is named instead when it passed nothing on in the
// whole operation. A send answered only with a frame of another code (one that answers another command, or
// a count of another register) moves the operation nowhere: it counts as unanswered, and the operation
// ends naming that answer rather than sending the same request for ever. Before a request what the input
// holds is looked at and dropped; on a serial line a frame still arriving is awaited first, so that it is
// seen whole (nothing of the line is thrown away unseen). Over UDP a converter need not repeat the
// request's sequence number in its answer; one that has shown it does (two answers in a row) is held to
// it, so a late answer to an earlier request is dropped by its number. With any other converter, and on a
// serial line, the frame tells: an answer to a command asked before, and not to this one, is dropped, and
// after a repeated request was answered the answers still owed to its earlier sends are awaited (one
// answer time at most) and dropped before the next request goes out. What the converter has shown, the
// commands asked and the answers still owed carry over to the next operation on the same link.
//
// A record answer names no record, so over such a link a doubled or late answer could be taken for
// another record's and shift the list. A controller's answers are in doubt while something of it may
// still be on its way: for the longest time an owed answer can take (owedAnswerMs) after the link's
// start (the program's, or a new port or converter), after an operation that failed or was stopped, a
// request of the controller that went unanswered, or a frame of it that came besides the answers taken
// (a doubled or late answer), before a request, behind an answer or while one was awaited; bytes that
// form no frame name no controller, and put every one in doubt. Only that time ends the doubt: an operation
// answered cleanly meanwhile shows nothing of what a converter still holds. Over such a link, records taken
// count only once the link has been quiet for an answer time and a count read (whose answer no record answer
// can stand for, and ahead of which a converter passes on what it still holds) was answered, with nothing of
// the controller having come besides its answers since they were taken; otherwise they are asked again. That
// is done after the list, and in doubt also after every 50 records (fewer while answers keep coming besides)
// and after two answers that disagreed. In doubt every record is asked again until two answers in a row
// agree, and even a copy of the answer just taken counts as something besides (the link may be one answer
// behind). A key that comes a second time is asked again at both places once what is in flight has been
// dropped (in doubt at once, otherwise once the same key came again: the list is read again from where the
// key first came); one that comes at both again is what the controller holds (more than three such keys
// and the list cannot be told from one the link shifts: the read says so, and a write whose count check
// asks for that read says the last read found them). A count read that gives another count means the list is
// read again. A write's count check and the count after it must read the same twice in a row, and every
// record written is read back (in doubt each until two answers agree) before the controller counts as
// programmed; what a write reads counts once a request of another kind was answered with nothing besides (the
// count after the records read back; in doubt a type query after the counts). What cannot be checked after a
// few tries ends the operation with a text naming the controller, and delivers nothing. Bytes behind an
// answer cannot be told from the first of a frame on its way, so a line adding some behind every answer (a
// line driver's turnaround byte) is never checked: the text names it. A line that gives every request back
// as it goes out (a half-duplex adapter) is read as a clean one: the request's own bytes, coming back whole
// ahead of its answer or before the next request, are no controller's and are passed over, and a search's
// own question to an address never finds a device there. What no check sees is an answer held past
// owedAnswerMs that comes in place of the asked one, lost at that moment: only a link that numbers its
// answers tells it.
//
// The main thread configures the link and starts an operation only while no run is requested
// (isBusy); during a run it may only stop it. All signals come from this thread, in the order the
// operation produces them; every run ends with one signalStop. The thread is asked to stop and waited
// for, never terminated: its waits are short slices that look at the run flag.
class VadazDevice : public QThread
{
    Q_OBJECT
public:
    enum Mode
    {
        Search = 1,
        ReadKeys = 2,
        WriteKeys = 3
    };

    // The link's waits. The defaults are the controllers' timing; tests shorten them.
    struct Timings
    {
        int serialSearchAnswerMs = 100;
        int udpSearchAnswerMs = 200;
        int answerMs = 500;
        int pollSliceMs = 30;
        int pauseAfterAnswerMs = 20; // serial line only
        int reopenMs = 1000;
        int reopenSliceMs = 100;
        int serialWrittenMs = 1000;
        int udpWrittenMs = 100;
        // The longest time an owed answer can take after its request (a converter passing on an answer
        // held up in the network, a controller late on a loaded line).
        int owedAnswerMs = 10000;
    };

    static constexpr quint8 controllerType = ControllerBus::controllerType;
    static constexpr quint16 singleByteCountVersion = ControllerBus::singleByteCountVersion;
    static constexpr quint16 defaultKeyCapacity = ControllerBus::defaultKeyCapacity;
    static constexpr qint32 baudRate = 9600;
    // Over an unchecked link: how often one controller's list (or a written record) may be read again,
    // and how many count reads may disagree, before the checks give up.
    static constexpr quint8 listRepeatLimit = 3;
    static constexpr quint8 countReadLimit = 4;
    // In doubt: tries in a row that let no more records count (and times a list may be asked again from
    // where it last counted: this, or a quarter of its records), and the records taken at most before
    // the link is let go quiet to see whether they count.
    static constexpr quint8 recordCheckLimit = 10;
    static constexpr qsizetype checkpointRecords = 50;

    explicit VadazDevice(QObject *parent = nullptr);
    ~VadazDevice() override;

    // While idle only.
    void setTimings(const Timings &timings);

    // Each starts nothing and returns false while a run is requested.
    // Addresses 127, 1, 2 ... 126; signalFoundDev per answering controller, also for an answer that
    // comes while a later address is asked.
    bool startSearch();
    // signalKeys per controller, in the order given.
    bool startRead(const QList<quint8> &addresses);
    // One DeviceKeyTable per address; signalKeysProgrammed per controller written.
    bool startWrite(const QList<quint8> &addresses, const QList<QByteArray> &tables);
    // Ends the run after the request in progress.
    void stop() { running = false; }
    bool isBusy() const { return running; }
    // While idle: over a link whose answers carry no number of ours, the controller's answers cannot be
    // taken as certain yet (something of it may still be on its way).
    bool answersInDoubt(quint8 controller) const;

public slots:
    // While idle only; ignored during a run.
    void setSerialPort(const QString &name);
    void setEthernet(const QHostAddress &host, ushort port);

signals:
    void signalProgtess1(qint8 percent); // search
    void signalProgtess2(qint8 percent); // read or write
    void signalError(const QString &text);
    void signalStop();
    void signalFoundDev(uchar address, uchar type, ushort version);
    void signalKeys(uchar address, const QByteArray &keyList);
    void signalKeysProgrammed(uchar address);

protected:
    void run() override;

private:
    // The link.
    bool launch(Mode operation);
    void runSerial();
    void runUdp();
    void exchange();
    // Sends the request and waits for its answer; false when the port failed.
    bool serialTransact(const QByteArray &request, bool *answered);
    bool udpTransact(const QByteArray &request, bool *answered);
    // Hands the answer at the head of the buffer to parseAnswer when it comes from the address (and,
    // given the command asked, is no late answer to another command this operation asked before).
    bool scan(QByteArray &buffer, quint8 address, std::optional<quint8> command = std::nullopt);
    // The frame of a datagram from the converter whose header checks; empty for any other.
    QByteArray converterFrame(const QNetworkDatagram &datagram);
    // The code answers a command this operation asked before, and not `command`.
    bool answersEarlierCommand(quint8 code, quint8 command) const;
    // Drops the answers still owed to the earlier sends of an answered request (UDP).
    void dropOwedAnswers(quint8 asked);
    // What the converter's answer just taken shows of its numbering (UDP).
    void noteUdpAnswer();
    // Serial line: looks at what it brought before the next request, a frame it is still carrying once
    // whole; false when the port failed.
    bool lookAtLine(int timeout);
    // Drops whatever arrives for one answer time, each frame looked at.
    void settle();
    // The request last sent, come back whole at the head of the bytes (the line's echo of it: a
    // half-duplex adapter hears its own transmission): taken out, as nothing of any controller.
    bool takeEcho(QByteArray &bytes);
    // Passes over the whole frames of the bytes and the bytes at which none checks, leaving a frame
    // still incomplete at their head; dropFrames passes over all of them, that part too.
    void passOverFrames(QByteArray &bytes);
    void dropFrames(QByteArray &bytes);
    // A frame of the link (without its CRC) seen and not taken as an answer: its controller's answers
    // cannot be taken as certain for now.
    void passOver(const QByteArray &frame);
    // Bytes of the link that form no frame, seen and not taken as an answer: nothing the link owes can
    // be taken as certain for now.
    void passOverPart(const QByteArray &bytes);
    // A search answer of an address asked before in this search that was not found yet (the frame
    // without its CRC).
    void takeLateFind(const QByteArray &answer);
    // The answers taken from this controller cannot all be matched to their requests by number.
    bool unchecked() const;
    // Over such a link, something of the controller asked now may still be on its way.
    bool inDoubt() const;
    bool owedWithin(quint8 controller, int owedMs) const;
    // The link has been let go quiet: while a key list is read, what came meanwhile tells whether the
    // records taken since they last counted can be checked by a count read.
    void settled();
    bool reportSerialError(int step);
    void reportUdpError();
    // Ends the operation with the text.
    void fail(const QString &text);
    // Ends the operation with the text (one with %1 for the controller) of a check that could not be made;
    // where every answer of the controller came with bytes behind it, the text names that line.
    void failUnchecked(const QString &text);
    // The checks of what the link owes start anew for the controller now asked.
    void beginController();

    // The operations.
    QByteArray makeRequest();
    void parseAnswer(const QByteArray &answer);
    QByteArray makeSearchRequest();
    QByteArray makeReadRequest();
    QByteArray makeWriteRequest();
    void parseSearchAnswer(const QByteArray &answer);
    void parseReadAnswer(const QByteArray &answer);
    void parseWriteAnswer(const QByteArray &answer);
    QByteArray typeQuery() const;
    static QByteArray typeQueryTo(quint8 controller);
    QByteArray countRead() const;
    QByteArray recordWrite();
    bool takeType(const QByteArray &answer);
    bool takeCountHalf(const QByteArray &answer, quint16 *count);
    void readCountComplete(quint16 count, quint16 capacity);
    void writeCountComplete(quint16 count, quint16 capacity);
    bool takeTable();
    void takeRecord(const QByteArray &answer);
    // A record answer while the link cannot know what the controller still has on its way.
    void takeCheckedRecord(const QByteArray &answer);
    // The records that do not count yet are asked again (after a frame of the controller that came
    // besides its answers).
    void rewindToSettled();
    // A key the list already holds elsewhere: true when both places are asked again.
    bool keyTakenTwice(const QByteArray &code);
    void storeRecord(const QByteArray &answer);
    void listComplete();
    // The count read after the link went quiet: the records taken before it count when nothing came
    // besides them and the count is the one the list was read for.
    void probeAnswered(quint16 count);
    // The list is read again from the record (1-based), or whole from its count.
    void rewindTo(quint16 record);
    // The list keeps its first records and goes on behind them once what is in flight has been dropped.
    void keepRecords(qsizetype kept);
    void restartList();
    bool tooManyListRepeats();
    // True once two count reads in a row agreed; otherwise asks again (after dropping what is in flight
    // when two differed), failing with the text after a few reads.
    bool countAgreed(quint16 count, const QString &failure);
    void checkedCount(quint16 count);
    void verifiedCount(quint16 count);
    void countVerified(quint16 count);
    // In doubt, a count read twice alike counts once the link went quiet and a type query was answered
    // with nothing besides; `then` is the step that goes on with it.
    void checkQuietly(quint16 count, quint8 then);
    void writeProbeAnswered();
    // The count reads start afresh at the step (the count check before the write, or the count after it).
    void readCountsAgain(quint8 countStep);
    void readBack(const QByteArray &answer);
    // What the write left is read back: the records written, from the first, then the count.
    void startReadBack();
    void startVerifyCount();
    void writeVerified();
    void controllerProgrammed();
    void controllerRead();
    QString unexpectedAnswer(const QByteArray &answer) const;

    // Where the link goes. The main thread changes the configured one while idle; each run works on
    // its own copy, taken when it starts.
    struct LinkSetup
    {
        bool useSerial = true;
        QString portName;
        QHostAddress host;
        quint16 port = 0;
        Timings timing;
    };

    LinkSetup configured;
    LinkSetup link;
    bool linkUsed = false; // link holds the way the last operation went
    std::atomic<bool> running{false};
    bool failed = false;
    bool operationFailed = false; // an error ended the operation: nothing more is delivered
    int mode = Search;
    quint16 sequence = 0;
    int lastSerialError = 0;
    int lastUdpError = 0;
    QByteArray lastRequest;
    // The request last sent on the link, whole: what the line's echo of it looks like.
    QByteArray requestOnLine;
    // Over UDP, per operation: a datagram of the converter's came. Kept while the link stays the same:
    // the converter answers with the request's number (two answers in a row did); sends that went
    // unanswered, whose answers may still come; the commands asked.
    bool converterHeard = false;
    bool converterEchoes = false;
    quint8 echoesInARow = 0;
    quint16 owedAnswers = 0;
    std::bitset<256> askedCommands;
    // When something of a controller may last have been set on its way (a request left unanswered, a
    // frame besides its answers), and of any controller (the link's start, an operation that failed),
    // on the link's clock; the operation ended as it should.
    QElapsedTimer linkClock;
    qint64 linkOwedAt = 0;
    std::array<qint64, 256> owedAt{};
    bool completed = false;
    // The addresses a search has asked and those it found.
    std::bitset<256> searchAsked;
    std::bitset<256> searchFound;
    bool answerNumbered = false; // the datagram being scanned carries the request's number
    // Checks of an unchecked link, per controller: an answer without the request's number was taken;
    // what is in flight is dropped before the next request; lists read again; the record asked again to
    // confirm a key that came twice, and that key's record as it came.
    bool unnumberedTaken = false;
    bool settleFirst = false;
    // Frames of the controller asked that came besides the answers taken (outside doubt not counting
    // a copy of the answer last taken), and that count when the records last counted; the answer last
    // taken, and the copies of it still owed to the earlier sends of its request.
    int strays = 0;
    int straysSeen = 0;
    QByteArray lastAnswer;
    quint8 explainedCopies = 0;
    // Answers taken from the controller, and those behind which bytes that form no frame came before the
    // next request went out (a line adding a byte behind every answer).
    int answersTaken = 0;
    int answersTrailed = 0;
    bool behindAnswer = false;
    bool partBehind = false;
    // The records at the front of the list that count; those behind them (in doubt each taken on two
    // answers that agreed) count once the link went quiet and a count read was answered with nothing
    // besides them. The first of two answers for the record asked; tries since more records counted.
    QByteArray pendingRecord;
    qsizetype settledRecords = 0;
    quint8 checkFailures = 0;
    int listRewinds = 0;
    // Records taken before the link is let go quiet: fewer while answers keep coming besides.
    qsizetype checkpointEvery = checkpointRecords;
    quint8 listRepeats = 0;
    quint16 confirming = 0;
    QByteArray suspect;
    // Keys that came at two positions, asked again at both (code, the earlier position), and those of
    // them that came at both again: what the controller holds. Per controller: the last read over this
    // link ended on more keys held twice than the checks can take.
    QList<std::pair<QByteArray, qsizetype>> heldTwice;
    QList<std::pair<QByteArray, qsizetype>> confirmedTwice;
    std::bitset<256> heldTwiceTooOften;
    // The count is read to check the records taken (after the list, and at a check while in doubt).
    bool probing = false;
    // A write's checks: the count read before, count reads so far; the records written (record number
    // and the 16 bytes sent) and how far they have been read back; a record read back that differed.
    std::optional<quint16> lastCount;
    quint8 countReads = 0;
    QList<std::pair<quint16, QByteArray>> written;
    qsizetype readBackAt = 0;
    QByteArray readBackMismatch;
    quint8 readBackRepeats = 0;
    // In doubt: the first of two answers for the record read back; the count read twice alike, the step
    // that goes on with it once checked, and the checks that found something besides. The frames
    // besides when the read-back, and the count reads, began.
    std::optional<QByteArray> readBackPending;
    quint16 agreedCount = 0;
    quint8 probeThen = 0;
    quint8 probeFailures = 0;
    int readBackStrays = 0;
    int countStrays = 0;
    quint8 missCount = 0; // unanswered sends of the request in progress
    // Sends of the request in progress answered by nothing it asks for (silent, or with another code),
    // and the last frame of the controller asked that came with another code for this send.
    quint8 sendsInVain = 0;
    QByteArray otherAnswer;
    QSerialPort *serial = nullptr; // during a serial run
    // Serial line: the bytes that came behind the answer last taken, looked at before the next request.
    QByteArray lineInput;
    QUdpSocket *udp = nullptr; // during a UDP run

    // Operation state.
    quint8 address = 0;
    QList<quint8> addressQueue;
    QList<QByteArray> keyTables;
    quint16 version = 0;
    quint16 keyCount = 0;
    quint16 capacity = defaultKeyCapacity;
    quint8 countHigh = 0;
    bool secondHalf = false;
    quint16 recordIndex = 0;
    quint8 step = 0;
    quint16 recordsSent = 0;
    quint16 recordsAppended = 0; // new records written (index 0xFFFF)
    QList<quint16> recordNumbers;
    QList<QByteArray> codes;
    QList<quint8> types;
    QList<quint8> levels;
    QList<QDate> startDates;
    QList<QDate> endDates;
};
