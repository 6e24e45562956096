/*
 * Serves a two-level tree straight from flat tables, packing each index's position into its
 * internal id so that no node objects exist. setPKU copies the console's two maps through
 * copyTables, and rebuild turns them into the top rows of the current grouping: a list of persons,
 * or the reader or zone keys with their persons. Setting a console or a grouping resets the model.
 * slotZone instead keeps the views' persistent indexes alive: it notes what each one names before
 * the rebuild and looks that up again afterwards.
 */
#include "BmZones.h"

#include "VadazPKU.h"

#include <QIcon>

#include <algorithm>

namespace {

bool isChild(quintptr id)
{
    return id & 1;
}

int topRowOf(quintptr id)
{
    // A child keeps its parent's row in the upper 32 bits, while a top row's own number sits just
    // above the level bit.
    return isChild(id) ? int(quint64(id) >> 32) : int(quint64(id) >> 1);
}

int childRowOf(quintptr id)
{
    // The mask removes the parent row, then the shift drops the level bit.
    return int((quint64(id) & 0xFFFFFFFF) >> 1);
}

quintptr topId(int row)
{
    return quintptr(quint64(row) << 1);
}

quintptr childId(int parentRow, int row)
{
    // Parent row 3 and child row 2 give 3 << 32 | 5, from which topRowOf reads 3 and childRowOf 5
    // >> 1 = 2. The row is widened before the shift because an int cannot be shifted by 32.
    return quintptr(quint64(parentRow) << 32 | quint64(row) << 1 | 1);
}

QIcon icon(const char *name)
{
    return QIcon(QStringLiteral(":/icons/") + QLatin1String(name));
}

} // namespace

BmZones::BmZones(QObject *parent) : QAbstractItemModel(parent) {}

BmZones::~BmZones() = default;

QModelIndex BmZones::index(int row, int column, const QModelIndex &parent) const
{
    // rowCount is 0 under a child, so this check also keeps a third level from arising.
    if (row < 0 || column != 0 || row >= rowCount(parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, 0, topId(row));
    return createIndex(row, 0, childId(parent.row(), row));
}

QModelIndex BmZones::parent(const QModelIndex &child) const
{
    if (!child.isValid() || !isChild(child.internalId()))
        return QModelIndex();
    const int row = topRowOf(child.internalId());
    // Row, column and id match what index() builds for this top row, so the two indexes compare
    // equal.
    return createIndex(row, 0, topId(row));
}

int BmZones::rowCount(const QModelIndex &parent) const
{
    // By person, lastReader's size stands for persons, which rebuildZoneNames fills from the same
    // keys. A person found only in zoneOf therefore has no row.
    if (!parent.isValid())
        return int(mode == ByPerson ? lastReader.size() : groupKeys.size());
    if (parent.column() != 0 || isChild(parent.internalId()))
        return 0;
    // Each person has two fixed children: row 0 is the reader last passed, row 1 the zone.
    if (mode == ByPerson)
        return 2;
    return int(groups.count(groupKeys.value(parent.row(), 0)));
}

int BmZones::columnCount(const QModelIndex &) const
{
    return 1;
}

QString BmZones::readerLine(quint16 reader) const
{
    QString description = pku ? pku->rdDescr.value(reader) : QString();
    if (description.isEmpty())
        description = QStringLiteral("Описание не задано");
    // The high byte and the low byte are shown apart: key 1027 (0x0403) reads 4/3. The description
    // is filled in last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("Счит: %1/%2 (%3)").arg(reader >> 8).arg(reader & 0xFF).arg(description);
}

QStringList BmZones::personsOf(quint16 group) const
{
    QStringList names = groups.values(group);
    // The multimap does not hand its values back in name order. Child rows are positions in this
    // sorted list, so data and slotZone must both go through here to agree on who is in which row.
    std::sort(names.begin(), names.end());
    return names;
}

QVariant BmZones::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || (role != Qt::DisplayRole && role != Qt::DecorationRole))
        return QVariant();
    const bool text = role == Qt::DisplayRole;
    const quintptr id = index.internalId();
    const int top = topRowOf(id);
    if (mode == ByPerson) {
        const QString person = persons.value(top);
        if (!isChild(id))
            return text ? QVariant(person) : QVariant(icon("user"));
        if (childRowOf(id) == 0)
            return text ? QVariant(readerLine(lastReader.value(person, 0))) : QVariant(icon("Rd"));
        return text ? QVariant(QStringLiteral("Зона: %1").arg(zoneOf.value(person, 0))) : QVariant(icon("Sh"));
    }
    const quint16 group = groupKeys.value(top, 0);
    if (isChild(id))
        return text ? QVariant(personsOf(group).value(childRowOf(id))) : QVariant(icon("user"));
    if (mode == ByReader)
        return text ? QVariant(readerLine(group)) : QVariant(icon("Rd"));
    return text ? QVariant(QStringLiteral("Зона доступа: %1").arg(group)) : QVariant(icon("Sh"));
}

quint16 BmZones::readerAt(const QModelIndex &index) const
{
    // Another model's internal id would be unpacked as if it were a row here, so foreign indexes
    // are turned away first.
    if (!index.isValid() || index.model() != this)
        return 0;
    const quintptr id = index.internalId();
    if (mode == ByReader)
        return isChild(id) ? 0 : groupKeys.value(topRowOf(id), 0);
    if (mode == ByPerson && isChild(id) && childRowOf(id) == 0)
        return lastReader.value(persons.value(topRowOf(id)), 0);
    return 0;
}

void BmZones::copyTables()
{
    // Needs pku set: setPKU assigns it before the call, and slotZone returns early without it.
    const VadazStateMaps live = pku->snapshot();
    lastReader = live.personReader;
    zoneOf = live.personZone;
}

void BmZones::rebuild()
{
    if (mode == ByPerson)
        rebuildZoneNames();
    else
        rebuildTree();
}

void BmZones::rebuildZoneNames()
{
    // groupKeys is left as it was, since nothing reads it in this grouping. Switching to another
    // grouping goes through rebuildTree, which fills it anew.
    persons = lastReader.keys();
    groups.clear();
}

void BmZones::rebuildTree()
{
    groups.clear();
    // Turns person-to-key into key-to-persons: A in 5, B in 5 and C in 7 give the top rows 5 and
    // 7, with A and B under 5. uniqueKeys returns the keys in ascending order.
    const QMap<QString, quint16> &source = mode == ByReader ? lastReader : zoneOf;
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        groups.insert(it.value(), it.key());
    groupKeys = groups.uniqueKeys();
}

void BmZones::setPKU(VadazPKU *console)
{
    beginResetModel();
    // The reset is already open, so clear must not start its own. Detaching first also keeps a
    // console that is set twice from being connected twice.
    clear(false);
    if (console) {
        pku = console;
        copyTables();
        rebuild();
        connect(console, &VadazState::signalZone, this, &BmZones::slotZone);
    }
    endResetModel();
}

void BmZones::clear(bool reset)
{
    if (pku) {
        if (reset)
            beginResetModel();
        disconnect(pku.get(), &VadazState::signalZone, this, &BmZones::slotZone);
        lastReader.clear();
        zoneOf.clear();
        persons.clear();
        groups.clear();
        groupKeys.clear();
        if (reset)
            endResetModel();
    }
    pku = nullptr;
}

void BmZones::setGrouping(quint8 grouping)
{
    beginResetModel();
    mode = grouping;
    rebuild();
    endResetModel();
}

void BmZones::slotZone(ushort key, ushort, ushort, QString)
{
    // Only the key is used from the report; the tables are copied again whole.
    if (!pku || key != pku->pku)
        return;
    emit layoutAboutToBeChanged();
    // Rows come and go with the report: each index the views keep (selection, expanded rows) follows
    // its person (also into another group) or group to where it is now, or goes when that is gone.
    struct Place
    {
        QString person; // grouping 0: the top row's person; else the child's
        quint16 group = 0;
        int child = -1;
    };
    // Rows must be translated into names here, while persons, groups and groupKeys still hold the
    // old order. After copyTables the same numbers may mean someone else.
    const QModelIndexList kept = persistentIndexList();
    QList<Place> places;
    places.reserve(kept.size());
    for (const QModelIndex &index : kept) {
        const quintptr id = index.internalId();
        Place place;
        if (mode == ByPerson) {
            place.person = persons.value(topRowOf(id));
            // The two children of a person never change places, so the child's number is enough to
            // find it again.
            place.child = isChild(id) ? childRowOf(id) : -1;
        } else {
            place.group = groupKeys.value(topRowOf(id), 0);
            if (isChild(id))
                place.person = personsOf(place.group).value(childRowOf(id));
        }
        places.append(place);
    }
    copyTables();
    rebuild();
    QModelIndexList moved;
    moved.reserve(kept.size());
    for (const Place &place : std::as_const(places)) {
        int top = -1;
        int child = -1;
        if (mode == ByPerson) {
            // A person who is gone gives -1, which ends as an invalid index below.
            top = int(persons.indexOf(place.person));
            child = place.child;
        } else if (place.person.isNull()) {
            top = int(groupKeys.indexOf(place.group));
        } else {
            // A person is in one group only: the one the person's new passage put them in.
            const QMap<QString, quint16> &source = mode == ByReader ? lastReader : zoneOf;
            const auto group = source.constFind(place.person);
            if (group != source.cend()) {
                top = int(groupKeys.indexOf(group.value()));
                // Someone who moved from group 5 to group 7 gets the row of 7 as parent and their
                // sorted place among its persons as child.
                child = top < 0 ? -1 : int(personsOf(group.value()).indexOf(place.person));
            }
        }
        QModelIndex now;
        // A kept child becomes a child again or nothing; it must not turn into its group's top
        // row. Only an index that was a top row before may end as one.
        if (top >= 0 && (child >= 0 || (mode == ByPerson ? place.child < 0 : place.person.isNull())))
            now = child >= 0 ? createIndex(child, 0, childId(top, child)) : createIndex(top, 0, topId(top));
        // Invalid entries are appended too, because changePersistentIndexList pairs the two lists
        // by position.
        moved.append(now);
    }
    changePersistentIndexList(kept, moved);
    emit layoutChanged();
}
