#pragma once

#include <QMap>
#include <QVariant>
#include <QtGlobal>

// How many plans already show a unit (partition, zone, relay, reader, device), by key console << 16 |
// unit number, as the window counts them when items are placed or removed.
using PlacementCounts = QMap<quint32, quint8>;

// The background that tells the installer whether the unit still needs drawing: white on no plan,
// green on one, red on two or more (a unit normally belongs on one plan).
QVariant placementColor(const PlacementCounts &counts, quint32 key);
