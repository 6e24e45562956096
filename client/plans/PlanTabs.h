#pragma once

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class bmScene;

// What a server link reaches of the plan tabs (GMaps) while it keeps the plans and their files equal to
// the server's: the plans each server listed last, the configured servers, the plans shown, and the
// reactions to a plan that no server lists or to one of its files that arrived whole.
class PlanTabs
{
public:
    // Server index -> the plan uids that server listed last; a link writes its own entry when its
    // server lists the plans and removes it when the link goes down.
    virtual QMap<quint8, QStringList> &serverPlans() = 0;
    // The indexes of the configured servers.
    virtual QSet<quint8> serverIndexes() const = 0;
    // Plan uid -> its scene, for every plan shown.
    virtual QMap<QString, QPointer<bmScene>> scenes() const = 0;

    // The plan is no longer listed: its tabs, scene and files go.
    virtual void removePlan(const QString &uid) = 0;
    // A file of the plan arrived whole: its picture, its name, or the item file of a console (key).
    virtual void updatePlanImage(const QString &uid) = 0;
    virtual void updatePlanName(const QString &uid) = 0;
    virtual void updatePlanPKU(const QString &uid, quint16 key) = 0;
    // MD4 of the plan's picture, the one kept from an earlier call when useCache is set; empty when
    // the picture cannot be read.
    virtual QByteArray imageHash(const QString &uid, bool useCache) = 0;

protected:
    // Never deleted through the interface.
    ~PlanTabs() = default;
};
