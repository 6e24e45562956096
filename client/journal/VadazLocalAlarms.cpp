#include "VadazLocalAlarms.h"

namespace {

// The client's own treated list.
constexpr quint8 ownList = 0;
// Marks read and written at once when one group's bits are cleared.
constexpr qint64 markChunk = 65536;

} // namespace

VadazLocalAlarms::VadazLocalAlarms(QObject *parent) : VadazAlarms(parent) {}

VadazLocalAlarms::~VadazLocalAlarms() = default;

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
    FileBase<quint8> *archive = treatedLocked(ownList);
    bool ok = false;
    if (archive && exact) {
        QByteArray stamp(8, '\0');
        qToLittleEndian<qint64>(ms, stamp.data());
        ok = archive->writeRaw(0, stamp) == 8;
    } else if (archive) {
        ok = writeTreatedStamp(*archive, ms);
    }
    reportWrite(ok, "[VadazLocalAlarms::setTreatedStamp]");
    return ok;
}

bool VadazLocalAlarms::markTreatedAhead(qint32 index, qint64 ms)
{
    QMutexLocker lock(&mutex);
    FileBase<quint8> *archive = treatedLocked(ownList);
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
    FileBase<quint8> *archive = treatedLocked(ownList);
    if (!archive || offset < 0)
        return false;
    const bool ok = archive->writeRaw(treatedBitmapOffset + offset, bytes) == bytes.size();
    reportWrite(ok, "[VadazLocalAlarms::writeTreatedBytes]");
    return ok;
}

bool VadazLocalAlarms::clearTreated()
{
    QMutexLocker lock(&mutex);
    FileBase<quint8> *archive = treatedLocked(ownList);
    const bool ok = archive && archive->truncate(0);
    reportWrite(ok, "[VadazLocalAlarms::clearTreated]");
    return ok;
}
