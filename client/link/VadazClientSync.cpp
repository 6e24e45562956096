// The client's copy of every console's configuration, name tables, journals and measurement histories,
// kept in step with the server: stamps and counts are compared with the local ones, what is stale is
// emptied, and only what is missing is asked for. Blocks apply only at the positions the copy has
// reached, so a repeated or late answer adds nothing twice; records asked for are not asked again while
// their answer is on its way; a message that does not read whole changes nothing. Whatever a kill
// leaves between two writes is mended or fetched again at the next start: an event block's counter is
// stored with the records it covers (the journal cuts at open what lies past it), and a treatment or
// treated list takes the server's stamp only once its blocks are written.

#include "VadazClient.h"

#include "ClientCache.h"
#include "ConsoleRequests.h"
#include "Logging.h"
#include "RecordStream.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"

#include <QDateTime>
#include <QHash>

#include <cstdlib>

namespace {

using namespace ConsoleRequest;

// Replies and pushes of the synchronisation.
enum SyncMessage : quint8
{
    ConsoleStamps = ConsoleList + 1, // [QMap<quint8 console, qint64 record stamp>]
    JournalStamps = Stamps + 1,      // [console, nine qint64 stamps]
    JournalCounts = Counts + 1,      // [console, qint32 event counter, qint32 alarm count]
    Block = JournalBlock + 1,        // [console, kind, qint32 first, ...]
    HistoryCount = HistorySize + 1   // [console, qint16 zone, qint32 count (-count: the answer)...]
};

// What a console whose record is current asks for, in this order: journal stamps, device list, device
// states, zone, exit, relay and reader states, occupancy, notes, poll state.
constexpr quint8 tableRequests[] = {Stamps,    DeviceTable, AllDevices, AllZones,  AllExits,
                                    AllRelays, AllReaders,  Occupancy,  ReadNotes, PollFinished};
// A console the server reaches through another server: its info text names the link.
constexpr quint8 bridgedConsole = 7;

// Sizes of one entry of each block kind: an event with its user number, an alarm with its treatment,
// a measurement (value and packed date), a reason or measure record.
constexpr int eventImageSize = VadazEvents::imageSize;
constexpr int alarmImageSize = VadazAlarms::imageSize;
constexpr int historyEntrySize = 5;
constexpr int treatmentEntrySize = VadazLocalAlarms::treatmentRecordSize;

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

bool VadazClient::syncMessage(ClientMessage &in)
{
    if (in.command() == ConsoleStamps) {
        consoleList(in);
        return true;
    }
    static const QHash<quint8, ConsoleHandler> handlers = {
        {JournalStamps, &VadazClient::journalStamps}, {TableDone, &VadazClient::tableDone},
        {TextAdded, &VadazClient::textAdded},         {DescriptionReply, &VadazClient::descriptionPart},
        {JournalCounts, &VadazClient::journalCounts}, {Block, &VadazClient::journalBlock},
        {HistoryCount, &VadazClient::historyCount},   {ReasonSet, &VadazClient::reasonSet},
        {MeasuresSet, &VadazClient::measureSet},      {Treated, &VadazClient::alarmTreated}};
    const ConsoleHandler handler = handlers.value(in.command());
    if (!handler)
        return false;
    quint8 number = 0;
    in >> number;
    if (VadazPKU *console = consoleOf(number))
        (this->*handler)(*console, in);
    return true;
}

bool VadazClient::damaged(ClientMessage &in, quint8 console)
{
    if (in.isValid())
        return false;
    qCWarning(torvWarnings, "[VadazClient] Сервер %u: сообщение %u пульта %u повреждено", unsigned(index),
              unsigned(in.command()), unsigned(console));
    return true;
}

void VadazClient::sendTableRequests(const VadazPKU &console)
{
    const quint8 number = console.consoleNumber();
    for (const quint8 request : tableRequests)
        sendPkuCommand(request, number);
    if (console.typeConnect == bridgedConsole)
        sendPkuSubCommand(InfoItem, number, ConsoleRequest::infoTextItem);
}

void VadazClient::consoleList(ClientMessage &in)
{
    QMap<quint8, qint64> stamps;
    in >> stamps;
    if (damaged(in, 0))
        return;
    consoleNumbers.clear();
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        consoleNumbers.append(char(it.key()));
    if (!registry)
        return;
    // Consoles the server no longer lists go, with their records and journals.
    const QByteArray known = registry->consolesOfServers().value(index);
    for (const char number : known) {
        if (stamps.contains(quint8(number)))
            continue;
        registry->removePKU(keyOf(quint8(number)));
        fetches.removeIf(
            [number](decltype(fetches)::iterator fetch) { return fetch.key() >> 24 == quint8(number); });
    }
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        const quint16 key = keyOf(it.key());
        VadazPKU *console = registry->getPKU(key);
        console->setServerLink(this);
        // A record read whole carries the stamp it was saved with; any other fetches it again.
        if (it.value() == console->fileStamp)
            sendTableRequests(*console);
        else
            sendPkuSubCommand(DescriptionPart, it.key(), RecordPart);
        emit signalUpdateRS(key, 0, 0);
    }
}

void VadazClient::journalStamps(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    qint64 events = 0;
    qint64 alarms = 0;
    qint64 parts[4] = {};
    qint64 reasons = 0;
    qint64 measures = 0;
    qint64 treated = 0;
    in >> events >> alarms >> parts[0] >> parts[1] >> parts[2] >> parts[3] >> reasons >> measures >> treated;
    if (damaged(in, number))
        return;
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
    if (parts[0] != ev.namesStamp())
        sendPkuSubCommand(DescriptionPart, number, UserNames);
    for (quint8 part = OperatorNames; part <= MeasureTexts; ++part) {
        qint64 stamp = 0;
        al.textTable(alarmTable(part), &stamp);
        if (parts[part - 1] != stamp)
            sendPkuSubCommand(DescriptionPart, number, part);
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
        sendPkuSubCommand(JournalBlock, number, measure ? MeasureBlock : ReasonBlock);
    };
    treatment(reasons, VadazAlarms::reasonStampRecord, false);
    treatment(measures, VadazAlarms::measureStampRecord, true);
    if (treated != al.treatedStamp()) {
        al.clearTreated();
        sendPkuSubCommand(JournalBlock, number, TreatedBlock);
    }
    sendPkuCommand(Counts, number);
}

void VadazClient::tableDone(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint8 kind = 0;
    qint64 stamp = 0;
    in >> kind >> stamp;
    if (damaged(in, number))
        return;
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

void VadazClient::textAdded(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint8 part = 0;
    qint64 base = 0;
    qint64 stamp = 0;
    quint16 entry = 0;
    QString text;
    in >> part >> base >> stamp >> entry >> text;
    if (damaged(in, number) || part < UserNames || part > MeasureTexts)
        return;
    if (part == UserNames) {
        if (console.events.namesStamp() == base)
            console.events.setUserName(entry, text, stamp);
        else
            sendPkuSubCommand(DescriptionPart, number, part);
        return;
    }
    qint64 local = 0;
    QMap<quint16, QString> table = console.alarms.textTable(alarmTable(part), &local);
    if (local != base) {
        sendPkuSubCommand(DescriptionPart, number, part);
        return;
    }
    table.insert(entry, text);
    console.alarms.setTextTable(alarmTable(part), table, stamp);
}

void VadazClient::descriptionPart(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint8 part = 0;
    qint64 stamp = 0;
    in >> part >> stamp;
    if (part == RecordPart) {
        VadazData record;
        in.stream() >> record;
        // Only a record read whole is saved: its stamp would otherwise stand for a record it is not.
        if (damaged(in, number))
            return;
        if (!in.atEnd()) {
            qCWarning(torvWarnings, "[VadazClient] Сервер %u: конфигурация пульта %u не прочитана целиком",
                      unsigned(index), unsigned(number));
            return;
        }
        if (!saveVadazData(record, ClientCache::recordPath(console.pku), stamp))
            return;
        registry->loadPKU(console.pku);
        sendTableRequests(console);
        return;
    }
    if (part > MeasureTexts)
        return;
    QMap<quint16, QString> table;
    in >> table;
    if (damaged(in, number))
        return;
    if (part == UserNames)
        console.events.setUserNames(table, stamp);
    else
        console.alarms.setTextTable(alarmTable(part), table, stamp);
}

void VadazClient::journalCounts(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    qint32 events = 0;
    qint32 alarms = 0;
    in >> events >> alarms;
    if (damaged(in, number) || events < 0 || alarms < 0)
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
    if (held == alarms)
        fetches.remove(alarmFetch);
    else if (startFetch(alarmFetch, held, alarms))
        requestBlocks(console, AlarmBlock);
    VadazLocalEvents &ev = console.events;
    const quint32 eventFetch = fetchKey(number, EventBlock);
    qint64 counter = ev.counter();
    if (counter > events) {
        ev.clear();
        counter = 0;
        fetches.remove(eventFetch);
    }
    if (counter == events)
        fetches.remove(eventFetch);
    else if (startFetch(eventFetch, counter, events))
        requestBlocks(console, EventBlock);
}

bool VadazClient::startFetch(quint32 key, qint64 held, qint64 count)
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

bool VadazClient::followUpFetch(quint32 key, qint64 held)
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
    return true;
}

void VadazClient::requestBlocks(VadazPKU &console, quint8 kind, quint16 object)
{
    ClientMessage request(JournalBlock);
    request << console.consoleNumber() << kind;
    switch (kind) {
    case EventBlock:
        request << qint32(console.events.count()) << qint32(console.events.counter());
        break;
    case AlarmBlock:
        request << qint32(console.alarms.count());
        break;
    default:
        request << qint32(console.adc.recordCount(object)) << object;
        break;
    }
    send(request);
}

void VadazClient::journalBlock(VadazPKU &console, ClientMessage &in)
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
    if (damaged(in, number))
        return;
    if (kind != TreatedBlock && !allOfSize(entries, entrySize)) {
        qCWarning(torvWarnings,
                  "[VadazClient] Сервер %u: блок %u пульта %u с записями не того размера отброшен",
                  unsigned(index), unsigned(kind), unsigned(number));
        return;
    }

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
        qInfo("[VadazClient] Сервер %u: блок %u пульта %u с позиции %d отброшен (в копии %lld)",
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
        qCritical("[VadazClient] Сервер %u: блок %u пульта %u записан не полностью", unsigned(index),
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
}

void VadazClient::historyCount(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    quint16 zone = 0;
    qint32 count = 0;
    in >> zone >> count;
    if (damaged(in, number))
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
        }
        requestBlocks(console, HistoryBlock, zone);
        return;
    }
    // A pushed record: the newest of the history, at index count.
    if (count <= held) {
        quint8 value = 0;
        quint32 date = 0;
        in >> value >> date;
        if (damaged(in, number))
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

void VadazClient::reasonSet(VadazPKU &console, ClientMessage &in)
{
    treatmentSet(console, in, false);
}

void VadazClient::measureSet(VadazPKU &console, ClientMessage &in)
{
    treatmentSet(console, in, true);
}

void VadazClient::treatmentSet(VadazPKU &console, ClientMessage &in, bool measure)
{
    const quint8 number = console.consoleNumber();
    qint64 base = 0;
    in >> base;
    if (damaged(in, number))
        return;
    VadazLocalAlarms &al = console.alarms;
    const int record = measure ? VadazAlarms::measureStampRecord : VadazAlarms::reasonStampRecord;
    if (base != al.timeStampAt(record)) {
        if (measure)
            al.clearMeasures();
        else
            al.clearReasons();
        sendPkuSubCommand(JournalBlock, number, measure ? MeasureBlock : ReasonBlock);
        return;
    }
    qint64 stamp = 0;
    qint32 alarm = 0;
    quint16 value = 0;
    quint16 op = 0;
    quint8 level = 0;
    in >> stamp >> alarm >> value >> op >> level;
    if (damaged(in, number))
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

void VadazClient::alarmTreated(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    qint64 base = 0;
    in >> base;
    if (damaged(in, number))
        return;
    VadazLocalAlarms &al = console.alarms;
    if (base != al.treatedStamp()) {
        al.clearTreated();
        sendPkuSubCommand(JournalBlock, number, TreatedBlock);
        return;
    }
    qint64 stamp = 0;
    qint32 alarm = 0;
    in >> stamp >> alarm;
    if (damaged(in, number))
        return;
    // The new stamp goes only with the mark. An alarm whose block is still on its way keeps its mark in
    // the list, which may run ahead of the alarms; for one the server has not announced to this copy the
    // list is fetched again (at the base stamp the copy's list is the server's, so it stays meanwhile).
    const qint64 announced = qMax<qint64>(al.count(), announcedCount(fetchKey(number, AlarmBlock)));
    if (alarm < 0 || alarm >= announced) {
        sendPkuSubCommand(JournalBlock, number, TreatedBlock);
        return;
    }
    if (al.markTreatedAhead(alarm, stampOrNow(stamp)))
        emit signalSetAlamsTreated();
}
