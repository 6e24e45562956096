#pragma once

#include "FileBase.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <map>
#include <memory>

// The measurement history of one console: per measured object (key = device address << 8 | zone), the
// values ("D012-S003A.bin", one byte per record) and their packed local dates ("D012-S003D.bin", four
// bytes per record) in the folder "ADC/P005" (or "ADC/A001-P005" for console 261) of the data folder.
//
// A record counts once both its value and its date are written; on opening an object's files the count
// is the number of records whole in both, and a longer file is cut back to it.
class VadazADC : public QObject
{
    Q_OBJECT

public:
    explicit VadazADC(QObject *parent = nullptr);
    ~VadazADC() override;

    // "<data folder>/ADC/P005" for console 5, "<data folder>/ADC/A001-P005" for 261 (the program's
    // measurement folder, JournalFolders::adc(), in place of "ADC").
    static QString folderPath(quint16 pku);
    // Binds the history to a console and creates its folder; false when the folder cannot be made.
    bool open(quint16 pku);
    quint16 pkuId();

    // True when both files of object key are open afterwards; with create false a history that does not
    // exist is not created. Key 0 is never used.
    bool openFile(quint16 key, bool create);
    // Appends value (its low 8 bits) dated now; false when it could not be stored.
    bool addValue(quint16 key, int value);
    // Writes record index with value and date (an index past the end lengthens the history).
    bool setValue(quint16 key, int value, quint32 date, quint32 index);
    // Writes record index without flushing or announcing it (a batch copied from another server; the
    // caller ends the batch with flush).
    bool writeRecord(quint16 key, int index, quint8 value, quint32 date);
    // Flushes both files of an object that has them and announces it.
    bool flush(quint16 key);
    // Empties an object's history and announces it; an object without files is left alone.
    bool clearHistory(quint16 key);

    // Readers (any thread); an object without files has no records and gets none created.
    int recordCount(quint16 key);
    quint8 value(quint16 key, int i);
    quint32 date(quint16 key, int i);
    // The code of record i as a decimal text; "0" for a record the history does not hold, or when the
    // object has no files (none are created).
    QString valueText(quint16 key, int i);
    // Raw bytes of records [first, first + n): values one byte each, dates four bytes each,
    // little-endian; records outside the history read as zero bytes.
    QByteArray valueBytes(quint16 key, int first, int n);
    QByteArray dateBytes(quint16 key, int first, int n);

signals:
    // The history of object grew, was rewritten, flushed or emptied.
    void signalUpdateADC(ushort pku, ushort object);
    // A live value of object arrived (emitted by the console object before any recording).
    void signalUpdateADC(ushort pku, ushort object, uchar value);
    // A value of another form (counter, interval, dust level) and its kind.
    void signalUpdateADCV(ushort pku, ushort object, QVariant value, uchar kind);

private:
    struct History
    {
        FileBase<quint8> values;
        FileBase<quint32> dates;
        std::atomic<int> count{0};
    };

    History *historyLocked(quint16 key, bool create);
    History *find(quint16 key);
    bool writeLocked(History &h, int index, quint8 value, quint32 date, bool flushed);
    QString baseName(quint16 key) const;
    void announce(QMutexLocker<QMutex> &guard, quint16 key);

    QMutex lock;    // guards the folder and every write, and keeps the map's changes one at a time
    QMutex mapLock; // guards the map, never held while a file is written
    QString folder;
    quint16 pku = 0;
    // Histories are never removed before destruction, so a reader may keep a pointer after unlocking.
    std::map<quint16, std::unique_ptr<History>> histories;
};
