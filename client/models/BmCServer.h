#pragma once

#include <QAbstractTableModel>
#include <QList>

class ServerList;

// The server list of the settings page: one row per configured server in index order, with the
// index, description, address, port and password ("***", never the digest). Description, address,
// port and password are edited in place; an edit changes the list at once (a change of the list, see
// ServerList) and reaches the connections only at the next restart. The list is the owner's.
class BmCServer : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int columns = 5;

    explicit BmCServer(QObject *parent = nullptr);
    ~BmCServer() override;

    void setServerList(ServerList *list);
    // The server index of a row; 0 past the rows.
    quint8 serverAt(int row) const { return servers.value(row, 0); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Edit role only. A port is taken when it is a number from 1001 to 65534; anything else is refused
    // (false, the port stays). An empty password stores the digest of the empty text.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

public slots:
    // The rows again from the list's hosts.
    void update();

private:
    ServerList *list = nullptr;
    QList<quint8> servers;
    int rows = 0;
};
