#pragma once

#include <QMap>
#include <QtGlobal>

// Firmware versions (* 100, 102 meaning 1.02) from which a device type answers a kind of state
// request. The device version held against them is the one the console reported for the device.
namespace DeviceTables {

// Below this version a device has no measured value of its own; a type without an entry always has one.
const QMap<quint8, quint16> &ownValueVersions();
// From this version exit states are asked one exit per request (when the group read is not reached).
const QMap<quint8, quint16> &exitReadVersions();
// From this version exit states are asked eight exits per request.
const QMap<quint8, quint16> &exitGroupReadVersions();
// From this version relay states are asked with the group request; below it they are not asked.
const QMap<quint8, quint16> &relayGroupReadVersions();
// From this version zone states are asked eight zones per request when five or more are to be read.
const QMap<quint8, quint16> &extendedReadVersions();

// The lookups: a type without an entry counts as 0 in the own-value table and as 65535 (never
// reached) in the four request tables.
quint16 ownValueVersion(quint8 deviceType);
quint16 exitReadVersion(quint8 deviceType);
quint16 exitGroupReadVersion(quint8 deviceType);
quint16 relayGroupReadVersion(quint8 deviceType);
quint16 extendedReadVersion(quint8 deviceType);

} // namespace DeviceTables
