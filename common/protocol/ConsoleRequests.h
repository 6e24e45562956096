#pragma once

#include <QtGlobal>

// The operator-client commands about one console: its configuration and side tables, its live state,
// its journals and measurement history, alarm treatment and notes, and the operators' controls. A
// reply's command is its request's plus one unless said otherwise.
namespace ConsoleRequest {

enum Command : quint8
{
    // Console list and configuration.
    ConsoleList = 0x07,        // -> 0x08 [qint32 n, n x (qint8 console, qint64 configuration stamp)]
    Stamps = 0x09,             // [console] -> 0x0A: nine stamps of journals and side tables, then a
                               // qint64 digest of what the workstation sees of the console (0: all)
    TableDone = 0x0B,          // end of a side-table transfer: [console, kind, qint64 stamp]
    TextAdded = 0x0C,          // a text table gained an entry
    DescriptionPart = 0x0D,    // [console, part 0-4] -> 0x0E
    DescriptionReply = 0x0E,   // part 0: stamp, record; parts 1-4: stamp, text table
    Counts = 0x0F,             // [console] -> 0x10 [console, qint32 events, qint32 alarms]
    JournalBlock = 0x13,       // [console, kind, ...] -> 0x14 blocks (and 0x0B for kinds 4-6)
    DeviceTable = 0x15,        // [console] -> 0x16
    OneDevice = 0x17,          // [console, address] -> 0x18
    AllDevices = 0x19,         // [console] -> 0x1A
    OneZone = 0x1B,            // [console, qint16 zone] -> 0x1C
    AllZones = 0x1D,           // -> 0x1E
    OneRelay = 0x1F,           // -> 0x20
    AllRelays = 0x21,          // -> 0x22
    OneExit = 0x23,            // -> 0x24
    AllExits = 0x25,           // -> 0x26
    HistorySize = 0x29,        // [console, device, sensor] -> 0x2A [console, qint16 key, qint32 -count]
    MeasurementRequest = 0x2B, // [console, QSet<quint16> objects, kind]; values are pushed
    ExchangeCounts = 0x2D,     // [console] -> 0x2E [console, qint32 last second, qint32 last minute]
    SetReason = 0x2F,          // [console, qint32 alarm, QString text] -> 0x30 to the console's viewers
    ReasonSet = 0x30,
    SetMeasures = 0x31, // as 0x2F -> 0x32
    MeasuresSet = 0x32,
    MarkTreated = 0x33,   // [console, qint32 alarm] -> 0x34 to the workstation's connections
    Treated = 0x34,       // [console, qint64 before, qint64 after, qint32 alarm]
    PollFinished = 0x35,  // -> 0x36 [console, bool]
    InfoItem = 0x37,      // [console, item] -> 0x38 [console, item, QVariant]
    WriteNote = 0x39,     // [console, qint16 partition, QString text] -> 0x3B to the console's viewers
    ReadNotes = 0x3A,     // [console] -> 0x3B
    Notes = 0x3B,         // [console, qint32 n, n x (qint16 partition, QString note)]
    OneReader = 0x3D,     // -> 0x3E
    AllReaders = 0x3F,    // -> 0x40
    Occupancy = 0x43,     // -> 0x44 [console, person -> reader, person -> access zone]
    ZoneControl = 0x52,   // [console, code, QSet<quint16> zones]
    RelayControl = 0x53,  // [console, code, qint16 relay, qint8 program, qint16 time 1, qint16 time 2]
    ReaderControl = 0x54, // [console, code, qint16 reader]
    DeviceBeep = 0x55,    // [console, address, code]
    DeviceText = 0x56,    // [console, address, QString text]
    Synchronised = 0x89   // a peer server's configuration was stored
};

// Messages the server pushes without a request of their own.
enum Push : quint8
{
    HistoryRecord = 0x2A, // the newest record of a measurement history (0x29's reply has the count)
    MeasuredValue = 0x2C, // [console, qint16 object, qint8 value]: a measured value a workstation asked for
    ParamValue = 0x3C,    // [console, qint16 object, QVariant value, qint8 kind]: a counter, interval or
                          // dust level a workstation asked for
    KeyEvent = 0x41,      // a key shown at a reader, with its holder's data
    PassageEvent = 0x42,  // [console, qint16 reader, qint16 access zone, QString person]
    // [console, QString text]: an operator's control to the console was refused and not sent (its
    // console holds commands behind an answer the disk does not take), to the connection that gave it
    // alone, compressed. A client that does not know the code ignores it.
    ControlRefused = 0x45
};

// The highest code each control passes on to the console, from an operator, a web client or a peer
// server.
constexpr quint8 lastZoneCode = 10;
constexpr quint8 lastRelayCode = 8;
constexpr quint8 lastReaderCode = 7;
constexpr quint8 lastBeepCode = 5;

// The item of InfoItem that holds the console's info text.
constexpr quint8 infoTextItem = 1;

// Kinds of a journal block request.
enum BlockKind : quint8
{
    EventBlock = 1,
    AlarmBlock = 2,
    HistoryBlock = 3,
    ReasonBlock = 4,
    MeasureBlock = 5,
    TreatedBlock = 6
};

// Parts of a console's description.
enum Part : quint8
{
    RecordPart = 0,    // the configuration record
    UserNames = 1,     // the event journal's user names
    OperatorNames = 2, // the alarm journal's operator texts
    ReasonTexts = 3,
    MeasureTexts = 4
};

} // namespace ConsoleRequest
