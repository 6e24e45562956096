#include "VadazEvent.h"

#include "AppPaths.h"
#include "FileErrorText.h"
#include "JournalFolders.h"
#include "Logging.h"
#include "PackedDateTime.h"
#include "VadazStatic.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The packed local time of now, converted once per second: the local-time conversion takes a
// process-wide lock in the C library and checks the zone file on every call, which serialised the
// appends of all consoles. Second since 1970 in the high half, packed time in the low half.
quint32 packedNow()
{
    static std::atomic<quint64> cached{0};
    const quint64 second = quint64(QDateTime::currentMSecsSinceEpoch() / 1000);
    const quint64 known = cached.load(std::memory_order_relaxed);
    if (known >> 32 == second)
        return quint32(known);
    const quint32 packed = currentPackedDateTime();
    cached.store((second << 32) | packed, std::memory_order_relaxed);
    return packed;
}

// A folder's descriptor, for the sync of its entries or of its file system; -1 when it cannot be opened.
int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QString folderOf(const QString &file)
{
    return QFileInfo(file).absolutePath();
}

} // namespace

QString JournalWriteFailure::reason() const
{
    return fileErrorText(qt_error_string(error));
}

VadazEvent::VadazEvent() = default;

VadazEvent::~VadazEvent() = default;

QString VadazEvent::folderPath(quint16 id)
{
    return QStringLiteral("%1/%2/%3/")
        .arg(AppPaths::dataDir(), JournalFolders::events(), JournalFolders::consoleFolder(id));
}

QString VadazEvent::open(VadazData *cfg, bool alarms, quint16 id)
{
    QMutexLocker lock(&mutex);
    return openLocked(cfg, alarms, id);
}

QString VadazEvent::openLocked(VadazData *cfg, bool alarms, quint16 id)
{
    {
        QMutexLocker cacheLock(&cacheMutex);
        if (cfg != config && !prefix.isEmpty())
            clearCachesLocked(); // texts of the old record must not outlive it
        config = cfg;
        consoleId = id;
    }
    if (!prefix.isEmpty())
        return prefix;

    const QString folder = folderPath(id);
    QDir().mkpath(folder);
    prefix = folder + QLatin1Char(alarms ? 'a' : 'e');

    // A record counts only when every record column holds it whole; anything beyond is the trace of an
    // append that was cut off, and is dropped so the next append starts on a clean boundary.
    qint64 whole = INT_MAX;
    forEachColumn([&](auto &column, const char *name) {
        column.openFile(prefix + QLatin1String(name), true);
        whole = std::min(whole, column.records());
    });
    timeStampColumn.openFile(prefix + QStringLiteral("TimeStamp.bin"), true);
    stored.store(int(whole), std::memory_order_release);
    recordCount.store(int(whole), std::memory_order_release);
    forEachColumn([&](auto &column, const char *) { cutToCountLocked(column); });
    // What the files hold may not be on the disk yet (the process that wrote it may have ended before
    // its sync): the first sync puts it there before any of it counts as synced.
    synced.store(0, std::memory_order_release);
    opened.store(int(whole), std::memory_order_release);
    forEachColumn([&](auto &column, const char *) { column.markDirty(); });
    timeStampColumn.markDirty();
    unsynced.store(whole > 0, std::memory_order_release);

    if (timeStampColumn.read(0) == 0)
        reportWrite(timeStampColumn.write(QDateTime::currentMSecsSinceEpoch(), 0), "[VadazEvent::open]");
    return prefix;
}

QString VadazEvent::filePrefix()
{
    QMutexLocker lock(&mutex);
    return prefix;
}

void VadazEvent::reportWrite(bool ok, const char *where, bool named)
{
    if (ok) {
        writeFailureReported = false;
        return;
    }
    if (!writeFailureReported) {
        if (named && !failure.file.isEmpty())
            qCCritical(torvOutages, "%s: write failed in %s: %s", where, qUtf8Printable(failure.file),
                       qUtf8Printable(failure.reason()));
        else
            qCCritical(torvOutages, "%s: write failed in %s", where, prefix.toUtf8().constData());
    }
    writeFailureReported = true;
}

int VadazEvent::append(const EventData &e)
{
    QMutexLocker lock(&mutex);
    const int index = holdLocked(e, QByteArray(), 0);
    if (index >= 0)
        reportWrite(storeHeldLocked(), "[VadazEvent::append]", true);
    return index;
}

int VadazEvent::hold(const EventData &e, quint64 group)
{
    QMutexLocker lock(&mutex);
    return holdLocked(e, QByteArray(), group);
}

int VadazEvent::holdLocked(const EventData &e, const QByteArray &extra, quint64 group)
{
    const int index = recordCount.load(std::memory_order_relaxed);
    if (prefix.isEmpty())
        return -1;
    if (index == INT_MAX) {
        reportWrite(false, "[VadazEvent::append] journal full");
        return -1;
    }
    HeldRecord h;
    h.record.cdate = packedNow();
    h.record.data = e;
    h.extra = extra;
    h.group = group;
    // Nothing is cached at or past the count, so no cache entry can name the new record.
    QMutexLocker cacheLock(&cacheMutex);
    held.append(h);
    recordCount.store(index + 1, std::memory_order_release);
    return index;
}

bool VadazEvent::storeNext()
{
    QMutexLocker lock(&mutex);
    return storeNextLocked();
}

bool VadazEvent::storeHeld()
{
    QMutexLocker lock(&mutex);
    return storeHeldLocked();
}

bool VadazEvent::storeHeldLocked()
{
    while (heldCount() > 0) {
        if (!storeNextLocked())
            return false;
    }
    return true;
}

bool VadazEvent::storeNextLocked()
{
    HeldRecord h;
    {
        QMutexLocker cacheLock(&cacheMutex);
        if (held.isEmpty())
            return true;
        h = held.constFirst();
    }
    const int i = stored.load(std::memory_order_relaxed);
    // Readers take record i from the held copy until it counts as stored, so it is written without
    // holding them up; a write cut short is written whole at the next attempt. The derived share goes
    // first: a record whose base columns are whole counts after a restart, and must have it.
    bool ok = true;
    if (!h.extra.isEmpty() && !writeExtraLocked(i, h.extra)) {
        ok = false;
        setFailure(extraFailureLocked());
    }
    ok = ok && writeColumnsLocked(i, h.record.toBytes());
    if (!ok)
        return false;
    // A journal opened where nothing could be written gets its creation time with its first record.
    if (timeStampColumn.read(0) == 0)
        setTimeStampLocked(0, QDateTime::currentMSecsSinceEpoch());
    unsynced.store(true, std::memory_order_release);
    QMutexLocker cacheLock(&cacheMutex);
    held.removeFirst();
    keepUnconfirmedLocked(h);
    stored.store(i + 1, std::memory_order_release);
    return true;
}

void VadazEvent::keepUnconfirmedLocked(const HeldRecord &h)
{
    unconfirmed.append(h);
    // Records beyond the bound were written where no peer waits for a sync; only their copies go.
    if (unconfirmed.size() > maxUnconfirmed)
        unconfirmed.removeFirst();
}

int VadazEvent::firstUnconfirmed() const
{
    return stored.load(std::memory_order_relaxed) - int(unconfirmed.size());
}

void VadazEvent::confirmLocked(int upTo)
{
    QMutexLocker cacheLock(&cacheMutex);
    const int n = qBound(0, upTo - firstUnconfirmed(), int(unconfirmed.size()));
    unconfirmed.remove(0, n);
    const int now = stored.load(std::memory_order_relaxed);
    synced.store(qBound(synced.load(std::memory_order_relaxed), upTo, now), std::memory_order_release);
}

void VadazEvent::lowerSyncedLocked(int n)
{
    if (synced.load(std::memory_order_relaxed) > n)
        synced.store(qMax(n, 0), std::memory_order_release);
}

void VadazEvent::holdUnconfirmedLocked()
{
    // The system reports a write-out that failed once, and the next sync succeeds whether the pages
    // reached the disk or not: only records written again after the failure are sure to.
    QMutexLocker cacheLock(&cacheMutex);
    if (unconfirmed.isEmpty())
        return;
    const int first = firstUnconfirmed();
    stored.store(first, std::memory_order_release);
    lowerSyncedLocked(first);
    held = unconfirmed + held;
    unconfirmed.clear();
}

bool VadazEvent::writeColumnsLocked(int i, const QByteArray &image)
{
    bool ok = true;
    int offset = 0;
    forEachColumn([&](auto &column, const char *) {
        constexpr int w = std::remove_reference_t<decltype(column)>::width;
        if (ok && column.writeRaw(i, image.constData() + offset, w) != w) {
            ok = false;
            setFailure({column.fileName(), column.writeError()});
        }
        offset += w;
    });
    return ok;
}

int VadazEvent::heldCount()
{
    QMutexLocker cacheLock(&cacheMutex);
    return int(held.size());
}

quint64 VadazEvent::heldGroup()
{
    QMutexLocker cacheLock(&cacheMutex);
    return held.isEmpty() ? noGroup : held.constFirst().group;
}

bool VadazEvent::unstoreLast(quint64 group)
{
    QMutexLocker lock(&mutex);
    const int i = stored.load(std::memory_order_relaxed) - 1;
    if (i < 0)
        return false;
    HeldRecord h;
    h.record = recordAt(i);
    h.extra = extraLocked(i);
    h.group = group;
    {
        // Held again first, so readers take it from memory while its columns are cut; held whatever
        // the cut does: the next store writes every column of the record whole.
        QMutexLocker cacheLock(&cacheMutex);
        if (!unconfirmed.isEmpty())
            unconfirmed.removeLast();
        held.prepend(h);
        stored.store(i, std::memory_order_release);
        lowerSyncedLocked(i);
    }
    bool cut = true;
    forEachColumn([&](auto &column, const char *) { cut = column.truncate(i) && cut; });
    return cut;
}

JournalWriteFailure VadazEvent::lastFailure()
{
    QMutexLocker lock(&mutex);
    return failure;
}

void VadazEvent::setFailure(const JournalWriteFailure &f)
{
    failure = f;
}

void VadazEvent::forEachSyncedFile(const std::function<void(SyncedFile &)> &f)
{
    forEachColumn([&](auto &column, const char *) { f(column); });
    f(timeStampColumn);
    forEachExtraFile(f);
}

QString VadazEvent::folder() const
{
    return folderOf(cdateColumn.fileName());
}

bool VadazEvent::syncToDisk(std::initializer_list<VadazEvent *> journals, JournalWriteFailure *failure)
{
    return syncToDisk(QList<VadazEvent *>(journals), failure);
}

bool VadazEvent::syncToDisk(const QList<VadazEvent *> &journals, JournalWriteFailure *failure,
                            const QList<SyncedFile *> &sideFiles, qint64 *commitUs,
                            const QList<StagedFile *> &stagedFiles)
{
    if (commitUs)
        *commitUs = 0;
    // Taken before the commit: a record written while it runs is covered by the next one.
    QList<QPair<VadazEvent *, int>> written; // each journal with its records written by now
    for (VadazEvent *journal : journals) {
        if (journal->unsynced.exchange(false, std::memory_order_acq_rel)) {
            QMutexLocker lock(&journal->mutex);
            written.append({journal, journal->stored.load(std::memory_order_relaxed)});
        }
    }
    const bool eachFile = DiskSync::scope() == DiskSync::Scope::EachFile;
    QList<SyncedFile *> sides;
    for (SyncedFile *file : sideFiles) {
        if (eachFile ? file->isWritten() : file->takeWritten())
            sides.append(file);
    }
    const bool stagedDue =
        std::any_of(stagedFiles.begin(), stagedFiles.end(), [](const StagedFile *f) { return f->isDue(); });
    if (written.isEmpty() && sides.isEmpty() && !stagedDue)
        return true;

    JournalWriteFailure f;
    bool failed = false;
    const auto fail = [&](const QString &file, int error) {
        if (!failed)
            f = {file, error != 0 ? error : EIO};
        failed = true;
    };
    // The files the commit covers, and the folders they lie in.
    QList<SyncedFile *> files;
    QStringList folders;
    const auto addFolder = [&folders](const QString &folder) {
        if (!folders.contains(folder))
            folders.append(folder);
    };
    for (const auto &[journal, upTo] : std::as_const(written)) {
        addFolder(journal->folder());
        // The folder's own entry: made with the journal.
        if (eachFile)
            addFolder(folderOf(journal->folder()));
        journal->forEachSyncedFile([&](SyncedFile &file) {
            if (eachFile || file.takeWritten())
                files.append(&file);
        });
    }
    for (SyncedFile *file : std::as_const(sides)) {
        files.append(file);
        addFolder(folderOf(file->fileName()));
    }
    if (eachFile) {
        // Every data sync below then waits for writes already under way.
        for (SyncedFile *file : std::as_const(files))
            file->startWriteOut();
    }
    // A staged file's new content takes the file's place (the old one stays beside it); the commit
    // covers both names with the rest.
    QList<QPair<StagedFile *, quint64>> moved;
    QStringList stagedFolders;
    for (StagedFile *staged : stagedFiles) {
        QString folder;
        quint64 generation = 0;
        if (!staged->moveIntoPlace(eachFile, &folder, &generation))
            continue;
        moved.append({staged, generation});
        addFolder(folder);
        stagedFolders.append(folder);
    }

    QElapsedTimer committing;
    committing.start();
    if (eachFile) {
        // An fdatasync of every file written, then an fsync of every folder they lie in (a file created
        // or renamed there).
        for (SyncedFile *file : std::as_const(files)) {
            if (const int error = file->syncData(DiskSync::Call::FileData)) {
                fail(file->fileName(), error);
                break;
            }
        }
        for (const QString &folder : std::as_const(folders)) {
            if (failed)
                break;
            const int fd = openFolder(folder);
            if (fd < 0) {
                fail(folder, errno);
                break;
            }
            errno = 0;
            if (DiskSync::sync(DiskSync::Call::File, fd) != 0)
                fail(folder, errno);
            ::close(fd);
        }
    } else {
        // One syncfs of each file system the files and folders lie on, through a descriptor opened before
        // the writes where there is one (a syncfs reports the write-back errors its file system met
        // since its descriptor was opened).
        struct Device
        {
            dev_t id = 0;
            int fd = -1;
            QString folder;
        };
        std::vector<Device> devices;
        const auto known = [&devices](dev_t id) {
            return std::any_of(devices.cbegin(), devices.cend(),
                               [id](const Device &d) { return d.id == id; });
        };
        // fd: a descriptor just opened or duplicated, or -1 with the reason in errno (no descriptor
        // free, most often: said as such, not as a bad one).
        const auto add = [&](int fd, const QString &folder) {
            const int openError = fd < 0 && errno != 0 ? errno : EBADF;
            struct stat status;
            if (fd < 0 || ::fstat(fd, &status) != 0) {
                const int error = fd < 0 ? openError : errno;
                if (fd >= 0)
                    ::close(fd);
                fail(folder, error);
            } else if (known(status.st_dev)) {
                ::close(fd);
            } else {
                devices.push_back({status.st_dev, fd, folder});
            }
        };
        for (const auto &[journal, upTo] : std::as_const(written)) {
            errno = 0;
            add(journal->cdateColumn.duplicateHandle(), journal->folder());
        }
        for (SyncedFile *file : std::as_const(sides)) {
            errno = 0;
            add(file->duplicateHandle(), folderOf(file->fileName()));
        }
        for (const QString &folder : std::as_const(stagedFolders)) {
            struct stat status;
            if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || !known(status.st_dev)) {
                errno = 0;
                add(openFolder(folder), folder);
            }
        }
        for (const Device &d : devices) {
            errno = 0;
            if (!failed && DiskSync::sync(DiskSync::Call::FileSystem, d.fd) != 0)
                fail(d.folder, errno);
            ::close(d.fd);
        }
    }
    if (commitUs)
        *commitUs = qMax<qint64>(1, committing.nsecsElapsed() / 1000);

    for (const auto &[staged, generation] : std::as_const(moved))
        staged->committed(generation, !failed);
    if (!failed) {
        for (const auto &[journal, upTo] : std::as_const(written)) {
            QMutexLocker lock(&journal->mutex);
            journal->confirmLocked(upTo);
        }
        return true;
    }
    // Whatever the commit was to cover is covered by the next one.
    for (SyncedFile *file : std::as_const(files))
        file->markDirty();
    for (const auto &[journal, upTo] : std::as_const(written)) {
        QMutexLocker lock(&journal->mutex);
        journal->holdUnconfirmedLocked();
        journal->unsynced.store(true, std::memory_order_release);
    }
    if (failure)
        *failure = f;
    if (!written.isEmpty()) {
        VadazEvent *through = written.constFirst().first;
        QMutexLocker lock(&through->mutex);
        through->setFailure(f);
    }
    return false;
}

void VadazEvent::commitRecordsLocked(int last)
{
    if (last + 1 > recordCount.load(std::memory_order_relaxed)) {
        stored.store(last + 1, std::memory_order_release);
        recordCount.store(last + 1, std::memory_order_release);
    }
}

quint16 VadazEvent::pkuId()
{
    QMutexLocker lock(&cacheMutex);
    return consoleId;
}

int VadazEvent::count()
{
    return recordCount.load(std::memory_order_acquire);
}

bool VadazEvent::validIndex(int i) const
{
    return i >= 0 && i < recordCount.load(std::memory_order_acquire);
}

quint32 VadazEvent::cdate(int i)
{
    return fieldOf(i, cdateColumn, [](const EventRecord &r) { return r.cdate; });
}

quint32 VadazEvent::date(int i)
{
    return fieldOf(i, dateColumn, [](const EventRecord &r) { return r.data.date; });
}

quint8 VadazEvent::event(int i)
{
    return fieldOf(i, eventColumn, [](const EventRecord &r) { return r.data.event; });
}

quint8 VadazEvent::device(int i)
{
    return fieldOf(i, deviceColumn, [](const EventRecord &r) { return r.data.device; });
}

quint8 VadazEvent::unit(int i)
{
    return fieldOf(i, unitColumn, [](const EventRecord &r) { return r.data.unit; });
}

quint16 VadazEvent::other1(int i)
{
    return fieldOf(i, other1Column, [](const EventRecord &r) { return r.data.other1; });
}

quint16 VadazEvent::other2(int i)
{
    return fieldOf(i, other2Column, [](const EventRecord &r) { return r.data.other2; });
}

quint16 VadazEvent::deviceUnit(int i)
{
    return quint16((device(i) << 8) | unit(i));
}

quint16 VadazEvent::partNumber(int i)
{
    return hasPart(i) ? other1(i) : 0;
}

quint8 VadazEvent::classOf(quint8 event)
{
    return VadazStatic::nameTables.eventAttributes.value(event, 0);
}

quint8 VadazEvent::eventClass(int i)
{
    QMutexLocker lock(&cacheMutex);
    if (!validIndex(i))
        return 0;
    if (i != classIndex) {
        classValue = classOf(event(i));
        classIndex = i;
    }
    return classValue;
}

namespace {
inline bool bit(quint8 value, quint8 mask)
{
    return (value & mask) != 0;
}

// The unit kind by the event's class and the record's flags.
inline bool loopUnit(quint8 eventClass, quint8 flags)
{
    return bit(eventClass, EventClass::Loop) && !bit(flags, EventFlag::RelayUnit);
}

inline bool relayUnit(quint8 eventClass, quint8 flags)
{
    return bit(eventClass, EventClass::Relay) || bit(flags, EventFlag::RelayUnit);
}
} // namespace

bool VadazEvent::isLoopUnitOf(const EventRecord &r)
{
    return loopUnit(classOf(r.data.event), r.data.flags);
}

bool VadazEvent::isRelayUnitOf(const EventRecord &r)
{
    return relayUnit(classOf(r.data.event), r.data.flags);
}

bool VadazEvent::isReaderUnitOf(const EventRecord &r)
{
    return bit(classOf(r.data.event), EventClass::Reader);
}

quint8 VadazEvent::flagsOf(int i)
{
    return fieldOf(i, flagsColumn, [](const EventRecord &r) { return r.data.flags; });
}

bool VadazEvent::isAlarmEvent(int i)
{
    return bit(eventClass(i), EventClass::Alarm);
}

bool VadazEvent::hasZone(int i)
{
    return bit(eventClass(i), EventClass::Zone);
}

bool VadazEvent::isLoopUnit(int i)
{
    return loopUnit(eventClass(i), flagsOf(i));
}

bool VadazEvent::isRelayUnit(int i)
{
    return relayUnit(eventClass(i), flagsOf(i));
}

bool VadazEvent::isReaderUnit(int i)
{
    return bit(eventClass(i), EventClass::Reader);
}

bool VadazEvent::hasPart(int i)
{
    return bit(flagsOf(i), EventFlag::PartNumber);
}

bool VadazEvent::hasUserName(int i)
{
    return bit(flagsOf(i), EventFlag::UserName);
}

bool VadazEvent::hasKeyCode(int i)
{
    return bit(flagsOf(i), EventFlag::KeyCode);
}

bool VadazEvent::hasUser(int i)
{
    return bit(flagsOf(i), EventFlag::User);
}

bool VadazEvent::isDeviceOnly(int i)
{
    return bit(flagsOf(i), EventFlag::DeviceOnly);
}

bool VadazEvent::isServerDate(int i)
{
    return bit(flagsOf(i), EventFlag::ServerDate);
}

bool VadazEvent::isServerTime(int i)
{
    return bit(flagsOf(i), EventFlag::ServerTime);
}

qint64 VadazEvent::timeStamp()
{
    return timeStampColumn.read(0);
}

qint64 VadazEvent::timeStampAt(int r)
{
    return timeStampColumn.read(r);
}

bool VadazEvent::setTimeStampAt(int r, qint64 ms)
{
    QMutexLocker lock(&mutex);
    return setTimeStampLocked(r, ms);
}

bool VadazEvent::setTimeStampLocked(int r, qint64 ms)
{
    const bool ok = timeStampColumn.write(ms, r);
    reportWrite(ok, "[VadazEvent::setTimeStampAt]");
    return ok;
}

QByteArray VadazEvent::recordBytes(int i)
{
    return recordImages(i, 1);
}

QByteArray VadazEvent::recordImages(int first, int n)
{
    // The cache lock, which no write holds while the system takes its bytes: the records in the columns
    // and the held ones stay as they are while the images are read.
    QMutexLocker lock(&cacheMutex);
    const int stride = EventRecord::size + extraImageSize();
    if (n <= 0)
        return QByteArray();
    QByteArray out(qsizetype(n) * stride, '\0');
    const int total = count();
    if (first >= total || qint64(first) + n <= 0)
        return out;
    const int inColumns = storedCount();
    int offset = 0;
    forEachColumn([&](auto &column, const char *) {
        fillImages(column, first, n, inColumns, out.data(), stride, offset);
    });
    extraImagesLocked(first, n, total, out.data(), stride, offset);
    if (total > inColumns)
        patchHeldImages(first, n, out.data(), stride);
    return out;
}

void VadazEvent::patchHeldImages(int first, int n, char *images, int stride)
{
    QMutexLocker cacheLock(&cacheMutex);
    const int from = qMax(first, storedCount());
    const int to = int(qMin<qint64>(qint64(first) + n, count()));
    for (int i = from; i < to; ++i) {
        const HeldRecord &h = held.at(i - storedCount());
        char *image = images + qsizetype(i - first) * stride;
        const QByteArray bytes = h.record.toBytes();
        std::memcpy(image, bytes.constData(), EventRecord::size);
        std::memcpy(image + EventRecord::size, h.extra.constData(),
                    size_t(qMin<qsizetype>(h.extra.size(), stride - EventRecord::size)));
    }
}

bool VadazEvent::heldAt(int i, HeldRecord &out)
{
    QMutexLocker cacheLock(&cacheMutex);
    const int k = i - storedCount();
    if (k < 0 || k >= held.size())
        return false;
    out = held.at(k);
    return true;
}

QByteArray VadazEvent::heldExtra(int i)
{
    HeldRecord h;
    return heldAt(i, h) ? h.extra : QByteArray();
}

EventRecord VadazEvent::recordAt(int i)
{
    EventRecord r;
    if (!validIndex(i))
        return r;
    QMutexLocker lock(&cacheMutex);
    HeldRecord h;
    if (heldAt(i, h))
        return h.record;
    r.cdate = cdateColumn.read(i);
    r.data.date = dateColumn.read(i);
    r.data.flags = flagsColumn.read(i);
    r.data.event = eventColumn.read(i);
    r.data.device = deviceColumn.read(i);
    r.data.unit = unitColumn.read(i);
    r.data.other1 = other1Column.read(i);
    r.data.other2 = other2Column.read(i);
    return r;
}

int VadazEvent::readRecords(const int *indexes, int n, EventRecord *records)
{
    // A record being rewritten holds the cache lock: no record is read half old, half new.
    QMutexLocker lock(&cacheMutex);
    const int total = count();
    const int inColumns = storedCount();
    std::vector<quint32> wide(size_t(qMax(n, 0)));
    std::vector<quint16> half(size_t(qMax(n, 0)));
    std::vector<quint8> bytes(size_t(qMax(n, 0)));
    cdateColumn.gather(indexes, n, inColumns, wide.data());
    for (int k = 0; k < n; ++k)
        records[k].cdate = wide[size_t(k)];
    dateColumn.gather(indexes, n, inColumns, wide.data());
    for (int k = 0; k < n; ++k)
        records[k].data.date = wide[size_t(k)];
    const auto takeBytes = [&](FileBase<quint8> &column, quint8 EventData::*field) {
        column.gather(indexes, n, inColumns, bytes.data());
        for (int k = 0; k < n; ++k)
            records[k].data.*field = bytes[size_t(k)];
    };
    takeBytes(flagsColumn, &EventData::flags);
    takeBytes(eventColumn, &EventData::event);
    takeBytes(deviceColumn, &EventData::device);
    takeBytes(unitColumn, &EventData::unit);
    const auto takeHalves = [&](FileBase<quint16> &column, quint16 EventData::*field) {
        column.gather(indexes, n, inColumns, half.data());
        for (int k = 0; k < n; ++k)
            records[k].data.*field = half[size_t(k)];
    };
    takeHalves(other1Column, &EventData::other1);
    takeHalves(other2Column, &EventData::other2);
    for (int k = 0; k < n && total > inColumns; ++k) {
        if (indexes[k] >= inColumns && indexes[k] < total)
            records[k] = held.at(indexes[k] - inColumns).record;
    }
    return total;
}

bool VadazEvent::writeRecord(int i, const QByteArray &bytes)
{
    QMutexLocker lock(&mutex);
    // Record images are copies of another journal: they do not mix with records of this one's own.
    if (i < 0 || prefix.isEmpty() || heldCount() > 0)
        return false;
    // A record rewritten in place keeps readers out, so no text is built from a record half rewritten;
    // one past the count is read by nobody until it counts, and readers go on meanwhile.
    QMutexLocker cacheLock(&cacheMutex);
    // A record already counted is rewritten: what was read of it goes (an append changes nothing read).
    const bool cacheHeld = i < count();
    if (!cacheHeld)
        cacheLock.unlock();
    const int size = EventRecord::size + extraImageSize();
    QByteArray image = bytes.left(size);
    image.append(size - image.size(), '\0');
    bool ok = writeExtraLocked(i, image.mid(EventRecord::size));
    if (!ok)
        setFailure(extraFailureLocked());
    ok = ok && writeColumnsLocked(i, image);
    reportWrite(ok, "[VadazEvent::writeRecord]", true);
    if (!cacheLock.isLocked())
        cacheLock.relock();
    dropCachedLocked(i);
    if (cacheHeld)
        noteRecordChange();
    if (!ok) {
        cutExtraLocked();
        return false;
    }
    unsynced.store(true, std::memory_order_release);
    // Kept to be written again should the sync fail; a record past the end leaves a gap no copy covers.
    const int inColumns = stored.load(std::memory_order_relaxed);
    HeldRecord copy;
    copy.record = EventRecord::fromBytes(image.left(EventRecord::size));
    copy.extra = image.mid(EventRecord::size);
    if (i == inColumns)
        keepUnconfirmedLocked(copy);
    else if (i > inColumns)
        unconfirmed.clear();
    else if (i >= firstUnconfirmed())
        unconfirmed[i - firstUnconfirmed()] = copy;
    commitRecordsLocked(i);
    return true;
}

void VadazEvent::flush()
{
    QMutexLocker lock(&mutex);
    forEachColumn([](auto &column, const char *) { column.flush(); });
    flushExtraLocked();
}

void VadazEvent::clear()
{
    QMutexLocker lock(&mutex);
    {
        QMutexLocker cacheLock(&cacheMutex);
        held.clear();
        unconfirmed.clear();
        stored.store(0, std::memory_order_release);
        synced.store(0, std::memory_order_release);
        recordCount.store(0, std::memory_order_release);
        ++resets;
        keptAtReset = 0;
        replacedCount = 0;
        clearCachesLocked();
    }
    // Readers see no record from here on, so the files are cut without holding them up.
    forEachColumn([](auto &column, const char *) { column.truncate(0); });
    clearExtraLocked();
}

bool VadazEvent::cut(int n)
{
    QMutexLocker lock(&mutex);
    QMutexLocker cacheLock(&cacheMutex);
    if (n < 0)
        return false;
    if (n >= recordCount.load(std::memory_order_relaxed))
        return true;
    recordCount.store(n, std::memory_order_release);
    ++resets;
    keptAtReset = n;
    replacedCount = qMin(replacedCount, n);
    if (n >= stored.load(std::memory_order_relaxed)) {
        held.resize(n - stored.load(std::memory_order_relaxed));
        return true;
    }
    held.clear();
    unconfirmed.resize(qBound(0, n - firstUnconfirmed(), int(unconfirmed.size())));
    stored.store(n, std::memory_order_release);
    lowerSyncedLocked(n);
    clearCachesLocked();
    // Readers see only the first n records from here on: the files are cut without holding them up.
    cacheLock.unlock();
    bool ok = true;
    forEachColumn([&](auto &column, const char *) { ok = column.truncate(n) && ok; });
    cutExtraLocked();
    return ok;
}

VadazEvent::Growth VadazEvent::growth()
{
    QMutexLocker lock(&cacheMutex);
    return {recordCount.load(std::memory_order_acquire), resets, keptAtReset, replacedCount};
}

void VadazEvent::setReplacedCount(int n)
{
    QMutexLocker lock(&cacheMutex);
    replacedCount = qMax(0, n);
}

int VadazEvent::recordSize()
{
    return EventRecord::size;
}

QByteArray VadazEvent::columnBytes(JournalColumn column, int first, int n)
{
    QMutexLocker cacheLock(&cacheMutex);
    const int total = count();
    const int inColumns = storedCount();
    QByteArray out;
    int c = 0;
    int offset = 0;
    int width = 0;
    forEachColumn([&](auto &file, const char *) {
        constexpr int w = std::remove_reference_t<decltype(file)>::width;
        if (c == int(column)) {
            out = file.readRecords(first, n, inColumns);
            width = w;
        } else if (c < int(column)) {
            offset += w;
        }
        ++c;
    });
    for (int i = qMax(first, inColumns); i < total && qint64(i) < qint64(first) + n; ++i) {
        const QByteArray image = held.at(i - inColumns).record.toBytes();
        std::memcpy(out.data() + qsizetype(i - first) * width, image.constData() + offset, size_t(width));
    }
    return out;
}

void VadazEvent::configReplaced()
{
    clearCaches();
}

void VadazEvent::dropCached(int i)
{
    QMutexLocker lock(&cacheMutex);
    dropCachedLocked(i);
}

void VadazEvent::clearCaches()
{
    QMutexLocker lock(&cacheMutex);
    clearCachesLocked();
}

void VadazEvent::dropCachedLocked(int i)
{
    groupCache.remove(i);
    customEventCache.remove(i);
    cdateTextCache.remove(i);
    ctimeTextCache.remove(i);
    dateTextCache.remove(i);
    timeTextCache.remove(i);
    eventTextCache.remove(i);
    partTextCache.remove(i);
    descriptionCache.remove(i);
    addressCache.remove(i);
    if (classIndex == i)
        classIndex = -1;
}

void VadazEvent::clearCachesLocked()
{
    groupCache.clear();
    customEventCache.clear();
    cdateTextCache.clear();
    ctimeTextCache.clear();
    dateTextCache.clear();
    timeTextCache.clear();
    eventTextCache.clear();
    partTextCache.clear();
    descriptionCache.clear();
    addressCache.clear();
    classIndex = -1;
    noteRecordChange();
}
