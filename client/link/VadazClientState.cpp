// The live state of the server's consoles: every table answer and every pushed change is applied to
// the console's object through the shared state setters, which announce what changed. A message for a
// console the registry does not hold is dropped; so is one that does not read whole, which would
// otherwise replace a table with a part of it.

#include "VadazClient.h"

#include "ConsoleRequests.h"
#include "LinkWorker.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"

namespace {

using namespace ConsoleRequest;

// The replies the state messages are.
enum StateMessage : quint8
{
    DeviceList = DeviceTable + 1, // [qint8 version low byte, types, versions, quint16 version]
    DeviceWord = OneDevice + 1,   // [qint8 address, quint16 word]
    DeviceWords = AllDevices + 1, // [QMap<quint8, quint16>]
    ZoneState = OneZone + 1,      // [quint16 zone, qint8 state]
    ZoneStates = AllZones + 1,    // [QMap<quint16, quint8>]
    RelayState = OneRelay + 1,    // as a zone
    RelayStates = AllRelays + 1,
    ExitState = OneExit + 1,
    ExitStates = AllExits + 1,
    ReaderState = OneReader + 1,
    ReaderStates = AllReaders + 1,
    PollState = PollFinished + 1,       // [bool finished]
    InfoValue = InfoItem + 1,           // [qint8 item, QVariant value]
    ExchangeRates = ExchangeCounts + 1, // [qint32 per second, qint32 per minute]
    PersonPlaces = Occupancy + 1        // [person -> reader, person -> access zone]
};

} // namespace

VadazPKU *VadazClient::consoleOf(quint8 number) const
{
    return registry ? registry->console(keyOf(number)) : nullptr;
}

bool VadazClient::stateMessage(ClientMessage &in)
{
    const quint8 command = in.command();
    if (command == ClientMessage::ServerTimeReply) {
        QDateTime time;
        in >> time;
        emit signalCurrentDateTime(index, time);
        return true;
    }
    if (command == ConsoleRequest::ControlRefused) {
        quint8 console = 0;
        QString text;
        in >> console >> text;
        if (in.isValid() && !text.isEmpty())
            emit signalCommandRefused(index, text);
        return true;
    }
    switch (command) {
    case DeviceList:
    case DeviceWord:
    case DeviceWords:
    case ZoneState:
    case ZoneStates:
    case RelayState:
    case RelayStates:
    case ExitState:
    case ExitStates:
    case ReaderState:
    case ReaderStates:
    case Notes:
    case PassageEvent:
    case PersonPlaces:
    case PollState:
    case InfoValue:
    case ExchangeRates:
    case MeasuredValue:
    case ParamValue:
        break;
    default:
        return false;
    }

    quint8 number = 0;
    in >> number;
    if (command == ParamValue) {
        // Read whole before the console is looked up.
        quint16 object = 0;
        QVariant value;
        quint8 kind = 0;
        in >> object >> value >> kind;
        VadazPKU *console = consoleOf(number);
        if (console && in.isValid())
            emit console->adc.signalUpdateADCV(console->pku, object, value, kind);
        return true;
    }
    VadazPKU *console = consoleOf(number);
    if (!console)
        return true;
    const quint16 key = console->pku;

    // Reads the fields and applies them only when the message held them all.
    auto apply = [&](auto &&...fields) {
        (in >> ... >> fields);
        return !LinkWorker::damagedMessage(in, index, number);
    };
    QMap<quint8, quint16> words;
    QMap<quint16, quint8> states;
    quint16 object = 0;
    quint8 code = 0;
    switch (command) {
    case DeviceList: {
        quint8 versionByte = 0;
        QMap<quint8, quint8> types;
        QMap<quint8, quint16> versions;
        quint16 version = 0;
        if (apply(versionByte, types, versions, version))
            console->setDeviceList(version != 0 ? version : versionByte, types, versions);
        break;
    }
    case DeviceWord: {
        quint8 address = 0;
        quint16 word = 0;
        if (apply(address, word))
            console->setDeviceState(address, word);
        break;
    }
    case DeviceWords:
        if (apply(words))
            console->setDeviceStates(words);
        break;
    case ZoneState:
        if (apply(object, code))
            console->setShState(object, code);
        break;
    case ZoneStates:
        if (apply(states))
            console->setZoneStates(states);
        break;
    case RelayState:
        if (apply(object, code))
            console->setRlState(object, code);
        break;
    case RelayStates:
        if (apply(states))
            console->setRelayStates(states);
        break;
    case ExitState:
        if (apply(object, code))
            console->setExState(object, code);
        break;
    case ExitStates:
        if (apply(states))
            console->setExitStates(states);
        break;
    case ReaderState:
        if (apply(object, code))
            console->setRdState(object, code);
        break;
    case ReaderStates:
        if (apply(states))
            console->setReaderStates(states);
        break;
    case Notes: {
        QMap<quint16, QString> notes;
        if (apply(notes))
            console->setNotes(notes);
        break;
    }
    case PassageEvent: {
        quint16 reader = 0;
        quint16 zone = 0;
        QString person;
        if (apply(reader, zone, person))
            console->setPersonPlace(reader, zone, person);
        break;
    }
    case PersonPlaces: {
        QMap<QString, quint16> readers;
        QMap<QString, quint16> zones;
        if (apply(readers, zones))
            console->setPersonPlaces(readers, zones);
        break;
    }
    case PollState: {
        bool finished = false;
        if (apply(finished) && finished)
            emit console->signalPollFinished(key);
        break;
    }
    case InfoValue:
        infoItem(*console, in);
        break;
    case ExchangeRates: {
        qint32 perSecond = 0;
        qint32 perMinute = 0;
        if (apply(perSecond, perMinute))
            emit signalUpdateRS(key, uint(perSecond), uint(perMinute));
        break;
    }
    case MeasuredValue:
        if (apply(object, code))
            emit console->adc.signalUpdateADC(key, object, code);
        break;
    default:
        break;
    }
    return true;
}

void VadazClient::infoItem(VadazPKU &console, ClientMessage &in)
{
    quint8 item = 0;
    QVariant value;
    in >> item >> value;
    if (LinkWorker::damagedMessage(in, index, console.consoleNumber()))
        return;
    // The console's text going empty ends the condition it reported: the operator is alerted.
    if (item == ConsoleRequest::infoTextItem &&
        !console.info(ConsoleRequest::infoTextItem).toString().isEmpty() && value.toString().isEmpty())
        emit signalAlarm();
    console.setInfo(item, value);
}
