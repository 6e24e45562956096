#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

class VadazData;
class VadazState;

// Devices that have readers and door exits: the В3000-2 access controller (type 16) and type 4.
inline bool hasReaders(quint8 type)
{
    return type == 16 || type == 4;
}

// Lookups that name a console's objects and states the same way in every program: the operators'
// tables, the web clients, the scripts.

// A device of the console: "ПКУ <high byte>/<low byte>" of the console number for address 0 (on the
// operator client: server index and console number), else the configured device name (empty when the
// device has none).
QString deviceDescription(const VadazState &console, quint8 address);
// The same from the configuration record alone and the console's number, for programs whose console
// objects are not a VadazState (the configurator).
QString deviceDescription(const VadazData &record, quint16 console, quint8 address);

// The name of a partition, else of a partition group of that number; empty when neither has one.
QString partDescription(const VadazData &record, quint16 partition);

// The console model: "В3000" for a console version below 200, "В3000М" from 200 on.
QString consoleTypeText(quint16 version);

// The kinds of object whose partition the configuration record names.
enum class PartitionOf : quint8
{
    Zone,   // loop key -> shPart
    Output, // exit or relay key -> exPart
    Device  // device address -> devPart
};
// The partition the record assigns the object to; 0 when it has none.
quint16 partitionOf(const VadazData &record, PartitionOf kind, quint16 object);

// The name of a state code: the state-name table of "Data/Events.bin", else its event-name table;
// empty when neither has the code.
QString stateCodeText(quint8 code);
// The name of the state stored for object (code 0 when none is stored).
QString stateText(const QMap<quint16, quint8> &states, quint16 object);

// The text before its first line feed; the whole text when it has none.
QString firstLine(const QString &text);
