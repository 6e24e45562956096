#pragma once

#include "PlanItemsFile.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QList>
#include <QPolygonF>
#include <QString>
#include <QtGlobal>

// Plan item files (data-file type 140) for tests, as the configurator writes them and as damage leaves
// them: items in file order, the payload with any version byte, cut short, or with a map count far
// beyond its bytes.
namespace PlanFixtures {

struct Item
{
    int kind = 0;        // 0 zones, 1 relays and exits, 2 readers and buttons, 3 parts, 4 devices
    quint16 number = 0;  // unit number
    quint8 style = 0;    // style byte
    QPolygonF shape;     // an empty one is written as an empty polygon
    bool noShape = false; // the unit's shapes list ends before this item
};

// The maps of the items, each unit's styles and shapes in the order given.
PlanItemsFile::Maps maps(const QList<Item> &items);
// The payload with this version byte (12 is the file's).
QByteArray payload(const PlanItemsFile::Maps &maps, qint8 version = PlanItemsFile::formatVersion);
// A version-12 payload whose styles map of the kind declares 2^31 entries, after the whole maps of the
// kinds before it.
QByteArray hugeCountPayload(const PlanItemsFile::Maps &maps, int kind);

// The items of one console of a large site, for the benchmarks: 60 % zone symbols (a tenth of them
// value symbols), 15 % relays, 10 % readers, 10 % parts, 5 % devices, spread over a 4000 x 3000 plan
// and shifted per console.
QList<Item> siteItems(int console, int count);

// Writes the payload in a type-140 container (the folders must exist); false when not written.
bool writeFile(const QString &path, const QByteArray &payload);
bool writeItems(const QString &path, const QList<Item> &items);

// A plan folder under the data folder's base folder: the name, the picture (a PNG of the size filled
// with the colour) and nothing else; false when a file could not be written.
bool writePlan(const QString &uid, const QString &name, const QSize &pictureSize = QSize(),
               const QColor &colour = Qt::white);

// A floor plan for pictures: rooms ("Склад", "Офис", "Серверная", "Цех", "Проходная"), doors and
// windows on a light background, 1100 x 700.
QImage floorPicture();

// Deletes every plan folder under the data folder's base folder (plan uids only); false when one stayed.
bool removePlans();

} // namespace PlanFixtures
