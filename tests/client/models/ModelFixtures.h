#pragma once

#include "VadazData.h"

#include <QString>
#include <QtGlobal>

class QAbstractItemModel;

// What the model tests share: a client program folder with the shipped name tables, the palette and
// the device pictures, and a console of a small site.
namespace ModelFixtures {

// A loop alarm: no such code ships, the fixture's name tables add it (state "Тревога", white on red).
constexpr quint8 loopAlarm = 3;

// Points the client at dir (its cache folders made), loads the shipped name tables (with the loop alarm)
// into the client's lookups, the palette and the device icons; false when a step failed.
bool prepareClient(const QString &dir);

inline quint16 objectKey(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

// A console of a warehouse: an intrusion device 1 (type 1, zones 1 and 2, relays 1 and 2), a device 2
// (type 2, zones 1-4, relays 1 and 2, an actuator 1 whose relays are 2 and 3) and an access controller
// 5 (type 16, exits 1 and 2); partitions 1-7, zones in partitions 1-3; version 210.
VadazData warehouse();

// Every row of a model's column as text, depth first (for failure messages and tree checks).
QStringList columnTexts(const QAbstractItemModel &model, int column);

} // namespace ModelFixtures
