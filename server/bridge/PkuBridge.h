#pragma once

#include <QByteArray>
#include <QtGlobal>

class VadazData;

// The console bridge protocol: the messages of the operator-client protocol that a server showing a
// console (the listener) and the server polling it (the connector) exchange over one framed
// connection, which the connector opens to the listener's bridge port. Each message is one
// ClientMessage (stream version 12, big-endian) whose first byte is the command.
namespace PkuBridge {

enum Command : quint8
{
    // Handshake.
    Challenge = 0x57,       // listener -> connector: qint32 challenge
    ChallengeAnswer = 0x58, // connector -> listener: QByteArray key, qint16 console

    // Requests and answers of the operator-client protocol that the bridge uses.
    Version = 0x05,
    VersionReply = 0x06,
    JournalStamps = 0x09,
    JournalStampsReply = 0x0A,
    TableEntry = 0x0C,
    DescriptionRequest = 0x0D,
    Description = 0x0E,
    JournalCounts = 0x0F,
    JournalCountsReply = 0x10,
    BlockRequest = 0x13,
    Block = 0x14,
    DeviceTable = 0x15,
    DeviceTableReply = 0x16,
    DeviceState = 0x18,
    DeviceStates = 0x19,
    DeviceStatesReply = 0x1A,
    ZoneState = 0x1C,
    ZoneStates = 0x1D,
    ZoneStatesReply = 0x1E,
    RelayState = 0x20,
    RelayStates = 0x21,
    RelayStatesReply = 0x22,
    ExitState = 0x24,
    ExitStates = 0x25,
    ExitStatesReply = 0x26,
    AdcHistorySize = 0x29,
    AdcHistory = 0x2A,
    AdcValues = 0x2B,
    AdcValue = 0x2C,
    ExchangeCount = 0x2D,
    ExchangeCountReply = 0x2E,
    PollState = 0x35,
    PollStateReply = 0x36,
    ParamValue = 0x3C,
    ReaderState = 0x3E,
    ReaderStates = 0x3F,
    ReaderStatesReply = 0x40,
    PersonPlace = 0x42,
    PersonPlaces = 0x43,
    PersonPlacesReply = 0x44,

    // Requests that exist only on the bridge (listener -> connector, except Synchronised).
    ControlZones = 0x80,
    ControlRelay = 0x81,
    ControlReader = 0x82,
    DeviceBeep = 0x83,
    DeviceText = 0x84,
    ZoneOrigins = 0x85,
    RelayOrigin = 0x86,
    ReaderOrigin = 0x87,
    Sync = 0x88,
    Synchronised = 0x89 // connector -> listener
};

// Parts of a console's description (requests 0x0D, 0x0E and the table entry push 0x0C).
enum Part : quint8
{
    ConfigurationPart = 0, // the configuration record (and, towards the connector, the password record)
    EventNames = 1,        // the event journal's user name table
    AlarmOperators = 2,    // the alarm journal's operator table
    AlarmReasons = 3,      // the alarm reason texts
    AlarmMeasures = 4      // the alarm measure texts
};

// Kinds of journal blocks (requests 0x13, blocks 0x14).
enum BlockKind : quint8
{
    EventBlock = 1,
    AlarmBlock = 2,
    AdcBlock = 3
};

// Commands that only a peer link may carry: the bridge's own requests. The configuration a listener
// hands over (Description) is taken only as the answer to the request made on that same link.
bool isPeerOnly(quint8 command);

// The key that answers a challenge for a console: SHA-1 over the challenge's four bytes (least
// significant first), the console's password digest (nothing when it has none) and the UTF-8 bytes
// of its description. Both servers compute it from their own record of the console.
QByteArray key(qint32 challenge, const VadazData &console);

} // namespace PkuBridge
