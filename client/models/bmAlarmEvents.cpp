/*
 * Presents the merged alarm index as table cells without keeping any alarm text. The row count is
 * taken from the index at construction and again on its update signal, so the rows follow the
 * index. The index is held by a weak pointer, and once it is gone the cells are empty and the
 * count is taken as zero.
 */
#include "bmAlarmEvents.h"

#include "DisplayLookups.h"
#include "VadazCAlarms.h"
#include "bmEvents.h"

bmAlarmEvents::bmAlarmEvents(VadazCAlarms *index, QObject *parent)
    : JournalTableModel(parent), alarmIndex(index)
{
    if (index) {
        // Alarms already in the index get their rows here, since the signal connected below
        // reports later changes.
        rows = index->count();
        connect(index, &VadazIAlarms::signalUpdateEvents, this, &bmAlarmEvents::slotUpdateAlarms);
    }
}

bmAlarmEvents::~bmAlarmEvents() = default;

VadazCAlarms *bmAlarmEvents::alarms() const
{
    return alarmIndex;
}

int bmAlarmEvents::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

void bmAlarmEvents::slotUpdateAlarms(ushort key)
{
    followCount(key, alarmIndex ? alarmIndex->count() : 0);
}

void bmAlarmEvents::setShowDescription(bool show)
{
    description = show;
    // Only this column's text depends on the flag, so the other cells need no repaint.
    repaintColumn(consoleColumn, Qt::DisplayRole);
}

QVariant bmAlarmEvents::readCell(int r, int column, int role) const
{
    if (!alarmIndex)
        return QVariant();
    VadazCAlarms &alarms = *alarmIndex;
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0: {
            // The key holds the server in its high byte and the console in its low byte: row 12
            // with key 0x0203 and local index 7 reads "12 (2/3-7)".
            const quint16 key = alarms.consoleKeyAt(r);
            return QStringLiteral("%1 (%2/%3-%4)")
                .arg(r)
                .arg(key >> 8)
                .arg(key & 0xFF)
                .arg(alarms.localIndexAt(r));
        }
        case 1:
            return alarms.dateText(r);
        case 2:
            return alarms.timeText(r);
        case 3:
            return alarms.eventText(r);
        case 4:
            return alarms.partText(r);
        case 5:
            return alarms.eventDescription(r);
        case consoleColumn:
            // The description is looked up only while it is to be shown.
            return consoleCellText(alarms.consoleKeyAt(r), description,
                                   description ? alarms.descriptionAt(r) : QString());
        case 7:
            return alarms.eventAddress(r);
        case 8:
            return alarms.hasReason(r) ? alarms.reasonText(r) : QString();
        case 9:
            return alarms.hasMeasure(r) ? alarms.measureText(r) : QString();
        default:
            return QVariant();
        }
    case Qt::TextAlignmentRole:
        // The event and description texts keep the view's default alignment.
        return column == 3 || column == 5 ? QVariant() : QVariant(centred);
    case Qt::BackgroundRole:
        return column == 0 ? eventGroupBackground(alarms.eventGroup(r)) : QColor(Qt::white);
    case Qt::ForegroundRole:
        return column == 0 ? eventGroupForeground(alarms.eventGroup(r)) : QColor(Qt::red);
    default:
        return QVariant();
    }
}

QVariant bmAlarmEvents::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // The titles stand in the order of readCell's columns.
    static const char *const titles[columns] = {"Номер",           "Дата",         "Время",  "Событие",
                                                "Раздел",          "Описание",     "ПК/ПКУ", "Адрес",
                                                "Причина тревоги", "Принятые меры"};
    return section >= 0 && section < columns ? QString::fromUtf8(titles[section]) : QVariant();
}
