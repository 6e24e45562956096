#include "VadazLocalAlarms.h"

#include "UnreadableFile.h"

#include <QtEndian>

#include <climits>
#include <cstdlib>
#include <initializer_list>

namespace {

// The client's own treated list.
constexpr quint8 ownList = 0;
// Marks read and written at once when one group's bits are cleared.
constexpr qint64 markChunk = 65536;

} // namespace

VadazLocalAlarms::VadazLocalAlarms(QObject *parent) : VadazAlarms(parent) {}

VadazLocalAlarms::~VadazLocalAlarms() = default;

QString VadazLocalAlarms::open(VadazData *config, bool alarms, quint16 id)
{
    const bool wasOpen = !filePrefix().isEmpty();
    const QString path = VadazAlarms::open(config, alarms, id);
    if (!wasOpen)
        checkColumns();
    // What the copy holds at its open came before: only alarms stored from now on are new, but for those
    // still to fill a copy emptied before.
    const int held = count();
    announced.store(held);
    const qint64 old = timeStampAt(oldBelowRecord);
    oldBelow.store(old < 0 ? INT_MAX : int(qMax<qint64>(held, qMin<qint64>(old, INT_MAX - 1))));
    newestHeld.store(quint32(timeStampAt(newestHeldRecord)));
    holdNewest(held - 1, held);
    return path;
}

void VadazLocalAlarms::flush()
{
    // Judged before the newest time held moves with the alarms judged.
    const int newest = newestNewAlarm();
    const int held = count();
    holdNewest(announced.exchange(held), held);
    VadazAlarms::flush();
    if (newest >= 0)
        emit signalNewAlarms(pkuId());
}

void VadazLocalAlarms::clear()
{
    // The server's count is awaited before the records go: a kill between the two leaves a copy whose
    // filling is judged as an emptied copy's, never one whose old alarms pass for news.
    setOldBelow(INT_MAX);
    VadazAlarms::clear();
    announced.store(0);
}

void VadazLocalAlarms::noteServerCount(qint32 alarms)
{
    if (oldBelow.load() == INT_MAX)
        setOldBelow(qMax(alarms, 0));
}

void VadazLocalAlarms::setOldBelow(int alarms)
{
    oldBelow.store(alarms);
    setTimeStampAt(oldBelowRecord, alarms == INT_MAX ? -1 : qint64(alarms));
}

int VadazLocalAlarms::newestNewAlarm()
{
    const int from = announced.load();
    const int n = count() - from;
    if (n <= 0)
        return -1;
    const QByteArray codes = columnBytes(JournalColumn::Event, from, n);
    const QByteArray dates = columnBytes(JournalColumn::CDate, from, n);
    const int old = oldBelow.load();
    const quint32 newest = newestHeld.load();
    for (int k = n - 1; k >= 0; --k) {
        if (codes.at(k) == 0)
            continue;
        // A copy that never held an alarm has no time to tell the server's old alarms by: what it takes
        // is new.
        const quint32 stored = qFromLittleEndian<quint32>(dates.constData() + 4 * k);
        if (from + k >= old || newest == 0 || stored > newest)
            return from + k;
    }
    return -1;
}

int VadazLocalAlarms::newestShown(int below)
{
    for (int to = qMin(below, count()); to > 0;) {
        const int from = qMax(0, to - int(markChunk));
        const QByteArray codes = columnBytes(JournalColumn::Event, from, to - from);
        for (int k = to - from - 1; k >= 0; --k) {
            if (codes.at(k) != 0)
                return from + k;
        }
        to = from;
    }
    return -1;
}

int VadazLocalAlarms::findAlarm(const QByteArray &record, int near)
{
    if (record.size() < EventRecord::size)
        return -1;
    // The storing time first (one column), then the whole record of each alarm stored at that time.
    const quint32 stored = qFromLittleEndian<quint32>(record.constData() + EventRecord::CDate);
    const QByteArray wanted = record.left(EventRecord::size);
    int found = -1;
    const int n = count();
    for (int first = 0; first < n; first += int(markChunk)) {
        const int chunk = qMin(int(markChunk), n - first);
        const QByteArray dates = columnBytes(JournalColumn::CDate, first, chunk);
        for (int k = 0; k < chunk; ++k) {
            const int i = first + k;
            if (qFromLittleEndian<quint32>(dates.constData() + 4 * k) != stored ||
                recordBytes(i).left(EventRecord::size) != wanted)
                continue;
            if (found < 0 || std::abs(i - near) < std::abs(found - near))
                found = i;
        }
    }
    return found;
}

void VadazLocalAlarms::holdNewest(int from, int to)
{
    from = qMax(from, 0);
    if (to <= from)
        return;
    const QByteArray dates = columnBytes(JournalColumn::CDate, from, to - from);
    quint32 newest = newestHeld.load();
    const quint32 before = newest;
    for (int k = 0; k < to - from; ++k)
        newest = qMax(newest, qFromLittleEndian<quint32>(dates.constData() + 4 * k));
    if (newest == before)
        return;
    newestHeld.store(newest);
    // Lost to a kill, it comes back from the newest alarm held at the next open (a failed write is
    // reported there).
    setTimeStampAt(newestHeldRecord, qint64(newest));
}

void VadazLocalAlarms::checkColumns()
{
    QMutexLocker lock(&mutex);
    const qint64 alarms = count();
    const int stampRecords[2] = {reasonStampRecord, measureStampRecord};
    // The groups (0 reasons, 1 measures) with a column cut.
    bool cut[2] = {false, false};
    const auto check = [&](const auto &column, std::initializer_list<int> groups) {
        const qint64 n = column.records();
        if (n >= alarms)
            return;
        bool stamped = false;
        for (const int g : groups) {
            cut[g] = true;
            stamped = stamped || timeStampAt(stampRecords[g]) != 0;
        }
        // A group without a stamp holds nothing of the server's that a fetch would not bring.
        if (stamped)
            bindata::reportCopyDropped(
                "VadazLocalAlarms",
                QStringLiteral("Сведения об обработке есть у %1 тревог из %2").arg(n).arg(alarms),
                column.fileName());
    };
    // Mark and Level are shared by both groups.
    check(mark, {0, 1});
    check(level, {0, 1});
    check(reasons, {0});
    check(dateR, {0});
    check(operatorR, {0});
    check(measures, {1});
    check(dateM, {1});
    check(operatorM, {1});
    for (const int g : {0, 1}) {
        if (!cut[g])
            continue;
        const bool measure = g == 1;
        // The stamp goes first: a kill in between leaves columns no stamp vouches for.
        bool ok = setTimeStampLocked(stampRecords[g], 0);
        clearTreatmentLocked(measure);
        // Whole again with zero entries (no reason, no measure), so that the next open finds no cut.
        ok = ok && (measure ? measures : reasons).truncate(alarms) &&
             (measure ? dateM : dateR).truncate(alarms) && (measure ? operatorM : operatorR).truncate(alarms) &&
             (mark.records() >= alarms || mark.truncate(alarms)) &&
             (level.records() >= alarms || level.truncate(alarms));
        reportWrite(ok, "[VadazLocalAlarms::open]");
    }

    FileBase<quint8> *archive = treatedArchive(ownList);
    if (!archive)
        return;
    const qint64 stamp = qFromLittleEndian<qint64>(archive->readBytes(0, 8).constData());
    const qint64 bitmap = qMax<qint64>(archive->size() - treatedBitmapOffset, 0);
    if (stamp == 0 || bitmap >= (alarms + 7) / 8)
        return;
    bindata::reportCopyDropped("VadazLocalAlarms",
                               QStringLiteral("Список обработанных тревог покрывает %1 тревог из %2")
                                   .arg(bitmap * 8)
                                   .arg(alarms),
                               archive->fileName());
    // Without its stamp the list is fetched whole at the next login.
    reportWrite(archive->truncate(0), "[VadazLocalAlarms::open]");
}

bool VadazLocalAlarms::writeRecord(int i, const QByteArray &bytes)
{
    {
        QMutexLocker lock(&mutex);
        // A kill between the two leaves a list longer than the alarms, which is allowed (it may run
        // ahead), never one shorter.
        if (i >= 0 && !prefix.isEmpty() && !coverTreatedLocked(qint64(i) + 1))
            reportWrite(false, "[VadazLocalAlarms::writeRecord]");
    }
    return VadazAlarms::writeRecord(i, bytes);
}

bool VadazLocalAlarms::coverTreatedLocked(qint64 alarms)
{
    FileBase<quint8> *archive = treatedArchive(ownList);
    if (!archive)
        return false;
    const qint64 needed = treatedBitmapOffset + (alarms + 7) / 8;
    return archive->size() >= needed || archive->truncate(needed);
}

bool VadazLocalAlarms::writeTreatmentRecord(int index, const QByteArray &bytes, bool measure)
{
    QMutexLocker lock(&mutex);
    if (!validIndex(index))
        return false;
    QByteArray image = bytes.left(treatmentRecordSize);
    image.append(treatmentRecordSize - image.size(), '\0');
    // Mark goes last: a reader that sees its bits sees the values they announce.
    const bool ok = level.writeRaw(index, image.mid(1, 1)) == 1 &&
                    (measure ? measures : reasons).writeRaw(index, image.mid(2, 2)) == 2 &&
                    (measure ? dateM : dateR).writeRaw(index, image.mid(4, 4)) == 4 &&
                    (measure ? operatorM : operatorR).writeRaw(index, image.mid(8, 2)) == 2 &&
                    mark.writeRaw(index, image.mid(0, 1)) == 1;
    reportWrite(ok, "[VadazLocalAlarms::writeTreatmentRecord]");
    noteRecordChange();
    return ok;
}

bool VadazLocalAlarms::writeReasonRecord(int index, const QByteArray &bytes)
{
    return writeTreatmentRecord(index, bytes, false);
}

bool VadazLocalAlarms::writeMeasureRecord(int index, const QByteArray &bytes)
{
    return writeTreatmentRecord(index, bytes, true);
}

void VadazLocalAlarms::clearTreatment(bool measure)
{
    QMutexLocker lock(&mutex);
    clearTreatmentLocked(measure);
}

void VadazLocalAlarms::clearTreatmentLocked(bool measure)
{
    // Mark and Level are shared by the reason and the measure: only this group's bits go, first, so
    // that no bit announces a value already gone. The fetched records bring Mark and Level back whole.
    const quint8 kept = measure ? quint8(ReasonSet | ReasonEntered) : quint8(MeasureSet | MeasureEntered);
    const qint64 marks = mark.records();
    bool ok = true;
    for (qint64 first = 0; ok && first < marks; first += markChunk) {
        QByteArray bits = mark.readRecords(first, int(qMin(markChunk, marks - first)), marks);
        for (char &b : bits)
            b = char(quint8(b) & kept);
        ok = mark.writeRaw(first, bits) == bits.size();
    }
    ok = ok && (measure ? measures : reasons).truncate(0) && (measure ? dateM : dateR).truncate(0) &&
         (measure ? operatorM : operatorR).truncate(0);
    reportWrite(ok, "[VadazLocalAlarms::clearTreatment]");
    noteRecordChange();
}

void VadazLocalAlarms::clearReasons()
{
    clearTreatment(false);
}

void VadazLocalAlarms::clearMeasures()
{
    clearTreatment(true);
}

qint64 VadazLocalAlarms::treatedStamp()
{
    return treatedTime(ownList);
}

bool VadazLocalAlarms::setTreatedStamp(qint64 ms, bool exact)
{
    QMutexLocker lock(&mutex);
    FileBase<quint8> *archive = treatedArchive(ownList);
    // The server's list ends at its last mark; the stamp stands for a list that covers every alarm.
    bool ok = archive && coverTreatedLocked(count());
    if (ok && exact) {
        QByteArray stamp(8, '\0');
        qToLittleEndian<qint64>(ms, stamp.data());
        ok = archive->writeRaw(0, stamp) == 8;
    } else if (ok) {
        ok = writeTreatedStamp(*archive, ms);
    }
    reportWrite(ok, "[VadazLocalAlarms::setTreatedStamp]");
    return ok;
}

bool VadazLocalAlarms::markTreatedAhead(qint32 index, qint64 ms)
{
    QMutexLocker lock(&mutex);
    FileBase<quint8> *archive = treatedArchive(ownList);
    const bool ok = archive && index >= 0 && setTreatedBit(*archive, index, ms);
    reportWrite(ok, "[VadazLocalAlarms::markTreatedAhead]");
    return ok;
}

qint64 VadazLocalAlarms::treatedBytes()
{
    return treatedBitmapSize(ownList);
}

bool VadazLocalAlarms::writeTreatedBytes(qint64 offset, const QByteArray &bytes)
{
    QMutexLocker lock(&mutex);
    FileBase<quint8> *archive = treatedArchive(ownList);
    if (!archive || offset < 0)
        return false;
    const bool ok = archive->writeRaw(treatedBitmapOffset + offset, bytes) == bytes.size();
    reportWrite(ok, "[VadazLocalAlarms::writeTreatedBytes]");
    return ok;
}

bool VadazLocalAlarms::clearTreated()
{
    QMutexLocker lock(&mutex);
    FileBase<quint8> *archive = treatedArchive(ownList);
    const bool ok = archive && archive->truncate(0);
    reportWrite(ok, "[VadazLocalAlarms::clearTreated]");
    return ok;
}
