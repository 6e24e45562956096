#pragma once

#include "PlanTabs.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "BmPlanName.h"
#include "VadazCPKU.h"

#include <QGraphicsView>
#include <QPoint>
#include <QTabWidget>

#include <optional>

class bmScene;

// The plans as tabs: each plan has one scene and two views of it, one in each of the window's two
// plan tab widgets (duty and alarm pages). Plans are tabs of those widgets directly, or, in the
// two-level layout, tabs of an inner tab widget per server. GMaps creates and removes plans, keeps the
// plan list (BmPlanName) in step, reacts to plan files arriving from the servers (PlanTabs) and, with
// tab tracking, keeps the pictures of only the last two plans viewed in memory.
//
// Made by the client start without parent, which then gives it the registry, the tab widgets, the plan
// list, the server names and the configured servers. Holds everything through weak pointers; frees the
// views and scenes of its plans when it goes.
class GMaps : public QObject, public PlanTabs
{
    Q_OBJECT
public:
    // At most this many plans.
    static constexpr int maxPlans = 255;

    explicit GMaps(QObject *parent = nullptr);
    ~GMaps() override;

    void setRegistry(VadazCPKU *registry) { cpku = registry; }
    void setTabWidgets(QTabWidget *first, QTabWidget *second);
    void setPlanNames(BmPlanName *model) { planNames = model; }
    void setServerNames(const QMap<quint8, QString> *names) { serverNames = names; }
    void setServerIndexes(const QSet<quint8> &indexes) { configured = indexes; }
    // Copied into every scene.
    void setDoubleClickMode(bool on);
    void setFireTestMenu(bool on);

    // A plan from its cache folder: views, scene, consoles, name, row and tabs (scale 0: unscaled).
    // A uid that is not a plan uid, a plan already there and a 256th plan are refused.
    void addPlan(const QString &uid, double scale);
    // Plans as direct tabs (false) or under one tab per server (true).
    void rebuildTabs(bool twoLevel);
    // Tab tracking: only the last two plans viewed keep their pictures.
    void connectTabs(bool on);

    // Navigation. showPlan makes the plan's tab current in both areas (in the two-level layout its
    // server's tab too) and, given a point, centres both views on it; a plan without a live view
    // changes nothing.
    void showPlan(const QString &uid, std::optional<QPoint> point = std::nullopt);
    // The first plan in uid order whose scene holds the unit (key: server index << 8 | console number;
    // kind 0 zone, 1 relay or exit, 2 reader, 3 part, 4 device) is shown, centred on the unit's first
    // item, and the unit is highlighted; false (nothing changed) when no plan holds it.
    bool showUnit(quint16 key, quint16 number, int kind);
    // Ends the highlight on every plan.
    void stopAnimation();
    // Asks the servers for the measured values on the plan the duty area shows.
    void requestCurrentValues();
    // The plan of a row of the plan list; empty when no plan has that row.
    QString planUidAt(int row) const;

    // PlanTabs.
    QMap<quint8, QStringList> &serverPlans() override { return plansOfServers; }
    QSet<quint8> serverIndexes() const override { return configured; }
    QMap<QString, QPointer<bmScene>> scenes() const override { return planScenes; }
    void removePlan(const QString &uid) override;
    void updatePlanImage(const QString &uid) override;
    void updatePlanName(const QString &uid) override;
    void updatePlanPKU(const QString &uid, quint16 key) override;
    QByteArray imageHash(const QString &uid, bool useCache) override;

    QGraphicsView *firstView(const QString &uid) const { return views1.value(uid); }
    QGraphicsView *secondView(const QString &uid) const { return views2.value(uid); }
    QTabWidget *innerTabs(int area, quint8 server) const;
    const QStringList &viewedPlans() const { return lastPlans; }
    bool isSingleLevel() const { return singleLevel; }

signals:
    void signalChangeInfo(ushort key, ushort number, int kind);
    void signalChangeNum(ushort key, ushort number, int kind);

public slots:
    void slotTabChanged(int index);

private:
    using InnerTabs = QMap<quint8, QPointer<QTabWidget>>;
    using Views = QMap<QString, QPointer<QGraphicsView>>;

    void addPlanTabs(const QString &uid);
    void addViewTab(QTabWidget *top, InnerTabs &inner, QGraphicsView *view, quint8 server, const QString &name);
    void removeViewTab(QTabWidget *top, InnerTabs &inner, QGraphicsView *view);
    void renameViewTab(QTabWidget *top, const InnerTabs &inner, QGraphicsView *view, const QString &name);
    void trackTabs(QTabWidget *tabs);
    void showView(QTabWidget *top, const InnerTabs &inner, QGraphicsView *view, std::optional<QPoint> point);

    QPointer<VadazCPKU> cpku;
    QPointer<QTabWidget> tabs1;
    QPointer<QTabWidget> tabs2;
    QPointer<BmPlanName> planNames;
    const QMap<quint8, QString> *serverNames = nullptr;
    QMap<QString, QByteArray> imageHashes;
    QSet<quint8> configured;
    InnerTabs innerTabs1;
    InnerTabs innerTabs2;
    Views views1;
    Views views2;
    QMap<QString, QPointer<bmScene>> planScenes;
    QMap<quint8, QStringList> plansOfServers;
    QStringList lastPlans;
    bool tabTracking = false;
    bool doubleClickMode = false;
    bool fireTestMenu = false;
    bool singleLevel = true;
};
