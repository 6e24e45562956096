#pragma once

#include "FileBase.h"
#include "RecordCache.h"
#include "VadazIEvent.h"

#include <QByteArray>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <cstring>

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
// Locks: the journal mutex serialises the writers and multi-column reads; the cache lock guards the
// derived-text caches; each column has its own mutex. Order: journal, then cache, then one column.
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
    // Stores the event dated now; returns its index, or -1 when it could not be written whole.
    int append(const EventData &e) override;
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
    virtual int recordSize();

    // Record r of "TimeStamp.bin" (ms since 1970 UTC); 0 when it was never set.
    qint64 timeStampAt(int r);
    bool setTimeStampAt(int r, qint64 ms);
    // The raw bytes of records [first, first + n) of one base column; records outside the journal read
    // as zero bytes.
    QByteArray columnBytes(JournalColumn column, int first, int n);
    // The configuration record was replaced: every text derived from the old one is dropped.
    void configReplaced();
    // Folder followed by the prefix letter; empty until open.
    QString filePrefix();

protected:
    // Callers hold the journal mutex.
    QString openLocked(VadazData *config, bool alarms, quint16 id);
    int appendLocked(const EventData &e);
    bool setTimeStampLocked(int r, qint64 ms);
    // Makes records below i + 1 visible to readers once all their columns are written.
    void commitRecordsLocked(int last);
    // Cuts a column that grows only on other occasions back to the record count.
    template <typename T> void cutToCountLocked(FileBase<T> &column)
    {
        const qint64 n = recordCount.load(std::memory_order_relaxed);
        if (column.size() > n * FileBase<T>::width)
            column.truncate(n);
    }

    // The columns a derived journal keeps beside the record columns: their bytes follow the EventRecord
    // in the record image. They grow only on their own occasions, so they never set the count, and
    // whatever they hold past it is cut (cutExtraLocked) when the journal opens or a write fails.
    // Called with the journal mutex held.
    virtual int extraImageSize() const { return 0; }
    // Fills the derived columns' share of the images of records [first, first + n) below limit: image k
    // at images + k x stride, the share from offset on.
    virtual void extraImagesLocked(int, int, int, char *, int, int) {}
    virtual bool writeExtraLocked(int, const QByteArray &) { return true; }
    virtual void flushExtraLocked() {}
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

    // Reports a failed write once until the next success.
    void reportWrite(bool ok, const char *where);

    QMutex mutex;
    QRecursiveMutex cacheMutex;
    VadazData *config = nullptr;
    quint16 consoleId = 0;
    QString prefix;

private:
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

    std::atomic<int> recordCount{0};
    bool writeFailureReported = false;
};
