#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QtGlobal>

class VadazClient;

// The servers of the Operator tab: one row per server link, by ascending server index, with its
// number, name, address, whether the link is up and which operator is logged in on it. Each row
// follows its link's connection and authorisation signals. The links are the owner's.
class bmOperator : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit bmOperator(QObject *parent = nullptr);
    ~bmOperator() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // One reset: the rows become the map's server indexes, and every link's connection and
    // authorisation changes refresh its row. Called each time the links are built.
    void setConnections(const QMap<quint8, VadazClient *> *links);

public slots:
    void slotChangedStateAccess(uchar server);

private:
    const QMap<quint8, VadazClient *> *links = nullptr;
    QList<quint8> servers;
    int rows = 0;
};
