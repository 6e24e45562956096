#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class VadazState;

// What the scripts of both programs read of one console: its configuration record as it is and its
// live state through one snapshot per query. Every function takes the console the script named, null
// when there is none, and then gives the empty value of its result (0, an empty text or list); so does
// an object the console does not have. Lists widen every number to int, in the order of the table:
// ascending keys, or the stored order of a partition's, group's or device's list.
namespace ScriptQueries {

// Zone, relay, exit and reader numbers: device address << 8 | number on the device.
inline quint16 objectKey(quint8 device, quint8 element)
{
    return quint16((device << 8) | element);
}

QList<int> devices(const VadazState *console);
QList<int> parts(const VadazState *console);
QList<int> groups(const VadazState *console);
QList<int> partZones(const VadazState *console, quint16 part);
QList<int> partExits(const VadazState *console, quint16 part);
QList<int> partDevices(const VadazState *console, quint16 part);
QList<int> groupParts(const VadazState *console, quint16 group);
QList<int> deviceZones(const VadazState *console, quint8 device);
QList<int> deviceExits(const VadazState *console, quint8 device);
QList<int> deviceRelays(const VadazState *console, quint8 device);
QList<int> deviceReaders(const VadazState *console, quint8 device);

// "В3000" or "В3000М" by the configured version.
QString consoleType(const VadazState *console);
QString consoleDescription(const VadazState *console);
QString deviceDescription(const VadazState *console, quint8 device);
// The name of the device's configured type, "Неизвестный" when the type has none.
QString deviceTypeName(const VadazState *console, quint8 device);
// The configured type; 255 for an address without a device.
int deviceType(const VadazState *console, quint8 device);
int deviceVersion(const VadazState *console, quint8 device);
int devicePart(const VadazState *console, quint8 device);
// The bytes of the device's state word: tamper high, power low.
int deviceTamperState(const VadazState *console, quint8 device);
int devicePowerState(const VadazState *console, quint8 device);

int zoneState(const VadazState *console, quint16 zone);
int zonePart(const VadazState *console, quint16 zone);
QString zoneDescription(const VadazState *console, quint16 zone);
int relayState(const VadazState *console, quint16 relay);
int exitState(const VadazState *console, quint16 exit);
int exitPart(const VadazState *console, quint16 exit);
QString relayDescription(const VadazState *console, quint16 relay);
int readerState(const VadazState *console, quint16 reader);
QString readerDescription(const VadazState *console, quint16 reader);
int partState(const VadazState *console, quint16 part);
// The partition's name, else the partition group's.
QString partDescription(const VadazState *console, quint16 part);

} // namespace ScriptQueries
