// The console object's side of storing: what an answer brought is written to the journals, in order,
// and put on the disk before the console may drop the answer.

#include "VadazEvent.h"
#include "VadazPKU.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

quint64 VadazPKU::nextRecordGroup()
{
    return ++recordGroup;
}

bool VadazPKU::answerOnDisk()
{
    {
        const Lock lock(mutex);
        if (!answerBroughtRecords)
            return true;
        // The console repeats an answer as fast as it is polled: a disk that failed is not asked again
        // at every repeat.
        if (storingFailed && lastFailedStore.isValid() && lastFailedStore.elapsed() < storeRetryMs) {
            if (!lastDataCounted) {
                lastDataCounted = true;
                ++answersWaited;
            }
            return false;
        }
    }
    const bool ok = putOnDisk();
    const Lock lock(mutex);
    if (!ok && !lastDataCounted) {
        lastDataCounted = true;
        ++answersWaited;
    }
    return ok;
}

bool VadazPKU::putOnDisk()
{
    JournalWriteFailure failure;
    bool ok = false;
    {
        const Lock lock(mutex);
        ok = storeHeldRecords(failure);
    }
    // The sync waits for the disk; commands can still be queued meanwhile.
    ok = ok && VadazEvent::syncToDisk({&events, &alarms}, &failure);
    const Lock lock(mutex);
    noteStoring(ok, failure);
    return ok;
}

void VadazPKU::writeHeldRecords()
{
    const Lock lock(mutex);
    JournalWriteFailure failure;
    if (!storeHeldRecords(failure))
        noteStoring(false, failure);
}

bool VadazPKU::storeHeldRecords(JournalWriteFailure &failure)
{
    // Group by group, in order: the group's alarm, then its event. When the event cannot be written its
    // alarm is taken back, so that a process ended now leaves neither on the disk, and the answer,
    // handed over again after a restart, is stored once.
    for (;;) {
        const quint64 group = qMin(alarms.heldGroup(), events.heldGroup());
        if (group == VadazEvent::noGroup)
            return true;
        bool alarmStored = false;
        if (alarms.heldGroup() == group) {
            if (!alarms.storeNext()) {
                failure = alarms.lastFailure();
                return false;
            }
            alarmStored = true;
        }
        if (events.heldGroup() == group && !events.storeNext()) {
            failure = events.lastFailure();
            if (alarmStored)
                alarms.unstoreLast(group);
            return false;
        }
    }
}

void VadazPKU::noteStoring(bool ok, const JournalWriteFailure &failure)
{
    if (!ok) {
        lastFailedStore.start();
        if (!storingFailed) {
            storingFailed = true;
            qCritical("%s", qUtf8Printable(QStringLiteral("Пульт %1 (%2): журнал не записывается: %3: %4. "
                                                          "Пульт хранит события, пока их запись не удастся")
                                               .arg(pku)
                                               .arg(namePKU, failure.file, failure.reason())));
        }
        return;
    }
    if (storingFailed) {
        storingFailed = false;
        qInfo("%s", qUtf8Printable(QStringLiteral("Пульт %1 (%2): журнал снова записывается, "
                                                  "ответов пульта ждало записи: %3")
                                       .arg(pku)
                                       .arg(namePKU)
                                       .arg(answersWaited)));
        answersWaited = 0;
    }
}

quint32 VadazPKU::answersWaiting() const
{
    const Lock lock(mutex);
    return answersWaited;
}
