/*
 * Writes and reads the payload of a plan item file. The four map readers and readPolygon lean on
 * RecordStream for counts and lists, while payload() writes the same layout with Qt's own
 * container operators, so both sides must change together.
 */
#include "PlanItemsFile.h"

#include "BinData.h"
#include "RecordStream.h"

#include <QIODevice>

namespace PlanItemsFile {

namespace {

// A point is two float64 coordinates; a list of anything starts with its 32-bit count.
constexpr quint64 pointWireSize = 16;
constexpr quint64 listWireSize = 4;

// An empty polygon still takes the four bytes of its count, hence listWireSize as the least size
// of a list entry.
template <typename Key> void readShapeMap(QDataStream &in, QMap<Key, QList<QPolygonF>> &shapes)
{
    RecordStream::readListMap(in, shapes, [](QDataStream &s, QList<QPolygonF> &list) {
        RecordStream::readBoundedList(s, list, listWireSize, readPolygon);
    });
}

} // namespace

void readPolygon(QDataStream &in, QPolygonF &polygon)
{
    // With 40 bytes left, for example, at most two points of 16 bytes can follow.
    RecordStream::readBoundedList(in, polygon, pointWireSize, [](QDataStream &s, QPointF &p) { s >> p; });
}

void readStyles(QDataStream &in, Styles &styles)
{
    RecordStream::readListMap(in, styles);
}

void readShapes(QDataStream &in, Shapes &shapes)
{
    readShapeMap(in, shapes);
}

void readStyles(QDataStream &in, UnitStyles &styles)
{
    RecordStream::readListMap(in, styles);
}

void readShapes(QDataStream &in, UnitShapes &shapes)
{
    readShapeMap(in, shapes);
}

QByteArray payload(const Maps &maps)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Must come before the first write, since the version governs how Qt encodes values.
    out.setVersion(bindata::streamVersion);
    out << formatVersion;
    for (int kind = 0; kind < kindCount; ++kind)
        out << maps.styles.at(kind) << maps.shapes.at(kind);
    return bytes;
}

} // namespace PlanItemsFile
