/*
 * Answers the view for a table of two columns and leaves the cell contents to the subclass. data()
 * checks the console before it calls the virtual text and colour methods, so these may use it
 * directly. A subclass must keep rows in step with its own lists, because rowCount reports that
 * field.
 */
#include "BmManagTable.h"

#include "DisplayLookups.h"

#include <QBrush>

BmManagTable::BmManagTable(const QString &numberHeader, Qt::GlobalColor background, Qt::GlobalColor text,
                           QObject *parent)
    : QAbstractTableModel(parent), header(numberHeader), backgroundFallback(background), textFallback(text)
{}

QVariant BmManagTable::data(const QModelIndex &index, int role) const
{
    if (!pku || !index.isValid() || index.column() > 1)
        return QVariant();
    const int row = index.row();
    const bool number = index.column() == 0;
    switch (role) {
    case Qt::DisplayRole:
        return number ? numberText(row) : descriptionText(row);
    case Qt::TextAlignmentRole:
        return number ? QVariant(int(Qt::AlignCenter)) : QVariant();
    // A colour byte of 0x2F looks up 15 for the background and 2 for the text.
    case Qt::BackgroundRole:
        return number ? QVariant(QBrush(stateColor(colourByte(row) & 0x0F, backgroundFallback))) : QVariant();
    case Qt::ForegroundRole:
        return number ? QVariant(QBrush(stateColor(colourByte(row) >> 4, textFallback))) : QVariant();
    default:
        return QVariant();
    }
}

int BmManagTable::rowCount(const QModelIndex &parent) const
{
    // A table: no row has children.
    return parent.isValid() ? 0 : rows;
}

int BmManagTable::columnCount(const QModelIndex &) const
{
    return 2;
}

QVariant BmManagTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? header : QStringLiteral("Описание");
}

void BmManagTable::refreshAll()
{
    // The rows stay as they are; the pair makes views lay out and read them again.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
