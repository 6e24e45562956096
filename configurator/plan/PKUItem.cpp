/*
 * Keeps the plan items of one console, sorted by unit kind and then by unit number, and converts
 * them to and from a byte payload. Every item comes into being in createItem, whether placed
 * singly or loaded, so the type check, look and registration are the same for both. Saving goes
 * the other way: saveItems splits the items of a kind into a type map and a shape map, and
 * itemsPayload writes these pairs kind by kind. loadPayload reads them in that same order and
 * creates items only after the whole payload has been read.
 */
#include "PKUItem.h"

#include "BinData.h"
#include "EditorSensorItem.h"
#include "PartItem.h"
#include "bmScene.h"

#include <QDataStream>
#include <QGraphicsScene>
#include <QIODevice>

#include <algorithm>

namespace TorvSetup {

namespace {

constexpr quint8 lastPartType = 0x0F;
constexpr quint8 lastSymbolType = 0x7F;
constexpr qreal partZ = 5;
constexpr qreal symbolZ = 10;
// The editor's colours: colour 7 (cyan) and colour 6 (blue) of the plan colours.
constexpr quint8 editorState = 0x76;
// How much darker the items of the current unit are, in per cent.
constexpr int markFactor = 200;
constexpr quint8 dustMeasurement = 10;

using PlanUnits::isKind;
using PlanUnits::valueGroup;

} // namespace

PKUItem::PKUItem(bmScene *plan, quint16 console) : QObject(plan), pku(console), scene(plan) {}

PKUItem::~PKUItem()
{
    // The connections to the scene are cut first, so no signal of this object reaches it while the
    // items are being dropped.
    if (scene)
        disconnect(this, nullptr, scene, nullptr);
    clear();
}

void PKUItem::createItem(quint16 number, unitType kind, quint8 type, const QPolygonF &polygon)
{
    // Types up to 0x0F become partition items and 0x10 to 0x7F symbols. The upper limit also keeps
    // the type within the positive range of the qint8 it is saved as.
    if (!isKind(kind) || type > lastSymbolType)
        return;
    BaseItem *item = nullptr;
    if (type <= lastPartType) {
        item = new PartItem;
        item->setZValue(partZ);
    } else {
        item = new EditorSensorItem;
        item->setZValue(symbolZ);
    }
    item->setState(editorState);
    item->setLook(BaseItem::NormalLook);
    PlanUnits::setUnit(item, pku, number, kind, type);
    item->setPolygon(polygon);
    // The item is registered even when there is no scene, so it is still saved and counted.
    items[kind][number].append(item);
    if (scene)
        scene->addItem(item);
    item->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);

    // The samples a zone's value symbols show in the editor.
    if (kind == 0) {
        // The numeric value is set for any group, the text only for value symbols. Type 0x31
        // (group 3, variant 1) gets the value 65535 and the text "-1"; as the value is not 0, the
        // editor draws it in the plain frame.
        const bool values = item->group == valueGroup;
        switch (item->variant) {
        case 0:
            item->value = 0;
            if (values)
                item->valueText = QStringLiteral("0");
            break;
        case 1:
            item->value = quint16(-1);
            if (values)
                item->valueText = QStringLiteral("-1");
            break;
        case 2:
            if (values)
                item->valueText = QStringLiteral("Ом/В/А ");
            break;
        case 3:
            if (values)
                item->measurements.insert(dustMeasurement, QStringLiteral("Зп"));
            break;
        default:
            break;
        }
        item->update();
    }
    // Sent once per item, after it is fully set up, so loading a payload sends one signal for
    // every item created.
    emit signalChangStateNum(pku, number, kind);
}

void PKUItem::loadItems(const PlanItemTypes &types, const PlanItemShapes &shapes, unitType kind)
{
    for (auto unit = types.cbegin(); unit != types.cend(); ++unit) {
        // Types and shapes are matched by position in their lists. If a unit has fewer shapes than
        // types, the remaining items get an empty polygon.
        const QList<QPolygonF> polygons = shapes.value(unit.key());
        const QList<qint8> &list = unit.value();
        // The cast turns a negative stored type into a value above 0x7F, which createItem rejects:
        // -1 becomes 255.
        for (int i = 0; i < list.size(); ++i)
            createItem(unit.key(), kind, quint8(list.at(i)), polygons.value(i));
    }
}

void PKUItem::saveItems(PlanItemTypes &types, PlanItemShapes &shapes, unitType kind) const
{
    if (!isKind(kind))
        return;
    const Units &units = items.at(kind);
    for (auto unit = units.cbegin(); unit != units.cend(); ++unit) {
        for (const BaseItem *item : unit.value()) {
            // The group goes into the high four bits and the variant into the low four: group 3,
            // variant 1 is stored as 0x31. Type and shape are appended in the same step, so equal
            // positions describe the same item, as loadItems expects.
            types[unit.key()].append(qint8(item->group << 4 | item->variant));
            shapes[unit.key()].append(item->polygon());
        }
    }
}

void PKUItem::removeItem(BaseItem *item)
{
    // Every item of a set has a kind of 0-4: createItem makes no other.
    if (item && isKind(item->kind))
        PlanUnits::dropItem(items[item->kind], item);
}

void PKUItem::clear()
{
    for (const Units &units : std::as_const(items)) {
        // A copy: removeItem changes the map.
        const Units listed = units;
        for (const QList<BaseItem *> &list : listed)
            for (BaseItem *item : list)
                removeItem(item);
    }
}

void PKUItem::setCurrent(quint16 number, unitType kind, bool on)
{
    if (!isKind(kind))
        return;
    // Marked from the normal colours, so that marking a unit again (another item placed for it) leaves
    // it as dark as once.
    const QList<BaseItem *> unit = items.at(kind).value(number);
    for (BaseItem *item : unit) {
        item->setSelected(false);
        item->setLook(BaseItem::NormalLook);
        if (on)
            item->setLook(BaseItem::DarkerLook, markFactor);
    }
}

bool PKUItem::hasUnit(quint16 number, unitType kind) const
{
    // The test is for the key, so the answer is right only while no unit is left in the map with
    // an empty list; isEmpty relies on the same rule.
    return isKind(kind) && items.at(kind).contains(number);
}

bool PKUItem::isEmpty() const
{
    return std::all_of(items.cbegin(), items.cend(), [](const Units &units) { return units.isEmpty(); });
}

QByteArray PKUItem::itemsPayload() const
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(bindata::streamVersion);
    out << PlanItemsFile::formatVersion;
    // A kind without items still writes its two empty maps, because the reader expects a pair for
    // every kind.
    for (unitType kind = 0; kind < kindCount; ++kind) {
        PlanItemTypes types;
        PlanItemShapes shapes;
        saveItems(types, shapes, kind);
        out << types << shapes;
    }
    return payload;
}

bool PKUItem::loadPayload(const QByteArray &payload)
{
    QDataStream in(payload);
    qint8 version = 0;
    in >> version;
    // The version is a single byte, which reads the same under any stream version, so it can be
    // checked before the stream version is set. An empty payload fails here through the stream
    // status.
    if (in.status() != QDataStream::Ok || version != PlanItemsFile::formatVersion)
        return false;
    in.setVersion(bindata::streamVersion);
    std::array<PlanItemTypes, kindCount> types;
    std::array<PlanItemShapes, kindCount> shapes;
    // A stream keeps its first error, so one check after the loop covers all the reads.
    for (unitType kind = 0; kind < kindCount; ++kind) {
        PlanItemsFile::readStyles(in, types[kind]);
        PlanItemsFile::readShapes(in, shapes[kind]);
    }
    // A file read in part would come back shorter at the next save: all of it or nothing.
    if (in.status() != QDataStream::Ok)
        return false;
    // The loaded items are added to those already held; a caller that wants to replace them calls
    // clear() first.
    for (unitType kind = 0; kind < kindCount; ++kind)
        loadItems(types.at(kind), shapes.at(kind), kind);
    return true;
}

} // namespace TorvSetup
