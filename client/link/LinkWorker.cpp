// The client's copy of every console's journals, name tables and measurement histories, kept in step
// with the server from the link's own thread, and the sound of each alarm stored.

#include "LinkWorker.h"

#include "AlarmSounds.h"
#include "ArmId.h"
#include "ConsoleCopies.h"
#include "ConsoleRequests.h"
#include "Logging.h"
#include "RecordStream.h"
#include "VadazPKU.h"
#include "WorkstationInfo.h"

#include <QDateTime>
#include <QHash>

#include <cstdlib>

namespace {

using namespace ConsoleRequest;

// Replies and pushes of the copy.
enum CopyMessage : quint8
{
    JournalStamps = Stamps + 1,    // [console, nine qint64 stamps]
    JournalCounts = Counts + 1,    // [console, qint32 event counter, qint32 alarm count]
    Block = JournalBlock + 1,      // [console, kind, qint32 first, ...]
    HistoryCount = HistorySize + 1 // [console, qint16 zone, qint32 count (-count: the answer)...]
};

// Sizes of one entry of each block kind: an event with its user number, an alarm with its treatment,
// a measurement (value and packed date), a reason or measure record.
constexpr int eventImageSize = VadazEvents::imageSize;
constexpr int alarmImageSize = VadazAlarms::imageSize;
constexpr int historyEntrySize = 5;
constexpr int treatmentEntrySize = VadazLocalAlarms::treatmentRecordSize;

// Server events looked at again, back from the copy's counter, where the newest event the copy holds is
// not the last one the server scanned for it (a workstation that may not see every event): fewer than an
// event block holds (about 700), so the copy's newest events come in the first block of the answer.
constexpr qint32 eventLookBack = 512;

// The treatments of one console waiting at most: an operator does not give more within a check.
constexpr int heldTreatmentLimit = 256;

// The alarm a treatment names: [command, console, qint32 alarm, ...].
constexpr int treatmentAlarmOffset = 2;

// A record's base columns (the record without its user number or treatment), as the copy and the
// server's block carry them.
QByteArray baseColumns(const QByteArray &image)
{
    return image.left(EventRecord::size);
}

// A fetch that brought nothing for this long is taken as lost (its console or records went on the
// server meanwhile), so that the next count asks again.
constexpr qint64 fetchPatienceMs = 30000;

qint64 stampOrNow(qint64 stamp)
{
    return stamp != 0 ? stamp : QDateTime::currentMSecsSinceEpoch();
}

VadazAlarms::Table alarmTable(quint8 part)
{
    return part == OperatorNames ? VadazAlarms::Table::Operators
           : part == ReasonTexts ? VadazAlarms::Table::Reasons
                                 : VadazAlarms::Table::Measures;
}

bool allOfSize(const QList<QByteArray> &entries, int size)
{
    return std::all_of(entries.cbegin(), entries.cend(),
                       [size](const QByteArray &e) { return e.size() == size; });
}

} // namespace

LinkWorker::LinkWorker(QObject *parent)
    : QObject(parent), workstation(&WorkstationInfo::system()), treatmentWatch(this), link(this),
      identifyTimer(this), loginWatch(this)
{
    fetchClock.start();
    identifyTimer.setSingleShot(true);
    identifyTimer.setInterval(identifyDelayMs);
    connect(&identifyTimer, &QTimer::timeout, this, &LinkWorker::identify);
    loginWatch.setSingleShot(true);
    loginWatch.setInterval(loginPatienceMs);
    connect(&loginWatch, &QTimer::timeout, this, &LinkWorker::loginUnanswered);
    connect(&link, &TcpClient::readyRead, this, &LinkWorker::received);
    connect(&link, &TcpClient::connected, this, &LinkWorker::linkUp);
    connect(&link, &TcpClient::disconnected, this, &LinkWorker::linkDown);
    // Due when the first waiting treatment has waited its time: a coarse timer could wake it early.
    treatmentWatch.setSingleShot(true);
    treatmentWatch.setTimerType(Qt::PreciseTimer);
    treatmentWatch.setInterval(int(fetchPatienceMs));
    connect(&treatmentWatch, &QTimer::timeout, this, &LinkWorker::watchTreatments);
}

LinkWorker::~LinkWorker()
{
    // The connection's last signals must not reach a half-destroyed worker.
    link.disconnect(this);
}

void LinkWorker::send(const QByteArray &payload, bool compress)
{
    link.send(payload, compress);
}

void LinkWorker::request(const QByteArray &payload, bool compress)
{
    if (payload.size() >= treatmentAlarmOffset + 4 && isTreatment(quint8(payload.at(0)))) {
        // The alarm as the copy holds it now, for a treatment that comes without it.
        QByteArray record;
        if (copies)
            copies->with(keyOf(quint8(payload.at(1))), [&](VadazPKU &console) {
                record = baseColumns(console.alarms.recordBytes(
                    qFromBigEndian<qint32>(payload.constData() + treatmentAlarmOffset)));
            });
        treat(payload, record);
        return;
    }
    if (loggedIn)
        link.send(payload, compress);
}

bool LinkWorker::isTreatment(quint8 command)
{
    return command == SetReason || command == SetMeasures || command == MarkTreated;
}

void LinkWorker::treat(const QByteArray &payload, const QByteArray &record)
{
    if (payload.size() < treatmentAlarmOffset + 4)
        return;
    const quint8 number = quint8(payload.at(1));
    const HeldTreatment given{payload, baseColumns(record), fetchClock.elapsed()};
    if (!loggedIn) {
        emitRefused({given}, LinkDown);
        return;
    }
    if (!copies || !copies->numbersOf(index).contains(number)) {
        // No copy of the console: the place is the server's own.
        link.send(payload, false);
        return;
    }
    // A record all zero is no alarm the operator saw: the copy did not hold one there.
    if (given.record.size() < EventRecord::size || given.record.count('\0') == given.record.size()) {
        emitRefused({given}, NotInCopy);
        return;
    }
    QList<HeldTreatment> &held = heldTreatments[number];
    if (held.size() >= heldTreatmentLimit) {
        emitRefused({given}, TooMany);
        return;
    }
    held.append(given);
    settleTreatments(number);
    // A treatment given now is due last: one already watched is due before it.
    if (!heldTreatments.isEmpty() && !treatmentWatch.isActive())
        treatmentWatch.start(int(fetchPatienceMs));
}

void LinkWorker::settleTreatments(quint8 number, bool giveUp)
{
    if (!heldTreatments.contains(number))
        return;
    if (!copies ||
        !copies->with(keyOf(number), [&](VadazPKU &console) { settleTreatments(console, giveUp); }))
        refuseTreatments(number, ConsoleGone);
}

void LinkWorker::settleTreatments(VadazPKU &console, bool giveUp)
{
    const quint8 number = console.consoleNumber();
    const quint32 key = fetchKey(number, AlarmBlock);
    const bool isChecked = checked.contains(key);
    if (!heldTreatments.contains(number) || (!isChecked && !giveUp))
        return;
    // The copy is the server's whole: checked, and nothing of it on its way.
    const bool complete = isChecked && !fetches.contains(key) && !checks.contains(key);
    // Given up, those that waited their time: one given since waits its own.
    const qint64 givenUpTo = fetchClock.elapsed() - fetchPatienceMs;
    QList<HeldTreatment> held = heldTreatments.take(number);
    QList<HeldTreatment> ready;
    QList<HeldTreatment> waiting;
    QList<HeldTreatment> refused;
    VadazLocalAlarms &alarms = console.alarms;
    for (HeldTreatment &t : held) {
        const bool late = giveUp && t.since <= givenUpTo;
        const qint32 at = qFromBigEndian<qint32>(t.payload.constData() + treatmentAlarmOffset);
        qint32 place = -1;
        if (isChecked && at >= 0 && at < alarms.count() && baseColumns(alarms.recordBytes(at)) == t.record)
            place = at;
        else if (complete || (late && isChecked))
            place = alarms.findAlarm(t.record, at);
        if (place < 0) {
            (complete || late ? refused : waiting).append(t);
            continue;
        }
        if (place != at) {
            qInfo("[LinkWorker] Сервер %u: команда %u пульта %u идёт на тревогу %d, в копии она была %d",
                  unsigned(index), unsigned(quint8(t.payload.at(0))), unsigned(number), int(place), int(at));
            qToBigEndian<qint32>(place, t.payload.data() + treatmentAlarmOffset);
        }
        ready.append(t);
    }
    // A send may find the link gone (or end it, at a server that does not read): what was not written
    // on a live link is said not sent.
    QList<HeldTreatment> lost;
    for (const HeldTreatment &t : std::as_const(ready)) {
        if (loggedIn)
            link.send(t.payload, false);
        if (!loggedIn)
            lost.append(t);
    }
    if (!waiting.isEmpty()) {
        if (loggedIn)
            heldTreatments.insert(number, waiting);
        else
            lost += waiting;
    }
    emitRefused(refused, complete ? NotOnServer : NotChecked);
    emitRefused(lost, LinkDown);
}

void LinkWorker::emitRefused(const QList<HeldTreatment> &refused, TreatmentRefusal why)
{
    if (refused.isEmpty())
        return;
    QByteArrayList payloads;
    QByteArrayList records;
    for (const HeldTreatment &t : refused) {
        payloads << t.payload;
        records << t.record;
    }
    qInfo("[LinkWorker] Сервер %u: %lld команд пульта %u не отправлены (%d)", unsigned(index),
          static_cast<long long>(refused.size()), unsigned(quint8(refused.constFirst().payload.at(1))),
          int(why));
    emit treatmentsRefused(payloads, records, why);
}

void LinkWorker::refuseTreatments(quint8 number, TreatmentRefusal why)
{
    emitRefused(heldTreatments.take(number), why);
}

void LinkWorker::watchTreatments()
{
    const qint64 now = fetchClock.elapsed();
    qint64 due = fetchPatienceMs;
    for (const quint8 number : heldTreatments.keys()) {
        // The last sign of the alarm copy's progress: a check's block, a fetch's block. A treatment waits
        // that long after it was given or after the last progress, whichever came later.
        const quint32 key = fetchKey(number, AlarmBlock);
        qint64 progress = 0;
        if (const auto check = checks.constFind(key); check != checks.cend())
            progress = qMax(progress, check->askedAt);
        if (const auto fetch = fetches.constFind(key); fetch != fetches.cend())
            progress = qMax(progress, fetch->askedAt);
        if (now - progress >= fetchPatienceMs)
            settleTreatments(number, true);
        for (const HeldTreatment &t : heldTreatments.value(number))
            due = qMin(due, qMax(t.since, progress) + fetchPatienceMs - now);
    }
    if (heldTreatments.isEmpty())
        treatmentWatch.stop();
    else
        treatmentWatch.start(int(qMax<qint64>(due, 1)));
}

QByteArray LinkWorker::consoleRequest(quint8 command, quint8 console)
{
    ClientMessage request(command);
    request << console;
    return request.bytes();
}

QByteArray LinkWorker::consoleRequest(quint8 command, quint8 console, quint8 sub)
{
    ClientMessage request(command);
    request << console << sub;
    return request.bytes();
}

void LinkWorker::forgetConsole(quint8 number)
{
    stampsTaken.remove(number);
    refuseTreatments(number, ConsoleGone);
    checks.removeIf([number](decltype(checks)::iterator check) { return check.key() >> 24 == number; });
    checked.removeIf([number](quint32 key) { return key >> 24 == number; });
    fetches.removeIf([number](decltype(fetches)::iterator fetch) { return fetch.key() >> 24 == number; });
    tableFetches.removeIf(
        [number](decltype(tableFetches)::iterator fetch) { return fetch.key() >> 24 == number; });
}

void LinkWorker::askStamps(quint8 number)
{
    if (stampsAsked.remove(number))
        return;
    sendPkuCommand(Stamps, number);
}

void LinkWorker::askCopiedStamps()
{
    stampsAsked.clear();
    if (!copies)
        return;
    for (const quint8 number : copies->numbersOf(index)) {
        sendPkuCommand(Stamps, number);
        stampsAsked.insert(number);
    }
}

void LinkWorker::linkUp()
{
    // A link dropped within the delay takes its pending identification with it (linkDown).
    identifyTimer.start();
    loginWatch.start();
    emit connected();
}

void LinkWorker::identify()
{
    ClientMessage message(ClientMessage::Identify);
    message << armIdHex(armId(*workstation));
    send(message.bytes(), true);
}

void LinkWorker::answerChallenge(ClientMessage &in)
{
    qint32 challenge = 0;
    in >> challenge;
    ClientMessage answer(ClientMessage::LoginAnswer);
    answer << ClientMessage::answerDigest(challenge, serverSecret);
    send(answer.bytes(), true);
}

void LinkWorker::loginUnanswered()
{
    qInfo("[LinkWorker] Сервер %u: вход без ответа %d с, соединение будет установлено заново",
          unsigned(index), loginPatienceMs / 1000);
    link.reConnect();
}

void LinkWorker::linkDown()
{
    loggedIn = false;
    identifyTimer.stop();
    loginWatch.stop();
    // Requests of a dropped link are never answered.
    fetches.clear();
    tableFetches.clear();
    stampsAsked.clear();
    // The next connection compares the stamps again: the server's journals may be others by then. The
    // copy is checked again, and the commands held for it were given on a link that is gone.
    stampsTaken.clear();
    checks.clear();
    checked.clear();
    // Treatments waiting are said not sent: they were given on a link that is gone.
    for (const quint8 number : heldTreatments.keys())
        refuseTreatments(number, LinkDown);
    treatmentWatch.stop();
    emit disconnected();
}

void LinkWorker::received(const QByteArray &payload)
{
    ClientMessage in(payload);
    switch (in.command()) {
    case ClientMessage::Challenge:
        // The window's side reads the challenge too: the operator's answer is made with it.
        answerChallenge(in);
        emit message(payload);
        return;
    case ClientMessage::LoginAccepted:
        send(ClientMessage(ClientMessage::Version));
        emit message(payload);
        return;
    case ClientMessage::VersionReply:
        loginWatch.stop();
        loggedIn = true;
        askCopiedStamps();
        emit message(payload);
        return;
    default:
        break;
    }
    if (!copyMessage(in))
        emit message(payload);
}

bool LinkWorker::copyMessage(ClientMessage &in)
{
    static const QHash<quint8, ConsoleHandler> handlers = {
        {JournalStamps, &LinkWorker::journalStamps}, {TableDone, &LinkWorker::tableDone},
        {TextAdded, &LinkWorker::textAdded},         {DescriptionReply, &LinkWorker::descriptionPart},
        {JournalCounts, &LinkWorker::journalCounts}, {Block, &LinkWorker::journalBlock},
        {HistoryCount, &LinkWorker::historyCount},   {ReasonSet, &LinkWorker::reasonSet},
        {MeasuresSet, &LinkWorker::measureSet},      {Treated, &LinkWorker::alarmTreated}};
    const ConsoleHandler handler = handlers.value(in.command());
    if (!handler)
        return false;
    quint8 number = 0;
    in >> number;
    if (in.command() == DescriptionReply) {
        // The console's record goes to the window's side, which loads it into the console.
        ClientMessage peek(in.bytes());
        quint8 skipped = 0;
        quint8 part = 0;
        peek >> skipped >> part;
        if (part == RecordPart)
            return false;
    }
    if (copies)
        copies->with(keyOf(number),
                     [this, handler, &in](VadazPKU &console) { (this->*handler)(console, in); });
    return true;
}

void LinkWorker::soundNewAlarm(VadazLocalAlarms &alarms)
{
    if (!alarmSounds)
        return;
    // The newest new alarm the block brought: blank ones (withheld from this workstation) and the
    // server's old ones filling an emptied copy sound nothing.
    if (const int newest = alarms.newestNewAlarm(); newest >= 0)
        alarmSounds->alarmStored(alarms.event(newest));
}

bool LinkWorker::damagedMessage(const ClientMessage &in, quint8 server, quint8 console)
{
    if (in.isValid())
        return false;
    qCWarning(torvWarnings, "[VadazClient] Сервер %u: сообщение %u пульта %u повреждено", unsigned(server),
              unsigned(in.command()), unsigned(console));
    return true;
}

void LinkWorker::journalStamps(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    qint64 events = 0;
    qint64 alarms = 0;
    qint64 parts[4] = {};
    qint64 reasons = 0;
    qint64 measures = 0;
    qint64 treated = 0;
    in >> events >> alarms >> parts[0] >> parts[1] >> parts[2] >> parts[3] >> reasons >> measures >> treated;
    if (damagedMessage(in, index, number))
        return;
    // What the workstation sees of the console; a server that does not send it says nothing of it.
    qint64 view = 0;
    in >> view;
    const bool viewSent = in.isValid();
    VadazLocalEvents &ev = console.events;
    VadazLocalAlarms &al = console.alarms;
    if (events != ev.timeStamp()) {
        ev.clear();
        ev.setTimeStampAt(0, stampOrNow(events));
        fetches.remove(fetchKey(number, EventBlock));
    }
    if (alarms != al.timeStamp()) {
        al.clear();
        al.setTimeStampAt(0, stampOrNow(alarms));
        fetches.remove(fetchKey(number, AlarmBlock));
    }
    if (viewSent && view != al.viewDigest()) {
        // Made under another view (the workstation's event relay group changed): its events lack what
        // the workstation now sees, or hold what it may see no more, and so its alarms where they are
        // blank or not. Both journals are filled again, as for a new journal stamp; the view is stored
        // after the emptying, so that a kill between leaves a copy emptied again at the next connection.
        if (ev.count() > 0 || al.count() > 0)
            qInfo("[LinkWorker] Сервер %u: пульт %u виден этому АРМ иначе, чем при заполнении копии: журналы "
                  "заполняются заново",
                  unsigned(index), unsigned(number));
        ev.clear();
        al.clear();
        fetches.remove(fetchKey(number, EventBlock));
        fetches.remove(fetchKey(number, AlarmBlock));
        al.setViewDigest(view);
    }
    if (parts[0] != ev.namesStamp())
        fetchTable(number, DescriptionPart, UserNames);
    for (quint8 part = OperatorNames; part <= MeasureTexts; ++part) {
        qint64 stamp = 0;
        al.textTable(alarmTable(part), &stamp);
        if (parts[part - 1] != stamp)
            fetchTable(number, DescriptionPart, part);
    }
    const auto treatment = [&](qint64 serverStamp, int record, bool measure) {
        if (serverStamp == al.timeStampAt(record))
            return;
        if (al.count() == 0) {
            al.setTimeStampAt(record, serverStamp);
            return;
        }
        if (measure)
            al.clearMeasures();
        else
            al.clearReasons();
        fetchTable(number, JournalBlock, measure ? MeasureBlock : ReasonBlock);
    };
    treatment(reasons, VadazAlarms::reasonStampRecord, false);
    treatment(measures, VadazAlarms::measureStampRecord, true);
    if (treated != al.treatedStamp()) {
        al.clearTreated();
        fetchTable(number, JournalBlock, TreatedBlock);
    }
    stampsTaken.insert(number);
    sendPkuCommand(Counts, number);
}

void LinkWorker::tableDone(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint8 kind = 0;
    qint64 stamp = 0;
    in >> kind >> stamp;
    if (damagedMessage(in, index, number))
        return;
    tableArrived(number, JournalBlock, kind);
    switch (kind) {
    case ReasonBlock:
    case MeasureBlock:
        console.alarms.setTimeStampAt(
            kind == ReasonBlock ? VadazAlarms::reasonStampRecord : VadazAlarms::measureStampRecord, stamp);
        emit signalSetAlamsReasonMeasure();
        break;
    case TreatedBlock:
        console.alarms.setTreatedStamp(stamp, true);
        emit signalSetAlamsTreated();
        break;
    default:
        break;
    }
}

void LinkWorker::textAdded(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint8 part = 0;
    qint64 base = 0;
    qint64 stamp = 0;
    quint16 entry = 0;
    QString text;
    in >> part >> base >> stamp >> entry >> text;
    if (damagedMessage(in, index, number) || part < UserNames || part > MeasureTexts ||
        pushCovered(number, DescriptionPart, part))
        return;
    if (part == UserNames) {
        if (console.events.namesStamp() == base)
            console.events.setUserName(entry, text, stamp);
        else
            fetchTable(number, DescriptionPart, part);
        return;
    }
    qint64 local = 0;
    QMap<quint16, QString> table = console.alarms.textTable(alarmTable(part), &local);
    if (local != base) {
        fetchTable(number, DescriptionPart, part);
        return;
    }
    table.insert(entry, text);
    console.alarms.setTextTable(alarmTable(part), table, stamp);
}

void LinkWorker::descriptionPart(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint8 part = 0;
    qint64 stamp = 0;
    in >> part >> stamp;
    // The console's record is the window side's (received hands it on).
    if (part == RecordPart || part > MeasureTexts)
        return;
    QMap<quint16, QString> table;
    in >> table;
    if (damagedMessage(in, index, number))
        return;
    tableArrived(number, DescriptionPart, part);
    if (part == UserNames)
        console.events.setUserNames(table, stamp);
    else
        console.alarms.setTextTable(alarmTable(part), table, stamp);
}

void LinkWorker::journalCounts(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    qint32 events = 0;
    qint32 alarms = 0;
    in >> events >> alarms;
    if (damagedMessage(in, index, number) || events < 0 || alarms < 0)
        return;
    // Counts pushed before the stamps were compared wait for them: the comparison asks for the counts.
    if (!stampsTaken.contains(number))
        return;
    // The alarm block is asked for first: an alarm's row, and the switch to the alarm page it may bring,
    // wait on it, while the event journal's rows can follow.
    VadazLocalAlarms &al = console.alarms;
    const quint32 alarmFetch = fetchKey(number, AlarmBlock);
    qint32 held = al.count();
    if (held > alarms) {
        al.clear();
        held = 0;
        fetches.remove(alarmFetch);
    }
    // After an emptying, the alarms the server holds now are the ones it held already.
    al.noteServerCount(alarms);
    if (checkFirst(console, AlarmBlock, 0, held, alarms))
        ; // the check's answer brings the records too
    else if (held == alarms)
        fetches.remove(alarmFetch);
    else if (startFetch(alarmFetch, held, alarms))
        requestBlocks(console, AlarmBlock);
    settleTreatments(console);
    VadazLocalEvents &ev = console.events;
    const quint32 eventFetch = fetchKey(number, EventBlock);
    qint64 counter = ev.counter();
    if (counter > events) {
        ev.clear();
        counter = 0;
        fetches.remove(eventFetch);
    }
    ev.noteServerCount(quint32(events));
    if (checkFirst(console, EventBlock, 0, ev.count(), events))
        ;
    else if (counter == events)
        fetches.remove(eventFetch);
    else if (startFetch(eventFetch, counter, events))
        requestBlocks(console, EventBlock);
}

bool LinkWorker::startFetch(quint32 key, qint64 held, qint64 count)
{
    const qint64 now = fetchClock.elapsed();
    const auto running = fetches.find(key);
    if (running != fetches.end() && held < running->target && now - running->askedAt < fetchPatienceMs) {
        running->announced = qMax(running->announced, count);
        return false;
    }
    fetches.insert(key, BlockFetch{count, count, now});
    return true;
}

bool LinkWorker::followUpFetch(quint32 key, qint64 held)
{
    const auto running = fetches.find(key);
    if (running == fetches.end())
        return false;
    running->askedAt = fetchClock.elapsed();
    if (held < running->target)
        return false; // more blocks of the same answer follow
    if (held >= running->announced) {
        fetches.erase(running);
        return false;
    }
    running->target = running->announced;
    running->renumber = 0;
    return true;
}

void LinkWorker::requestBlocks(VadazPKU &console, quint8 kind, quint16 object)
{
    switch (kind) {
    case EventBlock:
        requestBlocksFrom(console.consoleNumber(), kind, object, qint32(console.events.count()),
                          qint32(console.events.counter()));
        break;
    case AlarmBlock:
        requestBlocksFrom(console.consoleNumber(), kind, object, qint32(console.alarms.count()), 0);
        break;
    default:
        requestBlocksFrom(console.consoleNumber(), kind, object, qint32(console.adc.recordCount(object)), 0);
        break;
    }
}

void LinkWorker::requestBlocksFrom(quint8 number, quint8 kind, quint16 object, qint32 first, qint32 scan)
{
    ClientMessage request(JournalBlock);
    request << number << kind << first;
    if (kind == EventBlock)
        request << scan;
    else if (kind == HistoryBlock)
        request << object;
    send(request);
}

bool LinkWorker::checkFirst(VadazPKU &console, quint8 kind, quint16 object, qint64 held, qint64 count)
{
    const quint8 number = console.consoleNumber();
    const quint32 key = fetchKey(number, kind, object);
    if (checked.contains(key))
        return false;
    if (held <= 0) {
        copyChecked(key);
        return false;
    }
    const qint64 now = fetchClock.elapsed();
    const auto running = checks.constFind(key);
    if (running != checks.cend() && now - running->askedAt < fetchPatienceMs) {
        const auto fetch = fetches.find(key);
        if (fetch != fetches.end())
            fetch->announced = qMax(fetch->announced, count);
        return true;
    }
    // The copy's newest record is asked for again, and the records after it with it. Of alarms, the
    // newest the workstation sees and the blanks after it: a withheld alarm is blank whatever it was, so
    // only where the server shows the same alarm and withholds the same places is the copy the server's.
    qint64 from = held - 1;
    if (kind == AlarmBlock)
        from = qMax(0, console.alarms.newestShown(int(held)));
    fetches.insert(key, BlockFetch{count, count, now});
    checks.insert(key, Check{from, held, false, now});
    const qint32 scan = kind == EventBlock ? qint32(console.events.counter()) - 1 : 0;
    requestBlocksFrom(number, kind, object, qint32(from), scan);
    return true;
}

bool LinkWorker::checkBlock(VadazPKU &console, quint8 kind, quint16 object, qint32 &first,
                            QList<QByteArray> &entries)
{
    const quint8 number = console.consoleNumber();
    const quint32 key = fetchKey(number, kind, object);
    Check &check = checks[key];
    if (first != check.record) {
        // The rest of an answer the check used up.
        return false;
    }
    if (check.wide) {
        // Events only: the newest the copy holds among the server's of the last ones scanned.
        const int own = eventsFound(console.events, entries);
        if (own < 0) {
            copyDiffers(console, kind, object);
            return false;
        }
        copyChecked(key);
        // What the server shows after the copy's newest event follows it in the copy: the look-back's
        // answer is the copy's fetch. So events a restored journal stored at places the copy had scanned
        // past, all withheld from it there before, are not lost. Its later blocks come numbered as this one.
        const qint64 held = console.events.count();
        const qint64 announced = announcedCount(key);
        BlockFetch fetch{announced, announced, fetchClock.elapsed()};
        fetch.renumber = qint32(first + own - held);
        fetches.insert(key, fetch);
        entries.remove(0, own);
        first = qint32(held);
        return true;
    }
    // The records of the answer that lie in the copy: each the same as the copy's, base columns only.
    const int compared = int(qMin<qint64>(entries.size(), check.end - first));
    bool same = compared > 0;
    switch (kind) {
    case EventBlock:
        same = same && baseColumns(entries.constFirst()) == baseColumns(console.events.recordBytes(first));
        break;
    case AlarmBlock: {
        const QByteArray mine = same ? console.alarms.recordImages(first, compared) : QByteArray();
        for (int k = 0; same && k < compared; ++k)
            same = baseColumns(entries.at(k)) == mine.mid(qsizetype(k) * alarmImageSize, EventRecord::size);
        break;
    }
    default: {
        const QByteArray &theirs = entries.constFirst();
        same = same && quint8(theirs.at(0)) == console.adc.value(object, first) &&
               qFromLittleEndian<quint32>(theirs.constData() + 1) == console.adc.date(object, first);
        break;
    }
    }
    if (same && first + compared < check.end) {
        // More of the copy to compare in the answer's next block.
        check.record = first + compared;
        check.askedAt = fetchClock.elapsed();
        return false;
    }
    if (same) {
        copyChecked(key);
        entries.remove(0, compared);
        first += compared;
        return true;
    }
    if (kind == EventBlock) {
        // The server's last event scanned for the copy is another than its newest, or one this workstation
        // does not see: the copy's newest events are looked for among the last ones the server scanned.
        // Its answer is numbered from 0, below the first answer's blocks (numbered from the copy's newest
        // on), so that a late one of those, which a burst can add behind an empty one, is not taken for it.
        check.wide = true;
        check.record = 0;
        check.askedAt = fetchClock.elapsed();
        const qint32 counter = qint32(console.events.counter());
        requestBlocksFrom(number, kind, object, 0, qMax(0, counter - eventLookBack));
        return false;
    }
    copyDiffers(console, kind, object);
    return false;
}

int LinkWorker::eventsFound(VadazLocalEvents &events, const QList<QByteArray> &entries)
{
    const int held = events.count();
    const int n = int(qMin<qint64>(held, entries.size()));
    if (n <= 0)
        return 0; // the server has no event for this workstation there: nothing to compare
    const QByteArray tail = events.recordImages(held - n, n);
    const auto mine = [&tail, n, held](int record) {
        return baseColumns(tail.mid(qsizetype(record - (held - n)) * eventImageSize, eventImageSize));
    };
    // Entries 0..j are the copy's newest j + 1 events when j is where its newest one lies. Records alike
    // (stored within a second) may fit at several places: the last one, for the look back begins among
    // the copy's events, while only new events alike to the copy's last ones could fit later.
    const QByteArray newest = mine(held - 1);
    for (int j = n - 1; j >= 0; --j) {
        if (baseColumns(entries.at(j)) != newest)
            continue;
        bool all = true;
        for (int i = 0; all && i < j; ++i)
            all = baseColumns(entries.at(i)) == mine(held - 1 - j + i);
        if (all)
            return j + 1;
    }
    // Not found: the copy is the server's only if every event shown was stored after its newest (all
    // the server's events it could be among came before the look back).
    const quint32 newestStored = qFromLittleEndian<quint32>(newest.constData() + EventRecord::CDate);
    const bool after = std::all_of(entries.cbegin(), entries.cend(), [newestStored](const QByteArray &e) {
        return qFromLittleEndian<quint32>(e.constData() + EventRecord::CDate) >= newestStored;
    });
    return after ? 0 : -1;
}

void LinkWorker::copyChecked(quint32 key)
{
    checks.remove(key);
    checked.insert(key);
}

void LinkWorker::copyDiffers(VadazPKU &console, quint8 kind, quint16 object)
{
    const quint8 number = console.consoleNumber();
    const quint32 key = fetchKey(number, kind, object);
    const qint64 count = announcedCount(key);
    qInfo("[LinkWorker] Сервер %u: копия журнала %u пульта %u (объект %u) не та, что на сервере: заполняется "
          "заново",
          unsigned(index), unsigned(kind), unsigned(number), unsigned(object));
    // As for a new journal stamp: what the server holds now it held already.
    switch (kind) {
    case EventBlock:
        console.events.clear();
        console.events.noteServerCount(quint32(count));
        break;
    case AlarmBlock:
        // The treatments waiting find their alarms again once the copy is filled.
        console.alarms.clear();
        console.alarms.noteServerCount(qint32(count));
        // Emptied with the alarms: the treated list is fetched again.
        console.alarms.clearTreated();
        fetchTable(number, JournalBlock, TreatedBlock);
        break;
    default:
        console.adc.clearHistory(object);
        break;
    }
    copyChecked(key);
    fetches.insert(key, BlockFetch{count, count, fetchClock.elapsed()});
    requestBlocks(console, kind, object);
}

void LinkWorker::fetchTable(quint8 number, quint8 command, quint8 sub)
{
    const quint32 key = fetchKey(number, command, sub);
    const qint64 now = fetchClock.elapsed();
    const auto running = tableFetches.constFind(key);
    if (running != tableFetches.cend() && now - running.value() < fetchPatienceMs)
        return;
    tableFetches.insert(key, now);
    sendPkuSubCommand(command, number, sub);
}

bool LinkWorker::pushCovered(quint8 number, quint8 command, quint8 sub) const
{
    if (!stampsTaken.contains(number))
        return true;
    const auto running = tableFetches.constFind(fetchKey(number, command, sub));
    return running != tableFetches.cend() && fetchClock.elapsed() - running.value() < fetchPatienceMs;
}

void LinkWorker::journalBlock(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint8 kind = 0;
    qint32 first = 0;
    in >> kind >> first;
    QList<QByteArray> entries;
    QByteArray treatedBits;
    qint32 counter = 0;
    quint16 zone = 0;
    int entrySize = 0;
    switch (kind) {
    case EventBlock:
        RecordStream::readList(in.stream(), entries);
        in >> counter;
        entrySize = eventImageSize;
        break;
    case AlarmBlock:
        RecordStream::readList(in.stream(), entries);
        entrySize = alarmImageSize;
        break;
    case HistoryBlock:
        RecordStream::readList(in.stream(), entries);
        in >> zone;
        entrySize = historyEntrySize;
        break;
    case ReasonBlock:
    case MeasureBlock:
        RecordStream::readList(in.stream(), entries);
        entrySize = treatmentEntrySize;
        break;
    case TreatedBlock:
        in >> treatedBits;
        break;
    default:
        return;
    }
    if (damagedMessage(in, index, number))
        return;
    // Records reach only journals whose stamps are the server's (asked for before the comparison, they
    // belong to a fetch the comparison dropped).
    if ((kind == EventBlock || kind == AlarmBlock) && !stampsTaken.contains(number)) {
        qInfo("[LinkWorker] Сервер %u: блок %u пульта %u до сверки меток журналов отброшен", unsigned(index),
              unsigned(kind), unsigned(number));
        return;
    }
    if (kind != TreatedBlock && !allOfSize(entries, entrySize)) {
        qCWarning(torvWarnings,
                  "[LinkWorker] Сервер %u: блок %u пульта %u с записями не того размера отброшен",
                  unsigned(index), unsigned(kind), unsigned(number));
        return;
    }
    // The look-back's later blocks go to the places its first block took.
    if (kind == EventBlock) {
        if (const auto fetch = fetches.constFind(fetchKey(number, kind)); fetch != fetches.cend())
            first -= fetch->renumber;
    }
    // Until the copy's journal is checked on this connection, only the answer to its check is taken.
    if ((kind == EventBlock || kind == AlarmBlock || kind == HistoryBlock) &&
        checks.contains(fetchKey(number, kind, zone)) && !checkBlock(console, kind, zone, first, entries))
        return;

    // The position the copy has reached: a block applies from there (events) or from at most there.
    VadazLocalEvents &ev = console.events;
    VadazLocalAlarms &al = console.alarms;
    qint64 reached = 0;
    switch (kind) {
    case EventBlock:
        reached = ev.count();
        break;
    case HistoryBlock:
        reached = console.adc.recordCount(zone);
        break;
    case TreatedBlock:
        // The bitmap is kept whole, also for alarms whose records come later: a block goes on from
        // where the bitmap stands, so that each one lengthens it by no more than one frame carried.
        reached = al.treatedBytes();
        break;
    default:
        reached = al.count();
        break;
    }
    const bool placed = kind == EventBlock ? first == reached : first >= 0 && first <= reached;
    if (!placed) {
        qInfo("[LinkWorker] Сервер %u: блок %u пульта %u с позиции %d отброшен (в копии %lld)",
              unsigned(index), unsigned(kind), unsigned(number), int(first), static_cast<long long>(reached));
        return;
    }

    bool ok = true;
    switch (kind) {
    case EventBlock:
        // The counter goes with the records it covers, or neither stays.
        ok = ev.storeBlock(first, entries, quint32(counter));
        break;
    case AlarmBlock:
        for (int i = 0; ok && i < entries.size(); ++i)
            ok = al.writeRecord(first + i, entries.at(i));
        // The sound goes out before the window hears of the alarm.
        soundNewAlarm(al);
        al.flush();
        break;
    case HistoryBlock:
        for (int i = 0; ok && i < entries.size(); ++i) {
            const QByteArray &e = entries.at(i);
            ok = console.adc.writeRecord(zone, first + i, quint8(e.at(0)),
                                         qFromLittleEndian<quint32>(e.constData() + 1));
        }
        console.adc.flush(zone);
        break;
    case ReasonBlock:
    case MeasureBlock:
        // Reasons of alarms the copy does not hold yet come with those alarms.
        for (int i = 0; ok && i < entries.size() && first + i < reached; ++i)
            ok = kind == ReasonBlock ? al.writeReasonRecord(first + i, entries.at(i))
                                     : al.writeMeasureRecord(first + i, entries.at(i));
        al.flush();
        break;
    case TreatedBlock:
        ok = al.writeTreatedBytes(first, treatedBits);
        break;
    default:
        break;
    }
    if (!ok)
        qCritical("[LinkWorker] Сервер %u: блок %u пульта %u записан не полностью", unsigned(index),
                  unsigned(kind), unsigned(number));

    qint64 held = 0;
    switch (kind) {
    case EventBlock:
        held = ev.counter();
        break;
    case AlarmBlock:
        held = al.count();
        break;
    case HistoryBlock:
        held = console.adc.recordCount(zone);
        break;
    default:
        return;
    }
    if (followUpFetch(fetchKey(number, kind, zone), held))
        requestBlocks(console, kind, zone);
    // Treatments waiting for the copy to be filled again find their alarms once it is.
    if (kind == AlarmBlock)
        settleTreatments(console);
}

void LinkWorker::historyCount(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint16 zone = 0;
    qint32 count = 0;
    in >> zone >> count;
    if (damagedMessage(in, index, number))
        return;
    VadazADC &history = console.adc;
    const quint32 historyFetch = fetchKey(number, HistoryBlock, zone);
    qint64 held = history.recordCount(zone);
    if (count < 0) {
        // The answer to [41], which the operator asked for: fetched whatever is in flight.
        if (-qint64(count) < held) {
            // The server holds fewer records than the copy.
            history.clearHistory(zone);
            fetches.remove(historyFetch);
            held = 0;
        }
        if (!checkFirst(console, HistoryBlock, zone, held, -qint64(count)))
            requestBlocks(console, HistoryBlock, zone);
        return;
    }
    // The copy's history is checked before it takes the record.
    if (qint64(count) + 1 >= held && checkFirst(console, HistoryBlock, zone, held, qint64(count) + 1))
        return;
    // A pushed record: the newest of the history, at index count.
    if (count <= held) {
        quint8 value = 0;
        quint32 date = 0;
        in >> value >> date;
        if (damagedMessage(in, index, number))
            return;
        if (count == held) {
            history.setValue(zone, value, date, quint32(count));
            return;
        }
        // A record the copy holds: brought by a block before its push came, unless the copy holds
        // another record there, which only a history the server emptied and began again can give.
        if (history.value(zone, count) == value && history.date(zone, count) == date)
            return;
        history.clearHistory(zone);
        fetches.remove(historyFetch);
        held = 0;
    }
    if (startFetch(historyFetch, held, qint64(count) + 1))
        requestBlocks(console, HistoryBlock, zone);
}

void LinkWorker::reasonSet(VadazPKU &console, ClientMessage &in)
{
    treatmentSet(console, in, false);
}

void LinkWorker::measureSet(VadazPKU &console, ClientMessage &in)
{
    treatmentSet(console, in, true);
}

void LinkWorker::treatmentSet(VadazPKU &console, ClientMessage &in, bool measure)
{
    const quint8 number = console.consoleNumber();
    const quint8 kind = measure ? MeasureBlock : ReasonBlock;
    qint64 base = 0;
    in >> base;
    if (damagedMessage(in, index, number) || pushCovered(number, JournalBlock, kind))
        return;
    VadazLocalAlarms &al = console.alarms;
    const int record = measure ? VadazAlarms::measureStampRecord : VadazAlarms::reasonStampRecord;
    if (base != al.timeStampAt(record)) {
        if (measure)
            al.clearMeasures();
        else
            al.clearReasons();
        fetchTable(number, JournalBlock, kind);
        return;
    }
    qint64 stamp = 0;
    qint32 alarm = 0;
    quint16 value = 0;
    quint16 op = 0;
    quint8 level = 0;
    in >> stamp >> alarm >> value >> op >> level;
    if (damagedMessage(in, index, number))
        return;
    if (op != 0) {
        const qint64 now = stampOrNow(stamp);
        if (measure)
            al.setMeasure(alarm, value, op, level, now);
        else
            al.setReason(alarm, value, op, level, now);
        al.setTimeStampAt(record, now);
    }
    emit signalSetAlamsReasonMeasure();
}

void LinkWorker::alarmTreated(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    qint64 base = 0;
    in >> base;
    if (damagedMessage(in, index, number) || pushCovered(number, JournalBlock, TreatedBlock))
        return;
    VadazLocalAlarms &al = console.alarms;
    if (base != al.treatedStamp()) {
        al.clearTreated();
        fetchTable(number, JournalBlock, TreatedBlock);
        return;
    }
    qint64 stamp = 0;
    qint32 alarm = 0;
    in >> stamp >> alarm;
    if (damagedMessage(in, index, number))
        return;
    // The new stamp goes only with the mark. An alarm whose block is still on its way keeps its mark in
    // the list, which may run ahead of the alarms; for one the server has not announced to this copy the
    // list is fetched again (at the base stamp the copy's list is the server's, so it stays meanwhile).
    const qint64 announced = qMax<qint64>(al.count(), announcedCount(fetchKey(number, AlarmBlock)));
    if (alarm < 0 || alarm >= announced) {
        fetchTable(number, JournalBlock, TreatedBlock);
        return;
    }
    if (al.markTreatedAhead(alarm, stampOrNow(stamp)))
        emit signalSetAlamsTreated();
}
