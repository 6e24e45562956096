/*
 * Picks a background colour from a unit's plan count; a key missing from the map counts as 0 and
 * gives white.
 */
#include "PlacementColor.h"

#include <QColor>

QVariant placementColor(const PlacementCounts &counts, quint32 key)
{
    switch (counts.value(key, 0)) {
    case 0:
        return QColor(Qt::white);
    case 1:
        return QColor(Qt::green);
    default:
        return QColor(Qt::red);
    }
}
