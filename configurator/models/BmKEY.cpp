/*
 * Presents a map of key codes to holder names that belongs to its user as an editable two-column
 * table. The view never walks the map for its rows: takeRows copies the codes into a list, and
 * that list ties a row number to a key in reading, editing and searching. Edits go straight into
 * the map, after which the list is taken again inside a reset or a row move, so rows and map agree
 * whenever a view looks. Signals about removed or re-coded keys go out only once the model is
 * consistent again.
 */
#include "BmKEY.h"

#include "PlanPaths.h"

#include <algorithm>

namespace TorvSetup {

namespace {

enum Column
{
    HolderColumn,
    CodeColumn
};

} // namespace

BmKEY::BmKEY(QObject *parent) : QAbstractTableModel(parent) {}

BmKEY::~BmKEY() = default;

void BmKEY::setKeys(KeyMap *map)
{
    beginResetModel();
    // Only the pointer is kept and the destructor deletes nothing, so the map has to stay alive
    // while it is set here.
    keys = map;
    takeRows();
    endResetModel();
}

void BmKEY::update()
{
    beginResetModel();
    takeRows();
    endResetModel();
}

void BmKEY::takeRows()
{
    // QMap returns its keys in ascending order, which recode relies on for its binary search. The
    // list is a snapshot: a key added to the map elsewhere gets no row until update runs.
    codes = keys ? keys->keys() : QList<QByteArray>();
    rows = int(codes.size());
}

int BmKEY::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int BmKEY::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QByteArray BmKEY::keyAt(int row) const
{
    return codes.value(row);
}

QVariant BmKEY::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    // Answers with an empty text, not an invalid value, when the row list has no such row or the
    // map is gone.
    if (index.row() >= codes.size() || !keys)
        return QString();
    const QByteArray &code = codes.at(index.row());
    switch (index.column()) {
    case HolderColumn:
        return keys->value(code);
    case CodeColumn:
        return QString::fromUtf8(code);
    default:
        return QString();
    }
}

bool BmKEY::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The contains test covers a key that left the map after the rows were taken. Without it the
    // operator[] below would insert that code again with an empty name.
    if (role != Qt::EditRole || !index.isValid() || !keys || index.row() >= codes.size() ||
        !keys->contains(codes.at(index.row())))
        return false;
    switch (index.column()) {
    case HolderColumn: {
        // An editor closed on the name it opened with is no edit.
        const QString name = value.toString();
        QString &held = (*keys)[codes.at(index.row())];
        if (held == name)
            return true;
        held = name;
        changed = true;
        emit dataChanged(index, index);
        return true;
    }
    case CodeColumn:
        return recode(index.row(), value.toString());
    default:
        return false;
    }
}

const QString BmKEY::badCodeText =
    QStringLiteral("Неверный код ключа: код ключа — от 1 до 16 шестнадцатеричных цифр (0-9, A-F).");

QString BmKEY::takenCodeText(const QByteArray &code)
{
    return QStringLiteral("Ключ с таким кодом уже есть в списке: %1. Коды, которые отличаются только "
                          "регистром букв, — один ключ.")
        .arg(QString::fromLatin1(code));
}

// Gives a row's key a new code while its holder's name stays with it. All checks come before the
// first change, so a refusal leaves map, rows and the changed mark as they were.
bool BmKEY::recode(int row, const QString &text)
{
    if (!isKeyCode(text)) {
        emit signalCodeRefused(badCodeText);
        return false;
    }
    const QByteArray newKey = text.toLower().toLatin1();
    // The scan ignores case because codes read from the file may hold capitals: with "AB" in the
    // map, typing "ab" finds it, where an exact lookup would not.
    const auto taken = std::find_if(keys->keyBegin(), keys->keyEnd(), [&newKey](const QByteArray &code) {
        return code.compare(newKey, Qt::CaseInsensitive) == 0;
    });
    if (taken != keys->keyEnd()) {
        // An editor closed on the row's own code is no edit, whatever the case of its letters.
        if (*taken != codes.at(row))
            emit signalCodeRefused(takenCodeText(*taken));
        return false;
    }

    // The row moves to the new code's place in the map's order, so that the row, the proxy's order
    // and the next edit all keep pointing at this key.
    const QByteArray oldKey = codes.at(row);
    // The target is worked out on the old list, which still holds the old code. With 0a, 1b, 2c,
    // re-coding 0a to 1F searches for 1f and gets 2; the old code sorts before it and will be
    // gone, so the row ends at 1.
    int target = int(std::lower_bound(codes.cbegin(), codes.cend(), newKey) - codes.cbegin());
    if (oldKey < newKey)
        --target;
    // Qt refuses a move onto the same place, and endMoveRows must not follow a refused begin. For
    // a downward move Qt wants the row before which the moved one lands, counted before the move:
    // row 0 going to 1 passes 2.
    const bool moves = target != row;
    if (moves)
        beginMoveRows(QModelIndex(), row, row, QModelIndex(), target > row ? target + 1 : target);
    // take hands over the name before insert runs, so the holder survives the change of code.
    keys->insert(newKey, keys->take(oldKey));
    takeRows();
    if (moves)
        endMoveRows();
    // A move only reports a new position. The cell's text has changed too, so views need this
    // signal to repaint it, addressed by the row's new number.
    const QModelIndex cell = index(target, CodeColumn);
    emit dataChanged(cell, cell);
    changed = true;
    emit signalRenameKey(oldKey, newKey);
    return true;
}

QVariant BmKEY::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // Any section other than the first gets the key title.
    return section == HolderColumn ? QStringLiteral("Ф.И.О.") : QStringLiteral("Ключ");
}

Qt::ItemFlags BmKEY::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    return index.isValid() ? base | Qt::ItemIsEditable : base;
}

QModelIndex BmKEY::findKey(const QString &text) const
{
    if (!keys)
        return QModelIndex();
    int holderRow = -1;
    // An empty text is contained in every code, so it finds the first row if there is one. A name
    // match is only remembered, as a later row may still match by code.
    for (int row = 0; row < codes.size(); ++row) {
        // A key code matching wins over a holder's name matching.
        if (QString::fromUtf8(codes.at(row)).contains(text, Qt::CaseInsensitive))
            return index(row, HolderColumn);
        if (holderRow < 0 && keys->value(codes.at(row)).contains(text, Qt::CaseInsensitive))
            holderRow = row;
    }
    return holderRow < 0 ? QModelIndex() : index(holderRow, HolderColumn);
}

bool BmKEY::removeKey(const QByteArray &key)
{
    if (!keys || !keys->contains(key))
        return false;
    beginResetModel();
    keys->remove(key);
    takeRows();
    endResetModel();
    // The mark is set before the signal, so a receiver asking isChanged already sees the removal.
    changed = true;
    emit signalRemoveKey(key);
    return true;
}

} // namespace TorvSetup
