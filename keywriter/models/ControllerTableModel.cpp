/*
 * Maps table columns to controllers: a column number less firstColumn indexes controllerAddresses,
 * and the address found there is the key into the window's maps. Titles and column count are a
 * snapshot that takeControllerTitles renews, so they lag behind setControllerAddresses until it
 * runs.
 */
#include "ControllerTableModel.h"

ControllerTableModel::ControllerTableModel(int firstControllerColumn, QObject *parent)
    : QAbstractTableModel(parent), firstColumn(firstControllerColumn), columnTotal(firstControllerColumn)
{}

void ControllerTableModel::setSources(const QMap<quint8, DataKeys *> *stores,
                                      const QMap<quint8, QString> *descriptions)
{
    keyStores = stores;
    controllerDescriptions = descriptions;
    update();
}

int ControllerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

void ControllerTableModel::setControllerAddresses(const QList<quint8> &addresses)
{
    controllerAddresses = addresses;
}

void ControllerTableModel::update2()
{
    // Makes views query the cells again without a reset; persistent indexes are not remapped here,
    // so no row may have moved.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ControllerTableModel::takeControllerTitles()
{
    controllerTitles.clear();
    for (const quint8 address : std::as_const(controllerAddresses)) {
        const QString description =
            controllerDescriptions ? controllerDescriptions->value(address) : QString();
        // A controller without a description is still told apart from the others: by its address.
        controllerTitles << (description.isEmpty() ? QStringLiteral("№%1").arg(address) : description);
    }
    columnTotal = firstColumn + int(controllerTitles.size());
}

QString ControllerTableModel::controllerTitle(int section) const
{
    return controllerTitles.value(section - firstColumn);
}

quint8 ControllerTableModel::addressOfColumn(int column) const
{
    const int i = column - firstColumn;
    // With firstColumn 5 and two addresses, columns 5 and 6 give entries 0 and 1, while column 7
    // gives 0.
    return i >= 0 && i < controllerAddresses.size() ? controllerAddresses.at(i) : 0;
}

DataKeys *ControllerTableModel::storeOfColumn(int column) const
{
    if (column < firstColumn || !keyStores)
        return nullptr;
    // A column past the last controller looks up address 0, which yields null unless a store is
    // kept under 0.
    return keyStores->value(addressOfColumn(column));
}

QString ControllerTableModel::levelText(quint8 level) const
{
    return levelTitles.value(level, QString::number(level));
}
