#pragma once

#include "VadazPKU.h"

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QModelIndexList>
#include <QSet>
#include <QtGlobal>

// The tree of an event relay group on the workstation page: every console, its devices, and each
// device's zones, relays and readers, each marked as translated (apply icon) or not translated (cancel
// icon) to the group's workstations. A console or device whose descendants disagree with it shows its
// icon dimmed.
//
// The model edits one set of codes, those of the nodes whose events the group's workstations do not
// receive (the set the server's event relay filter withholds): allowing a node removes its code,
// denying inserts it. Codes: console n << 16; device n << 16 | address << 8; element type << 24 |
// n << 16 | address << 8 | number (type 0 zone, 1 relay, 2 reader).
class BmAccessArm : public QAbstractItemModel
{
    Q_OBJECT
public:
    using ConsoleMap = QMap<quint8, TorvSetup::VadazPKU *>;

    explicit BmAccessArm(QObject *parent = nullptr);

    // Makes the codes the edited set; codes of nodes the tree does not have are dropped.
    void setAccess(const QSet<quint32> &codes);
    // Allow (remove) or deny (insert) the code of each node.
    void setAllowed(const QModelIndexList &rows, bool allow);
    // The same for each node and every node below it.
    void setAllowedAll(const QModelIndexList &rows, bool allow);
    // The codes of the nodes not translated.
    const QSet<quint32> &denied() const { return deniedCodes; }
    // The code of a node.
    quint32 codeOf(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public slots:
    // Shows the consoles of the map with the devices they have now (a reset); the edited set keeps the
    // codes that still name a node.
    void update(const QMap<quint8, TorvSetup::VadazPKU *> &map);
    // The records changed: the views repaint.
    void update();

private:
    const VadazData *recordOf(quint8 console) const;
    quint8 consoleAtRow(int row) const { return consoles.value(row, 0); }
    quint8 deviceAtRow(quint8 console, int row) const { return devices.value(console).value(row, 0); }
    // Every element code of a device.
    void addElementCodes(quint8 console, quint8 address, QSet<quint32> &codes) const;
    QVariant stateIcon(quint32 code, int level) const;

    ConsoleMap consoleMap;
    QList<quint8> consoles;
    QMap<quint8, QList<quint8>> devices;
    QSet<quint32> deniedCodes;
    QSet<quint32> consoleMixedOut;
    QSet<quint32> consoleMixedIn;
    QSet<quint32> deviceMixedOut;
    QSet<quint32> deviceMixedIn;
};
