/*
 * Builds plain values for simulator tests: console setups, the server's record of a console, and a
 * key-write table. singleDeviceConsole and singleDeviceRecord describe one console from its two
 * sides, so a test passes both the same console and device numbers. The functions share no state
 * and check no arguments.
 */
#include "SimFixtures.h"

namespace SimFixtures {

SimConsoleSetup singleDeviceConsole(quint8 console, quint8 device)
{
    SimConsoleSetup c;
    c.address = console;
    c.model = 3;
    c.version = 260;
    SimDevice d;
    d.address = device;
    d.type = 2;
    d.version = 203;
    c.devices.insert(d.address, d);
    return c;
}

VadazData singleDeviceRecord(quint8 console, quint8 device, SimLinkSetup::Transport transport,
                             const QString &address, quint16 port)
{
    VadazData d;
    d.addrRS = console;
    d.typeConnect = transport == SimLinkSetup::Udp ? 1 : 3;
    d.addressEth = address;
    d.portEth = port;
    d.namePKU = QStringLiteral("Пульт склада");
    // Maps the device address to type 2, the type singleDeviceConsole gives it; change both
    // together.
    d.devType = {{device, 2}};
    return d;
}

SimConsoleSetup sampleInstallation()
{
    constexpr quint8 armed = 24;
    SimConsoleSetup setup;
    setup.address = 3;
    setup.model = 1;
    setup.version = 300;
    SimDevice loops;
    loops.address = 1;
    loops.type = 2;
    loops.version = 300;
    for (const quint8 zone : {1, 2, 3}) {
        SimZone z;
        z.states = QByteArray(1, char(armed));
        z.adc = quint8(60 + zone);
        // Needs 64 bits: zone 3 gives 370370367036.
        z.counter = 123456789012ULL * zone;
        z.partition = zone == 3 ? 2 : 1;
        loops.zones.insert(zone, z);
    }
    loops.relays = {{1, 0}, {2, 0}};
    SimDevice doors;
    doors.address = 2;
    doors.type = 4;
    doors.version = 305;
    SimZone doorLoop;
    doorLoop.states = QByteArray(1, char(armed));
    doorLoop.partition = 2;
    doors.zones.insert(1, doorLoop);
    doors.exits = {{1, 15}, {2, 15}};
    doors.readers = {{0, 0}, {1, 0}, {2, 0}};
    doors.relays = {{1, 0}};
    // Comes last because the initializer list copies loops and doors as they stand.
    setup.devices = {{1, loops}, {2, doors}};
    return setup;
}

SkdMessage::DeviceKeyTable keyTable(quint16 readBefore, quint16 toWrite,
                                    const QList<QPair<quint16, SimKey>> &keys)
{
    SkdMessage::DeviceKeyTable table;
    table.countReadBefore = readBefore;
    table.countToWrite = toWrite;
    // The lists run in parallel: one index describes one key, in the caller's order, duplicates
    // included.
    for (const auto &[position, k] : keys) {
        table.records << position;
        table.codes << k.code;
        // Level and type cross over here; pairing them by name would swap the two values.
        table.types << k.level;
        table.levels << k.type;
        table.startDates << k.start;
        table.endDates << k.end;
    }
    return table;
}

} // namespace SimFixtures
