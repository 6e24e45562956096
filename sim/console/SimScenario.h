#pragma once

#include "SimModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A simulated installation as a scenario file describes it: the link, the consoles with their
// devices, and the scripted events.
//
// The file is INI-like text (UTF-8), one "key = value" per line under "[section]" headers, with
// "#" or ";" starting a comment (at the start of a line, or after a blank):
//
//   [link]               transport (pty, udp, udp-plain, tcp-server, tcp-client), address, peer,
//                        port, baud, paced (pty: no to hand bytes on at once), path, answer-delay (ms),
//                        reconnect (ms)
//   [console C]          model, version, clock ("yyyy-MM-dd hh:mm:ss"; the host's clock when absent),
//                        name
//   [device C.D]         type, version, present, second-map, tamper, power, adc, zones, zone-state,
//                        exits, exit-state, relays, relay-state, readers, reader-state, key-capacity,
//                        key-count, "key N = code[, level L][, type T][, from DATE][, to DATE]",
//                        name, type-name, exit-names, relay-names, reader-names (comma-separated, in
//                        the order of the unit numbers)
//   [zone C.D.Z]         state, adc, counter, interval, dust, name
//   [partition C.P]      zones ("D.Z" items; "D.Z-Z2" ranges), name
//   [actions C]          "zone A", "relay A", "reader A" = "state S, event E" (what action byte A does)
//   [event NAME]         at, every, console, device, unit, code, kind, length, other1 (or part),
//                        other2, key, unknown (date, time, both), target (zone, exit, relay, reader),
//                        state, time
//   [controller A]       an access controller on the controller bus (ControllerSim), address 1-127:
//                        type (16 unless given), version, present, key-capacity, key-count, "key N = ..."
//
// Numbers are decimal or 0x hexadecimal; lists are separated by blanks or commas and may hold
// ranges "a-b"; durations take "ms", "s" or "m" (a bare number is seconds). Devices of type 16, or
// with keys, answer the key commands. The names are what the installation calls its parts: the
// simulator never sends them; the demo's data folder writer (DemoFolder) puts them into the server's
// configuration.
struct SimScenario
{
    SimLinkSetup link;
    QList<SimConsoleSetup> consoles;
    QList<SimScheduledEvent> events;
    QList<SimDevice> controllers; // the controller bus simulator's controllers

    // Reads a scenario file; false with "file:line: text" in error when it cannot be used.
    static bool load(const QString &path, SimScenario *scenario, QString *error);
    // The same from text; `name` prefixes the error texts.
    static bool parse(const QByteArray &text, const QString &name, SimScenario *scenario, QString *error);
};
