#pragma once

#include <QGraphicsScene>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class PKUItem;
class QGraphicsPixmapItem;
class VadazCPKU;

// The scene of one graphic plan in the operator client: the plan's picture under the items of every
// console that has an item file in the plan's cache folder ("Cache/Base/<uid>"), one PKUItem per
// console. It follows the consoles' states through the registry's signals, asks every second for the
// measured values its symbols show, and loses a console's items (and file) when its server no longer
// has them.
//
// Lives in the client's main thread; owns its PKUItems. Its QObject parent is the plan's first view.
class bmScene : public QGraphicsScene
{
    Q_OBJECT
public:
    // The longest plan name kept from "name.txt".
    static constexpr int maxNameLength = 64;

    explicit bmScene(QObject *parent = nullptr);
    ~bmScene() override;

    // Once: the plan's uid and the registry whose state signals the scene follows.
    void init(const QString &uid, VadazCPKU *registry);

    // (Re)loads the items of one console (key: server index << 8 | console number) from its item file
    // and colours them at once; a missing or damaged file leaves the console without items.
    void loadPKU(ushort key);
    // The first line of "name.txt", at most 64 characters; the name stays when the file cannot be read.
    void loadPlanName();
    // Asks the consoles' servers for the values the plan's value symbols show.
    void requestValues();
    // The console leaves the plan: its items, and its item file in the plan folder.
    void removePKU(ushort key);

    QString planUid() const { return uid; }
    QString planName() const { return name; }
    // The server index of the first console loaded; 0 before any.
    quint8 planServer() const { return server; }
    const QMap<quint16, PKUItem *> &pkuItems() const { return consoles; }
    QGraphicsPixmapItem *background() const { return picture; }
    // Forgets the picture item: the next paint loads the plan's picture again.
    void dropBackground();

    bool doubleClickMode = false;
    bool fireTestMenu = false;

public slots:
    void slotUpdateSh(ushort key, ushort zone);
    void slotUpdateRd(ushort key, ushort reader);
    void slotUpdateRl(ushort key, ushort relay);
    void slotUpdatePart(ushort key, ushort part);
    void slotUpdateDev(ushort key, uchar device);
    void slotUpdateADC(ushort key, ushort zone, uchar code);
    void slotUpdateADCV(ushort key, ushort zone, const QVariant &value, uchar kind);

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    QString name;
    QString uid;
    QGraphicsPixmapItem *picture = nullptr;
    quint8 server = 0;
    QMap<quint16, PKUItem *> consoles;
    QPointer<VadazCPKU> registry;
};
