// The console object's side of storing: what an answer brought is written to the journals, in order,
// and put on the disk before the console may drop the answer.

#include "JournalFlusher.h"
#include "Logging.h"
#include "VadazEvent.h"
#include "VadazPKU.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The mark's bytes: version, sequence, the event and alarm counts (little-endian u32), SHA-1 of the
// payload, then the first four bytes of SHA-1 of all before them.
constexpr quint8 markVersion = 1;
constexpr int markDigestAt = 10;
constexpr int markDigestSize = 20;
constexpr int markCheckAt = markDigestAt + markDigestSize;
constexpr int markSize = markCheckAt + 4;

QByteArray sha1(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

} // namespace

QString VadazPKU::answerMarkPath(quint16 console)
{
    return VadazEvent::folderPath(console) + QLatin1String(answerMarkFileName);
}

bool VadazPKU::openAnswerMark()
{
    const QString path = answerMarkPath(pku);
    if (!answerMark.openFile(path, false))
        return false;
    // Made at its full size while the disk has room, so that a mark written later overwrites its bytes
    // and needs no new space (a full disk refuses a file's first block, not a rewrite of it). Zero
    // bytes name no answer.
    if (answerMark.size() < markSize)
        answerMark.writeRaw(0, QByteArray(markSize, '\0'));
    return true;
}

QByteArray VadazPKU::answerMarkBytesLocked() const
{
    QByteArray bytes(markSize, '\0');
    bytes[0] = char(markVersion);
    bytes[1] = char(markSequence);
    qToLittleEndian<quint32>(quint32(eventsTarget), bytes.data() + 2);
    qToLittleEndian<quint32>(quint32(alarmsTarget), bytes.data() + 6);
    std::memcpy(bytes.data() + markDigestAt, markDigest.constData(), size_t(markDigestSize));
    std::memcpy(bytes.data() + markCheckAt, sha1(QByteArrayView(bytes).first(markCheckAt)).constData(), 4);
    return bytes;
}

bool VadazPKU::writeAnswerMark(const QByteArray &bytes, JournalWriteFailure &failure)
{
    const QString path = answerMarkPath(pku);
    if (!answerMark.openFile(path, false)) {
        failure = {path, EACCES};
        return false;
    }
    if (answerMark.writeRaw(0, bytes) != markSize) {
        failure = {path, answerMark.writeError()};
        return false;
    }
    return true;
}

void VadazPKU::markAnswer(quint8 sequence, const QByteArray &payload)
{
    eventsTarget = events.count();
    alarmsTarget = alarms.count();
    markSequence = sequence;
    markDigest = sha1(payload);
    markPending = true;
}

bool VadazPKU::repeatsMarkedAnswer(quint8 sequence, const QByteArray &payload)
{
    // Read once, at the first data answer of the run: after it the console has moved on or repeated.
    if (markRead)
        return false;
    markRead = true;
    const QString path = answerMarkPath(pku);
    if (!QFile::exists(path) || !answerMark.openFile(path, false))
        return false;
    const QByteArray bytes = answerMark.readBytes(0, markSize);
    if (quint8(bytes.at(0)) != markVersion ||
        sha1(QByteArrayView(bytes).first(markCheckAt)).first(4) != bytes.mid(markCheckAt, 4))
        return false;
    if (quint8(bytes.at(1)) != sequence || bytes.mid(markDigestAt, markDigestSize) != sha1(payload))
        return false;
    const qint64 marked[2] = {qint64(qFromLittleEndian<quint32>(bytes.constData() + 2)),
                              qint64(qFromLittleEndian<quint32>(bytes.constData() + 6))};
    const qint64 opened[2] = {events.openedCount(), alarms.openedCount()};
    // The mark is written before its records, so it names them all when the journals held them whole at
    // open.
    if (opened[0] >= marked[0] && opened[1] >= marked[1]) {
        eventsTarget = int(marked[0]);
        alarmsTarget = int(marked[1]);
        markSequence = sequence;
        markDigest = bytes.mid(markDigestAt, markDigestSize);
        // The run that wrote it may have ended before its sync: synced again before the acknowledgement.
        answerMark.markDirty();
        return true;
    }
    // The run ended while it wrote them (after the alarm, before the event): a journal that holds part
    // of the answer's records, those just before the mark's count, is given only the rest. The mark
    // keeps the counts the records reach; the answer's own records, known from its payload, lead back
    // to the counts before it. A journal outside those bounds (cut, replaced or damaged since, or its
    // earlier records never written) holds nothing known of the answer and takes it whole: stored
    // again rather than lost.
    const AnswerRecords own = recordsOf(payload);
    const qint64 before[2] = {marked[0] - own.events, marked[1] - own.alarms};
    int onDisk[2] = {0, 0};
    bool fits = true;
    for (int j = 0; j < 2; ++j) {
        if (before[j] <= opened[j] && opened[j] <= marked[j])
            onDisk[j] = int(opened[j] - before[j]);
        else
            fits = false;
    }
    eventsOnDisk = onDisk[0];
    alarmsOnDisk = onDisk[1];
    if (fits)
        return false;
    qCWarning(
        torvWarnings, "%s",
        qUtf8Printable(QStringLiteral("Пульт %1 (%2): %3 не совпадает с журналами (событий %4, тревог %5; "
                                      "по отметке %6 и %7), ответ пульта записан заново")
                           .arg(pku)
                           .arg(namePKU, path)
                           .arg(opened[0])
                           .arg(opened[1])
                           .arg(marked[0])
                           .arg(marked[1])));
    return false;
}

quint64 VadazPKU::nextRecordGroup()
{
    return ++recordGroup;
}

void VadazPKU::setFlusher(JournalFlusher *background)
{
    if (background) {
        const std::lock_guard<std::mutex> store(storeMutex);
        bool unread = false;
        {
            const Lock lock(mutex);
            unread = !markRead;
        }
        if (unread)
            openAnswerMark();
    }
    const Lock lock(mutex);
    flusher = background;
    flushFailuresSeen = background ? background->failureCount() : 0;
}

bool VadazPKU::waitsForSync()
{
    const Lock lock(mutex);
    return flusher && !storingFailed && !stateSaveFailed && !markPending && events.heldCount() == 0 &&
           alarms.heldCount() == 0 && !answerSyncedLocked();
}

void VadazPKU::countWaitingAnswer()
{
    if (!lastDataCounted) {
        lastDataCounted = true;
        ++answersWaited;
    }
}

bool VadazPKU::answerSyncedLocked()
{
    // A journal cleared or cut meanwhile no longer holds the records to wait for.
    const auto reached = [](VadazEvent &journal, int target) {
        return journal.syncedCount() >= qMin(target, journal.count());
    };
    // The device codes it changed are committed with its records.
    return !markPending && !answerMark.isWritten() && reached(events, eventsTarget) &&
           reached(alarms, alarmsTarget) && stateSave.isCommitted();
}

bool VadazPKU::answerOnDisk()
{
    noteStateCommit();
    // Decided under the lock, written without it.
    bool saveAgain = false;
    {
        const Lock lock(mutex);
        // The device codes an answer changed are saved before it is acknowledged, as its records are.
        if (stateSaveFailed && lastStateSave.isValid() && lastStateSave.elapsed() < storeRetryMs) {
            countWaitingAnswer();
            return false;
        }
        saveAgain = stateSaveFailed || stateSaveDue;
    }
    if (saveAgain && !saveState()) {
        const Lock lock(mutex);
        countWaitingAnswer();
        return false;
    }
    JournalFlusher *background = nullptr;
    {
        const Lock lock(mutex);
        if (answerSyncedLocked()) {
            if (storingFailed)
                noteStoring(true, {});
            return true;
        }
        // The console repeats an answer as fast as it is polled: a disk that failed is not asked again
        // at every repeat.
        if (storingFailed && lastFailedStore.isValid() && lastFailedStore.elapsed() < storeRetryMs) {
            countWaitingAnswer();
            return false;
        }
        background = flusher;
        if (background && background->failureCount() != flushFailuresSeen) {
            flushFailuresSeen = background->failureCount();
            // The journals hold again what the failed sync was to confirm; the mark is written
            // anew as well, since a later sync of the same pages proves nothing.
            markPending = true;
            noteStoring(false, background->lastFailure());
            countWaitingAnswer();
            return false;
        }
    }
    if (background) {
        // The polling thread asks for the sync once its round is over, for every answer at once.
        JournalWriteFailure failure;
        if (!storeHeldRecords(failure)) {
            const Lock lock(mutex);
            noteStoring(false, failure);
            countWaitingAnswer();
        }
        return false;
    }
    const bool ok = putOnDisk();
    const Lock lock(mutex);
    if (!ok) {
        countWaitingAnswer();
        return false;
    }
    return answerSyncedLocked();
}

void VadazPKU::retryHeldRecords()
{
    {
        const Lock lock(mutex);
        if (events.heldCount() == 0 && alarms.heldCount() == 0)
            return;
        // The polling thread writes them at its next pass (and its flusher syncs them): the caller, the
        // client services' round, never waits for the disk, nor for a write in progress.
        if (polled) {
            retryDue = true;
            return;
        }
    }
    putOnDisk();
}

void VadazPKU::storeDue()
{
    bool save = false;
    bool write = false;
    bool retry = false;
    bool background = false;
    QList<QPair<quint16, quint8>> values;
    {
        const Lock lock(mutex);
        values.swap(valuesDue);
        save = stateSaveDue;
        write = writeDue || retryDue;
        retry = retryDue;
        writeDue = false;
        retryDue = false;
        background = flusher != nullptr;
    }
    // The codes first, then the measured values and the records, as when all were written while the
    // answer was processed.
    if (save)
        saveState();
    for (const auto &[object, value] : std::as_const(values))
        adc.addValue(object, value);
    if (!write)
        return;
    if (retry && !background) {
        putOnDisk();
        return;
    }
    writeHeldRecords();
    if (retry) {
        // Asked under the lock: the thread takes its flusher away under it before it ends.
        const Lock lock(mutex);
        if (flusher)
            flusher->request();
    }
}

void VadazPKU::setPolled(bool polledNow)
{
    const Lock lock(mutex);
    polled = polledNow;
}

bool VadazPKU::putOnDisk()
{
    JournalWriteFailure failure;
    bool ok = storeHeldRecords(failure);
    // The sync waits for the disk; commands can still be queued meanwhile.
    ok = ok && VadazEvent::syncToDisk({&events, &alarms}, &failure, {&answerMark}, nullptr, {&stateSave});
    const Lock lock(mutex);
    // A failed sync proves nothing of the mark either: it is written anew.
    if (!ok)
        markPending = true;
    noteStoring(ok, failure);
    return ok;
}

void VadazPKU::writeHeldRecords()
{
    JournalWriteFailure failure;
    if (!storeHeldRecords(failure)) {
        const Lock lock(mutex);
        noteStoring(false, failure);
    }
}

bool VadazPKU::storeHeldRecords(JournalWriteFailure &failure)
{
    // The journals and the mark's file have locks of their own that no reader waits on during a write;
    // the console's lock is taken only to read the mark and to note it written.
    const std::lock_guard<std::mutex> store(storeMutex);
    QByteArray mark;
    {
        const Lock lock(mutex);
        if (markPending)
            mark = answerMarkBytesLocked();
    }
    // The mark goes first: a process ended between the two leaves records it does not name (stored
    // again after a restart, once) rather than a mark of records that are not there. A mark that cannot
    // be written does not hold the records back; the answer is not acknowledged until it is written.
    JournalWriteFailure markFailure;
    const bool marked = mark.isEmpty() || writeAnswerMark(mark, markFailure);
    if (!mark.isEmpty() && marked) {
        const Lock lock(mutex);
        // Another answer marked meanwhile still has its own mark to write.
        if (markPending && answerMarkBytesLocked() == mark)
            markPending = false;
    }
    if (!storeGroups(failure))
        return false;
    if (!marked)
        failure = markFailure;
    return marked;
}

bool VadazPKU::storeGroups(JournalWriteFailure &failure)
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
            qCCritical(torvOutages, "%s",
                       qUtf8Printable(QStringLiteral("Пульт %1 (%2): журнал не записывается: %3: %4. "
                                                     "Пульт хранит события, пока их запись не удастся")
                                          .arg(pku)
                                          .arg(namePKU, failure.file, failure.reason())));
        }
        dropCommandsBehindDiskLocked();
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
