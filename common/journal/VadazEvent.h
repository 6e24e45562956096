#pragma once

#include "FileBase.h"
#include "RecordCache.h"
#include "StagedFile.h"
#include "VadazIEvent.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>

// The base columns of a journal, in file order: every append writes each of them.
enum class JournalColumn
{
    CDate,
    Date,
    Flags,
    Event,
    Device,
    Unit,
    Other1,
    Other2
};

// A journal write that did not succeed: the file and the error number.
struct JournalWriteFailure
{
    QString file;
    int error = 0;
    // The reason in the user's words ("нет места на диске", "нет прав доступа" ...).
    QString reason() const;
};

// One console's journal: a folder of parallel column files, one per record field ("CDate.bin" ...
// "Other2.bin", behind a one-letter prefix, "e" for events and "a" for alarms), plus "TimeStamp.bin"
// whose record 0 is the moment the journal was created. Records are never moved or deleted; the journal
// only grows until it is cleared as a whole.
//
// The record count is kept apart from the files: it moves only after every column of a record has been
// written, so a reader on another thread never sees half a record, and a failed write does not count.
// On open, the count is the number of records complete in every base column, and longer columns are cut
// back to it (a process killed in the middle of an append leaves no half record behind).
//
// New records are held first and stored after. A held record counts and reads as any other at once, so
// clients and scripts see it; storing writes it to the columns, in order, each after the one before. A
// record that cannot be written (a full disk, a file that may not grow, a read-only file system) stays
// held at its index, and a later attempt writes it there: no half record, no gap, nothing twice. What
// is still held when the process ends is lost; the peer that handed it over was not told it is stored.
//
// Locks: the journal mutex serialises the writers; the cache lock guards the held records, the counts
// readers go by and the derived-text caches, and multi-column reads hold it; each column has its own
// mutex. No lock a reader takes is held while the system takes a write's bytes or the disk works (only a
// record rewritten in place keeps its readers out meanwhile), so a record the journal holds is read at
// once whatever the disk does. Order: journal, then cache, then one column.
class VadazEvent : public virtual VadazIEvent
{
public:
    VadazEvent();
    ~VadazEvent() override;
    VadazEvent(const VadazEvent &) = delete;
    VadazEvent &operator=(const VadazEvent &) = delete;

    // "<data folder>/Events/P005/" for console 5, "<data folder>/Events/A001-P005/" for 261 (the
    // program's journal folder, JournalFolders::events(), in place of "Events").
    static QString folderPath(quint16 id);

    // Opens (creating when missing) the folder and columns; returns the folder followed by the prefix
    // letter. A column that cannot be opened ends the program. Opening an open journal only stores config
    // and id again.
    QString open(VadazData *config, bool alarms, quint16 id) override;
    // Holds the event, dated now, and stores what is held; returns the event's index (held or stored),
    // -1 when the journal is not open or full. A failed write is logged once until writing works again.
    int append(const EventData &e) override;

    // --- Held records.
    static constexpr quint64 noGroup = ~quint64(0);
    // Holds the event, dated now, after every record held before it. group: the records of one answer of
    // a peer share it. Returns its index; -1 when the journal is not open or full.
    int hold(const EventData &e, quint64 group = 0);
    // Stores the first held record; false when it could not be written whole (it stays held, and
    // lastFailure says why).
    bool storeNext();
    // Stores every held record in order; false at the first that could not be written.
    bool storeHeld();
    int heldCount();
    // The group of the first held record; noGroup when nothing is held.
    quint64 heldGroup();
    // The last stored record is held again, in front of the others, in group: another record of its
    // answer could not be stored, and the answer will come again. False when a column could not be cut
    // back, so that the disk may still hold the record; it is held again all the same, and its next
    // store writes it whole.
    bool unstoreLast(quint64 group);
    // Why the last store or sync failed.
    JournalWriteFailure lastFailure();
    // The commit: puts on the disk every file the journals wrote since the last commit, with the side
    // files written meanwhile (what identifies a console's last stored answer) and the staged files
    // saved meanwhile (a console's saved device codes, moved into place first), as the kernel's manuals
    // promise it for each of them: one syncfs of each file system they lie on (or, with the scope
    // EachFile, an fdatasync of each file and an fsync of each folder). Nothing when nothing was
    // written; no journal lock is held while the disk works, so readers and writers go on meanwhile. A
    // record written while it runs waits for the next. False when a call failed (failure names the file
    // or folder and the error): the records written since the last commit that worked are then held
    // again, at their indexes, and the next store writes them anew; side and staged files are written
    // anew by the next commit.
    static bool syncToDisk(std::initializer_list<VadazEvent *> journals,
                           JournalWriteFailure *failure = nullptr);
    // commitUs: how long the system's calls took (0 when there was nothing to commit).
    static bool syncToDisk(const QList<VadazEvent *> &journals, JournalWriteFailure *failure = nullptr,
                           const QList<SyncedFile *> &sideFiles = {}, qint64 *commitUs = nullptr,
                           const QList<StagedFile *> &stagedFiles = {});
    // Records below this were on the disk when a sync of this process last worked (0 after open: what
    // an earlier process wrote is synced again by the first sync).
    int syncedCount() const { return synced.load(std::memory_order_acquire); }
    // The records the files held whole when the journal was opened.
    int openedCount() const { return opened.load(std::memory_order_acquire); }
    quint16 pkuId() override;
    QString pkuDescription() override;
    int count() override;

    bool isAlarmEvent(int i) override;
    bool hasZone(int i) override;
    bool isLoopUnit(int i) override;
    bool isRelayUnit(int i) override;
    bool isReaderUnit(int i) override;
    bool hasPart(int i) override;
    bool hasUserName(int i) override;
    bool hasKeyCode(int i) override;
    bool hasUser(int i) override;
    bool isDeviceOnly(int i) override;
    bool isServerDate(int i) override;
    bool isServerTime(int i) override;
    quint8 customEventIndex(int i) override;
    quint32 cdate(int i) override;
    quint32 date(int i) override;
    quint8 event(int i) override;
    quint8 eventGroup(int i) override;
    quint8 eventClass(int i) override;
    quint8 device(int i) override;
    quint8 unit(int i) override;
    quint16 deviceUnit(int i) override;
    quint16 partNumber(int i) override;
    quint16 other1(int i) override;
    quint16 other2(int i) override;
    QString cdateText(int i) override;
    QString ctimeText(int i) override;
    QString dateText(int i) override;
    QString timeText(int i) override;
    QString eventText(int i) override;
    QString partText(int i) override;
    QString eventDescription(int i) override;
    QString eventAddress(int i) override;
    qint64 timeStamp() override;

    // The record image of record i: the 16-byte EventRecord, then the bytes of the derived journal's own
    // columns (all zero for an index outside the journal).
    QByteArray recordBytes(int i);
    // The images of records [first, first + n), one after another, each column read once; records
    // outside the journal give all-zero images.
    QByteArray recordImages(int first, int n);
    // The record i as its columns hold it; all zero outside the journal.
    EventRecord recordAt(int i);
    // The records at indexes[0, n), each column read once over their span where they lie close
    // together (recordAt for each otherwise). Returns the record count the read went by: an index
    // below 0 or at or past it is outside the journal, its record all zero.
    int readRecords(const int *indexes, int n, EventRecord *records);

    // What the record's fields say, as the tests by index say it of recordAt(i).
    static quint8 classOf(quint8 event);
    static bool isLoopUnitOf(const EventRecord &r);
    static bool isRelayUnitOf(const EventRecord &r);
    static bool isReaderUnitOf(const EventRecord &r);
    // The texts of a record as read; the texts by index are these of recordAt(i).
    quint8 customEventIndexOf(const EventRecord &r);
    quint8 eventGroupOf(const EventRecord &r);
    QString eventTextOf(const EventRecord &r);
    QString descriptionOf(const EventRecord &r);
    static QString addressOf(const EventRecord &r);
    static QString partTextOf(const EventRecord &r);
    // dateText and timeText of the record, appended.
    static void appendDateText(QString &out, const EventRecord &r);
    static void appendTimeText(QString &out, const EventRecord &r);
    // Stores a record image as record i; a short image is completed with zero bytes, so every column
    // gets its share. False for a negative index or a failed write (the count then stays as it was).
    // Nothing is flushed: a batch ends with flush().
    virtual bool writeRecord(int i, const QByteArray &bytes);
    virtual void flush();
    // Empties the records; the creation time stays.
    virtual void clear();
    // Cuts the journal back to its first n records (nothing when it holds no more), with what derived
    // journals keep for the records past them and every text built from those. False when a column
    // could not be cut; the records past n are not counted all the same.
    bool cut(int n);

    // How the journal grew, for whoever tells each new record once (the scripts): a reader that keeps the
    // count it told and the resets it saw knows which records are new. The records a reset kept, and
    // those of a journal it was replaced with (setReplacedCount), are none.
    struct Growth
    {
        int count = 0;      // the records now
        quint64 resets = 0; // how often the journal was emptied or cut back since it was opened
        int kept = 0;       // the records the last reset kept
        int replaced = 0;   // since the last reset: the records of the journal it was replaced with
    };
    // Read together, so no reset falls between the count and its marks.
    Growth growth();
    // The records below n, once stored, are those of the journal this one was emptied for (a peer's,
    // fetched again after clear()), not records stored since.
    void setReplacedCount(int n);
    virtual int recordSize();

    // Record r of "TimeStamp.bin" (ms since 1970 UTC); 0 when it was never set.
    qint64 timeStampAt(int r);
    bool setTimeStampAt(int r, qint64 ms);
    // The raw bytes of records [first, first + n) of one base column; records outside the journal read
    // as zero bytes.
    QByteArray columnBytes(JournalColumn column, int first, int n);
    // The configuration record was replaced: every text derived from the old one is dropped.
    void configReplaced();
    // Changes to records already counted, over every journal of the process: a record rewritten, cut or
    // cleared, the texts derived from it or an alarm's treatment changed (a record appended is none).
    // It moves once the change is in place, so whatever keeps what it read of counted records (a
    // table's cells) drops that when it moves and reads nothing stale.
    static quint64 recordChanges() { return changes.load(std::memory_order_acquire); }
    static void noteRecordChange() { changes.fetch_add(1, std::memory_order_acq_rel); }
    // Folder followed by the prefix letter; empty until open.
    QString filePrefix();

protected:
    // Callers hold the journal mutex.
    QString openLocked(VadazData *config, bool alarms, quint16 id);
    // extra: the derived columns' share written with the record (empty: they are left alone).
    int holdLocked(const EventData &e, const QByteArray &extra, quint64 group);
    bool storeNextLocked();
    bool storeHeldLocked();
    // Records below this are in the columns; from it up to count() they are held.
    int storedCount() const { return stored.load(std::memory_order_acquire); }
    // The derived columns' share of held record i (i at or past storedCount()); empty when it has none or
    // is stored by now.
    QByteArray heldExtra(int i);
    bool setTimeStampLocked(int r, qint64 ms);
    // Makes records below i + 1 visible to readers once all their columns are written (nothing held).
    void commitRecordsLocked(int last);
    // Cuts a column that grows only on other occasions back to the record count.
    template <typename T> void cutToCountLocked(FileBase<T> &column)
    {
        const qint64 n = stored.load(std::memory_order_relaxed);
        if (column.size() > n * FileBase<T>::width)
            column.truncate(n);
    }

    // The columns a derived journal keeps beside the record columns: their bytes follow the EventRecord
    // in the record image. They grow only on their own occasions, so they never set the count, and
    // whatever they hold past it is cut (cutExtraLocked) when the journal opens or a write fails.
    // Called with the journal mutex held.
    virtual int extraImageSize() const { return 0; }
    // Fills the derived columns' share of the images of records [first, first + n) below limit: image k
    // at images + k x stride, the share from offset on. Called with the cache lock held (not the
    // journal mutex): a derived column written meanwhile is read as it stands.
    virtual void extraImagesLocked(int, int, int, char *, int, int) {}
    virtual bool writeExtraLocked(int, const QByteArray &) { return true; }
    // The derived columns' share of record i as stored (what unstoreLast holds again), and the file and
    // error of a derived write that failed.
    virtual QByteArray extraLocked(int) { return QByteArray(); }
    virtual JournalWriteFailure extraFailureLocked() { return {}; }
    virtual void flushExtraLocked() {}
    // Calls f for each derived column a commit covers (called without the journal mutex: the columns
    // themselves are fixed for the journal's life).
    virtual void forEachExtraFile(const std::function<void(SyncedFile &)> &) {}
    virtual void clearExtraLocked() {}
    virtual void cutExtraLocked() {}

    bool validIndex(int i) const;
    // Caches: derived journals add their own; these run under the cache lock.
    virtual void dropCachedLocked(int i);
    virtual void clearCachesLocked();
    void dropCached(int i);
    void clearCaches();

    // Looks record i up in a cache or computes, caches and returns it. Indices outside the journal get
    // the empty value, never cached.
    template <typename V, typename F> V cachedValue(RecordCache<V> &cache, int i, const V &none, F compute)
    {
        QMutexLocker lock(&cacheMutex);
        if (!validIndex(i))
            return none;
        if (cache.contains(i))
            return cache.value(i);
        const V v = compute();
        cache.insert(i, v);
        return v;
    }

    // Fills one column's share of the images of records [first, first + n) below limit (image k at
    // images + k x stride, the share at offset), read at once; offset moves past the share.
    template <typename T>
    static void fillImages(FileBase<T> &column, int first, int n, qint64 limit, char *images, int stride,
                           int &offset)
    {
        constexpr int w = FileBase<T>::width;
        if (n == 1) {
            column.readRecordsInto(first, 1, limit, images + offset);
        } else if (n > 1) {
            QByteArray bytes(qsizetype(n) * w, Qt::Uninitialized);
            column.readRecordsInto(first, n, limit, bytes.data());
            for (int k = 0; k < n; ++k)
                std::memcpy(images + qsizetype(k) * stride + offset, bytes.constData() + qsizetype(k) * w,
                            size_t(w));
        }
        offset += w;
    }

    // Reports a failed write once until the next success; named: the line names the file and the reason
    // of the failure just recorded.
    void reportWrite(bool ok, const char *where, bool named = false);

    QMutex mutex;
    QRecursiveMutex cacheMutex;
    VadazData *config = nullptr;
    quint16 consoleId = 0;
    QString prefix;

private:
    struct HeldRecord
    {
        EventRecord record;
        QByteArray extra;
        quint64 group = 0;
    };

    // Held record i (at or past storedCount()) into out, under the cache lock; false when it is stored by
    // now or outside the journal.
    bool heldAt(int i, HeldRecord &out);
    // One base field of record i: from its column when stored, from the held record otherwise.
    template <typename T, typename F> T fieldOf(int i, FileBase<T> &column, F pick)
    {
        if (!validIndex(i))
            return 0;
        if (i < storedCount())
            return column.read(i);
        HeldRecord h;
        if (heldAt(i, h))
            return pick(h.record);
        return validIndex(i) ? column.read(i) : 0;
    }
    // Copies the held records among [first, first + n) into images (image k at images + k x stride):
    // the record, and the derived share where the record carries one.
    void patchHeldImages(int first, int n, char *images, int stride);
    // Writes the 16-byte record image into the base columns at i; false at the first column that did not
    // take its share whole (the failure recorded).
    bool writeColumnsLocked(int i, const QByteArray &image);
    void setFailure(const JournalWriteFailure &f);
    // Copies of the records written since the last sync that worked (with the journal and cache locks).
    void keepUnconfirmedLocked(const HeldRecord &h);
    int firstUnconfirmed() const;
    // The sync that began with upTo records in the columns worked: their copies go.
    void confirmLocked(int upTo);
    // The sync failed: the records it was to confirm are held again, in front of the others.
    void holdUnconfirmedLocked();
    // Each file a commit covers: the record columns, TimeStamp.bin and the derived columns.
    void forEachSyncedFile(const std::function<void(SyncedFile &)> &f);
    // The journal's folder.
    QString folder() const;
    // The stored count moved back to n: nothing past it counts as synced.
    void lowerSyncedLocked(int n);

    // Calls f(column, file name) for each record column, in file order.
    template <typename F> void forEachColumn(F &&f)
    {
        f(cdateColumn, "CDate.bin");
        f(dateColumn, "Date.bin");
        f(flagsColumn, "Flags.bin");
        f(eventColumn, "Event.bin");
        f(deviceColumn, "Device.bin");
        f(unitColumn, "Unit.bin");
        f(other1Column, "Other1.bin");
        f(other2Column, "Other2.bin");
    }
    quint8 flagsOf(int i);

    FileBase<quint32> cdateColumn;
    FileBase<quint32> dateColumn;
    FileBase<quint8> flagsColumn;
    FileBase<quint8> eventColumn;
    FileBase<quint8> deviceColumn;
    FileBase<quint8> unitColumn;
    FileBase<quint16> other1Column;
    FileBase<quint16> other2Column;
    FileBase<qint64> timeStampColumn;

    RecordCache<quint8> groupCache;
    RecordCache<quint8> customEventCache;
    RecordCache<QString> cdateTextCache;
    RecordCache<QString> ctimeTextCache;
    RecordCache<QString> dateTextCache;
    RecordCache<QString> timeTextCache;
    RecordCache<QString> eventTextCache;
    RecordCache<QString> partTextCache;
    RecordCache<QString> descriptionCache;
    RecordCache<QString> addressCache;
    int classIndex = -1;
    quint8 classValue = 0;
    static inline std::atomic<quint64> changes{0};
    // Under the cache lock, beside the count (Growth).
    quint64 resets = 0;
    int keptAtReset = 0;
    int replacedCount = 0;

    std::atomic<int> recordCount{0}; // stored and held records
    std::atomic<int> stored{0};      // records in the columns
    std::atomic<int> synced{0};      // records confirmed on the disk by a sync of this process
    std::atomic<int> opened{0};      // records whole in the files at open
    QList<HeldRecord> held; // records [stored, recordCount); changed under the journal and cache locks
    // Copies of the records [stored - size, stored), written since the last sync that worked: a failed
    // sync leaves their state on the disk unknown. Bounded; changed under the journal and cache locks.
    QList<HeldRecord> unconfirmed;
    static constexpr int maxUnconfirmed = 4096;
    std::atomic<bool> unsynced{false}; // a record was written since the last sync
    JournalWriteFailure failure;       // journal mutex
    bool writeFailureReported = false;
};
