// The console object's events: one event answer becomes one journal record (and an alarm when its
// class says so) with its flags, user text and corrected date, and then acts on the live state:
// device tamper and power codes, door exits, keys and passages, the link and the clock, and the state
// requests that confirm what the event announced.

#include "ConsoleAnswer.h"
#include "ConsoleCrc.h"
#include "EventRecord.h"
#include "PackedDateTime.h"
#include "VadazEvents.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

using namespace ConsoleAnswer;

namespace {

// Layout of an event payload: kind, device, event code, unit, extra bytes by length, then the date and
// time in the last six bytes (hour with two flag bits, minute, second, day, month, year - 2000).
constexpr int eventMinSize = 10;
constexpr int dateSize = 6;
constexpr quint8 hourFlagBits = 0xC0;
constexpr quint8 dateUnknownBit = 0x80;
constexpr quint8 timeUnknownBit = 0x40;
constexpr int keyCodeSize = 8;

// Payload lengths with extra fields.
constexpr int lengthRelayByte = 11;  // other2: one byte
constexpr int lengthZoneWord = 12;   // other1: a word
constexpr int lengthRelayWords = 13; // other2: one byte, other1: a word
constexpr int lengthReader = 14;     // other2, other1: words
constexpr int lengthKey = 20;        // key code, other1
constexpr int lengthKeyByte = 21;    // other2: one byte, key code, other1

// Event codes this processing acts on.
constexpr quint8 eventArmFailed = 17;
constexpr quint8 eventTestStart = 20;
constexpr quint8 eventTestEnd = 21;
constexpr quint8 eventArmDelay = 23; // leaves the zone's command origin and its wait in place
constexpr quint8 eventArmed = 24;
constexpr quint8 eventDisarmed = 109;
constexpr quint8 eventAccessGranted = 26;
constexpr quint8 eventKeyUnknown = 28;
constexpr quint8 eventPassage = 32;
constexpr quint8 eventDoorClosed = 15;
constexpr quint8 eventDoorOpened = 27;
constexpr quint8 eventDoorNotClosed = 31;
constexpr quint8 eventDoorForced = 33;
constexpr quint8 eventDeviceConnected = 217;
constexpr quint8 eventDeviceDisconnected = 218;
constexpr quint8 eventLinkLost = 250;
constexpr quint8 eventPowerRestored = 251;
constexpr quint8 eventConfigurationChanged = 252;
constexpr quint8 eventConsoleRestarted = 253;
constexpr quint8 eventClockSet = 254;
constexpr quint8 eventClockFault = 255;

// Class bit: other1 may carry a partition number, in this range.
constexpr quint8 classPartNumber = 0x02;
constexpr quint16 lastPartNumber = 9999;
// With a clock offset above a year, a date the console flagged is corrected by the offset instead.
constexpr quint32 offsetCorrectionAbove = 365 * 24 * 3600;
constexpr int firstCorrectedYear = 2001;

bool isZoneOriginEvent(quint8 event)
{
    switch (event) {
    case eventArmFailed:
    case eventTestStart:
    case eventTestEnd:
    case eventArmDelay:
    case eventArmed:
    case eventDisarmed:
        return true;
    default:
        return false;
    }
}

bool isDeviceListEvent(quint8 event)
{
    switch (event) {
    case eventDeviceConnected:
    case eventDeviceDisconnected:
    case eventLinkLost:
    case eventPowerRestored:
    case eventConfigurationChanged:
        return true;
    default:
        return false;
    }
}

// The record's date, completed where the console flagged its date or time as unknown: shifted by the
// clock offset when the console's clock is more than a year behind and that gives a past date from
// 2001 on; otherwise the unknown part is taken from now, and a known time later than now (with the
// date unknown) belongs to yesterday.
quint32 correctedDate(quint32 date, quint8 flags, bool dateFixPending, quint32 clockOffset,
                      const QDateTime &now)
{
    const QDateTime reported = unpackDateTime(date);
    if (!dateFixPending && clockOffset > offsetCorrectionAbove) {
        const QDateTime shifted = reported.addSecs(clockOffset);
        if (shifted.isValid() && shifted < now && shifted.date().year() >= firstCorrectedYear)
            return packDateTime(shifted);
    }
    // Date and time are taken apart from the packed fields: an unknown date packs as no day at all.
    const QDate day = (flags & dateUnknownBit)
                          ? now.date()
                          : QDate(2000 + int(date >> 26), int(date >> 22 & 15), int(date >> 17 & 31));
    const QTime time = (flags & timeUnknownBit)
                           ? now.time()
                           : QTime(int(date >> 12 & 31), int(date >> 6 & 63), int(date & 63));
    QDateTime result(day, time);
    if ((flags & dateUnknownBit) && !(flags & timeUnknownBit) && result > now)
        result = result.addDays(-1);
    return packDateTime(result);
}

// The payload's length as the event's decoding takes it; shorter than eventMinSize: no event.
int eventLength(const QByteArray &payload)
{
    return int(payload.size() & 0xFF);
}

bool raisesAlarm(quint8 eventClass)
{
    return (eventClass & EventClass::Alarm) != 0;
}

} // namespace

VadazPKU::AnswerRecords VadazPKU::recordsOf(const QByteArray &payload)
{
    AnswerRecords records;
    const quint8 kind = byteAt(payload, 0);
    if ((kind != kindEvent && kind != kindEventDateChecked) || eventLength(payload) < eventMinSize)
        return records;
    records.events = 1;
    records.alarms =
        raisesAlarm(VadazStatic::nameTables.eventAttributes.value(byteAt(payload, 2), 0)) ? 1 : 0;
    return records;
}

void VadazPKU::processEventAnswer(QByteArray payload)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const int n = eventLength(payload);
    if (n < eventMinSize)
        return;
    payload.truncate(n);
    const int hourAt = n - dateSize;

    // Kind 4 marks an unknown date by a zero year, and an unknown time by a zero minute as well.
    if (byteAt(payload, 0) == kindEventDateChecked) {
        quint8 hour = byteAt(payload, hourAt);
        if (byteAt(payload, n - 1) == 0) {
            hour |= dateUnknownBit;
            if (byteAt(payload, n - 5) == 0)
                hour |= timeUnknownBit;
        }
        payload[hourAt] = char(hour);
        if (hour >= timeUnknownBit)
            dateFixPending = true;
    }

    EventData record;
    record.date = packedDateTimeFromBytes(payload);
    record.flags = byteAt(payload, hourAt) & hourFlagBits;
    record.device = byteAt(payload, 1);
    record.event = byteAt(payload, 2);
    record.unit = byteAt(payload, 3);
    const quint16 key = objectKey(record.device, record.unit);

    QByteArray keyCode;
    bool originMapped = false;
    OriginKind originKind = OriginKind::Relay;
    switch (n) {
    case lengthRelayByte:
        record.other2 = byteAt(payload, 4);
        originMapped = true;
        break;
    case lengthZoneWord:
        record.other1 = wordAt(payload, 4);
        if (record.event == eventClockSet || record.event == eventClockFault) {
            record.flags |= EventFlag::DeviceOnly;
        } else if (isZoneOriginEvent(record.event)) {
            originMapped = true;
            originKind = OriginKind::Zone;
        }
        break;
    case lengthRelayWords:
        record.other1 = wordAt(payload, 5);
        record.other2 = byteAt(payload, 4);
        originMapped = true;
        break;
    case lengthReader:
        record.other1 = wordAt(payload, 6);
        record.other2 = wordAt(payload, 4);
        originMapped = true;
        originKind = OriginKind::Reader;
        break;
    case lengthKey:
        keyCode = payload.mid(4, keyCodeSize);
        record.other1 = wordAt(payload, 12);
        break;
    case lengthKeyByte:
        record.other2 = byteAt(payload, 4);
        keyCode = payload.mid(5, keyCodeSize);
        record.other1 = wordAt(payload, 13);
        break;
    default:
        break;
    }
    if (!keyCode.isEmpty() && crc8(keyCode.constData(), keyCodeSize) == 0)
        record.flags |= EventFlag::KeyCode;

    // Who commanded the object: named by the event that follows the command.
    QString text;
    if (originMapped && hasOrigin(originKind, key)) {
        text = originText(originKind, key);
        if (!text.isEmpty())
            record.flags |= EventFlag::UserName;
        if (originKind != OriginKind::Zone || record.event != eventArmDelay)
            dropOrigin(originKind, key);
    }

    lastEventDate = record.date;

    const quint8 eventClass = VadazStatic::nameTables.eventAttributes.value(record.event, 0);
    if ((eventClass & classPartNumber) && record.other1 >= 1 && record.other1 <= lastPartNumber &&
        record.flags != EventFlag::DeviceOnly)
        record.flags |= EventFlag::PartNumber;
    const bool zoneClass = (eventClass & EventClass::Loop) != 0;
    if (zoneClass && !devSh.value(record.device).contains(record.unit) &&
        devRl.value(record.device).contains(record.unit))
        record.flags |= EventFlag::RelayUnit;

    if (record.flags >= timeUnknownBit) {
        record.date = correctedDate(record.date, record.flags, dateFixPending, clockOffset, currentTime());
        dateFixPending = false;
    }
    // Decided on the corrected date, so an undated event is not taken for an old one.
    const bool old = record.date < consoleTime;

    // The alarm and the event are held together, visible at once, and stored once the answer is
    // taken (VadazCOM acknowledges it only when they are on the disk). One that its journal holds
    // already (the answer comes again after a run that stored part of it) is not held a second time.
    const quint64 group = nextRecordGroup();
    if (raisesAlarm(eventClass)) {
        if (alarmsOnDisk > 0)
            --alarmsOnDisk;
        else
            alarms.holdAlarm(record, group);
    }

    QString keyText;
    QString holder;
    QString person;
    if (!keyCode.isEmpty()) {
        keyText = QString::fromLatin1(reverseKeyCode(keyCode).toHex());
        if (text.isEmpty()) {
            const QMap<QByteArray, QString> holders = keyHolders();
            const auto found = holders.constFind(keyText.toLatin1());
            if (found != holders.constEnd()) {
                holder = found.value();
                text = QStringLiteral("%1 (%2)").arg(holder, keyText);
                person = holder;
            } else {
                person = keyText;
            }
        }
    }
    if (eventsOnDisk > 0)
        --eventsOnDisk;
    else
        events.holdEvent(record, keyCode, text, group);

    applyEvent(record, keyText, holder, person);

    if (old)
        return;
    if (isDeviceListEvent(record.event))
        enqueue(PkuCommand(PkuCommand::ReadDeviceList));
    const VadazStateMaps state = snapshot();
    const auto type = state.deviceTypes.constFind(record.device);
    if (type == state.deviceTypes.constEnd())
        return;
    if ((eventClass & EventClass::Relay) || (record.flags & EventFlag::RelayUnit)) {
        requestExState(record.device, record.unit);
        if (!devActuator.value(record.device).contains(record.unit))
            requestRlState(record.device, record.unit);
        pendingRl.remove(key);
        return;
    }
    if (zoneClass) {
        requestShState(record.device, record.unit);
        if (record.event != eventArmDelay)
            pendingSh.remove(key);
    }
    if (eventClass & EventClass::Reader) {
        if (hasReaders(type.value()))
            enqueue(PkuCommand(PkuCommand::ReadReaderState, record.device, record.unit));
        pendingRd.remove(key);
    }
}

void VadazPKU::applyEvent(const EventData &record, const QString &keyText, const QString &holder,
                          const QString &person)
{
    const quint8 device = record.device;
    const quint16 key = objectKey(device, record.unit);
    const bool known = snapshot().deviceTypes.contains(device);
    const auto stateWord = [this, device] { return snapshot().deviceWord.value(device, 0); };
    // Tamper and power events of the device itself; a code a state answer gave takes precedence.
    const bool deviceEvent = record.unit == 0 && !isTypeRip(device);
    const bool powerEvent =
        deviceEvent && !isTypeAspt(device) && !(codeFlags.value(device, 0) & powerFromState);

    switch (record.event) {
    case eventDoorClosed:
    case eventDoorOpened:
    case eventDoorNotClosed:
    case eventDoorForced:
        if (storeCode(exitCodes, key, record.event))
            stateChanged();
        if (known)
            setExState(key, record.event);
        break;
    case eventAccessGranted:
    case eventKeyUnknown:
        if (!keyText.isEmpty()) {
            Writer writer(*this);
            writer.notify(&VadazState::signalKey, pku, key, keyText.toLatin1(), holder);
        }
        break;
    case eventPassage:
        if (!person.isEmpty()) {
            Writer writer(*this);
            writer->personReader.insert(person, key);
            writer->personZone.insert(person, record.other1);
            writer.notify(&VadazState::signalZone, pku, key, record.other1, person);
        }
        break;
    case tamperOpened:
    case tamperClosed:
        if (deviceEvent && !(codeFlags.value(device, 0) & tamperFromState)) {
            if (storeCode(tamperCodes, device, record.event))
                stateChanged();
            if (known)
                setDeviceState(device, quint16(record.event << 8 | (stateWord() & 0xFF)));
        }
        break;
    case powerMainFault:
    case powerReserveFault:
        if (powerEvent) {
            if (storeCode(powerCodes, device, record.event))
                stateChanged();
            if (known)
                setDeviceState(device, quint16((stateWord() & 0xFF00) | record.event));
        }
        break;
    case eventPowerRestored:
        if (powerEvent && powerCodes.contains(device)) {
            powerCodes.remove(device);
            stateChanged();
            if (known)
                setDeviceState(device, quint16(stateWord() & 0xFF00));
        }
        break;
    case eventConsoleRestarted:
        if (unansweredCount > 0 && unansweredCount < nonResponseLimit) {
            logLinkEvent(true);
            resetState();
            startPoll();
        }
        break;
    case eventClockSet:
    case eventClockFault:
        clockCheckPending = true;
        enqueue(PkuCommand(PkuCommand::ReadConsoleClock));
        break;
    default:
        break;
    }
}
