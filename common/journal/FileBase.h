#pragma once

#include "DiskSync.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The system call that writes a column's bytes (pwrite); tests put their own in its place to stall or
// fail writes. Null puts pwrite back.
using ColumnWriteCall = ssize_t (*)(int fd, const void *data, size_t length, off_t offset);
inline std::atomic<ColumnWriteCall> columnWriteCall{&::pwrite};
inline void setColumnWriteCall(ColumnWriteCall call)
{
    columnWriteCall.store(call ? call : &::pwrite);
}

// What a commit (VadazEvent::syncToDisk) needs of a file that is written in place: whether it was
// written since the last commit, and a descriptor to put it on the disk through.
class SyncedFile
{
public:
    virtual ~SyncedFile() = default;
    // Bytes were written or the size changed since the last commit that covered the file.
    virtual bool isWritten() const = 0;
    // Written since the last commit: true, and the mark is cleared (a write from now on sets it again).
    virtual bool takeWritten() = 0;
    // The commit that was to cover it failed, or what the file holds may not be on the disk yet.
    virtual void markDirty() = 0;
    // A new descriptor of the file (the caller closes it); -1 when it is not open.
    virtual int duplicateHandle() const = 0;
    virtual QString fileName() const = 0;
    // The data sync of the file alone (see FileBase).
    virtual int syncData(DiskSync::Call call) = 0;
    virtual void startWriteOut() = 0;
};

// One column of a journal: record i of the field lies at byte i x width of the file, raw little-endian,
// without header. Every read and write is one positioned system call on the file, so every write
// reaches the operating system at once and its result is known: the kept size only ever counts bytes
// that were really written.
//
// Reads take the column's mutex for their whole run. Writes are one at a time (the write lock) and take
// that mutex only before and after the system call, never while the system takes the bytes: a write the
// kernel holds up (a disk that other writers keep busy, a page being written out) keeps no reader
// waiting. Readers read records that are whole in the file (the journal counts a record only once it
// is written); where a write goes over bytes a read takes at the same time, the journal keeps the
// readers of that record out. A one-entry cache keeps the value of
// the record last read or written, so a text built from several tests of one record reads the file once.
// A walk forward through the records (each read a little past the one before, as a view scrolls or an
// export runs) fills a read-ahead window of the next readAheadBytes with one system call, and the reads
// that follow are served from it; a read elsewhere reads its record alone. Writes keep the window equal
// to the file.
//
// Indices below 0 read as 0 (raw reads as zero bytes) and write nothing.
template <typename T> class FileBase : public SyncedFile
{
    static_assert(std::is_same_v<T, quint8> || std::is_same_v<T, quint16> || std::is_same_v<T, quint32> ||
                      std::is_same_v<T, qint64>,
                  "a journal column holds 1, 2, 4 or 8 byte integers");

public:
    static constexpr int width = int(sizeof(T));
    // The bytes a read-ahead takes at once (a page of the file).
    static constexpr int readAheadBytes = 4096;
    static constexpr qint64 readAheadRecords = readAheadBytes / width;

    FileBase() = default;
    ~FileBase() override { close(); }
    FileBase(const FileBase &) = delete;
    FileBase &operator=(const FileBase &) = delete;

    // Opens the file read-write (created when missing) unless the column is open already. A failure with
    // fatal set ends the program through the fatal log; without it the column stays closed.
    bool openFile(const QString &path, bool fatal = true)
    {
        QMutexLocker writing(&writeMutex);
        QMutexLocker lock(&mutex);
        if (file.isOpen())
            return true;
        file.setFileName(path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            if (fatal)
                qFatal("[FileBase::openFile]: %s: %s", file.errorString().toUtf8().constData(),
                       path.toUtf8().constData());
            return false;
        }
        fileSize = file.size();
        cachedIndex = -1;
        dropWindowLocked();
        return true;
    }

    bool isOpen() const
    {
        QMutexLocker lock(&mutex);
        return file.isOpen();
    }

    void close()
    {
        QMutexLocker writing(&writeMutex);
        QMutexLocker lock(&mutex);
        file.close();
        fileSize = 0;
        cachedIndex = -1;
        dropWindowLocked();
        window = QByteArray();
    }

    QString fileName() const override
    {
        QMutexLocker lock(&mutex);
        return file.fileName();
    }

    // The file's descriptor while it is open, -1 otherwise.
    int handle() const
    {
        QMutexLocker lock(&mutex);
        return file.handle();
    }

    // The error number of the last write that did not write all its bytes (ENOSPC, EFBIG, EROFS...);
    // 0 once a write succeeded again.
    int writeError() const
    {
        QMutexLocker lock(&mutex);
        return lastWriteError;
    }

    // Length of the file in bytes as this column knows it.
    qint64 size() const
    {
        QMutexLocker lock(&mutex);
        return fileSize;
    }

    // Whole records in the file.
    qint64 records() const
    {
        QMutexLocker lock(&mutex);
        return fileSize / width;
    }

    // The value of record i; 0 beyond the end of the file or when the column is closed.
    T read(qint64 i)
    {
        QMutexLocker lock(&mutex);
        if (i < 0)
            return 0;
        if (i == cachedIndex)
            return cachedValue;
        const bool forward = lastRead >= 0 && i > lastRead && i - lastRead <= readAheadRecords;
        lastRead = i;
        if (!inWindowLocked(i) && forward)
            fillWindowLocked(i);
        if (inWindowLocked(i)) {
            cachedValue = qFromLittleEndian<T>(window.constData() + (i - windowFirst) * width);
            cachedIndex = i;
            return cachedValue;
        }
        cachedValue = 0;
        cachedIndex = -1;
        uchar raw[width] = {};
        if (readLocked(i * width, reinterpret_cast<char *>(raw), width) < 0)
            return 0;
        cachedValue = qFromLittleEndian<T>(raw);
        cachedIndex = i;
        return cachedValue;
    }

    // The values of the records at indexes[0, n), into values: records below 0 or at or past limit read
    // as 0. Indexes that lie close together (a range of records, a filtered run of them) are read with
    // one read of their span, others one by one.
    void gather(const int *indexes, int n, qint64 limit, T *values)
    {
        if (n <= 0)
            return;
        qint64 low = -1;
        qint64 high = -1;
        int inside = 0;
        for (int k = 0; k < n; ++k) {
            const qint64 i = indexes[k];
            if (i < 0 || i >= limit)
                continue;
            low = low < 0 ? i : qMin(low, i);
            high = qMax(high, i);
            ++inside;
        }
        if (inside == 0) {
            std::fill(values, values + n, T(0));
            return;
        }
        const qint64 span = high - low + 1;
        if (span > qMax<qint64>(qint64(inside) * 4, readAheadRecords)) {
            for (int k = 0; k < n; ++k)
                values[k] = indexes[k] >= 0 && indexes[k] < limit ? read(indexes[k]) : T(0);
            return;
        }
        const QByteArray bytes = readRecords(low, int(span), limit);
        for (int k = 0; k < n; ++k) {
            const qint64 i = indexes[k];
            values[k] =
                i >= 0 && i < limit ? qFromLittleEndian<T>(bytes.constData() + (i - low) * width) : T(0);
        }
    }

    // Stores value as record i; true when all its bytes were written.
    bool write(T value, qint64 i)
    {
        if (i < 0)
            return false;
        uchar raw[width];
        qToLittleEndian<T>(value, raw);
        QMutexLocker writing(&writeMutex);
        const qint64 written = writeUnlocked(i * width, reinterpret_cast<const char *>(raw), width);
        QMutexLocker lock(&mutex);
        const bool whole = written == width;
        if (whole) {
            cachedValue = value;
            cachedIndex = i;
        } else if (cachedIndex == i) {
            cachedIndex = -1;
        }
        return whole;
    }

    // The width raw bytes of record i, zero bytes past the end.
    QByteArray readRaw(qint64 i) { return readBytes(i * width, width); }

    // length raw bytes from byte offset, padded with zero bytes past the end of the file.
    QByteArray readBytes(qint64 offset, int length)
    {
        if (length <= 0)
            return QByteArray();
        QByteArray out(length, '\0');
        QMutexLocker lock(&mutex);
        readLocked(offset, out.data(), length);
        return out;
    }

    // The raw bytes of records [first, first + n); records below 0 or at or past limit read as zero bytes.
    QByteArray readRecords(qint64 first, int n, qint64 limit)
    {
        if (n <= 0)
            return QByteArray();
        QByteArray out(qsizetype(n) * width, '\0');
        readRecordsInto(first, n, limit, out.data());
        return out;
    }

    // The same into data, which holds n x width bytes, in one read.
    void readRecordsInto(qint64 first, int n, qint64 limit, char *data)
    {
        if (n <= 0)
            return;
        std::memset(data, 0, size_t(n) * width);
        const qint64 from = qMax<qint64>(first, 0);
        const qint64 to = qMin<qint64>(first + n, limit);
        if (to <= from)
            return;
        QMutexLocker lock(&mutex);
        readLocked(from * width, data + (from - first) * width, (to - from) * width);
    }

    // Writes bytes at byte offset i x width without touching the cache of another record; returns the
    // number of bytes written.
    qint64 writeRaw(qint64 i, const QByteArray &bytes)
    {
        return writeRaw(i, bytes.constData(), bytes.size());
    }

    qint64 writeRaw(qint64 i, const char *data, qint64 length)
    {
        if (i < 0 || length <= 0)
            return 0;
        const qint64 offset = i * width;
        QMutexLocker writing(&writeMutex);
        const qint64 written = writeUnlocked(offset, data, length);
        QMutexLocker lock(&mutex);
        // Any cached record that the bytes touched is dropped, so the cache stays equal to the file.
        if (cachedIndex >= 0 && cachedIndex * width < offset + length && offset < (cachedIndex + 1) * width)
            cachedIndex = -1;
        return written;
    }

    bool flush()
    {
        QMutexLocker lock(&mutex);
        return file.isOpen() && file.flush();
    }

    // Puts the bytes written since the last commit that worked on the disk with call (a data sync of
    // the file), without holding the column while the disk works: reads and writes go on meanwhile,
    // and what they write is left for the next commit. 0 when the column had nothing to sync or the
    // call worked; the error number otherwise.
    int syncData(DiskSync::Call call) override
    {
        int fd = -1;
        {
            QMutexLocker lock(&mutex);
            if (!dirty)
                return 0;
            fd = file.isOpen() ? ::dup(file.handle()) : -1;
            // (A column open whose duplicate fails lacks a free descriptor, most often.)
            if (fd < 0)
                return file.isOpen() && errno != 0 ? errno : EBADF;
            dirty = false;
        }
        errno = 0;
        const int result = DiskSync::sync(call, fd);
        const int error = result == 0 ? 0 : (errno != 0 ? errno : EIO);
        ::close(fd);
        if (error != 0) {
            QMutexLocker lock(&mutex);
            dirty = true;
        }
        return error;
    }

    bool takeWritten() override
    {
        QMutexLocker lock(&mutex);
        return std::exchange(dirty, false);
    }

    int duplicateHandle() const override
    {
        QMutexLocker lock(&mutex);
        return file.isOpen() ? ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0) : -1;
    }

    // Starts writing out what was written since the last commit, without waiting (the data syncs that
    // follow then wait for writes already under way, one after another, instead of starting each in
    // turn).
    void startWriteOut() override
    {
        int fd = -1;
        {
            QMutexLocker lock(&mutex);
            if (!dirty || !file.isOpen())
                return;
            fd = ::dup(file.handle());
        }
        // Starting a write-out may wait for the device's queue: no reader waits with it.
        if (fd >= 0) {
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            ::close(fd);
        }
    }

    bool isWritten() const override
    {
        QMutexLocker lock(&mutex);
        return dirty;
    }

    // What the file holds counts as not yet on the disk (a file opened after the process that wrote it
    // ended without its sync).
    void markDirty() override
    {
        QMutexLocker lock(&mutex);
        dirty = file.isOpen();
    }

    // Cuts the file to its first records whole records.
    bool truncate(qint64 records)
    {
        if (records < 0)
            return false;
        QMutexLocker writing(&writeMutex);
        int fd = -1;
        {
            QMutexLocker lock(&mutex);
            fd = file.isOpen() ? file.handle() : -1;
            if (fd < 0)
                return false;
            // Readers see the shorter file at once; the system cuts it without holding them up.
            fileSize = qMin(fileSize, records * width);
            dirty = true;
            if (cachedIndex >= records)
                cachedIndex = -1;
            dropWindowLocked();
        }
        int result = -1;
        do {
            result = ::ftruncate(fd, off_t(records * width));
        } while (result != 0 && errno == EINTR);
        struct stat status = {};
        const bool known = ::fstat(fd, &status) == 0;
        QMutexLocker lock(&mutex);
        if (known)
            fileSize = status.st_size;
        dropWindowLocked();
        return result == 0;
    }

private:
    // Positioned reads and writes on the file's descriptor: one system call each, no shared position.
    // A read stops at the end of the file, leaving the rest of data as it was; -1 on an error.
    qint64 readLocked(qint64 offset, char *data, qint64 length)
    {
        const int fd = file.handle();
        if (offset < 0 || fd < 0)
            return -1;
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, data + done, size_t(length - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

    // Writes data at offset through the write call, holding only the write lock (taken by the caller),
    // then records under the mutex what was written: the size, the window, the error. Returns the bytes
    // written.
    qint64 writeUnlocked(qint64 offset, const char *data, qint64 length)
    {
        int fd = -1;
        {
            QMutexLocker lock(&mutex);
            fd = file.handle();
        }
        qint64 done = 0;
        int error = 0;
        if (offset < 0 || fd < 0) {
            error = EBADF;
        } else {
            const ColumnWriteCall call = columnWriteCall.load();
            while (done < length) {
                const ssize_t n = call(fd, data + done, size_t(length - done), off_t(offset + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // A write that takes nothing and says nothing is a full disk.
                    error = n < 0 ? errno : ENOSPC;
                    break;
                }
                done += n;
            }
        }
        QMutexLocker lock(&mutex);
        lastWriteError = error;
        if (done > 0)
            dirty = true;
        if (done > 0 && offset + done > fileSize)
            fileSize = offset + done;
        // The window takes what was written over it.
        const qint64 windowStart = windowFirst * width;
        const qint64 from = qMax(offset, windowStart);
        const qint64 to = qMin(offset + done, windowStart + window.size());
        if (to > from)
            std::memcpy(window.data() + (from - windowStart), data + (from - offset), size_t(to - from));
        return done;
    }

    bool inWindowLocked(qint64 i) const
    {
        return i >= windowFirst && i < windowFirst + window.size() / width;
    }

    // The window from record i to the end of the file or readAheadRecords, whichever comes first.
    void fillWindowLocked(qint64 i)
    {
        dropWindowLocked();
        const qint64 n = qMin<qint64>(readAheadRecords, fileSize / width - i);
        if (n <= 0)
            return;
        window.resize(qsizetype(n * width));
        const qint64 got = readLocked(i * width, window.data(), n * width);
        if (got < width) {
            dropWindowLocked();
            return;
        }
        window.truncate(qsizetype(got / width * width));
        windowFirst = i;
    }

    void dropWindowLocked()
    {
        window.truncate(0);
        windowFirst = 0;
        lastRead = -1;
    }

    mutable QMutex mutex;
    QMutex writeMutex; // one write, cut, open or close at a time; taken before mutex
    QFile file;
    T cachedValue = 0;
    qint64 cachedIndex = -1;
    qint64 fileSize = 0;
    QByteArray window; // records from windowFirst on, as the file held them
    qint64 windowFirst = 0;
    qint64 lastRead = -1; // the record the last read asked for
    int lastWriteError = 0;
    bool dirty = false; // written since the last sync that worked
};
