#pragma once

#include "PlanItemsFile.h"
#include "PlanUnits.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPolygonF>
#include <QtGlobal>

#include <array>

class BaseItem;

namespace TorvSetup {

class bmScene;

// Item kind of a plan unit: 0 zone, 1 relay or exit, 2 reader, 3 partition, 4 device.
using unitType = int;
constexpr unitType zoneKind = 0;
constexpr unitType relayKind = 1;
constexpr unitType readerKind = 2;
constexpr unitType partKind = 3;
constexpr unitType deviceKind = 4;

// The items of one console on one plan in the configurator's plan editor: it makes them (parts' areas
// of types 0x00-0x0F, symbols of 0x10-0x7F, nothing for 0x80 and above), files them by kind and unit
// number, marks the unit the installer works on, removes them, and turns them to and from the two maps
// per kind of the console's plan item file. A QObject child of its scene; owns its items.
class PKUItem : public QObject
{
    Q_OBJECT
public:
    static constexpr int kindCount = PlanUnits::kindCount;
    // Unit number -> the item types and the polygons of its items, the i-th type with the i-th polygon.
    using PlanItemTypes = PlanItemsFile::UnitStyles;
    using PlanItemShapes = PlanItemsFile::UnitShapes;
    using Units = PlanUnits::Units;

    PKUItem(bmScene *scene, quint16 console);
    ~PKUItem() override;

    // One item of the unit, added to the scene as movable and selectable, in the editor's colours (cyan
    // and blue); signalChangStateNum follows. A kind above 4 or a type from 0x80 up makes nothing.
    void createItem(quint16 number, unitType kind, quint8 type, const QPolygonF &polygon);
    // The items of one kind, units in ascending number, each unit's types in order; a type without its
    // polygon gets an empty one.
    void loadItems(const PlanItemTypes &types, const PlanItemShapes &shapes, unitType kind);
    // Appends the items of one kind (their types and their polygons as they stand now) to the maps.
    void saveItems(PlanItemTypes &types, PlanItemShapes &shapes, unitType kind) const;
    // Takes the item out of its unit (a unit without items goes), out of the scene, and deletes it.
    void removeItem(BaseItem *item);
    void clear();
    // Marks the unit's items as the current ones (darker) or returns them to their colours; either way
    // they are unselected.
    void setCurrent(quint16 number, unitType kind, bool on);

    bool hasUnit(quint16 number, unitType kind) const;
    const Units &units(unitType kind) const { return items.at(kind); }
    // Whether the set holds no item at all.
    bool isEmpty() const;

    // The plan item file's payload: the format byte 12 and, for kinds 0 to 4, the two maps.
    QByteArray itemsPayload() const;
    // Reads a payload into new items: all of them, or none (false) when the format byte is not 12 or
    // the maps do not read whole.
    bool loadPayload(const QByteArray &payload);

    quint16 pku = 0;

signals:
    void signalChangStateNum(ushort console, ushort number, TorvSetup::unitType kind);

private:
    std::array<Units, kindCount> items;
    bmScene *scene = nullptr;
};

} // namespace TorvSetup
