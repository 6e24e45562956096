/*
 * Runs the editing of one plan: mouse and key events become items in the PKUItem set of the
 * current console. The current console, unit number and kind decide where a new item goes, so
 * setPku and setCurrentItem come before placing. Placing is a mode opened by beginPlace and closed
 * by endPlace, with preview items standing in for a partition shape until it is finished. Outside
 * that mode a press on an item makes its unit current. Item files are read and written per
 * console, and consoles taken off are remembered until their files are deleted.
 */
#include "bmScene.h"

#include "BaseItem.h"
#include "BinData.h"
#include "FileErrorText.h"
#include "ImageErrorText.h"
#include "PlanPaths.h"

#include <QFile>
#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>

namespace TorvSetup {

namespace {

// Placing types of the partition shapes; every other type is a symbol.
constexpr quint8 rectangleType = 0;
constexpr quint8 ellipseType = 1;
constexpr quint8 polygonType = 2;
// The smallest side of a partition rectangle or ellipse.
constexpr qreal leastSide = 10;
// Half the side of the preview shown where an ellipse starts.
constexpr qreal ellipseStart = 5;
// A polygon needs three corners.
constexpr int leastCorners = 3;

// The item types the palette places for each unit kind: zones of groups 1 to 4, relays 6, readers 5,
// partition shapes 0, devices 7.
bool fitsKind(unitType kind, quint8 type)
{
    // The group does not follow the kind's order: kind 1 takes group 6 and kind 2 takes group 5.
    switch (kind) {
    case 0:
        return type >= 0x10 && type <= 0x4F;
    case 1:
        return type >= 0x60 && type <= 0x6F;
    case 2:
        return type >= 0x50 && type <= 0x5F;
    case 3:
        return type <= 0x0F;
    case 4:
        return type >= 0x70 && type <= 0x7F;
    default:
        return false;
    }
}

} // namespace

bmScene::bmScene(const QString &planUid, QObject *parent) : QGraphicsScene(parent), uid(planUid) {}

bmScene::~bmScene()
{
    // Override cursors form an application-wide stack, so a scene destroyed in the middle of
    // placing must take its own off.
    if (placing)
        QGuiApplication::restoreOverrideCursor();
    // Before the scene's own items go: each set removes and deletes its items.
    const QMap<quint16, PKUItem *> sets = std::exchange(pkuItems, {});
    // The member map is already empty here, so a lookup made while the sets are being deleted
    // finds none of them.
    qDeleteAll(sets);
}

QString bmScene::planDir(const QString &uid)
{
    // The leading :: selects the free function of the same name; without it the method would call
    // itself. The same holds for the three methods below.
    return isPlanUid(uid) ? ::planDir(uid) : QString();
}

QString bmScene::planImageFile(const QString &uid)
{
    return isPlanUid(uid) ? ::planImageFile(uid) : QString();
}

QString bmScene::planNameFile(const QString &uid)
{
    return isPlanUid(uid) ? ::planNameFile(uid) : QString();
}

QString bmScene::planItemsFile(const QString &uid, quint8 high, quint8 console)
{
    return isPlanUid(uid) ? ::planItemsFile(uid, high, console) : QString();
}

PKUItem *bmScene::setPku(quint16 console)
{
    if (console != currentPku) {
        if (PKUItem *old = pkuItems.value(currentPku))
            old->setCurrent(currentNumber, currentKind, false);
        currentPku = console;
        // Unit numbers belong to a console, so the old number is not carried over; the kind stays
        // as it was.
        currentNumber = 0;
    }
    // A reference to the map's slot: a missing console gets a null entry here, and the assignment
    // below fills it in place.
    PKUItem *&set = pkuItems[console];
    if (!set) {
        set = new PKUItem(this, console);
        connect(set, &PKUItem::signalChangStateNum, this, &bmScene::signalChangStateNum);
        // The console is back on the plan: the next save writes its file instead of deleting it.
        dropped.remove(console);
    }
    return set;
}

void bmScene::setCurrentItem(quint16 number, unitType kind)
{
    PKUItem *set = pkuItems.value(currentPku);
    if (!set || (number == currentNumber && kind == currentKind))
        return;
    // The old unit is unmarked first, while its number and kind are still in the members.
    set->setCurrent(currentNumber, currentKind, false);
    currentNumber = number;
    currentKind = kind;
    set->setCurrent(number, kind, true);
}

bool bmScene::hasItem(quint16 console, quint16 number, unitType kind) const
{
    const PKUItem *set = pkuItems.value(console);
    return set && set->hasUnit(number, kind);
}

void bmScene::addItem(quint8 type, const QPolygonF &polygon)
{
    PKUItem *set = pkuItems.value(currentPku);
    if (!set)
        return;
    set->createItem(currentNumber, currentKind, type, polygon);
    // The new item arrives in the normal colours, so the whole unit is marked again to include it.
    set->setCurrent(currentNumber, currentKind, true);
}

// Only a console that had a set here is remembered for file deletion; for another one nothing
// happens.
void bmScene::removePku(quint16 console)
{
    PKUItem *set = pkuItems.take(console);
    if (!set)
        return;
    delete set;
    dropped.insert(console);
}

bool bmScene::removeDroppedFiles(QStringList *failures)
{
    bool removed = true;
    // Iterates over a copy, because the loop takes finished consoles out of the member set.
    const QSet<quint16> consoles = dropped;
    for (const quint16 console : consoles) {
        // The key splits into two bytes: 0x0102 gives high byte 1 and console 2. A file that does
        // not exist counts as deleted, so its console is forgotten too.
        const QString path = planItemsFile(uid, quint8(console >> 8), quint8(console & 0xFF));
        QFile file(path);
        if (!path.isEmpty() && file.exists() && !file.remove()) {
            const QString failure =
                QStringLiteral("Файл не удалён (%1): %2").arg(fileErrorText(file.errorString()), path);
            qInfo("[bmScene::removeDroppedFiles] %s", qUtf8Printable(failure));
            if (failures)
                failures->append(failure);
            removed = false;
            continue;
        }
        dropped.remove(console);
    }
    return removed;
}

void bmScene::beginPlace(quint8 type)
{
    // Restarting during placing takes the earlier cross cursor off first, so that one restore in
    // endPlace is always enough.
    if (placing) {
        dropPreviews();
        drawnPolygon.clear();
        QGuiApplication::restoreOverrideCursor();
    }
    currentType = type;
    placeType = type;
    placing = true;
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
}

void bmScene::setItemType(quint8 type)
{
    if (!placing) {
        if (fitsKind(currentKind, type)) {
            placeType = type;
            beginPlace(type);
        }
        return;
    }
    // While a polygon is drawn the type argument is not looked at: the call only finishes the
    // drawing. For any other shape being placed the call does nothing.
    if (placeType != polygonType)
        return;
    dropPreviews();
    if (drawnPolygon.size() >= leastCorners)
        addItem(polygonType, drawnPolygon);
    // With fewer than three corners nothing is added, yet placing ends all the same.
    drawnPolygon.clear();
    endPlace();
}

void bmScene::cancelPlace()
{
    if (!placing)
        return;
    dropPreviews();
    drawnPolygon.clear();
    endPlace();
    // Sent although no item changed; it carries console 0 and unit 0 instead of the unit that was
    // being placed.
    emit signalChangStateNum(0, 0, 3);
}

bool bmScene::loadImage(const QString &path, QString *error)
{
    if (path.isEmpty())
        return false;
    QImageReader reader(path);
    // The format is taken from the file's content, so a wrong file extension does not stop the
    // picture from loading.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = imageErrorText(reader);
        return false;
    }
    // Only a picture that replaced the plan's own needs writing when the plans are saved.
    if (path != planImageFile(uid))
        imageChanged = true;
    if (picture) {
        removeItem(picture);
        delete picture;
    }
    picture = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    picture->setZValue(0);
    QGraphicsScene::addItem(picture);
    // The top left pixel's colour fills the area around the picture, so the plan seems to continue
    // past its edges.
    setBackgroundBrush(QBrush(QColor(image.pixel(0, 0)), Qt::SolidPattern));
    return true;
}

void bmScene::preparePicture()
{
    if (!picture)
        loadImage(planImageFile(uid));
    // The rect grows lazily: asked for now, it tells the views (sceneRectChanged) before they paint.
    sceneRect();
}

bool bmScene::loadItems(quint16 console)
{
    // Comes before any check of the file, so the console is current and has a set even when
    // loading fails.
    PKUItem *set = setPku(console);
    const QString path = planItemsFile(uid, quint8(console >> 8), quint8(console & 0xFF));
    QByteArray payload;
    qint64 stamp = 0;
    if (path.isEmpty() || bindata::loadBinFile(path, bindata::PlanItemsFile, payload, stamp) <= 0)
        return false;
    if (!set->loadPayload(payload)) {
        qInfo("[bmScene::loadItems] Файл элементов плана не прочитан: %s", qUtf8Printable(path));
        return false;
    }
    return true;
}

bool bmScene::saveItems(quint16 console, QString *error) const
{
    const PKUItem *set = pkuItems.value(console);
    const QString path = planItemsFile(uid, quint8(console >> 8), quint8(console & 0xFF));
    if (!set || path.isEmpty()) {
        if (error)
            *error = QStringLiteral("нет элементов пульта %1 на плане").arg(console);
        return false;
    }
    if (error)
        return bindata::writeBinFile(path, bindata::PlanItemsFile, set->itemsPayload(), error);
    return bindata::saveBinFile(path, bindata::PlanItemsFile, set->itemsPayload()) > 0;
}

void bmScene::removeSelected()
{
    // This list is a copy, so deleting items in the loop does not disturb it. Selected items that
    // are not a BaseItem are passed over.
    const QList<QGraphicsItem *> selected = selectedItems();
    for (QGraphicsItem *graphic : selected) {
        auto *item = dynamic_cast<BaseItem *>(graphic);
        PKUItem *set = item ? pkuItems.value(item->key) : nullptr;
        if (!set)
            continue;
        // Copied now because removeItem deletes the item, and the signal must follow the removal.
        const quint16 console = item->key;
        const quint16 number = item->number;
        const unitType kind = item->kind;
        set->removeItem(item);
        emit signalChangStateNum(console, number, kind);
    }
}

void bmScene::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    QMenu menu;
    const QAction *remove = menu.addAction(QStringLiteral("Удалить"));
    // A menu closed without a choice returns null, which differs from the action, so nothing is
    // removed.
    if (menu.exec(event->screenPos()) == remove)
        removeSelected();
}

void bmScene::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete) {
        // The current console must have a set, but the deletion then covers selected items of
        // other consoles as well.
        if (pkuItems.contains(currentPku))
            removeSelected();
    } else if (event->key() == Qt::Key_Backspace && placing && placeType == polygonType) {
        // Takes back the last corner; once none is left, showPolygon removes the preview and
        // placing goes on.
        if (!drawnPolygon.isEmpty())
            drawnPolygon.removeLast();
        showPolygon();
    }
    QGraphicsScene::keyPressEvent(event);
}

void bmScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF at = event->scenePos();
    if (placing) {
        switch (placeType) {
        case polygonType:
            drawnPolygon.append(at);
            showPolygon();
            break;
        case ellipseType:
            startPoint = at;
            delete previewEllipse;
            // The preview starts as a 10 x 10 ellipse centred on the press, so a click without
            // dragging still gives a shape.
            previewEllipse =
                addEllipse(at.x() - ellipseStart, at.y() - ellipseStart, 2 * ellipseStart, 2 * ellipseStart);
            break;
        case rectangleType:
            startPoint = at;
            delete previewRect;
            previewRect = addRect(QRectF(at, QSizeF(0, 0)));
            break;
        default: {
            // A symbol is described by its position and, unless the scale is 0, a second point
            // holding scale and angle. With the defaults a click at (40, 25) gives (40, 25) and
            // (1, 0).
            QPolygonF polygon{at};
            if (scale != 0)
                polygon.append(QPointF(scale, angle));
            addItem(placeType, polygon);
            endPlace();
            break;
        }
        }
        // Drawing a partition shape over other items must not pick them up and drag them along.
        if (placeType == rectangleType || placeType == ellipseType || placeType == polygonType) {
            // Returns without calling the base class, which would start selecting or dragging. A
            // symbol does go on to it; placeType still holds its value after endPlace, so this
            // test remains valid.
            event->accept();
            return;
        }
    } else {
        QGraphicsItem *under = itemAt(at, QTransform());
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        if (under && (modifiers == Qt::ShiftModifier || modifiers == Qt::ControlModifier))
            under->setSelected(true);
        const auto *item = dynamic_cast<const BaseItem *>(under);
        if (item && pkuItems.contains(item->key)) {
            // Worked out before setPku, which changes currentPku and resets currentNumber and
            // would spoil the comparison.
            const bool otherUnit =
                item->key != currentPku || item->number != currentNumber || item->kind != currentKind;
            if (item->key != currentPku)
                setPku(item->key);
            // Packs the item back into a palette type: group 3 with variant 1 gives 0x31.
            currentType = quint8(item->group << 4 | item->variant);
            if (otherUnit) {
                setCurrentItem(item->number, item->kind);
                emit signalUpdateNum(item->key, item->number, item->kind);
            }
        }
    }
    QGraphicsScene::mousePressEvent(event);
}

void bmScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (placing) {
        const QPointF at = event->scenePos();
        if (placeType == rectangleType && previewRect) {
            // Normalizing keeps width and height positive when the drag goes up or to the left.
            previewRect->setRect(QRectF(startPoint, at).normalized());
        } else if (placeType == ellipseType && previewEllipse) {
            const qreal dx = qAbs(at.x() - startPoint.x());
            const qreal dy = qAbs(at.y() - startPoint.y());
            // The start point stays the centre: from (50, 50) to (70, 40) the rect is at (30, 40),
            // 40 wide and 20 high.
            previewEllipse->setRect(startPoint.x() - dx, startPoint.y() - dy, 2 * dx, 2 * dy);
        }
    }
    QGraphicsScene::mouseMoveEvent(event);
}

void bmScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (placing && (placeType == rectangleType || placeType == ellipseType)) {
        const QGraphicsItem *preview = placeType == rectangleType
                                           ? static_cast<QGraphicsItem *>(previewRect)
                                           : static_cast<QGraphicsItem *>(previewEllipse);
        // Without a preview no press has started the shape, so this release leaves placing on.
        if (preview) {
            // A copy is taken because dropPreviews deletes the preview it comes from.
            QRectF r = placeType == rectangleType ? previewRect->rect() : previewEllipse->rect();
            r.setWidth(qMax(r.width(), leastSide));
            r.setHeight(qMax(r.height(), leastSide));
            dropPreviews();
            // The second point is the size, not the opposite corner. A drag from (10, 10) to (14,
            // 40) is widened to 10 and gives (10, 10) and (10, 30).
            addItem(placeType, QPolygonF({r.topLeft(), QPointF(r.width(), r.height())}));
            endPlace();
        }
    }
    QGraphicsScene::mouseReleaseEvent(event);
}

void bmScene::drawBackground(QPainter *painter, const QRectF &rect)
{
    // Covers a paint that comes before the picture is loaded. While loading fails, each background
    // paint tries again.
    if (!picture)
        loadImage(planImageFile(uid));
    QGraphicsScene::drawBackground(painter, rect);
}

// Deleting a graphics item also takes it out of the scene. The pointers must become null, since
// the mouse handlers test them and delete through them again.
void bmScene::dropPreviews()
{
    delete previewRect;
    previewRect = nullptr;
    delete previewEllipse;
    previewEllipse = nullptr;
    delete previewPolygon;
    previewPolygon = nullptr;
}

// Call it only while placing, because it takes exactly one override cursor off the stack. Previews
// and collected corners are left to the caller, and placeType keeps its value.
void bmScene::endPlace()
{
    placing = false;
    QGuiApplication::restoreOverrideCursor();
}

void bmScene::showPolygon()
{
    delete previewPolygon;
    // The preview is rebuilt from all corners after each change; an empty polygon leaves no
    // preview.
    previewPolygon = drawnPolygon.isEmpty() ? nullptr : addPolygon(drawnPolygon);
}

} // namespace TorvSetup
