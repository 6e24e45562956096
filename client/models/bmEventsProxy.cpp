/*
 * Decides whether the event table shows a journal record by running it through the criteria in
 * turn until one rejects it. The criteria are plain fields, so setting one filters nothing by
 * itself; it takes effect when rows are next filtered. Following exits carries state from row to
 * row, so its result depends on rows arriving in ascending order.
 */
#include "bmEventsProxy.h"

#include "VadazIEvents.h"
#include "VadazSEvents.h"

bmEventsProxy::bmEventsProxy(QObject *parent) : QSortFilterProxyModel(parent)
{
    // Cells of a stored record change only in their looks: no refiltering for them.
    setDynamicSortFilter(false);
    resetFilters();
}

bmEventsProxy::~bmEventsProxy() = default;

void bmEventsProxy::setSourceGatherer(VadazSEvents *gatherer)
{
    source = gatherer;
}

VadazSEvents *bmEventsProxy::sourceGatherer() const
{
    return source;
}

void bmEventsProxy::resetFilters()
{
    onlyAlarms = false;
    dateFilterOn = false;
    allGroups = QBitArray(groupCount, true);
    groupFilter = allGroups;
    partFilter = 0;
    // Neutral is 255 here, not 0, so device 0 can be asked for.
    deviceFilter = 255;
    codeFilter = 0;
    unitKind = 0;
    unitFilter = 0;
    dateFrom = 0;
    dateTo = 0;
    userFilter.clear();
    accessZoneFilter = 0;
    followExit = false;
    exitPending.clear();
}

bool bmEventsProxy::filterAcceptsRow(int row, const QModelIndex &parent) const
{
    VadazIEvents *journal = source ? source->source() : nullptr;
    if (parent.isValid() || !journal)
        return false;
    // Rows are filtered in ascending order; a pass from row 0 starts afresh, so holders seen entering
    // in an earlier pass (or an earlier index) name no exit now.
    if (row == 0)
        exitPending.clear();
    if (progressOn && progressTotal > 0) {
        if (row == 0) {
            progressStep = progressTotal / 100;
            progressNext = progressStep;
        }
        // With 5000 rows the step is 50: row 50 reports 2 and row 4950 reports 100. Below 100 rows
        // the step is 0 and every row reports.
        if (row >= progressNext) {
            progressNext = row + progressStep;
            emit const_cast<bmEventsProxy *>(this)->signalPercentDone(int(qint64(row) * 100 / progressTotal + 1));
        }
    }
    if (codeFilter != 0 && journal->event(row) != codeFilter)
        return false;
    if (deviceFilter != 255 && journal->device(row) != deviceFilter)
        return false;
    if (unitKind != 0) {
        if ((unitKind == loopUnit && !journal->isLoopUnit(row)) ||
            (unitKind == relayUnit && !journal->isRelayUnit(row)) ||
            (unitKind == readerUnit && !journal->isReaderUnit(row)))
            return false;
        if (journal->unit(row) != unitFilter)
            return false;
    }
    // other1 is read as the partition here and as the access zone below, so hasPart or hasZone has
    // to confirm which one the record carries.
    if (partFilter != 0 && (!journal->hasPart(row) || journal->other1(row) != partFilter))
        return false;
    if (accessZoneFilter != 0) {
        if (!journal->hasZone(row))
            return false;
        const quint16 zone = journal->other1(row);
        if (!followExit) {
            if (zone != accessZoneFilter)
                return false;
        } else {
            // With zone 5 followed, a holder's record in 5 is shown and remembered, the next one
            // in 7 is shown and forgets the holder, and another in 7 is hidden. The user, date and
            // alarm tests come later, so an entry they hide still marks its holder.
            const QString holder = journal->eventUser(row);
            if (zone == accessZoneFilter)
                exitPending.insert(holder);
            else if (!exitPending.remove(holder))
                return false;
        }
    }
    if (!userFilter.isEmpty() && (!journal->hasUser(row) || journal->eventUser(row) != userFilter))
        return false;
    if (dateFilterOn) {
        const quint32 date = journal->date(row);
        if (date < dateFrom || date > dateTo)
            return false;
    }
    if (onlyAlarms)
        return journal->isAlarmEvent(row);
    if (groupFilter != allGroups) {
        const quint8 group = journal->eventGroup(row);
        // Groups above 9 have no bit and pass whatever groups are chosen.
        return group > 9 || (group < groupFilter.size() && groupFilter.testBit(group));
    }
    return true;
}
