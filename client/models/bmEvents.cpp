/*
 * Serves the event journal as table cells read through the gatherer on demand, with optional
 * colours, console descriptions and two storing-time columns. The gatherer's update signal makes
 * the base class follow the journal's record count; a view's request reaches readCell, which takes
 * texts from the journal and passes the colour roles on to colour. Changing a display option
 * signals the affected cells or columns and leaves the rows alone.
 */
#include "bmEvents.h"

#include "DisplayLookups.h"
#include "VadazIEvents.h"
#include "VadazSEvents.h"

namespace {

// The console's own alarms, coloured alike in colour modes 1 and 2 (palette entries 8 on 11).
bool isFixedColourEvent(quint8 code)
{
    return code == 14 || code == 26 || code == 27 || code == 29 || code == 33;
}

constexpr quint8 fixedBackground = 8;
constexpr quint8 fixedForeground = 11;

} // namespace

QString consoleCellText(quint16 key, bool withDescription, const QString &description)
{
    const QString text = QStringLiteral("%1/%2").arg(key >> 8).arg(key & 0xFF);
    // Both texts go in through one arg call, so a "%1" inside the description stays as written.
    // Key 515 (0x0203) gives "2/3", or "2/3 (Gate)" with the description "Gate".
    return withDescription ? QStringLiteral("%1 (%2)").arg(text, description) : text;
}

bmEvents::bmEvents(VadazSEvents *gatherer, QObject *parent) : JournalTableModel(parent), events(gatherer)
{
    if (VadazIEvents *source = journal())
        rows = source->count();
    if (gatherer)
        connect(gatherer, &VadazSEvents::signalUpdateEvents, this, &bmEvents::slotUpdateEvents);
}

bmEvents::~bmEvents() = default;

VadazSEvents *bmEvents::gatherer() const
{
    return events;
}

VadazIEvents *bmEvents::journal() const
{
    // The guarded pointer turns null once the gatherer is destroyed, so callers must expect to get
    // no journal.
    return events ? events->source() : nullptr;
}

int bmEvents::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

void bmEvents::slotUpdateEvents(ushort key)
{
    VadazIEvents *source = journal();
    followCount(key, source ? source->count() : 0);
}

void bmEvents::setColorMode(quint8 colorMode)
{
    mode = colorMode;
    // Kept cells hold the old colours, so they go before views are told to ask again.
    dropCells();
    // An empty table has no valid index(0, 0) to name, hence the test.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columns - 1), {Qt::BackgroundRole, Qt::ForegroundRole});
}

void bmEvents::setShowDescription(bool show)
{
    description = show;
    repaintColumn(consoleColumn, Qt::DisplayRole);
}

void bmEvents::setShowStoredTime(bool show)
{
    const int wanted = show ? allColumns : baseColumns;
    if (wanted > columns) {
        // Going from 9 to 11 columns inserts the range 9 to 10. The count changes between the
        // begin and end calls, as Qt requires; asking for the state already shown signals nothing.
        beginInsertColumns(QModelIndex(), columns, wanted - 1);
        columns = wanted;
        endInsertColumns();
    } else if (wanted < columns) {
        beginRemoveColumns(QModelIndex(), wanted, columns - 1);
        columns = wanted;
        endRemoveColumns();
    }
}

QVariant bmEvents::readCell(int r, int column, int role) const
{
    VadazIEvents *source = journal();
    if (!source)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return source->dateText(r);
        case 1:
            return source->timeText(r);
        case 2:
            return source->eventText(r);
        case 3:
            return source->partText(r);
        case 4:
            return source->zoneText(r);
        case 5:
            return source->eventDescription(r);
        case consoleColumn:
            // The description is looked up only while it is shown.
            return consoleCellText(events->consoleKeyAt(r), description,
                                   description ? events->descriptionAt(r) : QString());
        case 7:
            return source->eventAddress(r);
        case 8:
            return source->eventUser(r);
        case 9:
            return source->cdateText(r);
        case 10:
            return source->ctimeText(r);
        default:
            return QVariant();
        }
    case Qt::TextAlignmentRole:
        return column == 2 || column == 5 || column == 8 ? QVariant() : QVariant(centred);
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
        return colour(r, column, role);
    default:
        return QVariant();
    }
}

QVariant bmEvents::colour(int row, int column, int role) const
{
    if (mode == 0)
        return QVariant();
    VadazIEvents *source = journal();
    // readCell has already ruled out a missing journal. Column 0 keeps its colour in modes 2 and 4
    // even when the record is no alarm.
    if (column != 0 && (mode == 2 || mode == 4) && !source->isAlarmEvent(row))
        return QVariant();
    const bool background = role == Qt::BackgroundRole;
    // Coming after the alarm test, this gives a code 26 record that is no alarm its fixed colours
    // in column 0 alone in mode 2. In modes 3 and 4 the record falls through to its group's
    // colours.
    if ((mode == 1 || mode == 2) && isFixedColourEvent(source->event(row)))
        return stateColor(background ? fixedBackground : fixedForeground, Qt::black);
    const quint8 group = source->eventGroup(row);
    return background ? eventGroupBackground(group) : eventGroupForeground(group);
}

QVariant bmEvents::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const titles[allColumns] = {"Дата",     "Время",    "Событие", "Раздел",
                                                   "Зона",     "Описание", "ПК/ПКУ",  "Прибор",
                                                   "Хозорган", "Дата2",    "Время2"};
    return section >= 0 && section < allColumns ? QString::fromUtf8(titles[section]) : QVariant();
}
