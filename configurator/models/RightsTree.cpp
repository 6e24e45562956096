/*
 * Holds the level and console map that the derived trees read, and fixes the order of work around
 * them. A change of level or of rights first recomputes the marks and then repaints, since the
 * views read the stored marks. Derived classes supply the lists, the marks and the effect of a
 * mode.
 */
#include "RightsTree.h"

#include "MarkIcons.h"

RightsTree::RightsTree(QObject *parent) : QAbstractItemModel(parent) {}

void RightsTree::update(const ConsoleMap &map)
{
    beginResetModel();
    consoleMap = map;
    consoles = map.keys();
    // Runs after the map and console list are replaced, so the derived lists are built from the
    // new consoles.
    rebuildLists();
    endResetModel();
}

void RightsTree::update()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void RightsTree::setCurrentLevel(int newLevel)
{
    level = newLevel;
    updateMarks();
    update();
}

void RightsTree::setAllowed(const QModelIndexList &rows, int mode)
{
    if (level == noLevel)
        return;
    for (const QModelIndex &row : rows) {
        // An index of another model is skipped, since its internal id means nothing here.
        if (row.isValid() && row.model() == this)
            applyMode(row, mode);
    }
    updateMarks();
    update();
}

void RightsTree::changeRights(Rights &rights, quint16 outer, quint16 object, quint8 set, quint8 clear)
{
    const auto found = rights.constFind(outer);
    const qint8 old = found == rights.cend() ? qint8(0) : found->value(object, 0);
    // Clearing wins over setting: byte 5 with set 2 and clear 1 becomes 7, then 6.
    const auto byte = qint8((quint8(old) | set) & quint8(~clear));
    if (byte == old)
        return;
    if (byte != 0) {
        rights[outer].insert(object, byte);
        return;
    }
    // The old byte was not 0 here, or the early return would have been taken, so the outer entry
    // exists and the iterator needs no check.
    auto inner = rights.find(outer);
    inner->remove(object);
    if (inner->isEmpty())
        rights.erase(inner);
}

qint8 RightsTree::rightsByte(const Rights &rights, quint8 console, quint16 object) const
{
    // Without this test noLevel (-1) would be packed into the key 0xFF00 | console.
    if (level == noLevel)
        return 0;
    const auto found = rights.constFind(rightsKey(level, console));
    return found == rights.cend() ? qint8(0) : found->value(object, 0);
}

QVariant RightsTree::markOf(const Marks *marks, quint8 bit)
{
    // Objects with the bytes 1 and 3 give any = 3 and all = 1: bit 1 shows a full mark, bit 2 a
    // dimmed one.
    const bool any = marks && (marks->any & bit);
    const bool all = marks && (marks->all & bit);
    return MarkIcons::markPixmap(any, any && !all);
}

QVariant RightsTree::rightOf(qint8 byte, quint8 bit)
{
    return MarkIcons::mark(quint8(byte) & bit);
}
