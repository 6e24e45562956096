#pragma once

#include "VadazEvent.h"
#include "VadazIAlarms.h"

#include <QMap>
#include <QMutex>

#include <map>
#include <memory>

// A console's alarm journal ("a" files): the journal columns of each alarm, plus what operators did
// about it, in eight treatment columns ("aMark.bin" ... "aOperatorM.bin"), three numbered text tables
// (operator names "atOperator.bin", reasons "atReasons.bin", measures "atMeasures.bin") and treated
// archives "aTreated-NNN.bin" (a stamp, then one bit per alarm), one per archive number 0-255.
//
// Treatment columns grow only when an operator treats an alarm, so they never set the record count;
// anything they hold past it is cut when the journal opens.
class VadazAlarms : public VadazIAlarms, public virtual VadazEvent
{
    Q_OBJECT

public:
    // Bits of the Mark column.
    enum MarkBit : quint8
    {
        ReasonSet = 0x01,
        MeasureSet = 0x02,
        ReasonEntered = 0x04,
        MeasureEntered = 0x08
    };
    enum class Table
    {
        Operators,
        Reasons,
        Measures
    };

    static constexpr int imageSize = 34;          // EventRecord, then the treatment columns
    static constexpr int treatmentImageSize = 10; // Mark, Level, number, date, operator
    static constexpr quint16 lastTextNumber = 65534;
    // Records of "TimeStamp.bin" beside the creation time: the last reason change, the last measure change.
    static constexpr int reasonStampRecord = 1;
    static constexpr int measureStampRecord = 2;

    explicit VadazAlarms(QObject *parent = nullptr);
    ~VadazAlarms() override;

    using QObject::event;
    using VadazEvent::event;

    // Opens the journal with the prefix "a", its treatment columns and its text tables.
    QString open(VadazData *config, bool alarms, quint16 id) override;
    // Holds the alarm and stores what is held; its treatment fields start as 0. Returns its index (held
    // when it could not be written), -1 when the journal is not open or full.
    int append(const EventData &e) override;
    int addAlarm(const EventData &e);
    // The same without storing (store false): the alarm is held until storeHeld writes it.
    int holdAlarm(const EventData &e, quint64 group, bool store = false);

    bool setReason(int index, quint16 reason, quint16 op, quint8 level, qint64 time) override;
    bool setMeasure(int index, quint16 measure, quint16 op, quint8 level, qint64 time) override;
    bool hasReason(int index) override;
    bool hasMeasure(int index) override;
    bool isReasonEntered(int index) override;
    bool isMeasureEntered(int index) override;
    bool mayTreat(int index, const QString &operatorName, quint8 level) override;
    QString reasonText(int index) override;
    QString measureText(int index) override;
    QString reasonOperator(int index) override;
    QString measureOperator(int index) override;
    quint32 reasonDate(int index) override;
    quint32 measureDate(int index) override;
    bool markTreated(quint8 n, int index, qint64 time) override;
    bool isTreated(quint8 n, int index) override;
    int eventIndex(int index) override;

    // Opens treated archive n (created when missing); false when it cannot be opened, and the request
    // that needed it fails.
    bool openTreatedFile(quint8 n);
    // Bytes 0-7 of archive n: the time of its last change; ok (when given) says whether it opened.
    qint64 treatedTime(quint8 n, bool *ok = nullptr);
    // The bitmap of archive n (the bytes after its stamp): its length, and length bytes of it from
    // offset, zero bytes past its end; 0 and empty when the archive cannot be opened.
    qint64 treatedBitmapSize(quint8 n);
    QByteArray treatedBitmap(quint8 n, qint64 offset, int length);

    // recordBytes and writeRecord carry 34-byte images: the EventRecord, then Mark, Level, Reasons,
    // Measures, DateR, DateM, OperatorR and OperatorM, little-endian.
    void flush() override;
    // Empties the alarms and resets every treated archive to a new stamp and an empty bitmap; the text
    // tables stay.
    void clear() override;
    int recordSize() override;

    // The reason and measure images of alarm i: Mark, Level, number, date, operator (10 bytes).
    QByteArray reasonBytes(int index);
    QByteArray measureBytes(int index);

    // The number of text in a table. number 0: an entry with that text, or a new entry under the
    // smallest free number; otherwise entry number is set to text. A new or changed entry saves the
    // table with stamp (0 = now). 0 is a failure (no number free, or the table could not be saved): the
    // table is then as it was.
    quint16 operatorIndex(const QString &text, quint16 number = 0, qint64 stamp = 0);
    quint16 reasonIndex(const QString &text, quint16 number = 0, qint64 stamp = 0);
    quint16 measureIndex(const QString &text, quint16 number = 0, qint64 stamp = 0);
    // Replaces the operator table once it has been saved with stamp (0 = now).
    bool setOperatorTable(const QMap<quint16, QString> &table, qint64 stamp);
    // Replaces one text table once it has been saved with stamp (0 = now); a failed save keeps it.
    bool setTextTable(Table table, const QMap<quint16, QString> &texts, qint64 stamp);
    QMap<quint16, QString> textTable(Table table, qint64 *stamp = nullptr);

protected:
    // Byte offset of the bitmap in a treated archive, after its stamp.
    static constexpr int treatedBitmapOffset = 8;

    int extraImageSize() const override { return imageSize - EventRecord::size; }
    void extraImagesLocked(int first, int n, int limit, char *images, int stride, int offset) override;
    JournalWriteFailure extraFailureLocked() override;
    bool writeExtraLocked(int i, const QByteArray &bytes) override;
    void flushExtraLocked() override;
    void forEachExtraFile(const std::function<void(SyncedFile &)> &f) override;
    void clearExtraLocked() override;
    void cutExtraLocked() override;

    // Archive n, opened (created when missing) on first use; null when it cannot be opened. Archives
    // stay open for the journal's life; readers read them without the journal mutex.
    FileBase<quint8> *treatedArchive(quint8 n);
    // Writes the archive's stamp (time in ms, 0 = now); true when all eight bytes were written.
    static bool writeTreatedStamp(FileBase<quint8> &archive, qint64 time);
    // Sets the bit of alarm index (0 or more) in the archive, then its stamp (time in ms, 0 = now); false
    // when either was not written.
    static bool setTreatedBit(FileBase<quint8> &archive, qint64 index, qint64 time);

    // The treatment columns, in image order.
    FileBase<quint8> mark;
    FileBase<quint8> level;
    FileBase<quint16> reasons;
    FileBase<quint16> measures;
    FileBase<quint32> dateR;
    FileBase<quint32> dateM;
    FileBase<quint16> operatorR;
    FileBase<quint16> operatorM;

private:
    // Calls f(column, file name) for each treatment column, in image order.
    template <typename F> void forEachTreatment(F &&f)
    {
        f(mark, "Mark.bin");
        f(level, "Level.bin");
        f(reasons, "Reasons.bin");
        f(measures, "Measures.bin");
        f(dateR, "DateR.bin");
        f(dateM, "DateM.bin");
        f(operatorR, "OperatorR.bin");
        f(operatorM, "OperatorM.bin");
    }

    struct TextTable
    {
        QString path;
        quint8 type = 0;
        QMap<quint16, QString> texts;
        qint64 stamp = 0;
    };

    // Callers hold the journal mutex.
    quint16 textIndexLocked(TextTable &table, const QString &text, quint16 number, qint64 stamp);
    bool saveTableLocked(TextTable &table, qint64 stamp);
    void loadTable(TextTable &table);
    void resetTreatedLocked();
    bool setTreatment(int index, quint16 value, quint16 op, quint8 level, qint64 time, bool measure);
    QString tableText(const TextTable &table, quint16 number);
    quint8 markOf(int index);
    // Read without the journal mutex, the Mark byte first (see mayTreat).
    QByteArray treatmentBytes(int index, bool measure);
    TextTable &tableOf(Table table);

    QMutex tableMutex; // guards the three tables in memory; taken after the journal lock, never while
                       // a table is saved
    TextTable operators;
    TextTable reasonTexts;
    TextTable measureTexts;

    QMutex treatedMutex;                                         // guards the map, not the archives
    std::map<quint8, std::unique_ptr<FileBase<quint8>>> treated; // treatedMutex
    JournalWriteFailure extraFailure;                            // of the last treatment write, journal mutex
};
