/*
 * Turns flat lists of plan items into the nested maps of a plan items file, serialises them and
 * puts them on disk, alone or beside a plan folder. Items pass through maps(), then payload(),
 * then writeFile(), which wraps the bytes in their container; writeItems() runs all three.
 * hugeCountPayload() streams its bytes by hand instead, since its count must not match its
 * entries. The rest draws a picture with fixed coordinates and deletes plan folders.
 */
#include "PlanFixtures.h"

#include "AppPaths.h"
#include "BinData.h"
#include "PlanPaths.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QImage>
#include <QSize>

namespace PlanFixtures {

PlanItemsFile::Maps maps(const QList<Item> &items)
{
    PlanItemsFile::Maps out;
    for (const Item &item : items) {
        // The map key is signed with the same bits: 0x8001 becomes -32767. siteItems() stops at
        // device 120, so its keys stay positive.
        const auto number = qint16(item.number);
        out.styles[item.kind][number].append(qint8(item.style));
        // The lookup itself inserts an empty list for the unit, even when the item then adds
        // nothing; the sweep after the loop takes such lists out again.
        QList<QPolygonF> &shapes = out.shapes[item.kind][number];
        if (!item.noShape)
            shapes.append(item.shape);
    }
    // A unit whose every item has no shape has no shapes entry at all.
    for (PlanItemsFile::Shapes &shapes : out.shapes)
        shapes.removeIf([](const auto &entry) { return entry.value().isEmpty(); });
    return out;
}

QByteArray payload(const PlanItemsFile::Maps &maps, qint8 version)
{
    QByteArray bytes = PlanItemsFile::payload(maps);
    // The version is the first byte of the payload, so replacing it leaves the maps behind it as
    // they were.
    bytes[0] = char(version);
    return bytes;
}

QByteArray hugeCountPayload(const PlanItemsFile::Maps &maps, int kind)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(bindata::streamVersion);
    out << PlanItemsFile::formatVersion;
    // The earlier kinds are written whole, styles before shapes, so a reader is still in step when
    // it meets the false count. Kind 0 has none before it.
    for (int k = 0; k < kind; ++k)
        out << maps.styles.at(k) << maps.shapes.at(k);
    // Only seven bytes follow the count: key 1, a list length of 1 and one style.
    out << quint32(0x80000000u) << qint16(1) << quint32(1) << qint8(0x10);
    return bytes;
}

QList<Item> siteItems(int console, int count)
{
    QList<Item> items;
    for (int i = 0; i < count; ++i) {
        // Twenty items in a row share a device and take one slot each. After 2400 items the
        // devices start again, so item 2400 falls on device 1, slot 0, like item 0.
        const int slot = i % 20;
        const quint8 device = quint8(1 + (i / 20) % 120);
        const quint8 element = quint8(1 + slot);
        const QPointF at(qreal((i * 37 + console * 400) % 4000), qreal((i * 53 + console * 300) % 3000));
        Item item;
        item.number = quint16(device << 8 | element);
        item.shape = QPolygonF({at});
        if (slot < 12) {
            item.kind = 0;
            item.style = slot == 0 ? 0x30 : quint8(0x10 + slot);
        } else if (slot < 15) {
            item.kind = 1;
            item.style = 0x60;
        } else if (slot < 17) {
            item.kind = 2;
            item.style = 0x50;
        } else if (slot < 19) {
            item.kind = 3;
            // Parts are numbered 1 to 64 by the item's index, not by device: item 77 gets 14.
            item.number = quint16(1 + i % 64);
            item.style = 0x00;
            item.shape = QPolygonF({at, QPointF(60, 40)});
        } else {
            item.kind = 4;
            item.number = device;
            item.style = 0x70;
        }
        items.append(item);
    }
    return items;
}

bool writeFile(const QString &path, const QByteArray &payload)
{
    return bindata::saveBinFile(path, bindata::PlanItemsFile, payload) > 0;
}

bool writeItems(const QString &path, const QList<Item> &items)
{
    return writeFile(path, PlanFixtures::payload(maps(items), PlanItemsFile::formatVersion));
}

bool writePlan(const QString &uid, const QString &name, const QSize &pictureSize, const QColor &colour)
{
    if (!AppPaths::ensurePath(planDir(uid)))
        return false;
    QFile file(planNameFile(uid));
    if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8() + '\n') < 0)
        return false;
    file.close();
    // The default QSize() counts as empty, so a plan with a name and no picture is a success.
    if (pictureSize.isEmpty())
        return true;
    QImage picture(pictureSize, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(planImageFile(uid), "PNG");
}

QImage floorPicture()
{
    QImage image(1100, 700, QImage::Format_RGB32);
    image.fill(QColor(248, 246, 238));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 70), 8));
    p.drawRect(40, 40, 1020, 620);
    p.drawLine(420, 40, 420, 380);
    p.drawLine(40, 380, 1060, 380);
    p.drawLine(760, 40, 760, 380);
    p.drawLine(560, 380, 560, 660);
    // The doors are gaps painted in the background colour, after the walls and with a pen wider
    // than theirs (10 over 8), so that no edge of the wall shows.
    p.setPen(QPen(QColor(248, 246, 238), 10));
    p.drawLine(200, 380, 260, 380);
    p.drawLine(840, 380, 900, 380);
    p.drawLine(420, 200, 420, 250);
    p.drawLine(40, 500, 40, 560);
    p.setPen(QPen(QColor(120, 170, 220), 6));
    for (const int x : {140, 300, 560, 900})
        p.drawLine(x, 40, x + 60, 40);
    p.setPen(QColor(110, 110, 120));
    QFont font = p.font();
    font.setPointSize(16);
    p.setFont(font);
    p.drawText(QRect(40, 40, 380, 340), Qt::AlignCenter, QStringLiteral("Склад"));
    p.drawText(QRect(420, 40, 340, 340), Qt::AlignCenter, QStringLiteral("Офис"));
    p.drawText(QRect(760, 40, 300, 340), Qt::AlignCenter, QStringLiteral("Серверная"));
    p.drawText(QRect(40, 380, 520, 280), Qt::AlignCenter, QStringLiteral("Цех"));
    p.drawText(QRect(560, 380, 500, 280), Qt::AlignCenter, QStringLiteral("Проходная"));
    p.end();
    return image;
}

bool removePlans()
{
    bool removed = true;
    QDir base(AppPaths::dataPath(planBaseFolder()));
    for (const QString &entry : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A folder that stays does not stop the loop; the others are still deleted and only the
        // result tells.
        if (isPlanUid(entry) && !QDir(base.filePath(entry)).removeRecursively())
            removed = false;
    }
    return removed;
}

} // namespace PlanFixtures
