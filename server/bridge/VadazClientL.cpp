/*
 * Turns console commands into request messages and applies the replies to the network console. The
 * exchange is a chain in which a reply triggers the next request: version, sync, state tables,
 * then journal stamps, counts and blocks. readyRead() locks the mutex for the whole message,
 * checks the console number and leaves the rest to handleAnswer(). Handlers read their fields
 * first and act after isValid(), so a truncated message is not half applied. A journal write that
 * fails starts a one-shot timer, which rejoins the chain at the counts request.
 */
#include "VadazClientL.h"

#include "ClientMessage.h"
#include "Logging.h"
#include "PkuBridge.h"
#include "RecordStream.h"
#include "VadazPKUnet.h"

#include <QMutexLocker>
#include <QtEndian>

#include <climits>

using namespace PkuBridge;

namespace {

// The answers that carry the console byte after the command; every other message but 0x06 and 0x89
// is ignored.
bool carriesConsole(quint8 command)
{
    // A command handled in handleAnswer() has to be listed here too; otherwise readyRead() drops
    // it before reading the console byte.
    switch (command) {
    case DescriptionRequest:
    case JournalStampsReply:
    case TableEntry:
    case Description:
    case JournalCountsReply:
    case Block:
    case DeviceTableReply:
    case DeviceState:
    case DeviceStatesReply:
    case ZoneState:
    case ZoneStatesReply:
    case RelayState:
    case RelayStatesReply:
    case ExitState:
    case ExitStatesReply:
    case ReaderState:
    case ReaderStatesReply:
    case AdcHistory:
    case AdcValue:
    case ParamValue:
    case ExchangeCountReply:
    case PollStateReply:
    case PersonPlace:
    case PersonPlacesReply:
        return true;
    default:
        return false;
    }
}

// How many entries of a block that starts at first the journal already holds (local records), or -1
// when the block would leave a hole or starts before the journal.
qint64 entriesHeld(qint32 first, qint64 local)
{
    if (first < 0 || first > local)
        return -1;
    // With 100 records held, a block from 90 gives 10, so its first ten entries are skipped; a
    // block from 100 gives 0, and one from 101 was refused above.
    return local - first;
}

void logRefusedBlock(quint16 pku, const char *kind, qint32 first, qint64 local)
{
    qCritical("[VadazClientL] Console %u: %s block from record %d refused, %lld records are held",
              unsigned(pku), kind, first, local);
}

} // namespace

VadazClientL::VadazClientL(VadazPKUnet *console, QObject *parent) : QObject(parent), console(console)
{
    // One shot per failure: noteStoring() starts the timer again if the next attempt fails too, so
    // retries end by themselves once storing works.
    retry.setSingleShot(true);
    retry.setInterval(retryMs);
    connect(&retry, &QTimer::timeout, this, &VadazClientL::retryStoring);
}

VadazClientL::~VadazClientL() = default;

void VadazClientL::setRemoteConsole(quint8 number)
{
    // Atomic because the bridge server sets the number while command callers on other threads may
    // be reading it through remoteConsole().
    remotePku.store(number);
}

quint8 VadazClientL::remoteConsole() const
{
    return remotePku.load();
}

quint16 VadazClientL::remoteVersion() const
{
    return remoteVersionValue.load();
}

void VadazClientL::send(const ClientMessage &request)
{
    // Requests sent while a message is being handled are emitted with the mutex held. A directly
    // connected slot must not call readyRead() or disconnected() from here, as the mutex is not
    // recursive and the thread would block on itself.
    emit signalSendData(request.bytes());
}

void VadazClientL::sendRequest(quint8 command)
{
    ClientMessage request(command);
    // The cast selects the signed byte operator and keeps the bits: console 200 goes out as -56,
    // and readyRead() converts it back before comparing.
    request << qint8(remotePku.load());
    send(request);
}

// --- Requests for the network console's commands.

void VadazClientL::controlObjectSet(quint8 pku, const QSet<quint16> &zones, quint8 action)
{
    ClientMessage request(ControlZones);
    request << qint8(pku) << qint8(action) << zones;
    send(request);
}

void VadazClientL::controlRelay(quint8 pku, quint16 relay, quint8 action, quint8 program, quint16 time1,
                                quint16 time2)
{
    ClientMessage request(ControlRelay);
    // Fields are read by position at the other end. The action goes ahead of the relay number, the
    // reverse of the parameter order.
    request << qint8(pku) << qint8(action) << qint16(relay) << qint8(program) << qint16(time1)
            << qint16(time2);
    send(request);
}

void VadazClientL::controlReader(quint8 pku, quint16 reader, quint8 action)
{
    ClientMessage request(ControlReader);
    request << qint8(pku) << qint8(action) << qint16(reader);
    send(request);
}

void VadazClientL::requestAdcHistorySize(quint8 pku, quint16 object)
{
    ClientMessage request(AdcHistorySize);
    // The object number is split by hand, high byte first: 0x0123 is sent as 0x01, 0x23, whatever
    // byte order the stream uses for 16-bit fields.
    request << qint8(pku) << qint8(object >> 8) << qint8(object & 0xFF);
    send(request);
}

void VadazClientL::requestValues(quint8 pku, const QSet<quint16> &objects, quint8 kind)
{
    ClientMessage request(AdcValues);
    // The kind follows the set here, whereas controlObjectSet() puts its action before the zones.
    request << qint8(pku) << objects << qint8(kind);
    send(request);
}

void VadazClientL::sendDeviceBeep(quint8 pku, quint8 device, quint8 action)
{
    ClientMessage request(DeviceBeep);
    request << qint8(pku) << qint8(device) << qint8(action);
    send(request);
}

void VadazClientL::sendDeviceText(quint8 pku, quint8 device, const QString &text)
{
    ClientMessage request(DeviceText);
    request << qint8(pku) << qint8(device) << text;
    send(request);
}

void VadazClientL::requestExchangeCount(quint8 pku)
{
    ClientMessage request(ExchangeCount);
    request << qint8(pku);
    send(request);
}

void VadazClientL::sendRlOrigin(quint8 pku, quint16 relay, quint16 origin)
{
    ClientMessage request(RelayOrigin);
    request << qint8(pku) << qint16(relay) << qint16(origin);
    send(request);
}

void VadazClientL::sendRdOrigin(quint8 pku, quint16 reader, quint16 origin)
{
    ClientMessage request(ReaderOrigin);
    request << qint8(pku) << qint16(reader) << qint16(origin);
    send(request);
}

void VadazClientL::sendShOrigin(quint8 pku, quint16 zone, quint16 origin)
{
    // A single zone travels as a set of one, so both calls share one message layout.
    sendShOrigins(pku, {zone}, origin);
}

void VadazClientL::sendShOrigins(quint8 pku, const QSet<quint16> &zones, quint16 origin)
{
    ClientMessage request(ZoneOrigins);
    request << qint8(pku) << zones << qint16(origin);
    send(request);
}

// --- The exchange.

void VadazClientL::lanReady()
{
    send(ClientMessage(Version));
}

void VadazClientL::connected()
{
    send(ClientMessage(Version));
}

void VadazClientL::disconnected()
{
    // The lock keeps the reset from falling into the middle of a message or of a storing retry.
    QMutexLocker lock(&mutex);
    console->reset();
    console->exchangeCounter = 0;
}

void VadazClientL::sendSync()
{
    ClientMessage request(Sync);
    // The console derives from both VadazData and VadazPaswd; the qualifier states whose stamp is
    // meant. sendDescription() sends the same stamp along with the data, so the two messages
    // agree.
    request << qint8(remotePku.load()) << qint64(console->VadazData::fileStamp)
            << console->localWorkstationNames() << console->localOperatorNames();
    send(request);
}

void VadazClientL::sendDescription()
{
    ClientMessage request(Description);
    request << qint8(remotePku.load()) << qint8(ConfigurationPart) << qint64(console->VadazData::fileStamp);
    // The casts pick the stream operator of each base class. The receiver has to read the two
    // parts in this same order.
    request.stream() << static_cast<const VadazData &>(*console) << static_cast<const VadazPaswd &>(*console);
    send(request);
}

void VadazClientL::sendStateRequests()
{
    // JournalStamps starts the journal chain, while the others fetch independent tables. PollState
    // comes last, so when answers arrive in request order signalPollFinished follows the state
    // tables.
    for (const quint8 command : {JournalStamps, DeviceTable, DeviceStates, ZoneStates, ExitStates,
                                 RelayStates, ReaderStates, PersonPlaces, PollState})
        sendRequest(command);
}

void VadazClientL::readyRead(const QByteArray &message)
{
    QMutexLocker lock(&mutex);
    ClientMessage in(message);
    const quint8 command = in.command();
    // This reply and the next one have no console byte, so they are dealt with before the code
    // below reads one.
    if (command == VersionReply) {
        qint16 version = 0;
        in >> version;
        if (!in.isValid())
            return;
        remoteVersionValue.store(quint16(version));
        sendSync();
        return;
    }
    if (command == Synchronised) {
        sendStateRequests();
        return;
    }
    if (!carriesConsole(command))
        return;
    // Until setRemoteConsole() has been called the stored number is 0, and messages for other
    // numbers are dropped.
    qint8 pku = 0;
    in >> pku;
    // Consoles 128-255 travel as negative bytes.
    if (!in.isValid() || quint8(pku) != remotePku.load())
        return;
    handleAnswer(command, in);
}

void VadazClientL::handleAnswer(quint8 command, ClientMessage &in)
{
    switch (command) {
    case DescriptionRequest: {
        qint8 part = -1;
        in >> part;
        // Requests for parts other than the configuration get no answer.
        if (in.isValid() && part == ConfigurationPart)
            sendDescription();
        return;
    }
    case JournalStampsReply:
        journalStamps(in);
        return;
    case TableEntry:
        tableEntry(in);
        return;
    case Description:
        tableReplaced(in);
        return;
    case JournalCountsReply:
        journalCounts(in);
        return;
    case Block:
        block(in);
        return;
    case AdcHistory:
        adcHistory(in);
        return;
    default:
        break;
    }

    // State tables and single states.
    switch (command) {
    case DeviceTableReply: {
        quint8 shortVersion = 0;
        QMap<quint8, quint8> types;
        QMap<quint8, quint16> versions;
        qint16 version = 0;
        in >> shortVersion >> types >> versions >> version;
        // A 16-bit version of 0 means that the 8-bit one counts: 0 with a short version of 7 gives
        // 7, while 300, too large for a byte, is taken as it is.
        if (in.isValid())
            console->setDeviceList(version != 0 ? quint16(version) : shortVersion, types, versions);
        return;
    }
    case DeviceState: {
        qint8 device = 0;
        qint16 word = 0;
        in >> device >> word;
        if (in.isValid())
            console->setDeviceState(quint8(device), quint16(word));
        return;
    }
    case DeviceStatesReply: {
        QMap<quint8, quint16> words;
        in >> words;
        if (in.isValid())
            console->setDeviceStates(words);
        return;
    }
    case ZoneState:
    case RelayState:
    case ExitState:
    case ReaderState: {
        qint16 object = 0;
        qint8 state = 0;
        in >> object >> state;
        if (!in.isValid())
            return;
        // The four messages share one layout, object then state byte, so the command alone decides
        // which setter receives the values.
        if (command == ZoneState)
            console->setShState(quint16(object), quint8(state));
        else if (command == RelayState)
            console->setRlState(quint16(object), quint8(state));
        else if (command == ExitState)
            console->setExState(quint16(object), quint8(state));
        else
            console->setRdState(quint16(object), quint8(state));
        return;
    }
    case ZoneStatesReply:
    case RelayStatesReply:
    case ExitStatesReply:
    case ReaderStatesReply: {
        QMap<quint16, quint8> states;
        in >> states;
        if (!in.isValid())
            return;
        if (command == ZoneStatesReply)
            console->setZoneStates(states);
        else if (command == RelayStatesReply)
            console->setRelayStates(states);
        else if (command == ExitStatesReply)
            console->setExitStates(states);
        else
            console->setReaderStates(states);
        return;
    }
    case AdcValue: {
        qint16 object = 0;
        qint8 value = 0;
        in >> object >> value;
        if (in.isValid())
            emit console->adc.signalUpdateADC(console->pku, quint16(object), quint8(value));
        return;
    }
    case ParamValue: {
        // A counter, interval or dust value that this server asked for: announced like the console's own.
        qint16 object = 0;
        QVariant value;
        qint8 kind = 0;
        in >> object >> value >> kind;
        if (in.isValid())
            emit console->adc.signalUpdateADCV(console->pku, quint16(object), value, quint8(kind));
        return;
    }
    case ExchangeCountReply: {
        qint32 lastSecond = 0;
        qint32 lastMinute = 0;
        in >> lastSecond >> lastMinute;
        // lastMinute is read so that a message cut short is recognised as invalid, but just the
        // last second's count is kept.
        if (in.isValid())
            console->exchangeCounter = quint32(lastSecond);
        return;
    }
    case PollStateReply: {
        bool finished = false;
        in >> finished;
        if (in.isValid() && finished)
            emit console->signalPollFinished(console->pku);
        return;
    }
    case PersonPlace: {
        qint16 reader = 0;
        qint16 zone = 0;
        QString person;
        in >> reader >> zone >> person;
        if (in.isValid())
            console->setPersonPlace(quint16(reader), quint16(zone), person);
        return;
    }
    case PersonPlacesReply: {
        QMap<QString, quint16> readers;
        QMap<QString, quint16> zones;
        in >> readers >> zones;
        if (in.isValid())
            console->setPersonPlaces(readers, zones);
        return;
    }
    default:
        return;
    }
}

// --- Journals and text tables.

void VadazClientL::journalStamps(ClientMessage &in)
{
    qint64 eventsCreated = 0;
    qint64 alarmsCreated = 0;
    qint64 namesStamp = 0;
    qint64 operatorsStamp = 0;
    in >> eventsCreated >> alarmsCreated >> namesStamp >> operatorsStamp;
    if (!in.isValid())
        return;
    // The reason and measure text stamps follow; a connector that does not send them gets no request.
    qint64 reasonsStamp = 0;
    qint64 measuresStamp = 0;
    in >> reasonsStamp >> measuresStamp;
    // Reading past the end makes the message invalid, which here means that the two stamps are
    // absent and is no error. The check of the required fields therefore has to come before these
    // reads.
    const bool textStamps = in.isValid();

    VadazEvents &events = console->events;
    VadazAlarms &alarms = console->alarms;
    // The creation stamp identifies a journal. A different one means that the local records belong
    // to another journal, so they are dropped and the connector's stamp is taken over; without
    // that the next comparison would differ again and empty the journal once more. eventsReplaced
    // carries the fact on to journalCounts().
    if (eventsCreated != events.timeStampAt(0)) {
        events.clear();
        eventsReplaced = true;
        VadazPKUnetC::setJournalStamp(events, eventsCreated);
    }
    if (alarmsCreated != alarms.timeStampAt(0)) {
        // Clearing also resets the treated archives: new alarms must not show as treated.
        alarms.clear();
        VadazPKUnetC::setJournalStamp(alarms, alarmsCreated);
    }
    // The stamps are compared for inequality, not for age: the connector's table wins even when
    // the local stamp is later.
    if (namesStamp != events.namesStamp())
        sendPartRequest(EventNames);
    qint64 local = 0;
    // Called for the stamp it returns through the pointer; the table itself is not needed here.
    alarms.textTable(VadazAlarms::Table::Operators, &local);
    if (operatorsStamp != local)
        sendPartRequest(AlarmOperators);
    if (textStamps) {
        alarms.textTable(VadazAlarms::Table::Reasons, &local);
        if (reasonsStamp != local)
            sendPartRequest(AlarmReasons);
        alarms.textTable(VadazAlarms::Table::Measures, &local);
        if (measuresStamp != local)
            sendPartRequest(AlarmMeasures);
    }
    // Sent after the journals have been cleared and restamped, because journalCounts() compares
    // the reply with the local counts and fetches from there.
    sendRequest(JournalCounts);
}

void VadazClientL::sendPartRequest(quint8 part)
{
    // The same command serves both directions: the connector uses it to ask for the configuration,
    // and here it asks for a table. The answer arrives as a Description message and goes to
    // tableReplaced().
    ClientMessage request(DescriptionRequest);
    request << qint8(remotePku.load()) << qint8(part);
    send(request);
}

namespace {

// The alarm text table of a description part 2-4.
std::optional<VadazAlarms::Table> alarmTable(qint8 part)
{
    switch (part) {
    case AlarmOperators:
        return VadazAlarms::Table::Operators;
    case AlarmReasons:
        return VadazAlarms::Table::Reasons;
    case AlarmMeasures:
        return VadazAlarms::Table::Measures;
    default:
        // Callers handle EventNames before asking, so a part that ends up here is unknown to them
        // and is ignored.
        return std::nullopt;
    }
}

} // namespace

void VadazClientL::tableEntry(ClientMessage &in)
{
    qint8 part = 0;
    qint64 before = 0;
    qint64 after = 0;
    qint16 number = 0;
    QString text;
    in >> part >> before >> after >> number >> text;
    // Number 0 never names a text.
    if (!in.isValid() || number == 0)
        return;
    if (part == EventNames) {
        // An entry is a step from one table stamp to the next and fits only a table that stands at
        // before. With a local stamp of 100, a step 100 to 120 is applied and 120 is passed on as
        // the new stamp; a step 130 to 140 would then show that one was missed, and the whole
        // table is requested.
        if (console->events.namesStamp() == before)
            console->events.setUserName(quint16(number), text, after);
        else
            sendPartRequest(EventNames);
        return;
    }
    const std::optional<VadazAlarms::Table> table = alarmTable(part);
    if (!table)
        return;
    VadazAlarms &alarms = console->alarms;
    qint64 local = 0;
    alarms.textTable(*table, &local);
    // The same stamp rule as for the event names, applied to the alarm table that the part
    // selects.
    if (local != before) {
        sendPartRequest(quint8(part));
        return;
    }
    if (*table == VadazAlarms::Table::Operators)
        alarms.operatorIndex(text, quint16(number), after);
    else if (*table == VadazAlarms::Table::Reasons)
        alarms.reasonIndex(text, quint16(number), after);
    else
        alarms.measureIndex(text, quint16(number), after);
}

void VadazClientL::tableReplaced(ClientMessage &in)
{
    qint8 part = 0;
    qint64 stamp = 0;
    QMap<quint16, QString> table;
    in >> part >> stamp >> table;
    if (!in.isValid())
        return;
    // No stamp is compared here: a full table replaces what is held, and its stamp becomes the
    // base that later tableEntry() steps must match.
    if (part == EventNames) {
        console->events.setUserNames(table, stamp);
        return;
    }
    if (const std::optional<VadazAlarms::Table> alarms = alarmTable(part))
        console->alarms.setTextTable(*alarms, table, stamp);
}

void VadazClientL::journalCounts(ClientMessage &in)
{
    qint32 remoteEvents = 0;
    qint32 remoteAlarms = 0;
    in >> remoteEvents >> remoteAlarms;
    // A negative count is damage, not a reason to empty a journal.
    if (!in.isValid() || remoteEvents < 0 || remoteAlarms < 0)
        return;

    VadazAlarms &alarms = console->alarms;
    qint32 localAlarms = alarms.count();
    // A copy longer than the connector's journal cannot be a beginning of it, so it is dropped and
    // fetched from 0. With 100 records there, a local count of 120 leads to a request from 0, a
    // count of 80 to one from 80, and 100 to none.
    if (localAlarms > remoteAlarms) {
        alarms.clear();
        localAlarms = 0;
    }
    if (localAlarms != remoteAlarms) {
        ClientMessage request(BlockRequest);
        request << qint8(remotePku.load()) << qint8(AlarmBlock) << localAlarms;
        send(request);
    }

    VadazEvents &events = console->events;
    qint32 localEvents = events.count();
    if (localEvents > remoteEvents) {
        events.clear();
        localEvents = 0;
        eventsReplaced = true;
    }
    // The peer's records fetched again into an emptied journal are its journal as it stands, not records
    // stored since: the scripts are told those that come after them.
    if (eventsReplaced) {
        // With 500 records at the connector, numbers 0 to 499 count as the journal as it stands,
        // and record 500 is the first new one. The flag is cleared at once so that later counts do
        // not move this boundary.
        events.setReplacedCount(remoteEvents);
        eventsReplaced = false;
    }
    if (localEvents != remoteEvents) {
        ClientMessage request(BlockRequest);
        // The event request carries the start index twice, the alarm request above once.
        request << qint8(remotePku.load()) << qint8(EventBlock) << localEvents << localEvents;
        send(request);
    }
}

void VadazClientL::block(ClientMessage &in)
{
    qint8 kind = 0;
    qint32 first = 0;
    QList<QByteArray> entries;
    in >> kind >> first;
    RecordStream::readList(in.stream(), entries);
    if (!in.isValid())
        return;

    if (kind == EventBlock || kind == AlarmBlock) {
        // Both journals are handled through their common base, so the checks, writing and syncing
        // below serve either kind.
        VadazEvent &journal = kind == EventBlock ? static_cast<VadazEvent &>(console->events)
                                                 : static_cast<VadazEvent &>(console->alarms);
        const qint64 local = journal.count();
        const qint64 held = entriesHeld(first, local);
        if (held < 0) {
            // After a block that could not be stored the rest of its delivery lands past the count; the
            // retry fetches it again.
            if (!storingFailed)
                logRefusedBlock(console->pku, kind == EventBlock ? "event" : "alarm", first, local);
            return;
        }
        // What a failed sync left held is written again first; a copy may not pass it.
        if (journal.heldCount() > 0 && !storeHeld(journal))
            return;
        bool written = true; // a failed write is said by the journal itself
        bool synced = true;
        bool any = false;
        // Entries before held are already stored. With 100 records held, a block of 25 from 90
        // starts at i = 10 and writes records 100 to 114; one of 5 entries from 90 writes nothing.
        // The sum is computed in 64 bits, so the comparison with INT_MAX cannot overflow and the
        // cast to int stays in range.
        for (qint64 i = held; i < entries.size() && first + i < INT_MAX; ++i) {
            if (!journal.writeRecord(int(first + i), entries.at(i))) {
                // Stops at the first failure, since a record written after it would leave a gap in
                // the journal.
                written = false;
                break;
            }
            any = true;
        }
        JournalWriteFailure failure;
        // Taken before flush() and the sync use the journal again.
        if (!written)
            failure = journal.lastFailure();
        // Records written ahead of a failure are synced as well, because the next counts request
        // will include them.
        if (any) {
            journal.flush();
            // The next request counts these records: they are on the disk first.
            synced = VadazEvent::syncToDisk({&journal}, &failure);
        }
        // Reports writing and syncing as one result; a failure of either starts the retry timer.
        noteStoring(written && synced, failure);
        return;
    }
    if (kind != AdcBlock)
        return;

    // A measurement block names its object after the entries, so the field is read only now and
    // needs its own validity check.
    qint16 object = 0;
    in >> object;
    if (!in.isValid())
        return;
    VadazADC &adc = console->adc;
    const quint16 key = quint16(object);
    const qint64 local = adc.recordCount(key);
    const qint64 held = entriesHeld(first, local);
    if (held < 0) {
        logRefusedBlock(console->pku, "measurement", first, local);
        return;
    }
    bool written = false;
    for (qint64 i = held; i < entries.size() && first + i < INT_MAX; ++i) {
        // The value byte, then the packed date, least significant byte first; missing bytes count as 0.
        QByteArray record = entries.at(i);
        // Also cuts longer entries to five bytes. The bytes 2A 01 02 03 04 give the value 0x2A and
        // the date 0x04030201; qFromLittleEndian copes with the unaligned address bytes + 1.
        record.resize(5, '\0');
        const auto *bytes = reinterpret_cast<const uchar *>(record.constData());
        if (!adc.writeRecord(key, int(first + i), bytes[0], qFromLittleEndian<quint32>(bytes + 1)))
            break;
        written = true;
    }
    if (written)
        adc.flush(key);
}

void VadazClientL::retryStoring()
{
    {
        // The inner block releases the mutex before the request is emitted below; sendRequest()
        // needs just the atomic console number.
        QMutexLocker lock(&mutex);
        for (VadazEvent *journal :
             {static_cast<VadazEvent *>(&console->events), static_cast<VadazEvent *>(&console->alarms)}) {
            if (journal->heldCount() > 0)
                storeHeld(*journal);
        }
    }
    // Rejoins the normal chain: the reply makes journalCounts() request what is missing, and
    // block() reports whether it could be stored this time.
    sendRequest(JournalCounts);
}

bool VadazClientL::storeHeld(VadazEvent &journal)
{
    JournalWriteFailure failure;
    bool ok = journal.storeHeld();
    if (!ok)
        failure = journal.lastFailure();
    // The sync is skipped when writing failed, so failure keeps the reason of the write. The
    // result is noted here, which is why block() and retryStoring() do not report it again.
    ok = ok && VadazEvent::syncToDisk({&journal}, &failure);
    noteStoring(ok, failure);
    return ok;
}

// One value shared by all clients; atomic, as it can be changed while another thread is reading
// it.
std::atomic<qint64> VadazClientL::outageEndMs{10000};

void VadazClientL::noteStoring(bool ok, const JournalWriteFailure &failure)
{
    if (!ok) {
        // Starting a running timer begins its interval anew, so several failures close together
        // lead to one retry, retryMs after the last of them.
        retry.start();
        lastStoreFailure.start();
        // The file and the reason go into one arg() call, which fills both places at once, so a
        // percent sign with a digit in the file name is not taken for a place marker.
        if (!outageSaid)
            qCCritical(
                torvOutages, "%s",
                qUtf8Printable(QStringLiteral("[VadazClientL] Пульт %1: журнал не записывается: %2: %3")
                                   .arg(console->pku)
                                   .arg(failure.file, failure.reason())));
        outageSaid = true;
        // storingFailed tells how the latest attempt went and lets block() stay quiet about the
        // refused blocks that follow; outageSaid lasts for the whole outage.
        storingFailed = true;
        return;
    }
    storingFailed = false;
    // After failures at 0 s and 5 s, a success at 8 s clears storingFailed but says nothing; one
    // at 15 s or later ends the outage and writes the line. outageSaid is tested first because
    // elapsed() has no meaning before the first failure has started the clock.
    if (outageSaid && lastStoreFailure.elapsed() >= outageEndMs) {
        outageSaid = false;
        qInfo("%s",
              qUtf8Printable(
                  QStringLiteral("[VadazClientL] Пульт %1: журнал снова записывается").arg(console->pku)));
    }
}

void VadazClientL::adcHistory(ClientMessage &in)
{
    qint16 object = 0;
    qint32 count = 0;
    in >> object >> count;
    if (!in.isValid())
        return;
    // A push carries the index of the connector's newest record and that record; the answer to 0x29
    // carries the record count negated and nothing after it.
    qint8 value = 0;
    qint32 date = 0;
    in >> value >> date;
    // The count alone cannot decide: 0 is both the index of a first record and the size of an
    // empty history. Whether a value and a date follow tells the two apart.
    const bool push = in.isValid() && count >= 0;

    const quint16 key = quint16(object);
    VadazADC &adc = console->adc;
    const qint64 local = adc.recordCount(key);
    // The pushed record is exactly the next one, so it is added without a request. With 40 records
    // held, a push with index 40 is stored here, while index 45 means 46 records there and a fetch
    // from 40.
    if (push && count == local) {
        adc.setValue(key, quint8(value), quint32(date), quint32(local));
        return;
    }
    // The connector's record count. After a push it is one past the index: when the record arrived
    // already inside a block, nothing is missing. The answer's count takes the 64-bit magnitude: the
    // 32-bit minimum has no 32-bit absolute value.
    const qint64 remote = push ? qint64(count) + 1 : qAbs(qint64(count));
    if (local == remote)
        return;
    // As with the journals, a history longer than the connector's is discarded and fetched from
    // the start.
    if (local > remote) {
        adc.clearHistory(key);
        fetchAdc(key, 0);
    } else {
        fetchAdc(key, int(local));
    }
}

void VadazClientL::fetchAdc(quint16 object, int from)
{
    ClientMessage request(BlockRequest);
    // The object comes last, as in the block that answers. from is the local record count, or 0
    // after clearing, so the answer continues without a hole.
    request << qint8(remotePku.load()) << qint8(AdcBlock) << qint32(from) << qint16(object);
    send(request);
}
