/*
 * Answers headers, alignment and display text for a four-column table, leaving the text itself to
 * the subclass's cellText.
 */
#include "ReadingTable.h"

#include <QStringList>

ReadingTable::ReadingTable(QObject *parent) : QAbstractTableModel(parent) {}

int ReadingTable::rowCount(const QModelIndex &parent) const
{
    // A table: no row has children.
    return parent.isValid() ? 0 : rows;
}

int ReadingTable::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant ReadingTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const QStringList texts = {QStringLiteral("Время"), QStringLiteral("Шлейф сигнализации"),
                                      QStringLiteral("АЦП"), QStringLiteral("Значение")};
    // A section past the list gives an empty string.
    return texts.value(section);
}

QVariant ReadingTable::data(const QModelIndex &index, int role) const
{
    // The row is not compared with rows here; cellText must answer for a row past its store's end.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.column() >= columns)
        return QVariant();
    // An invalid value leaves the zone column to the view's default alignment.
    if (role == Qt::TextAlignmentRole)
        return index.column() == 1 ? QVariant() : QVariant(int(Qt::AlignCenter));
    if (role != Qt::DisplayRole)
        return QVariant();
    return cellText(index.row(), index.column());
}
