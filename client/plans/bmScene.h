#pragma once

#include <QGraphicsScene>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <array>

class BaseItem;
class PKUItem;
class QGraphicsPixmapItem;
class QMenu;
class VadazCPKU;
class VadazPKU;

// The scene of one graphic plan in the operator client: the plan's picture under the items of every
// console that has an item file in the plan's cache folder ("Cache/Base/<uid>"), one PKUItem per
// console. It follows the consoles' states through the registry's signals, asks every second for the
// measured values its symbols show, and loses a console's items (and file) when its server no longer
// has them.
//
// A unit (key: server index << 8 | console number; number; kind 0 zone, 1 relay or exit, 2 reader or
// button, 3 part, 4 device) shows the colour byte of its state; units in an alarm state blink (500 ms).
// The plan's summary is the most urgent state of its parts, devices and relays. A press on a unit
// marks it (a highlight animation, a step every animationMs) and opens its command menu; with the
// double-click option a double click sends the unit's toggle command instead.
//
// Lives in the client's main thread; owns its PKUItems. Its QObject parent is the plan's first view.
class bmScene : public QGraphicsScene
{
    Q_OBJECT
public:
    // The longest plan name kept from "name.txt".
    static constexpr int maxNameLength = 64;
    // The highlight's pace: a marker turns by 5 degrees, a part's dashes move by one, each tick. Each
    // tick is a frame of the window (on X an image put to the server and a round trip): at 5 a second
    // the markers still visibly turn, and a new alarm's row seldom waits for one.
    static constexpr int animationMs = 200;
    // Unit kinds (unitType).
    enum UnitKind
    {
        Zone = 0,
        Relay = 1,
        Reader = 2,
        Part = 3,
        Device = 4
    };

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

    // The unit's items take the colour byte; blinking ones join the blink set.
    void setUnitState(quint16 key, quint16 number, int kind, quint8 colour, bool blink);
    void blinkUnit(quint16 key, quint16 number, int kind, quint8 look);
    // Sends signalUpdateSceneState when the plan's summary changed.
    void updateSceneState();
    // A value symbol's text: measured value (kind 0), counter (7), interval (8), dust level (10).
    void setValueText(quint16 key, quint16 zone, const QString &text, quint8 kind);
    // Marks a unit: circles around its symbols, a running dashed outline around its parts.
    void startAnimation(quint16 key, quint16 number, int kind);
    void stopAnimation();
    // One 500 ms blink tick: every blinking unit shows the other look.
    void blinkTick();

    // The unit's menu: information lines and, within the operator's rights, its commands (the caller
    // owns it; null for a unit of no kind). chooseEntry carries out the entry chosen from it.
    // A reader unit's variant tells a reader (0) from an exit button.
    QMenu *unitMenu(quint16 key, quint16 number, int kind, quint8 variant = 0);
    void chooseEntry(quint16 key, quint16 number, int kind, const QVariant &entry);
    // The command a double click sends for the unit.
    void toggleUnit(quint16 key, quint16 number, int kind);

    quint8 summaryState() const { return summary; }
    bool isBlinking(quint16 key, quint16 number, int kind) const;
    quint8 currentBlinkPhase() const { return blinkPhase; }
    bool isAnimating() const { return animationTimer != 0; }

    bool doubleClickMode = false;
    bool fireTestMenu = false;

signals:
    void signalUpdateSceneState(QString uid, uchar state);
    void signalChangeNum(ushort key, ushort number, int kind);
    void signalChangeInfo(ushort key, ushort number, int kind);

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
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

private:
    struct Summary
    {
        quint8 state = 0;
        quint8 priority = 255;
    };
    static constexpr int kindCount = 5;

    // The treated units of a state slot: the number, or for 0 every unit of the kind on the plan.
    template <typename Treat> void forUnits(quint16 key, quint16 number, int kind, Treat treat);
    VadazPKU *consoleOf(quint16 key) const;
    void updatePartSummary();
    void updateDeviceSummary();
    void updateRelaySummary();
    // The plan item under a scene position, or null.
    BaseItem *planItemAt(const QPointF &position) const;

    QString name;
    QString uid;
    QGraphicsPixmapItem *picture = nullptr;
    quint8 server = 0;
    QMap<quint16, PKUItem *> consoles;
    QPointer<VadazCPKU> registry;
    QSet<quint16> animatedKeys;
    quint8 summary = 0;
    Summary partSummary;
    Summary deviceSummary;
    Summary relaySummary;
    int animationTimer = 0;
    int blinkTimer = 0;
    quint8 blinkPhase = 0;
    // key << 16 | relay of relays without a switch state that a double click switched on.
    QSet<quint32> relayToggles;
    // Per kind: key << 16 | number of the blinking units.
    std::array<QSet<quint32>, kindCount> blinking;
};
