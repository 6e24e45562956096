/*
 * Shows each console of the base list as a number and a name, read only through this class's data
 * method. The record is looked up anew on every call, so no console text is kept here.
 */
#include "BmPkuList.h"


BmPkuList::BmPkuList(QObject *parent) : ConsoleListModel(2, parent) {}

QVariant BmPkuList::data(const QModelIndex &index, int role) const
{
    const TorvSetup::VadazPKU *console = index.isValid() ? consoleAt(index.row()) : nullptr;
    if (!console)
        return QVariant();
    // The number is centred, while the invalid value for the name leaves its alignment to the
    // view.
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return QString::number(numberAt(index.row()));
    case 1:
        return console->namePKU;
    default:
        return QString();
    }
}

QVariant BmPkuList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("Пульт") : QStringLiteral("Описание");
}
