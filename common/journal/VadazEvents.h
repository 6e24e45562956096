#pragma once

#include "VadazEvent.h"
#include "VadazIEvents.h"

#include <QMap>
#include <QMutex>

class VadazPaswd;

// The bytes of code from the last to the first; empty when the first byte is 0xF0 (such codes carry no
// readable key number).
QByteArray reverseKeyCode(const QByteArray &code);

// A console's event journal ("e" files): the journal columns, plus one user number per record
// ("ePaswd.bin") and two tables, access-key code -> user number ("etPaswd.bin") and user number ->
// name ("etName.bin"). A key code or a name that comes with an event gets a user number 1-65534 for
// the life of the journal; the record stores the number, clients fetch the name table separately and
// follow its changes by the stamps namesStamp and previousNamesStamp.
class VadazEvents : public VadazIEvents, public virtual VadazEvent
{
    Q_OBJECT

public:
    static constexpr int imageSize = 18; // EventRecord, then the user number (little-endian)
    static constexpr quint16 lastUserNumber = 65534;

    explicit VadazEvents(QObject *parent = nullptr);
    ~VadazEvents() override;

    using QObject::event;
    using VadazEvent::event;

    // The console's password record, which names the holders of known keys (null: keys are named by
    // their code). Set by the console object before events arrive.
    void setPasswords(VadazPaswd *passwords);

    QString open(VadazData *config, bool alarms, quint16 id) override;
    // Holds the event without a user and stores what is held; returns its index (held when it could not
    // be written), -1 when the journal is not open or full.
    int append(const EventData &e) override;
    // Holds the event with the user number of its key code (flags 0x10) or name (flags 0x08) and stores
    // what is held. userName is in and out: for a key code it comes back with the name the journal
    // settled on. A new number is given only once the table that holds it is saved; when that fails the
    // event is stored without a user (and the failure logged), the tables unchanged. Returns the
    // record's index (held when it could not be written), -1 when the journal is not open or full.
    int addEvent(const EventData &e, const QByteArray &keyCode, QString &userName);
    // The same without storing (store false): the event is held until storeHeld writes it.
    int holdEvent(const EventData &e, const QByteArray &keyCode, QString &userName, quint64 group,
                  bool store = false);

    QString eventUser(int i) override;
    QString zoneText(int i) override;
    // The user number of record i, 0 = none.
    quint16 userNumber(int i);
    // The user numbers of the records at indexes[0, n) below limit (0 for the others), each read at
    // once over their span where they lie close together.
    void readUserNumbers(const int *indexes, int n, int limit, quint16 *numbers);
    // eventUser and zoneText of a record as read (readRecords) with its user number.
    QString userTextOf(const EventRecord &r, quint16 number);
    static QString zoneTextOf(const EventRecord &r);
    // Every row is a record of this journal.
    void locateRows(const int *rows, int n, VadazEvents **journals, int *records) override;

    // recordBytes and writeRecord carry 18-byte images: the EventRecord, then the user number.
    void flush() override;
    // Empties the records; the key and name tables stay, so user numbers remain valid.
    void clear() override;

    // Sets one name of the name table, or replaces the whole table, saved with stamp (0 = now). False
    // when the table could not be saved: the table and its stamps stay as they were, nothing is
    // announced.
    bool setUserName(quint16 number, const QString &name, qint64 stamp);
    bool setUserNames(const QMap<quint16, QString> &names, qint64 stamp);

    QMap<QByteArray, quint16> keyTable();
    QMap<quint16, QString> nameTable();
    // The name table's stamp, and its stamp before the last save (ms since 1970 UTC).
    qint64 namesStamp();
    qint64 previousNamesStamp();
    // The name table with both stamps, taken at one moment.
    QMap<quint16, QString> nameTable(qint64 &stamp, qint64 &previousStamp);

signals:
    // The name of user number changed in the journal of console id; number 0: the whole table.
    void signalUpdateTableName(ushort id, ushort number);

protected:
    // The user-number column ("ePaswd.bin"), one entry per record wherever the records are images.
    const FileBase<quint16> &userColumn() const { return users; }

    int extraImageSize() const override { return 2; }
    void extraImagesLocked(int first, int n, int limit, char *images, int stride, int offset) override;
    bool writeExtraLocked(int i, const QByteArray &bytes) override;
    QByteArray extraLocked(int i) override;
    JournalWriteFailure extraFailureLocked() override;
    void flushExtraLocked() override;
    void forEachExtraFile(const std::function<void(SyncedFile &)> &f) override;
    void clearExtraLocked() override;
    void cutExtraLocked() override;
    void dropCachedLocked(int i) override;
    void clearCachesLocked() override;

private:
    // Callers hold the journal mutex (and, for the tables, the table mutex where noted).
    quint16 assignUser(const EventData &e, const QByteArray &keyCode, QString &userName, bool &renamed);
    quint16 freeUserNumber() const; // table mutex
    // Save the table and, only when that succeeded, make it the journal's (with the names' stamps).
    // Called without the table mutex, which they take only to put the saved table in place: readers of
    // names do not wait for the disk. The journal mutex keeps the writers one at a time.
    bool saveKeys(const QMap<QByteArray, quint16> &table);
    bool saveUserNames(const QMap<quint16, QString> &table, qint64 stamp);
    void loadTables();
    void clearUserCache();

    VadazPaswd *passwords = nullptr;
    FileBase<quint16> users;
    RecordCache<QString> userCache; // cache lock
    RecordCache<QString> zoneCache; // cache lock

    QMutex tableMutex; // guards the tables and stamps in memory; taken after the journal and cache
                       // locks, never while a table is saved
    QMap<QByteArray, quint16> keys;
    QMap<quint16, QString> names;
    qint64 namesStampValue = 0;
    qint64 previousNamesStampValue = 0;
    QString keysPath;
    QString namesPath;
};
