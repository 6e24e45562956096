/*
 * Holds the plan editor's shared settings and fills the colour table for numbers 1 to 12; BaseItem
 * receives the address of the global map, which lives as long as the program.
 */
#include "PlanTables.h"

#include "BaseItem.h"

quint8 gridStep = 5;
QMap<quint8, QColor> planColors;

void fillPlanColors()
{
    planColors = {{1, QColor(Qt::red)},    {2, QColor(Qt::magenta)},   {3, QColor(Qt::yellow)},
                  {4, QColor(Qt::green)},  {5, QColor(Qt::darkGreen)}, {6, QColor(Qt::blue)},
                  {7, QColor(Qt::cyan)},   {8, QColor(150, 75, 0)},    {9, QColor(Qt::gray)},
                  {10, QColor(Qt::black)}, {11, QColor(Qt::white)},    {12, QColor(255, 128, 0)}};
    // The plan items colour themselves from this table.
    BaseItem::setPalette(&planColors);
}
