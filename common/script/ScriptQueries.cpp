/*
 * Answers a script's read-only questions about one console by looking up its tables. The templates
 * at the top do the shared work: they test the console pointer, read the table named by a member
 * pointer and widen the result to int, so that many queries only name a table and a key.
 * Configuration is read from the console object itself, live states from a snapshot of it. The
 * lookups here go through QMap::value, which does not insert, so a question about an unknown
 * number leaves the tables as they were.
 */
#include "ScriptQueries.h"

#include "DeviceTexts.h"
#include "VadazState.h"

namespace {

template <typename T> QList<int> toIntList(const QList<T> &values)
{
    QList<int> result;
    result.reserve(values.size());
    for (const T value : values)
        result.append(int(value));
    return result;
}

// QMap keys are unique and sorted, so the list comes out ascending and without duplicates.
template <typename K, typename V> QList<int> keyList(const QMap<K, V> &map)
{
    return toIntList(map.keys());
}

// The list stored under key in one of the console's tables.
template <typename K, typename T>
QList<int> listOf(const VadazState *console, QMap<K, QList<T>> VadazData::*table, K key)
{
    // K is deduced from both the table and the key, so the two must have the same type: a table
    // keyed by quint8 does not compile with a quint16 number. A missing key gives an empty list.
    return console ? toIntList((console->*table).value(key)) : QList<int>();
}

// The value stored under key in one of the console's tables, 0 when there is none.
template <typename K, typename V> int valueOf(const VadazState *console, QMap<K, V> VadazData::*table, K key)
{
    // A stored 0, an unknown key and a null console all give 0, so the caller cannot tell them
    // apart.
    return console ? int((console->*table).value(key, 0)) : 0;
}

// The live state code of an object, 0 when none is stored.
template <typename K> int liveState(const VadazState *console, QMap<K, quint8> VadazStateMaps::*table, K key)
{
    // The snapshot is taken anew in each call, so states read by two queries may belong to
    // different moments.
    return console ? int((console->snapshot().*table).value(key, 0)) : 0;
}

QString textOf(const VadazState *console, QMap<quint16, QString> VadazData::*table, quint16 key)
{
    return console ? (console->*table).value(key) : QString();
}

} // namespace

namespace ScriptQueries {

QList<int> devices(const VadazState *console)
{
    return console ? keyList(console->devType) : QList<int>();
}

QList<int> parts(const VadazState *console)
{
    // Partitions are counted by their entry in the name table, so one with an empty name is listed
    // too.
    return console ? keyList(console->partName) : QList<int>();
}

QList<int> groups(const VadazState *console)
{
    // A group is listed when it has an entry in the member table, even an empty one; a name in
    // gpartName alone does not list it.
    return console ? keyList(console->gpartParts) : QList<int>();
}

QList<int> partZones(const VadazState *console, quint16 part)
{
    return listOf(console, &VadazData::partSh, part);
}

QList<int> partExits(const VadazState *console, quint16 part)
{
    return listOf(console, &VadazData::partEx, part);
}

QList<int> partDevices(const VadazState *console, quint16 part)
{
    return listOf(console, &VadazData::partDev, part);
}

QList<int> groupParts(const VadazState *console, quint16 group)
{
    return listOf(console, &VadazData::gpartParts, group);
}

QList<int> deviceZones(const VadazState *console, quint8 device)
{
    return listOf(console, &VadazData::devSh, device);
}

QList<int> deviceExits(const VadazState *console, quint8 device)
{
    return listOf(console, &VadazData::devEx, device);
}

QList<int> deviceRelays(const VadazState *console, quint8 device)
{
    return listOf(console, &VadazData::devRl, device);
}

QList<int> deviceReaders(const VadazState *console, quint8 device)
{
    return listOf(console, &VadazData::devRd, device);
}

QString consoleType(const VadazState *console)
{
    return console ? consoleTypeText(console->versionPKU) : QString();
}

QString consoleDescription(const VadazState *console)
{
    return console ? console->namePKU : QString();
}

QString deviceDescription(const VadazState *console, quint8 device)
{
    // The leading :: reaches the global function; without it the name would find this one, which
    // takes a pointer.
    return console ? ::deviceDescription(*console, device) : QString();
}

QString deviceTypeName(const VadazState *console, quint8 device)
{
    if (!console)
        return QString();
    // Two lookups: address to type, then type to name. An address without a device looks up type
    // 255, so it normally ends in the fallback text below, while a null console has already given
    // an empty text.
    const QString name = console->typeName.value(console->devType.value(device, 255));
    return name.isEmpty() ? QStringLiteral("Неизвестный") : name;
}

int deviceType(const VadazState *console, quint8 device)
{
    // Not valueOf, whose default is 0: here a missing device gives 255, and 0 is left for a null
    // console or a stored type 0.
    return console ? console->devType.value(device, 255) : 0;
}

int deviceVersion(const VadazState *console, quint8 device)
{
    return valueOf(console, &VadazData::devVersion, device);
}

int devicePart(const VadazState *console, quint8 device)
{
    return valueOf(console, &VadazData::devPart, device);
}

int deviceTamperState(const VadazState *console, quint8 device)
{
    // Byte 1 is the high byte of the state word; devicePowerState reads byte 0 of the same word.
    return console ? deviceWordByte(console->snapshot().deviceWord, device, 1) : 0;
}

int devicePowerState(const VadazState *console, quint8 device)
{
    return console ? deviceWordByte(console->snapshot().deviceWord, device, 0) : 0;
}

int zoneState(const VadazState *console, quint16 zone)
{
    // The key holds the device address too: zone 5 of device 2 is 2 * 256 + 5 = 517.
    return liveState(console, &VadazStateMaps::shState, zone);
}

int zonePart(const VadazState *console, quint16 zone)
{
    return valueOf(console, &VadazData::shPart, zone);
}

QString zoneDescription(const VadazState *console, quint16 zone)
{
    return textOf(console, &VadazData::shDescr, zone);
}

int relayState(const VadazState *console, quint16 relay)
{
    return liveState(console, &VadazStateMaps::rlState, relay);
}

int exitState(const VadazState *console, quint16 exit)
{
    return liveState(console, &VadazStateMaps::exState, exit);
}

int exitPart(const VadazState *console, quint16 exit)
{
    return valueOf(console, &VadazData::exPart, exit);
}

QString relayDescription(const VadazState *console, quint16 relay)
{
    return textOf(console, &VadazData::rlDescr, relay);
}

int readerState(const VadazState *console, quint16 reader)
{
    return liveState(console, &VadazStateMaps::rdState, reader);
}

QString readerDescription(const VadazState *console, quint16 reader)
{
    return textOf(console, &VadazData::rdDescr, reader);
}

int partState(const VadazState *console, quint16 part)
{
    return liveState(console, &VadazStateMaps::partState, part);
}

QString partDescription(const VadazState *console, quint16 part)
{
    if (!console)
        return QString();
    const QString name = console->partName.value(part);
    // One number is tried in both name tables, the partition's first; an empty partition name
    // counts as none and also falls through to the group's.
    return name.isEmpty() ? console->gpartName.value(part) : name;
}

} // namespace ScriptQueries
