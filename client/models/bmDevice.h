#pragma once

#include "WeakConsole.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>

class VadazCPKU;
class VadazClient;

// The device page's tree: the servers, their consoles, and each console's devices (the configured ones
// and those only the console reports). For each console and device it sets what the configuration
// expects beside what the console reports and colours the row by whether they agree; two columns show
// the tamper and supply states.
//
// Internal ids (32 bits): the low 2 bits are the level (0 server, 1 console, 2 device); a server row r
// is r x 4, a console row r under id P is (P << 10) + (r & 0xFF) x 4 + 1, a device row r under console
// id P is (P << 10) + (r & 0xFF) x 4 + 2, so an id alone gives its parent.
//
// The model follows the registry through slotlUpdateCPKU (a reset) and keeps the console map, the
// consoles of each server and each console's device address list as structure; every cell is read from
// the console or the connection when a view asks.
class bmDevice : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Level
    {
        ServerLevel = 0,
        ConsoleLevel = 1,
        DeviceLevel = 2
    };

    explicit bmDevice(QObject *parent = nullptr);
    ~bmDevice() override;

    // The main window's connections by server index (not owned) and the registry; the server rows follow
    // the connections at once, the consoles at the next slotlUpdateCPKU.
    void setClients(const QMap<quint8, VadazClient *> *connections);
    void setRegistry(VadazCPKU *consoles);
    VadazCPKU *registry() const { return consoleRegistry; }

    // What a row stands for: its level (-1 for no row), server index, console number and device
    // address, each 0 where the level has none or the row lies past its list.
    struct Object
    {
        int level = -1;
        quint8 server = 0;
        quint8 console = 0;
        quint8 address = 0;
    };
    Object objectAt(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public slots:
    // The registry's consoles changed: a reset onto its current consoles.
    void slotlUpdateCPKU();
    void slotChangedConnection(uchar server);
    // A console's device list changed: its device rows follow, views keep what they hold of the
    // devices still listed.
    void slotUpdateDeviceList(ushort console);
    void slotUpdateDeviceState(ushort console, uchar address);

private:
    struct Node
    {
        int level = -1;
        quint8 server = 0;
        quint16 key = 0;
        quint8 address = 0;
        VadazPKU *console = nullptr;
    };
    Node nodeOf(const QModelIndex &index) const;
    QVariant serverData(const Node &node, int column, int role) const;
    QVariant consoleData(const Node &node, int column, int role) const;
    QVariant deviceData(const Node &node, int column, int role) const;
    // The row of a console key: (server row, console row), -1 where missing.
    QModelIndex consoleIndex(quint16 key, int column) const;
    void relayout();
    void connectConsoles();
    void disconnectConsoles();

    const QMap<quint8, VadazClient *> *clients = nullptr;
    QPointer<VadazCPKU> consoleRegistry;
    QMap<quint16, WeakConsole> consoleMap;
    QMap<quint8, QByteArray> consolesByServer;
    QList<quint8> servers;
    // Each console's device addresses as its rows show them.
    QHash<quint16, QList<quint8>> addressLists;
};
