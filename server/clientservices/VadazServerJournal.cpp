// Journal transfer: the record counts of a console's journals, and the records themselves in blocks of
// about 15 KB: events (without those the workstation's event relay group withholds), alarms (blanked
// where withheld, so alarm positions stay the server's), one object's measurement history, the reason
// and measure columns of all alarms, and the workstation's treated-alarm list. One request is served
// whole; the client carries the positions from one request to the next.

#include "VadazServer.h"

#include "ConsoleRequests.h"
#include "EventRelayFilter.h"
#include "VadazPKUnetS.h"

namespace {

// A block closes before an entry would make (entry size + 4) x entries exceed this.
constexpr int blockBudget = 15359;
// Bytes of the treated list a block carries at most.
constexpr int treatedChunk = 15360;

// Bytes of one measurement history entry: the value, then its packed date.
constexpr int historyEntrySize = 5;

// Entries of entrySize bytes that one block holds.
constexpr int blockCapacity(int entrySize)
{
    // For the 5-byte history entry: 15359 / 9 = 1706, plus 1 gives 1707 entries. The result is at
    // least 1 for an entry of any size, so the block loops always move forward.
    return blockBudget / (entrySize + 4) + 1;
}

} // namespace

void VadazServer::journalCounts(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    ClientMessage reply(ConsoleRequest::Counts + 1);
    // These are the sizes of the whole journals. Withheld events are counted too, so a workstation
    // with a filter may receive fewer events than this number.
    reply << number << qint32(console->events.count()) << qint32(console->alarms.count());
    sendToClient(id, reply.bytes(), false);
}

void VadazServer::journalBlocks(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    quint8 kind = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> kind;
    // Each kind reads its own positions from the rest of the message, so nothing more may be read
    // before the switch. An unknown kind gets no answer.
    switch (kind) {
    case ConsoleRequest::EventBlock:
        eventBlocks(id, workstation, number, *console, in);
        break;
    case ConsoleRequest::AlarmBlock:
        alarmBlocks(id, workstation, number, *console, in);
        break;
    case ConsoleRequest::HistoryBlock:
        historyBlocks(id, number, *console, in);
        break;
    // Both columns are sent by one handler; the flag picks the column and the kind written into
    // its blocks.
    case ConsoleRequest::ReasonBlock:
    case ConsoleRequest::MeasureBlock:
        treatmentBlocks(id, number, *console, kind == ConsoleRequest::MeasureBlock);
        break;
    case ConsoleRequest::TreatedBlock:
        treatedBlocks(id, workstation, number, *console);
        break;
    default:
        break;
    }
}

void VadazServer::eventBlocks(qintptr id, quint8 workstation, quint8 number, VadazPKUnetS &console,
                              ClientMessage &in)
{
    // Two positions are kept because withheld events leave no gap: first counts the events passed
    // to the client, scan the server's records examined. If 40 of 100 records are withheld, a
    // block starting at first 0 carries 60 entries and scan 100, and the next one starts at first
    // 60.
    qint32 first = 0;
    qint32 scan = 0;
    in >> first >> scan;
    if (first < 0 || scan < 0)
        return;
    VadazEvents &events = console.events;
    constexpr int capacity = blockCapacity(VadazEvents::imageSize);
    constexpr int imageSize = VadazEvents::imageSize;
    // The count is read anew for each round, so events added during the transfer are sent as well.
    while (events.count() > scan) {
        const EventRelayFilter filter(base, workstation);
        QList<QByteArray> entries;
        // The records are read a block's worth at a time, each column at once.
        while (events.count() > scan && entries.size() < capacity) {
            const int n = qMin(events.count() - scan, capacity);
            // With everything withheld the records are not read at all, but scan still moves to
            // the end. One block without entries then carries that position to the client.
            if (filter.forwardsNone()) {
                scan += n;
                continue;
            }
            const QByteArray images = events.recordImages(scan, n);
            // scan moves with k and stops when the block is full. Images read but not examined are
            // dropped and read again for the next block, so no event is skipped.
            for (int k = 0; k < n && entries.size() < capacity; ++k, ++scan) {
                const QByteArray image = images.mid(qsizetype(k) * imageSize, imageSize);
                if (filter.forwards(number, image))
                    entries.append(image);
            }
        }
        ClientMessage block(ConsoleRequest::JournalBlock + 1);
        block << number << quint8(ConsoleRequest::EventBlock) << first << entries << scan;
        sendToClient(id, block.bytes(), true);
        // A journal can take many blocks; once the connection is gone, the rest is not read for
        // it.
        if (!connectionAlive(id))
            return;
        // Moved on only after the block is written, because the block carries the position of its
        // own first entry.
        first += qint32(entries.size());
    }
}

void VadazServer::alarmBlocks(qintptr id, quint8 workstation, quint8 number, VadazPKUnetS &console,
                              ClientMessage &in)
{
    // One position is enough here, unlike for events: a withheld alarm still takes its place as a
    // blank entry.
    qint32 first = 0;
    in >> first;
    if (first < 0)
        return;
    VadazAlarms &alarms = console.alarms;
    constexpr int capacity = blockCapacity(VadazAlarms::imageSize);
    const QByteArray blank(VadazAlarms::imageSize, '\0');
    while (alarms.count() > first) {
        const EventRelayFilter filter(base, workstation);
        QList<QByteArray> entries;
        const int n = qMin(alarms.count() - first, capacity);
        entries.reserve(n);
        // An empty array stands for "all withheld": nothing is read, and the loop below fills the
        // block with n blanks.
        const QByteArray images = filter.forwardsNone() ? QByteArray() : alarms.recordImages(first, n);
        for (int k = 0; k < n; ++k) {
            if (images.isEmpty()) {
                entries.append(blank);
                continue;
            }
            const QByteArray image =
                images.mid(qsizetype(k) * VadazAlarms::imageSize, VadazAlarms::imageSize);
            entries.append(filter.forwards(number, image) ? image : blank);
        }
        ClientMessage block(ConsoleRequest::JournalBlock + 1);
        block << number << quint8(ConsoleRequest::AlarmBlock) << first << entries;
        sendToClient(id, block.bytes(), true);
        // Each pass of the loop adds exactly one entry, image or blank, so this equals n and the
        // position stays that of the server's journal.
        first += qint32(entries.size());
    }
}

void VadazServer::historyBlocks(qintptr id, quint8 number, VadazPKUnetS &console, ClientMessage &in)
{
    qint32 first = 0;
    quint16 key = 0;
    in >> first >> key;
    if (first < 0)
        return;
    VadazADC &history = console.adc;
    constexpr int capacity = blockCapacity(historyEntrySize);
    // The count is taken again after each block, so values recorded during the transfer are
    // included.
    for (int count = history.recordCount(key); count > first; count = history.recordCount(key)) {
        const int n = qMin(count - first, capacity);
        // Values and dates are two parallel columns of 1 and 4 bytes a record. Entry 2 is joined
        // from value byte 2 and date bytes 8 to 11.
        const QByteArray values = history.valueBytes(key, first, n);
        const QByteArray dates = history.dateBytes(key, first, n);
        QList<QByteArray> entries;
        entries.reserve(n);
        for (int i = 0; i < n; ++i)
            entries.append(values.mid(i, 1) + dates.mid(i * 4, 4));
        ClientMessage block(ConsoleRequest::JournalBlock + 1);
        block << number << quint8(ConsoleRequest::HistoryBlock) << first << entries << key;
        sendToClient(id, block.bytes(), true);
        first += n;
    }
}

void VadazServer::treatmentBlocks(qintptr id, quint8 number, VadazPKUnetS &console, bool measures)
{
    VadazAlarms &alarms = console.alarms;
    const quint8 kind = measures ? ConsoleRequest::MeasureBlock : ConsoleRequest::ReasonBlock;
    constexpr int capacity = blockCapacity(VadazAlarms::treatmentImageSize);
    // There is no starting position in this request: the whole column is sent from alarm 0, and an
    // entry's place gives its alarm.
    for (qint32 start = 0; alarms.count() > start;) {
        QList<QByteArray> entries;
        for (qint32 i = start; alarms.count() > i && entries.size() < capacity; ++i)
            entries.append(measures ? alarms.measureBytes(i) : alarms.reasonBytes(i));
        ClientMessage block(ConsoleRequest::JournalBlock + 1);
        block << number << kind << start << entries;
        sendToClient(id, block.bytes(), true);
        start += qint32(entries.size());
    }
    // Ends the transfer with the column's own time stamp. It is sent even when there are no alarms
    // and so no block came before it.
    ClientMessage done(ConsoleRequest::TableDone);
    done << number << kind
         << alarms.timeStampAt(measures ? VadazAlarms::measureStampRecord : VadazAlarms::reasonStampRecord);
    sendToClient(id, done.bytes(), true);
}

void VadazServer::treatedBlocks(qintptr id, quint8 workstation, quint8 number, VadazPKUnetS &console)
{
    VadazAlarms &alarms = console.alarms;
    // The size is taken once, so the transfer covers the list as long as it was at the start.
    // Offsets count bytes: a list of 20000 goes out as 15360 bytes at 0 and 4640 at 15360.
    const qint64 size = alarms.treatedBitmapSize(workstation);
    for (qint64 offset = 0; offset < size; offset += treatedChunk) {
        const int length = int(qMin<qint64>(size - offset, treatedChunk));
        ClientMessage block(ConsoleRequest::JournalBlock + 1);
        block << number << quint8(ConsoleRequest::TreatedBlock) << qint32(offset)
              << alarms.treatedBitmap(workstation, offset, length);
        sendToClient(id, block.bytes(), true);
    }
    ClientMessage done(ConsoleRequest::TableDone);
    done << number << quint8(ConsoleRequest::TreatedBlock) << alarms.treatedTime(workstation);
    sendToClient(id, done.bytes(), true);
}

void VadazServer::historySize(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    quint8 device = 0;
    quint8 sensor = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> device >> sensor;
    // The device is the high byte and the sensor the low one: device 3, sensor 2 gives 0x0302. The
    // same key selects the records in the history.
    const quint16 key = quint16(quint16(device) << 8 | sensor);
    const int count = console->adc.recordCount(key);
    // The count held now is sent at once with its sign turned, 120 records as -120. With no
    // records nothing is sent here.
    if (count > 0) {
        ClientMessage reply(ConsoleRequest::HistorySize + 1);
        reply << number << key << qint32(-count);
        sendToClient(id, reply.bytes(), false);
    }
    // The console is asked in either case, also when records are already held.
    console->queryADC(key);
}
