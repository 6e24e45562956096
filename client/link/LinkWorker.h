#pragma once

#include "ClientMessage.h"
#include "TcpClient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTimer>

class AlarmSounds;
class ConsoleCopies;
class WorkstationInfo;
class VadazLocalAlarms;
class VadazLocalEvents;
class VadazPKU;

// The part of a server link that goes on whatever the window does: the framed connection, the
// workstation's login on each connection, the client's copy of the consoles' journals, name tables and
// measurement histories kept in step with the server, and the sound of an alarm once it is in the copy.
// Every other message goes on to the window's side of the link (VadazClient), and so do the login's
// messages and the connection's changes.
//
// The login: connected -> identifyDelayMs -> [1 ARMID] -> [2 challenge] -> [3 answer] -> [4] -> [5] ->
// [6 version] -> [the journal stamps of each console the copies hold for this server]. It runs here, so
// that a window thread still building the window or held by the display delays none of it, nor the
// copy's catching up.
//
// The copy: stamps and counts are compared with the local ones, what is stale is emptied, and only what is
// missing is asked for. A console's journals take records on a connection only once its stamps were compared
// there (counts pushed before wait for the comparison, which asks for them), so a new copy never stores what
// the comparison would throw away. A side table (a treatment column, the treated list, a name table) is
// fetched whole once: a change to it pushed before the comparison, or while its fetch is on its way, is left
// to their answers, which the server builds after it. Blocks apply only at the positions the copy has
// reached, so a repeated or late answer adds nothing twice; records asked for are not asked again while their
// answer is on its way; a message that does not read whole changes nothing. A copy is judged by its records
// as this workstation may see them, not their count: at each connection, before anything is added to a
// journal the copy holds records of, its newest record is fetched again and compared whole (checkFirst; for
// alarms the newest the workstation sees and the blanks after it, since a withheld alarm proves nothing; for
// events the workstation may not see all of, looked for among the server's last ones, whose answer then
// brings what the server shows after it);
// one the server holds otherwise (a journal restored from a backup and filled again by a console, a data
// folder copied and started later) empties the copy, which is filled again as for a new journal stamp. So
// does a copy made under another view of the console (the workstation's event relay group changed), which
// the server's digest of that view, stored with the copy, tells at the stamps. A treatment of an alarm (a
// reason, measures, the treated mark, which name an alarm by its place) goes out only where the copy is
// checked and holds that alarm there; otherwise it waits and goes out on the same alarm, found again by its
// record once the copy is the server's, or is refused with the reason (treatmentsRefused): never dropped
// unsaid. Whatever a kill leaves between two writes is mended or fetched again at the next start: an event
// block's counter is stored with the records it covers (the journal cuts at open what lies past it), and a
// treatment or treated list takes the server's stamp only once its blocks are written.
//
// Lives in the link's own thread when the link runs one (VadazClient::runInThread): a window held up,
// by an X server that does not answer say, then delays the pixels only. It writes through the journals
// the window's models read and reaches a console only while the registry has it (ConsoleCopies).
class LinkWorker : public QObject
{
    Q_OBJECT
public:
    explicit LinkWorker(QObject *parent = nullptr);
    ~LinkWorker() override;

    TcpClient &connection() { return link; }
    // The identifier goes out this long after the connection, timed per connection.
    static constexpr int identifyDelayMs = 500;
    // A login (identification, challenge, version) that gets no answer for this long is started again on
    // a new connection, with a line in the log.
    static constexpr int loginPatienceMs = 5000;

    // A request naming a console (and a part of it), as the server reads it.
    static QByteArray consoleRequest(quint8 command, quint8 console);
    static QByteArray consoleRequest(quint8 command, quint8 console, quint8 sub);
    // True, with a log line naming the link's server and the console, when a message did not read whole.
    static bool damagedMessage(const ClientMessage &in, quint8 server, quint8 console);

    // Set in the worker's thread, before the link connects.
    void setServer(quint8 serverIndex) { index = serverIndex; }
    // The copies may come later: until then the copy's messages are dropped.
    void setCopies(const ConsoleCopies *consoles) { copies = consoles; }
    void setAlarmSounds(const AlarmSounds *sounds) { alarmSounds = sounds; }
    // What the login needs: the workstation the identifier is computed from (not owned, outlives the
    // worker) and the SHA-1 of the server's password.
    void setWorkstation(const WorkstationInfo *info) { workstation = info; }
    void setServerSecret(const QByteArray &digest) { serverSecret = digest; }

public slots:
    // A request of the window's side. It goes out only on a connection whose login has ended: the
    // server drops a connection that sends anything else before it, and a window asking something once
    // a second would then drop every new connection the moment it is made. Before that, as while the
    // link is down, it is dropped: the window's side asks again once it hears of the login's end.
    void request(const QByteArray &payload, bool compress);
    // The console left the server's list: its fetches in flight go with it.
    void forgetConsole(quint8 number);
    // Asks for the console's journal stamps, which start its copy's fetches; the first ask after a
    // login that asked already (askCopiedStamps) is not sent again.
    void askStamps(quint8 number);
    // An operator's treatment of an alarm (SetReason, SetMeasures, MarkTreated), with the alarm's record
    // (its 16 bytes) as the copy held it when the operator chose it: sent on that alarm, or refused.
    void treat(const QByteArray &payload, const QByteArray &record);

signals:
    // A message that is not the copy's, for the window's side.
    void message(const QByteArray &payload);
    void connected();
    void disconnected();
    void signalSetAlamsReasonMeasure();
    void signalSetAlamsTreated();
    // Treatments not sent, with the records they were given, and why (TreatmentRefusal).
    void treatmentsRefused(const QByteArrayList &payloads, const QByteArrayList &records, int why);

public:
    // Why a treatment was not sent.
    enum TreatmentRefusal
    {
        LinkDown,    // no link, or it went before the treatment could go
        NotOnServer, // the server's journal holds that alarm no more (it was replaced)
        NotChecked,  // the copy was not checked or filled again in time
        TooMany,     // too many treatments of the console wait
        ConsoleGone, // the server lists the console no more
        NotInCopy    // the copy did not hold the alarm when it was chosen (it was being filled again)
    };
    static bool isTreatment(quint8 command);

private:
    void received(const QByteArray &payload);
    void linkUp();
    void identify();
    void answerChallenge(ClientMessage &in);
    void loginUnanswered();
    void linkDown();
    // At the end of the login: the journal stamps of every console copied for this server, so that the
    // copy catches up without waiting for the window's side to read the console list.
    void askCopiedStamps();
    void send(const QByteArray &payload, bool compress);
    void send(const ClientMessage &message) { send(message.bytes(), false); }
    void sendPkuCommand(quint8 command, quint8 console) { send(consoleRequest(command, console), false); }
    void sendPkuSubCommand(quint8 command, quint8 console, quint8 sub)
    {
        send(consoleRequest(command, console, sub), false);
    }

    // The copy's handlers; false for a message that is not the copy's. The handlers of one console get it
    // after its number was read.
    bool copyMessage(ClientMessage &in);
    using ConsoleHandler = void (LinkWorker::*)(VadazPKU &console, ClientMessage &in);
    void journalStamps(VadazPKU &console, ClientMessage &in);
    void tableDone(VadazPKU &console, ClientMessage &in);
    void textAdded(VadazPKU &console, ClientMessage &in);
    void descriptionPart(VadazPKU &console, ClientMessage &in);
    void journalCounts(VadazPKU &console, ClientMessage &in);
    void journalBlock(VadazPKU &console, ClientMessage &in);
    void historyCount(VadazPKU &console, ClientMessage &in);
    void reasonSet(VadazPKU &console, ClientMessage &in);
    void measureSet(VadazPKU &console, ClientMessage &in);
    void treatmentSet(VadazPKU &console, ClientMessage &in, bool measure);
    void alarmTreated(VadazPKU &console, ClientMessage &in);
    // Block fetches in flight, per console, kind and measured object: a fetch reaches up to the count
    // the server announced when it was asked; counts announced while it runs wait for its end and are
    // then served by one follow-up fetch. A burst of pushes so costs one fetch, not one per push.
    struct BlockFetch
    {
        qint64 target = 0;    // the count the copy reaches with the fetch in flight
        qint64 announced = 0; // the highest count the server announced since
        qint64 askedAt = 0;   // ms of fetchClock when it was asked or last brought records
        // Events only: the answer's blocks come numbered this much above the places they go to (the
        // look-back's answer, numbered from 0 and taken from the copy's newest event on).
        qint32 renumber = 0;
    };
    static quint32 fetchKey(quint8 console, quint8 kind, quint16 object = 0)
    {
        return quint32(console) << 24 | quint32(kind) << 16 | object;
    }
    // The server holds count records where the copy holds held: true when a fetch is to be asked now
    // (none in flight, or the one in flight went unanswered too long); otherwise the count waits.
    bool startFetch(quint32 key, qint64 held, qint64 count);
    // The highest count the server announced for the fetch of key in flight; 0 when none is.
    qint64 announcedCount(quint32 key) const
    {
        const auto running = fetches.constFind(key);
        return running == fetches.cend() ? 0 : running->announced;
    }
    // A block brought the copy to held: true when the fetch in flight is over and counts announced
    // meanwhile are still missing; the follow-up fetch is then taken as in flight.
    bool followUpFetch(quint32 key, qint64 held);
    // The copy's journal of kind (and object) is to be checked on this connection before it takes records:
    // true while its check is asked or on its way (the count the server announced then waits for it),
    // false once it is checked, or when the copy holds nothing to check.
    bool checkFirst(VadazPKU &console, quint8 kind, quint16 object, qint64 held, qint64 count);
    // A block that answers a check: true when it is to be stored (the copy is the server's; the record
    // compared is taken off the block), false when the check used it up.
    bool checkBlock(VadazPKU &console, quint8 kind, quint16 object, qint32 &first,
                    QList<QByteArray> &entries);
    // The wider look at the newest events, for a workstation that may not see every event: how many of
    // the entries (from the first) are the copy's newest events, found among the server's, or 0 when none
    // is and nothing tells that the copy is not the server's; -1 when it is not. The entries after those
    // are what the server shows this workstation after the copy's newest event.
    int eventsFound(VadazLocalEvents &events, const QList<QByteArray> &entries);
    // The journal (fetchKey) is checked on this connection. The treatments waiting for an alarm check are
    // looked at once the block or counts that ended it are taken (journalBlock, journalCounts).
    void copyChecked(quint32 key);
    // The copy holds another record than the server at the same place: emptied and filled again.
    void copyDiffers(VadazPKU &console, quint8 kind, quint16 object);
    // The treatments of a console held: each goes out where the checked copy holds its alarm at its
    // place, or, once the copy is complete (giveUp: waited too long), where it finds the alarm's record.
    void settleTreatments(quint8 number, bool giveUp = false);
    void settleTreatments(VadazPKU &console, bool giveUp = false);
    void refuseTreatments(quint8 number, TreatmentRefusal why);
    void watchTreatments();
    // A treatment waiting for its console's alarm copy: the command, the alarm's record when chosen, and
    // the ms of fetchClock it was given at.
    struct HeldTreatment
    {
        QByteArray payload;
        QByteArray record;
        qint64 since = 0;
    };
    void emitRefused(const QList<HeldTreatment> &refused, TreatmentRefusal why);
    // An alarm block was stored, not flushed yet: the sound of the newest new alarm it brought.
    void soundNewAlarm(VadazLocalAlarms &alarms);
    // Asks for the records of kind from where the copy stands.
    void requestBlocks(VadazPKU &console, quint8 kind, quint16 object = 0);
    // Asks for the records of kind from record first on (for events: scanning the server's journal from
    // scan on, first numbering what comes).
    void requestBlocksFrom(quint8 number, quint8 kind, quint16 object, qint32 first, qint32 scan);
    // Side tables fetched whole, named by their request: JournalBlock with a kind of 4-6, DescriptionPart
    // with a part of 1-4. fetchTable asks unless this connection's fetch of it is on its way.
    void fetchTable(quint8 number, quint8 command, quint8 sub);
    void tableArrived(quint8 number, quint8 command, quint8 sub)
    {
        tableFetches.remove(fetchKey(number, command, sub));
    }
    // A change to a side table that the server pushed is brought by an answer still to come on this
    // connection: the comparison of the console's stamps, or the table's fetch. The server builds either
    // after every change it pushed before it.
    bool pushCovered(quint8 number, quint8 command, quint8 sub) const;
    quint16 keyOf(quint8 number) const { return quint16(quint16(index) << 8 | number); }

    quint8 index = 0;
    const ConsoleCopies *copies = nullptr;
    const AlarmSounds *alarmSounds = nullptr;
    const WorkstationInfo *workstation = nullptr;
    QByteArray serverSecret;
    QHash<quint32, BlockFetch> fetches;
    // Side-table fetches on their way (fetchKey of console, command, kind or part), with the ms of
    // fetchClock they were asked at.
    QHash<quint32, qint64> tableFetches;
    // Consoles whose stamps this connection's login asked for, until the window's side asks once.
    QSet<quint8> stampsAsked;
    // Consoles whose journal stamps this connection compared: only their journals store records. A new
    // copy has stamps of its own until then, which differ from the server's; what it stored before would
    // be thrown away and fetched again when they came.
    QSet<quint8> stampsTaken;
    // Checks on their way (fetchKey of console, kind, object): the record of the copy fetched again, whether
    // the wider look at the events is asked, and the ms of fetchClock it was asked at.
    // An alarm check compares the records from the newest the workstation sees to the copy's end (the
    // server's answer may bring them in several blocks): record is the next to compare, end the first not.
    struct Check
    {
        qint64 record = 0;
        qint64 end = 0;
        bool wide = false;
        qint64 askedAt = 0;
    };
    QHash<quint32, Check> checks;
    // Journals (fetchKey) checked on this connection.
    QSet<quint32> checked;
    // Treatments per console, in the order given.
    QHash<quint8, QList<HeldTreatment>> heldTreatments;
    // Runs while treatments wait, due when the first has waited its time: one that waits for a check or
    // fetch making no progress is refused. A child, so that it moves with the worker to the link's thread.
    QTimer treatmentWatch;
    QElapsedTimer fetchClock;
    TcpClient link;
    // Runs from the connection to the identification.
    QTimer identifyTimer;
    // Runs from the connection until the server's version reply ends the login.
    QTimer loginWatch;
    // The version reply came on this connection (cleared as it ends): the window's requests may go out.
    bool loggedIn = false;
};
