#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class DataKeys;

// A table whose columns from firstControllerColumn on stand for the controllers, one per key store in
// ascending address order, headed by the controller's description (by "№<address>" when it has none),
// with level numbers shown by name.
// The key stores and the descriptions are the window's, read through pointers and not owned.
class ControllerTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    ControllerTableModel(int firstControllerColumn, QObject *parent);

    // Points the model at the window's maps and resets it.
    void setSources(const QMap<quint8, DataKeys *> *keyStores, const QMap<quint8, QString> *descriptions);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;

    // The controller of a column (0 when the column is none) and its store, or null.
    quint8 addressOfColumn(int column) const;
    DataKeys *storeOfColumn(int column) const;
    // A level's name, or its number when it has none.
    QString levelText(quint8 level) const;

    // A copy of the access-level names.
    QMap<quint8, QString> levelTitles;
    // Addresses of the controller columns, ascending: the addresses of the key stores.
    QList<quint8> controllerAddresses;

public slots:
    // A model reset.
    virtual void update() = 0;
    // Only what the cells show has changed.
    void update2();
    void setControllerAddresses(const QList<quint8> &addresses);

protected:
    // The controller columns' titles and the column count anew (inside a reset).
    void takeControllerTitles();
    QString controllerTitle(int section) const;
    // The key stores in ascending address order; none before setSources.
    QList<DataKeys *> storeList() const { return keyStores ? keyStores->values() : QList<DataKeys *>(); }

    const QMap<quint8, DataKeys *> *keyStores = nullptr;
    const QMap<quint8, QString> *controllerDescriptions = nullptr;

private:
    const int firstColumn;
    int columnTotal;
    QStringList controllerTitles;
};
