/*
 * Keeps firmware version thresholds by device type and answers lookups, with a default for types
 * that have no entry. Each map is a function-local static: it is built once, on first use, even
 * when several threads call, and the returned reference stays valid while the program runs.
 */
#include "DeviceTables.h"

namespace DeviceTables {

namespace {
constexpr quint16 neverReached = 65535;
}

const QMap<quint8, quint16> &ownValueVersions()
{
    static const QMap<quint8, quint16> table{{14, 400}, {20, 300}};
    return table;
}

const QMap<quint8, quint16> &exitReadVersions()
{
    // For type 15 this table and the group table work together: from version 100 exits are read
    // singly, and from 109 in groups.
    static const QMap<quint8, quint16> table{{14, 200}, {15, 100}, {34, 100}};
    return table;
}

const QMap<quint8, quint16> &exitGroupReadVersions()
{
    static const QMap<quint8, quint16> table{{2, 204},  {4, 300},  {9, 130},  {15, 109}, {20, 200}, {26, 102},
                                             {41, 100}, {46, 100}, {61, 100}, {67, 100}, {81, 100}};
    return table;
}

const QMap<quint8, quint16> &relayGroupReadVersions()
{
    // Thresholds differ between tables for one type: a type 9 device at version 135 reaches the
    // exit group read (130) but not this one (145).
    static const QMap<quint8, quint16> table{{3, 150},  {4, 210},  {9, 145},  {15, 109}, {16, 115},
                                             {20, 200}, {26, 102}, {34, 100}, {41, 100}, {46, 100},
                                             {61, 100}, {67, 100}, {81, 100}};
    return table;
}

const QMap<quint8, quint16> &extendedReadVersions()
{
    static const QMap<quint8, quint16> table{{2, 203},  {9, 130},  {26, 102}, {34, 100},
                                             {41, 100}, {61, 100}, {81, 100}};
    return table;
}

quint16 ownValueVersion(quint8 deviceType)
{
    // value() returns the default without inserting it, so lookups leave the shared table
    // unchanged.
    return ownValueVersions().value(deviceType, 0);
}

quint16 exitReadVersion(quint8 deviceType)
{
    return exitReadVersions().value(deviceType, neverReached);
}

quint16 exitGroupReadVersion(quint8 deviceType)
{
    return exitGroupReadVersions().value(deviceType, neverReached);
}

quint16 relayGroupReadVersion(quint8 deviceType)
{
    return relayGroupReadVersions().value(deviceType, neverReached);
}

quint16 extendedReadVersion(quint8 deviceType)
{
    return extendedReadVersions().value(deviceType, neverReached);
}

} // namespace DeviceTables
