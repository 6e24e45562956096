/*
 * Lays out a plan of one console and writes it as a folder with a title, a picture and an item
 * file. The constructor does the whole layout: it sorts zones into rooms by partition, gathers
 * devices, relays and readers for the corridor, and fills rooms and placed, which nothing changes
 * afterwards. picture and itemMaps both read those lists, so the names painted on the image match
 * the symbols in the item file. The symbols themselves are not painted. Painting the names needs
 * Qt's GUI application object to exist.
 */
#include "DemoPlan.h"

#include "BinData.h"
#include "DemoInstallation.h"
#include "PlanPaths.h"
#include "VadazData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace {

constexpr qreal margin = 40;
// With a width of 900 and a margin of 40 the floor is 820 wide.
constexpr qreal floorWidth = DemoPlan::width - 2 * margin;
constexpr qreal corridorTop = 330;
constexpr qreal corridorBottom = DemoPlan::height - margin;
constexpr qreal areaInset = 10;
constexpr qreal stripHeight = 36;
constexpr qreal labelWidth = 150;

const QColor paper(248, 246, 238);
const QColor wall(60, 60, 70);
const QColor writing(80, 80, 92);
const QList<QColor> roomTints{QColor(236, 241, 250), QColor(247, 240, 229), QColor(236, 246, 236),
                              QColor(246, 236, 244)};

quint16 objectKey(quint8 device, quint8 number)
{
    // Must pack the bytes just as DemoInstallation does, because the names are looked up in its
    // record by this key.
    return quint16(quint16(device) << 8 | number);
}

// How much larger than its drawing a symbol stands on the plan.
qreal scaleOf(quint8 style)
{
    return style == DemoPlan::valueStyle ? 1.4 : 1.6;
}

// The file names of a plan folder, whatever the data folder.
QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

DemoPlan::DemoPlan(const SimConsoleSetup &console, const VadazData &record)
    : consoleNumber(console.address), name(record.namePKU)
{
    // The zones of each partition, and what stands in the corridor.
    QMap<quint16, QList<Zone>> partitions;
    QList<Item> corridor;
    for (const SimDevice &device : console.devices) {
        // A device is numbered by its bare address, while relays and readers use the packed key.
        corridor.append({4, device.address, deviceStyle, {}, {}, record.devDescr.value(device.address), {}});
        // Zones outside every partition are no detectors of a room (the devices' supply inputs): the
        // device card shows them, not the plan.
        for (auto z = device.zones.cbegin(); z != device.zones.cend(); ++z) {
            const quint16 key = objectKey(device.address, z.key());
            if (z->partition != 0)
                partitions[z->partition].append({key, z->adc != 0, record.shDescr.value(key)});
        }
        for (auto r = device.relays.cbegin(); r != device.relays.cend(); ++r) {
            const quint16 key = objectKey(device.address, r.key());
            corridor.append({1, key, relayStyle, {}, {}, record.rlDescr.value(key), {}});
        }
        for (auto r = device.readers.cbegin(); r != device.readers.cend(); ++r) {
            const quint16 key = objectKey(device.address, r.key());
            corridor.append({2, key, readerStyle, {}, {}, record.rdDescr.value(key), {}});
        }
    }

    // Four partitions give rooms 205 wide. The check avoids a division by zero; without partitions
    // no room is made and the floor stays undivided above the corridor.
    const qreal roomWidth = partitions.isEmpty() ? floorWidth : floorWidth / qreal(partitions.size());
    int i = 0;
    // QMap iterates by ascending key, so rooms stand from left to right by partition number.
    for (auto p = partitions.cbegin(); p != partitions.cend(); ++p, ++i) {
        const Room room{QRectF(margin + i * roomWidth, margin, roomWidth, corridorTop - margin),
                        record.partName.value(p.key())};
        rooms.append(room);
        placeRoom(room, p.key(), p.value());
    }
    placeCorridor(corridor);
}

void DemoPlan::placeRoom(const Room &room, quint16 partition, const QList<Zone> &zones)
{
    const QRectF strip(room.rect.left() + areaInset, room.rect.top() + areaInset, room.rect.width() - 2 * areaInset,
                       stripHeight);
    placed.append({3, partition, areaStyle, {}, strip, room.name, {}});
    // At least one column, so the division below is valid, and at most four. A room 410 wide gets
    // int(370 / 150) = 2 columns with a step of 185; a single room of 820 would fit five and is
    // held to four.
    const int columns = std::clamp(int((room.rect.width() - 40) / labelWidth), 1, 4);
    const qreal step = (room.rect.width() - 40) / columns;
    // Zones fill the columns row by row: with two columns the third zone, n = 2, starts the second
    // row, 95 lower.
    for (int n = 0; n < zones.size(); ++n) {
        const Zone &zone = zones.at(n);
        // The detector with its measured value to the right, the name below both.
        const QPointF at(room.rect.left() + 20 + step * (n % columns + 0.5) - (zone.measured ? 19 : 0),
                         room.rect.top() + 130 + 95 * (n / columns));
        // The detector was moved 19 to the left and the value stands 38 to its right, so the pair
        // is centred on the column, and the midpoint used for the name is the column's centre.
        const QPointF value = at + QPointF(38, 0);
        placed.append({0, zone.key, zoneStyle, at, {}, zone.name, zone.measured ? (at + value) / 2 : at});
        if (zone.measured)
            placed.append({0, zone.key, valueStyle, value, {}, {}, {}});
    }
}

void DemoPlan::placeCorridor(const QList<Item> &units)
{
    if (units.isEmpty())
        return;
    // As many rows as the names need, the units spread evenly over them.
    const int fit = std::max(1, int(floorWidth / (labelWidth + 10)));
    const int rows = int((units.size() + fit - 1) / fit);
    // Rounded up, so that the rows are nearly equal: seven units need two rows and are split 4 and
    // 3, not 5 and 2.
    const int perRow = int((units.size() + rows - 1) / rows);
    for (int n = 0; n < units.size(); ++n) {
        const int row = n / perRow;
        const int inRow = std::min(perRow, int(units.size()) - row * perRow);
        // Steps are capped at 200, and the rest of the width becomes equal space on both sides. In
        // the example the first row starts at x = 40 + 10 + 100 = 150 and the second at 40 + 110 +
        // 100 = 250.
        const qreal step = std::min(qreal(200), floorWidth / inRow);
        Item unit = units.at(n);
        unit.at = QPointF(margin + (floorWidth - step * inRow) / 2 + step * (n % perRow + 0.5),
                          corridorTop + (rows == 1 ? 115 : 80 + 85 * row));
        unit.labelAt = unit.at;
        placed.append(unit);
    }
}

QString DemoPlan::uid(quint8 console)
{
    return DemoInstallation::planUid(console);
}

QPointF DemoPlan::position(int kind, quint16 number) const
{
    for (const Item &item : placed) {
        // Only partitions have a rectangle, so a null area marks a symbol, whose own point is
        // returned.
        if (item.kind == kind && item.number == number)
            return item.area.isNull() ? item.at : item.area.center();
    }
    return QPointF();
}

QImage DemoPlan::picture() const
{
    // The order of painting matters: tints first, walls over them, then doorways over the walls,
    // and the writing last.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(paper);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    for (int i = 0; i < rooms.size(); ++i)
        p.fillRect(rooms.at(i).rect, roomTints.at(i % roomTints.size()));
    p.setPen(QPen(wall, 8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(margin, margin, floorWidth, corridorBottom - margin));
    p.drawLine(QPointF(margin, corridorTop), QPointF(margin + floorWidth, corridorTop));
    // Starts at 1 because the left side of the first room is already part of the outer wall.
    for (int i = 1; i < rooms.size(); ++i)
        p.drawLine(rooms.at(i).rect.topLeft(), rooms.at(i).rect.bottomLeft());
    // A doorway from each room to the corridor, and the way out at the left.
    p.setPen(QPen(paper, 10));
    for (const Room &room : rooms)
        p.drawLine(QPointF(room.rect.center().x() - 30, corridorTop), QPointF(room.rect.center().x() + 30, corridorTop));
    p.drawLine(QPointF(margin, corridorTop + 90), QPointF(margin, corridorTop + 160));

    QFont font = p.font();
    font.setPointSize(17);
    font.setBold(true);
    p.setFont(font);
    p.setPen(writing);
    for (const Room &room : rooms)
        p.drawText(QRectF(room.rect.left(), room.rect.top() + areaInset + stripHeight + 8, room.rect.width(), 36),
                   Qt::AlignCenter, room.name);
    font.setPointSize(14);
    p.setFont(font);
    p.drawText(QRectF(margin + 20, corridorTop + 14, 300, 34), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Коридор"));

    font.setPointSize(9);
    font.setBold(false);
    p.setFont(font);
    for (const Item &item : placed) {
        // Partition names are already painted in their rooms, and measured values carry no label.
        if (item.kind == 3 || item.label.isEmpty())
            continue;
        const QRectF box(item.labelAt.x() - labelWidth / 2, item.labelAt.y() + 24, labelWidth, 36);
        p.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, item.label);
    }
    // The painter lets go of the image before it is returned.
    p.end();
    return image;
}

PlanItemsFile::Maps DemoPlan::itemMaps() const
{
    PlanItemsFile::Maps maps;
    for (const Item &item : placed) {
        // Keeps the 16 bits but changes the sign for device addresses of 128 and above: 0x8001
        // becomes -32767. A reader of the maps has to convert back.
        const auto number = qint16(item.number);
        // Style and shape are appended in the same pass, so the entries at one position of both
        // lists belong together. A measured zone has two: the detector, then the value.
        maps.styles[item.kind][number].append(qint8(item.style));
        // An area by its corner and size; a symbol by its centre, its scale and no rotation.
        maps.shapes[item.kind][number].append(
            item.kind == 3 ? QPolygonF({item.area.topLeft(), QPointF(item.area.width(), item.area.height())})
                           : QPolygonF({item.at, QPointF(scaleOf(item.style), 0)}));
    }
    return maps;
}

bool DemoPlan::write(const QString &dataDir, QString *error) const
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString id = uid(consoleNumber);
    // The folder is named by the uid, so writing the plan of the same console again replaces the
    // files in place.
    const QDir folder(QDir(dataDir).filePath(planBaseFolder() + QLatin1Char('/') + id));
    if (!QDir().mkpath(folder.path()))
        return fail(QStringLiteral("cannot create %1").arg(folder.path()));
    QFile title(folder.filePath(fileNameOf(planNameFile(id))));
    if (!title.open(QIODevice::WriteOnly | QIODevice::Truncate) || title.write(name.toUtf8() + '\n') < 0)
        return fail(QStringLiteral("cannot write %1").arg(title.fileName()));
    title.close();
    const QString image = folder.filePath(fileNameOf(planImageFile(id)));
    if (!picture().save(image, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(image));
    const QString items = folder.filePath(fileNameOf(planItemsFile(id, 0, consoleNumber)));
    // A result of zero counts as a failure too, not only a negative one.
    if (bindata::saveBinFile(items, bindata::PlanItemsFile, PlanItemsFile::payload(itemMaps())) <= 0)
        return fail(QStringLiteral("cannot write %1").arg(items));
    return true;
}
