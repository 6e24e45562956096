#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QMap>
#include <QPolygonF>
#include <QtGlobal>

#include <array>

// The plan item file of one console on one plan (data-file type 140, written by the configurator's
// plan editor, read by both window programs): the payload is the format byte 12 and then, for the
// unit kinds 0 to 4 in turn (zones, relays and exits, readers and buttons, parts, devices), a styles
// map and a shapes map in the layout of QDataStream version 12:
//   styles: QMap<qint16 unit number, QList<qint8 style byte>>
//   shapes: QMap<qint16 unit number, QList<QPolygonF>>, the i-th polygon going with the i-th style.
// The readers bound every count by the bytes left, so a damaged count fails the stream instead of
// reserving room for it.
namespace PlanItemsFile {

using Styles = QMap<qint16, QList<qint8>>;
using Shapes = QMap<qint16, QList<QPolygonF>>;
// The same maps keyed by the unsigned unit number, as the plan editor keeps them: the bytes on the wire
// are the same, only the order of numbers from 0x8000 up differs.
using UnitStyles = QMap<quint16, QList<qint8>>;
using UnitShapes = QMap<quint16, QList<QPolygonF>>;

constexpr qint8 formatVersion = 12;
constexpr int kindCount = 5;

// One console's items: the two maps of each kind.
struct Maps
{
    std::array<Styles, kindCount> styles;
    std::array<Shapes, kindCount> shapes;
};

// Each empties its value and fails the stream (ReadPastEnd) when the data does not hold it whole.
void readPolygon(QDataStream &in, QPolygonF &polygon);
void readStyles(QDataStream &in, Styles &styles);
void readShapes(QDataStream &in, Shapes &shapes);
void readStyles(QDataStream &in, UnitStyles &styles);
void readShapes(QDataStream &in, UnitShapes &shapes);

// The whole payload: format byte 12 and the ten maps.
QByteArray payload(const Maps &maps);

} // namespace PlanItemsFile
