#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QString>

class DataKeys;

// The device list of the access-key programmer as the table of the devices page: one row per
// controller address, ascending, with its type, whether its keys were read and whether the controller
// holds what the program wants, and its description.
//
// The model reads the main window's maps (device types, descriptions, key stores) through pointers and
// changes none of them: an accepted edit of the address or the description is announced by a signal,
// and the window's slot changes the maps and calls update(). Main thread only.
class BmDev : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        AddressColumn,
        TypeColumn,
        ReadColumn,
        SyncColumn,
        DescriptionColumn,
        ColumnCount
    };

    // What a row outside the rows stands for.
    static constexpr quint8 noAddress = 255;

    explicit BmDev(QObject *parent = nullptr);

    void setSources(const QMap<quint8, quint8> *deviceTypes, const QMap<quint8, QString> *descriptions,
                    const QMap<quint8, DataKeys *> *keyStores, const QMap<quint8, QString> &typeNames);

    // The address shown in the row; noAddress outside the rows.
    quint8 addressAt(int row) const;
    // The row of the address; -1 when it is not in the list.
    int rowOf(quint8 address) const { return int(rows.indexOf(address)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Address (1-127, not in the list) and description only; announced, not applied.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

public slots:
    // Takes the rows from the device types anew (a model reset).
    void update();

signals:
    void signalChangeAddr(uchar oldAddress, uchar newAddress);
    void signalChangeDescr(uchar address, const QString &description);

private:
    QString text(quint8 address, int column) const;

    QMap<quint8, QString> typeNames;
    const QMap<quint8, quint8> *types = nullptr;
    const QMap<quint8, QString> *descriptions = nullptr;
    const QMap<quint8, DataKeys *> *stores = nullptr;
    QList<quint8> rows;
};
