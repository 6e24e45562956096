/*
 * Serves event codes, names and sound files as a flat, three-column table. The constructor fixes
 * the rows from the names; every read and edit then turns its row into an event code and looks
 * that up in the maps. Edits change only this object's copy of the files and set the modified
 * flag.
 */
#include "mSoundList.h"

#include "EventRecord.h"
#include "VadazStatic.h"

#include <QBrush>

mSoundList::mSoundList(const QMap<uchar, QString> &names, const QMap<uchar, QString> &files,
                       const QStringList &choices, QObject *parent)
    : QAbstractTableModel(parent), rows(int(names.size())), names(names), files(files), choices(choices)
{
    // The map runs in ascending key order, so the byte at position n is the code of row n: keys 0,
    // 5 and 200 become rows 0, 1 and 2.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        codes.append(char(it.key()));
}

mSoundList::~mSoundList() = default;

int mSoundList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int mSoundList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant mSoundList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("№");
    case 1:
        return QStringLiteral("Событие");
    default:
        return QStringLiteral("Файл");
    }
}

uchar mSoundList::codeOfRow(int row) const
{
    // The cast back to uchar matters where char is signed: code 200 is held as -56 and must come
    // out as 200. A row out of range gives 0, which is also a real code.
    return row >= 0 && row < codes.size() ? uchar(codes.at(row)) : 0;
}

QVariant mSoundList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const uchar code = codeOfRow(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return int(code);
        case 1:
            return names.value(code);
        case 2:
            return files.value(code);
        default:
            return QString();
        }
    case Qt::EditRole:
        // The editor receives the whole list of offered files, not the current one; setData takes
        // a single file name back.
        return index.column() == 2 ? QVariant(choices) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == 0 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    case Qt::BackgroundRole:
        // Tested before the alarm flag, so code 0 stays yellow whatever its flags say.
        if (code == 0)
            return QBrush(Qt::yellow);
        if (VadazStatic::nameTables.eventAttributes.value(code, 0) & EventClass::Alarm)
            return QBrush(Qt::red);
        return QVariant();
    default:
        return QVariant();
    }
}

Qt::ItemFlags mSoundList::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 2)
        result |= Qt::ItemIsEditable;
    return result;
}

bool mSoundList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != 2)
        return false;
    // Adds an entry when the code had no file yet. Choosing the same file again also counts as a
    // modification.
    files[codeOfRow(index.row())] = value.toString();
    modified = true;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}
