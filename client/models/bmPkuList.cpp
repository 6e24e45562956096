/*
 * Lists the event source's consoles for a selector, optionally with a row for all of them in
 * front. The row count is held in rows and changes only inside the reset of slotUpdateCPKU, so
 * views are told of each change. Keys and names are looked up at each request: keyAt turns a row
 * into a console key, and data uses that key to find the console in the registry.
 */
#include "bmPkuList.h"

#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"

bmPkuList::bmPkuList(VadazSEvents *events, bool withAllRow, QObject *parent)
    : QAbstractTableModel(parent), source(events), allRow(withAllRow)
{
    rows = countRows();
    if (events)
        connect(events, &VadazSEvents::signalUpdateCPKU, this, &bmPkuList::slotUpdateCPKU);
}

bmPkuList::~bmPkuList() = default;

int bmPkuList::countRows() const
{
    return (source ? int(source->keys().size()) : 0) + (allRow ? 1 : 0);
}

void bmPkuList::slotUpdateCPKU()
{
    beginResetModel();
    rows = countRows();
    endResetModel();
}

int bmPkuList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmPkuList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

quint16 bmPkuList::keyAt(int row) const
{
    // The leading row shifts the consoles by one: with it, row 1 is the first key and row 0
    // becomes -1, which gives 0.
    const int position = allRow ? row - 1 : row;
    return source && position >= 0 ? source->keys().value(position, 0) : 0;
}

QVariant bmPkuList::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    if (role != Qt::DisplayRole)
        return QVariant();
    if (allRow && index.row() == 0)
        return index.column() == 0 ? QString() : QStringLiteral("Все пульты");
    const quint16 key = keyAt(index.row());
    // The high byte is the server and the low byte the console: key 0x0203 shows as "2/3".
    if (index.column() == 0)
        return QStringLiteral("%1/%2").arg(key >> 8).arg(key & 0xFF);
    const VadazCPKU *registry = source ? source->consoleRegistry() : nullptr;
    const VadazPKU *console = registry ? registry->console(key) : nullptr;
    if (console)
        return console->namePKU;
    return allRow ? QStringLiteral("Описание") : QString();
}

QVariant bmPkuList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("ПК/ПКУ") : QStringLiteral("Описание");
}
