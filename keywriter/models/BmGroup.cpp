/*
 * Shows and edits access groups across the controllers' key stores. The list of names is the only
 * group data held here; levels are read from and written to the stores directly. Changes to the
 * set of rows run inside a model reset and end in rebuild(), which merges the list with the groups
 * the stores define, while cell edits emit dataChanged and then a signal of their own.
 */
#include "BmGroup.h"

#include "AccessLevelInput.h"
#include "DataKeys.h"

#include <QSet>

#include <algorithm>

BmGroup::BmGroup(QObject *parent) : ControllerTableModel(1, parent) {}

int BmGroup::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(names.size());
}

void BmGroup::rebuild()
{
    // Starting from the held names keeps a new group that no store has a level for yet; the set
    // drops duplicates.
    QSet<QString> all(names.cbegin(), names.cend());
    if (keyStores) {
        for (const DataKeys *keys : *keyStores) {
            for (auto it = keys->groupLevels().keyBegin(); it != keys->groupLevels().keyEnd(); ++it)
                all.insert(*it);
        }
    }
    names = QStringList(all.cbegin(), all.cend());
    std::sort(names.begin(), names.end());
}

void BmGroup::update()
{
    beginResetModel();
    rebuild();
    takeControllerTitles();
    endResetModel();
}

void BmGroup::load()
{
    beginResetModel();
    // Cleared first, or rebuild() would carry over names that the files read below no longer
    // define.
    names.clear();
    if (keyStores) {
        for (DataKeys *keys : *keyStores)
            keys->loadGroups();
    }
    rebuild();
    endResetModel();
}

bool BmGroup::save() const
{
    bool saved = true;
    if (keyStores) {
        // saveGroups() stands left of &&, so a store is written even after an earlier one failed.
        for (DataKeys *keys : *keyStores)
            saved = keys->saveGroups() && saved;
    }
    return saved;
}

bool BmGroup::addGroup(const QString &name)
{
    if (names.contains(name))
        return false;
    beginResetModel();
    names << name;
    rebuild();
    endResetModel();
    return true;
}

void BmGroup::removeGroups(const QStringList &removed)
{
    beginResetModel();
    for (const QString &name : removed) {
        // The name must leave both the list and the stores before rebuild(), which would otherwise
        // bring it back.
        names.removeAll(name);
        if (keyStores) {
            for (DataKeys *keys : *keyStores)
                keys->removeGroup(name);
        }
    }
    rebuild();
    endResetModel();
}

QVariant BmGroup::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= names.size())
        return QVariant();
    const QString &name = names.at(index.row());
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return column > 0 ? QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    if (column == 0)
        return name;
    const DataKeys *keys = storeOfColumn(column);
    if (!keys)
        return QString();
    // Looked up by iterator to tell level 0 from no entry, which shows as an empty cell.
    const auto level = keys->groupLevels().constFind(name);
    if (level == keys->groupLevels().cend())
        return QString();
    if (role == Qt::EditRole)
        return QString::number(level.value());
    return levelText(level.value());
}

bool BmGroup::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= names.size())
        return false;
    // A copy, as a rename overwrites the list entry while the stores still need the old name.
    const QString name = names.at(index.row());
    const int column = index.column();
    if (column == 0) {
        const QString renamed = value.toString();
        if (renamed.isEmpty() || names.contains(renamed))
            return false;
        // The row keeps its place until the next rebuild() sorts the names, so dataChanged is
        // enough here.
        names[index.row()] = renamed;
        if (keyStores) {
            for (DataKeys *keys : *keyStores)
                keys->renameGroup(name, renamed);
        }
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
        emit signalRenameGroup(name, renamed);
        return true;
    }
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    DataKeys *keys = storeOfColumn(column);
    quint8 level = 0;
    // takeLevel comes last because it reports a refusal: text that is no number, or a column
    // without a store, fails silently.
    if (!ok || !keys || !AccessLevelInput::takeLevel(number, &level))
        return false;
    keys->setGroupLevel(name, level);
    keys->compare();
    emit dataChanged(index, index);
    emit signalChange(uchar(column));
    return true;
}

QVariant BmGroup::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0)
        return QVariant();
    if (section == 0)
        return QStringLiteral("Группа доступа");
    return controllerTitle(section);
}

Qt::ItemFlags BmGroup::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid())
        flags |= Qt::ItemIsEditable;
    return flags;
}
