#pragma once

#include "PKUItem.h"

#include <QGraphicsScene>
#include <QMap>
#include <QPointF>
#include <QPolygonF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QGraphicsEllipseItem;
class QGraphicsPixmapItem;
class QGraphicsPolygonItem;
class QGraphicsRectItem;

namespace TorvSetup {

// The editable scene of one graphic plan in the configurator: the plan's picture under the items of
// every console the installer made current on the plan (one PKUItem each). The main window makes a
// console and a unit current; the installer then places an item of a palette type with the mouse (a
// symbol with a click, a partition rectangle or ellipse by dragging, a partition polygon point by point,
// finished by setItemType), selects, drags and deletes items. The scene reports a unit picked on the
// plan (signalUpdateNum) and every item made or deleted (signalChangStateNum).
//
// The plan's files live in the plan folder "<program folder>/Base/<uid>"; only a plan uid ("S" and 11
// upper-case hexadecimal digits) names one. A console taken off the plan keeps its item file until the
// plans are saved, so that reloading the plans brings it back whole.
class bmScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit bmScene(const QString &uid, QObject *parent = nullptr);
    ~bmScene() override;

    // The plan folder and its files; empty for a uid that is not a plan uid. planItemsFile takes the
    // high byte of the console key (0 for the configurator's consoles) and the console number.
    static QString planDir(const QString &uid);
    static QString planImageFile(const QString &uid);
    static QString planNameFile(const QString &uid);
    static QString planItemsFile(const QString &uid, quint8 high, quint8 console);

    // Makes the console current on the plan (unmarking the old console's current unit) and returns its
    // item set, made when the plan has none.
    PKUItem *setPku(quint16 console);
    // Marks the unit of the current console as the current one.
    void setCurrentItem(quint16 number, unitType kind);
    bool hasItem(quint16 console, quint16 number, unitType kind) const;
    // An item of the current unit, when the current console has an item set here.
    void addItem(quint8 type, const QPolygonF &polygon);
    using QGraphicsScene::addItem;
    // Takes the console off the plan with its items; its item file goes with the next save
    // (removeDroppedFiles).
    void removePku(quint16 console);
    // Deletes the item files of the consoles taken off the plan; false when one could not be deleted
    // (it stays marked), with "Файл не удалён (<reason>): <path>" for each in failures when given.
    bool removeDroppedFiles(QStringList *failures = nullptr);
    const QSet<quint16> &droppedConsoles() const { return dropped; }

    // Starts placing an item of the type (a polygon being drawn is dropped) with the cross cursor.
    void beginPlace(quint8 type);
    // Not placing: starts placing the type when it fits the current kind. Placing a polygon: finishes
    // it (kept with three points or more).
    void setItemType(quint8 type);
    // Stops placing without an item (the main window's Escape).
    void cancelPlace();
    // Loads the plan's picture; false for an empty path or a file that is no picture (the old picture
    // stays), with the reason in error when given. Another file than the plan's image.png marks the
    // picture changed.
    bool loadImage(const QString &path, QString *error = nullptr);
    // Before a view first shows the plan: loads the plan's own picture when none is loaded yet and
    // brings the scene rect up to it at once, so the views take the whole plan's scroll range before
    // they paint. (The picture loaded by the first paint grows the scene while the view paints, and
    // the view then keeps the range it had, without scroll bars.)
    void preparePicture();

    // Reads the console's plan item file into a new item set of the console (made current); false when
    // the file does not load or does not read whole: the console then has an empty set.
    bool loadItems(quint16 console);
    // Writes the console's item set as its plan item file; false when it was not written, logged, or with
    // the reason in error when given (nothing logged then).
    bool saveItems(quint16 console, QString *error = nullptr) const;

    QString name;
    QString uid;
    QGraphicsPixmapItem *picture = nullptr;
    QMap<quint16, PKUItem *> pkuItems;
    bool imageChanged = false;
    bool placing = false;
    quint8 placeType = 0;
    double scale = 1.0;
    double angle = 0;
    quint16 currentPku = 0;
    quint16 currentNumber = 0;
    unitType currentKind = 0;
    quint8 currentType = 0;

signals:
    void signalUpdateNum(ushort console, ushort number, TorvSetup::unitType kind);
    void signalChangStateNum(ushort console, ushort number, TorvSetup::unitType kind);

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    // Removes the selected items of the consoles that have a set here, each announced.
    void removeSelected();
    void dropPreviews();
    void endPlace();
    void showPolygon();

    QPointF startPoint;
    QPolygonF drawnPolygon;
    QGraphicsRectItem *previewRect = nullptr;
    QGraphicsEllipseItem *previewEllipse = nullptr;
    QGraphicsPolygonItem *previewPolygon = nullptr;
    QSet<quint16> dropped;
};

} // namespace TorvSetup
