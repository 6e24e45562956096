#pragma once

#include "PlanItemsFile.h"
#include "PlanUnits.h"

#include <QGraphicsItem>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QtGlobal>

#include <array>

class BaseItem;
class PartItem;
class QGraphicsScene;

// The items of one console on one plan: the parts' areas and the symbols of its zones, relays and
// exits, readers and buttons, parts and devices, made from the console's plan item file and filed by
// unit kind and number, so that the plan scene recolours the items of a unit when its state changes.
// It also keeps the zones whose measured values the plan asks the server for every second.
//
// Style bytes 0x00-0x0F make part areas (z 5), 0x10-0x7F symbols (z 10), 0x80-0xFF nothing; any style
// may stand in any kind. A reload first clears the items; the request sets only grow.
//
// A QObject child of its scene; owns its items and the highlight markers.
class PKUItem : public QObject
{
public:
    static constexpr int kindCount = PlanUnits::kindCount;
    using Units = PlanUnits::Units;

    PKUItem(QGraphicsScene *scene, quint16 key);
    ~PKUItem() override;

    // The highlight every plan item shows: dark magenta (alpha 200) fills, yellow marks.
    static void resetHighlightPairs();

    // Creates the items of one kind (0 zones, 1 relays and exits, 2 readers and buttons, 3 parts,
    // 4 devices) and adds them to the scene.
    void loadItems(const PlanItemsFile::Styles &styles, const PlanItemsFile::Shapes &shapes, int kind);
    // Stops the highlight and removes and deletes the items of every kind.
    void clear();
    // Deletes the highlight markers and ends the outline animation of the highlighted parts.
    void stopAnimation();
    // Removes and deletes the listed items (each filed under its own kind and number).
    void deleteItems(const Units &items);

    bool hasUnit(quint16 number, int kind) const;
    // The unit's items take the colour byte and then the look.
    void setUnitState(quint16 number, int kind, quint8 state, quint8 look);
    // Zones, relays and readers only; painted with the next repaint.
    void setUnitValue(quint16 number, int kind, quint8 value);

    quint16 key = 0;
    QGraphicsScene *scene = nullptr;
    std::array<Units, kindCount> units;
    QList<QGraphicsItem *> highlightMarkers;
    QList<PartItem *> highlightedParts;
    // Zone numbers whose values the plan requests: measured value (kind 0), counter (7), interval (8),
    // dust level (10).
    QSet<quint16> adcUnits;
    QSet<quint16> counterUnits;
    QSet<quint16> intervalUnits;
    QSet<quint16> dustUnits;
};
