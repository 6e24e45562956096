#pragma once

#include "VadazAlarms.h"

#include <QByteArray>

#include <atomic>

// The operator client's copy of a console's alarm journal: the server's format, written from the
// server's blocks. Beside whole alarms (34-byte images) the server sends the reason and measure
// columns of every alarm as 10-byte records (Mark, Level, number, date, operator; little-endian) and the
// workstation's treated list as a piece of its bitmap; the client keeps that list in treated archive 0.
//
// Every alarm comes with its treatment, so each treatment column of the copy covers every alarm; the
// treated list, once it has a stamp, covers them too (its bitmap is lengthened with zero bytes as alarms
// come, since the server's ends at its last mark). A column or list found shorter when the copy opens
// was cut: it is emptied with its stamp and fetched again at the next login.
//
// signalUpdateEvents says the journal changed in any way (records, treatments, emptied); only alarms
// stored since the last flush that are new to the server, not only to the copy, are new alarms
// (signalNewAlarms), for what an alarm does to the window and its sound. What the copy holds at its open
// came before, and every alarm stored after it is new (also those the server journalled while the client
// was away). A copy emptied (the server's journal is another one: restored from a backup, another data
// folder) is filled again with alarms the server held already: there an alarm is new only when it lies
// past the server's alarm count that the copy heard first after the emptying, or was stored (the server's
// storing time, CDate) later than the newest alarm the copy ever held; a real alarm journalled before
// that count is so told by its time. Both are kept in "TimeStamp.bin" past the server's stamps, so that
// they hold through a restart before the copy is filled. A copy that never held an alarm (a new one) has
// no time to go by: every alarm it takes is new, as before.
class VadazLocalAlarms : public VadazAlarms
{
    Q_OBJECT
public:
    static constexpr int treatmentRecordSize = treatmentImageSize;
    // Records of "TimeStamp.bin" past the server's stamps: the newest storing time (packed) of the
    // alarms the copy held, 0 while it held none; the alarm count below which the alarms filling an
    // emptied copy may be the server's old ones, -1 while the server's count is awaited.
    static constexpr int newestHeldRecord = 3;
    static constexpr int oldBelowRecord = 4;
    // And what the workstation saw of the console when its journals were filled (the server's digest of
    // its event relay group's view; 0, as in a copy older than the record: everything), for both journals:
    // blocks never say what was withheld, so a copy made under another view is filled again.
    static constexpr int viewRecord = 5;

    explicit VadazLocalAlarms(QObject *parent = nullptr);
    ~VadazLocalAlarms() override;

    // The journal's open, then the check of its treatment columns and treated list.
    QString open(VadazData *config, bool alarms, quint16 id) override;
    // Flushes, then signalNewAlarms when the alarms stored since the last flush hold a new one
    // (newestNewAlarm).
    void flush() override;
    // Empties the copy; the alarms it is filled with again are new only as the class says.
    void clear() override;
    // The server holds this many alarms, as a count it sent says: the first count after the copy was
    // emptied tells which alarms the server held already.
    void noteServerCount(qint32 alarms);
    // The newest alarm stored since the last flush that is a new alarm: not blank (withheld from the
    // workstation) and new to the server. -1 when there is none.
    int newestNewAlarm();
    qint64 viewDigest() { return timeStampAt(viewRecord); }
    bool setViewDigest(qint64 digest) { return setTimeStampAt(viewRecord, digest); }
    // The newest alarm below below that the workstation sees (not blank); -1 when there is none.
    int newestShown(int below);
    // The alarm whose record (its 16 bytes, as blocks carry them) is record, the nearest to near where
    // there are several alike; -1 when the journal holds none.
    int findAlarm(const QByteArray &record, int near);
    // The treated list is lengthened to cover the alarm before the alarm is written.
    bool writeRecord(int i, const QByteArray &bytes) override;

    // Writes the reason (measure) record of alarm index as the server sent it: Mark and Level are
    // taken as they are. False for an alarm the journal does not hold or a failed write.
    bool writeReasonRecord(int index, const QByteArray &bytes);
    bool writeMeasureRecord(int index, const QByteArray &bytes);
    // Empties the reason (measure) fields of every alarm and clears their bits of Mark; the other
    // group's bits and Level stay, so that its entries still read while this group is fetched again.
    void clearReasons();
    void clearMeasures();

    // The stamp of the treated list (0 when it has none), and its change: ms, or now for 0 unless the
    // server's stamp is copied as it is (exact). The list is first made to cover every alarm held.
    qint64 treatedStamp();
    bool setTreatedStamp(qint64 ms, bool exact = false);
    // Marks alarm index (0 or more) in the treated list, also before its record has come (the list may
    // run ahead of the alarms), then gives the list the stamp ms (now for 0). False when the mark was not
    // written; the stamp then stays.
    bool markTreatedAhead(qint32 index, qint64 ms);
    // Bytes of the treated bitmap held, and writing bytes of it from byte offset of the bitmap on.
    qint64 treatedBytes();
    bool writeTreatedBytes(qint64 offset, const QByteArray &bytes);
    // Empties the treated list, its stamp with it.
    bool clearTreated();

signals:
    // Alarms came into the copy: not a treatment fetched or the copy emptied.
    void signalNewAlarms(ushort id);

private:
    bool writeTreatmentRecord(int index, const QByteArray &bytes, bool measure);
    void clearTreatment(bool measure);
    void clearTreatmentLocked(bool measure);
    void checkColumns();
    // Lengthens the treated list's bitmap with zero bytes to cover alarms [0, alarms); journal mutex.
    bool coverTreatedLocked(qint64 alarms);

    // Keeps the newest storing time of the alarms [from, to) in newestHeld and "TimeStamp.bin".
    void holdNewest(int from, int to);
    // Sets oldBelow (INT_MAX: unknown) and its record.
    void setOldBelow(int alarms);

    // Alarms the journal held at its open or last flush.
    std::atomic<int> announced{0};
    // Alarms below this index may be the server's old ones; past it each is new. The count at the open,
    // or the one its record keeps when the copy was not filled yet; after an emptying unknown (INT_MAX)
    // until the server's first count.
    std::atomic<int> oldBelow{0};
    // The newest storing time (packed) of the alarms the copy held; 0 when it held none.
    std::atomic<quint32> newestHeld{0};
};
