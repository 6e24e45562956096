#pragma once

#include <QColor>
#include <QMap>
#include <QtGlobal>

// Program-wide settings of the plan editor, set before the plans are drawn and read by the plan items.

// The step in pixels to which placed plan items snap (the plan page's grid spin box; 5 until the main
// window sets it).
extern quint8 gridStep;

// State colour number -> colour: the plan items paint with the colours of the high and the low nibble
// of an item's state byte. A number the table does not hold reads as an invalid colour.
extern QMap<quint8, QColor> planColors;

// Fills planColors with the twelve colours of the states and makes it the plan items' colour table,
// once at start-up.
void fillPlanColors();
