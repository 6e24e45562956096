#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The installation a simulated console stands for: its devices with their zones, exits, relays and
// readers, the access keys of the controllers, what a command's action byte does, and the scripted
// events. Plain values: a scenario file fills them (SimScenario) or a test builds them in code.

// One zone (loop) of a device.
struct SimZone
{
    QByteArray states;     // state codes reported for the zone, in order (the server picks by priority)
    quint8 adc = 0;        // measured value
    quint64 counter = 0;   // counter parameter (six bytes on the wire)
    quint32 interval = 0;  // interval parameter
    quint8 dust = 0;       // dust level
    quint16 partition = 0; // partition number carried by the zone's events (0: none)
    QString name;          // what the installation calls it (the server's configuration, not the wire)
};

// One access key in a controller's memory. The code is kept as the programmer holds it; the wire
// carries it last byte first.
struct SimKey
{
    QByteArray code; // 8 bytes
    quint8 level = 0;
    quint8 type = 0;
    QDate start; // invalid: sent as 0xFF bytes
    QDate end;
};

struct SimDevice
{
    quint8 address = 0;
    quint8 type = 0;
    quint16 version = 0;
    bool present = true;      // listed in the console's device list and answering
    bool inSecondMap = false; // reported in the second of the two presence maps
    quint8 tamper = 0;        // tamper code (149 or 152; 0 none)
    quint8 power = 0;         // power code (198 or 199; 0 none)
    quint8 ownAdc = 0;        // the device's own measured value (zone number 0)
    QMap<quint8, SimZone> zones;
    QMap<quint8, quint8> exits;   // exit number -> state
    QMap<quint8, quint8> relays;  // relay number -> state
    QMap<quint8, quint8> readers; // reader number -> state

    // What the installation calls the device, its type and its units (the server's configuration, never
    // on the wire); the unit names go with the unit numbers in ascending order.
    QString name;
    QString typeName;
    QStringList exitNames;
    QStringList relayNames;
    QStringList readerNames;

    // Access controller memory (answers the key commands when keyStore is set).
    bool keyStore = false;
    quint16 keyCapacity = 0; // 0 reads as 4096
    quint16 keyCount = 0;    // the count register
    QList<SimKey> keys;      // memory: record n is keys[n - 1]; records past keyCount are unused
    int keysAppended = 0;    // new records written since the count register last changed

    // Last display text and beep a command sent to the device.
    QByteArray displayText;
    int beep = -1;
};

// What a command's action byte does to its object: the state the object takes and the event the
// console reports. -1: nothing.
struct SimReaction
{
    int state = -1;
    int event = -1;
};

struct SimEvent
{
    enum Target : quint8
    {
        NoTarget,
        Zone,
        Exit,
        Relay,
        Reader
    };

    quint8 console = 0;
    quint8 device = 0;
    quint8 unit = 0;
    quint8 code = 0;
    quint8 kind = 2; // 2, or 4 (the console marks an unknown date by zero bytes instead of flags)
    int length = 0;  // payload length 10-22; 0 chooses it from the fields below
    int other1 = -1; // 16-bit field (partition, user...); -1: absent
    int other2 = -1;
    QByteArray key; // 8-byte key code as the server shows it; empty: none
    bool unknownDate = false;
    bool unknownTime = false;
    QDateTime time; // invalid: the console clock when the event is raised

    // The object whose state the event reports (tamper 149/152 and power 198/199 codes of unit 0 set
    // the device's codes by themselves).
    Target target = NoTarget;
    int state = -1;
};

struct SimScheduledEvent
{
    QString name;
    SimEvent event;
    qint64 atMs = 0;    // after the simulator started
    qint64 everyMs = 0; // repeat period; 0: once
};

struct SimConsoleSetup
{
    quint8 address = 1;
    quint8 model = 0;
    quint16 version = 0;
    QDateTime clock; // the console's clock at start; invalid: the host's clock
    QMap<quint8, SimDevice> devices;
    QMap<quint8, SimReaction> zoneActions;
    QMap<quint8, SimReaction> relayActions;
    QMap<quint8, SimReaction> readerActions;
    // What the installation calls the console and its partitions (configuration only).
    QString name;
    QMap<quint16, QString> partitionNames;
};

struct SimLinkSetup
{
    enum Transport : quint8
    {
        Pty,
        Udp,
        UdpPlain,
        TcpServer,
        TcpClient
    };

    Transport transport = UdpPlain;
    QString address = QStringLiteral("127.0.0.2"); // the console's own address
    QString peer = QStringLiteral("127.0.0.1");    // tcp-client: the server to connect to
    quint16 port = 0;                              // 0: any free port (udp, tcp-server)
    qint32 baud = 9600;                            // pty: line rate for the pacing
    bool paced = true;                             // pty: false hands bytes on as they come
    QString linkPath;                              // pty: symbolic link made to the slave device
    int answerDelayMs = 0;                         // between a request and its answer
    int reconnectMs = 1000;                        // tcp-client: pause between connection attempts
};

// The time one byte takes on a line of that rate, in ns: a start bit, 8 data bits and a stop bit.
inline qint64 lineByteNs(qint64 baud)
{
    return 10 * qint64(1000000000) / qMax<qint64>(1, baud);
}

// A fault applied to the next answers of one console (or of any, console = -1).
struct SimFault
{
    enum Kind : quint8
    {
        Silence,      // no answer at all
        Noise,        // bytes in front of the answer (param: count, or the given bytes)
        BadHeaderCrc, // the header's checksum byte is wrong
        BadDataCrc,   // the data part's checksum is wrong (answers without data get a bad header)
        Split,        // delivered in `param` pieces (at least 2), `gapMs` apart
        Merge,        // held back and delivered together with the next answer
        Late,         // delivered `param` ms late
        Disconnect    // the connection is dropped instead of answering (TCP)
    };

    SimFault() = default;
    explicit SimFault(Kind k, int answers = 1, int toConsole = -1, int parameter = 0)
        : kind(k), count(answers), console(toConsole), param(parameter)
    {}

    Kind kind = Silence;
    int count = 1; // answers it applies to; -1: until cleared
    int console = -1;
    int param = 0;
    int gapMs = 20;
    QByteArray bytes; // Noise: these bytes instead of random ones
};

// A class 7 or class 9 request as the console took it.
struct SimCommand
{
    quint8 console = 0;
    quint8 frameSequence = 0;
    quint8 cls = 0;
    quint8 commandSequence = 0;
    quint8 device = 0;     // class 9 only
    quint8 function = 0;   // class 7: payload byte 2; class 9: payload byte 3
    QByteArray params;     // the bytes after the function byte
    QByteArray payload;    // the whole request payload
    bool repeated = false; // the same command again: acknowledged, not executed
};

Q_DECLARE_METATYPE(SimCommand)
Q_DECLARE_METATYPE(SimEvent)
Q_DECLARE_METATYPE(SimFault)
