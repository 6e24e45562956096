/*
 * Presents the alarms of all registered consoles as one list of rows. Each call resolves its row
 * to a console's journal and a record index there, then forwards to that journal. Reasons,
 * measures and treatment marks are thus kept by the journals, not here. Rows appear through
 * mergeNew() and rebuild(), so a row number may name another alarm after a rebuild.
 */
#include "VadazCAlarms.h"

VadazCAlarms::VadazCAlarms()
{
    Policy alarms;
    // Blank alarms count as merged but get no row: 10 merged with 3 blank give 7 rows. Opening
    // therefore accepts fewer rows than counts, and registration checks the exact number against
    // the journal.
    alarms.skipBlank = true;
    openIndex(QStringLiteral("NumPKUA.bin"), QStringLiteral("NumDataA.bin"), QStringLiteral("NumDPKUA.bin"),
              alarms);
}

VadazCAlarms::~VadazCAlarms() = default;

bool VadazCAlarms::setReason(int index, quint16 reason, quint16 op, quint8 level, qint64 time)
{
    // at() passes on only a record index, so calls with more arguments locate the row themselves.
    // A row outside the index or of an unregistered console has a null journal and yields false.
    const Located l = locate(index);
    return l.journal && l.journal->setReason(l.local, reason, op, level, time);
}

bool VadazCAlarms::setMeasure(int index, quint16 measure, quint16 op, quint8 level, qint64 time)
{
    const Located l = locate(index);
    return l.journal && l.journal->setMeasure(l.local, measure, op, level, time);
}

bool VadazCAlarms::hasReason(int index)
{
    return at(index, false, &VadazAlarms::hasReason);
}

bool VadazCAlarms::hasMeasure(int index)
{
    return at(index, false, &VadazAlarms::hasMeasure);
}

bool VadazCAlarms::isReasonEntered(int index)
{
    return at(index, false, &VadazAlarms::isReasonEntered);
}

bool VadazCAlarms::isMeasureEntered(int index)
{
    return at(index, false, &VadazAlarms::isMeasureEntered);
}

bool VadazCAlarms::mayTreat(int index, const QString &operatorName, quint8 level)
{
    const Located l = locate(index);
    return l.journal && l.journal->mayTreat(l.local, operatorName, level);
}

QString VadazCAlarms::reasonText(int index)
{
    return at(index, QString(), &VadazAlarms::reasonText);
}

QString VadazCAlarms::measureText(int index)
{
    return at(index, QString(), &VadazAlarms::measureText);
}

QString VadazCAlarms::reasonOperator(int index)
{
    return at(index, QString(), &VadazAlarms::reasonOperator);
}

QString VadazCAlarms::measureOperator(int index)
{
    return at(index, QString(), &VadazAlarms::measureOperator);
}

quint32 VadazCAlarms::reasonDate(int index)
{
    return at(index, 0u, &VadazAlarms::reasonDate);
}

quint32 VadazCAlarms::measureDate(int index)
{
    return at(index, 0u, &VadazAlarms::measureDate);
}

bool VadazCAlarms::markTreated(quint8 n, int index, qint64 time)
{
    const Located l = locate(index);
    return l.journal && l.journal->markTreated(n, l.local, time);
}

bool VadazCAlarms::isTreated(quint8 n, int index)
{
    // False also covers a row without a journal, not just an untreated alarm.
    const Located l = locate(index);
    return l.journal && l.journal->isTreated(n, l.local);
}

int VadazCAlarms::eventIndex(int index)
{
    // The index within the console's own journal, -1 when the row has none.
    return localIndexAt(index);
}

void VadazCAlarms::slotUpdateEvents(ushort key)
{
    // A nonzero key delays saving the counts by 100 ms; 0 saves them before returning.
    mergeNew(key);
}

void VadazCAlarms::reorder()
{
    // Runs at once and cancels a rebuild still waiting on its timer.
    rebuild();
}
