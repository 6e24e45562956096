#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include <unistd.h>

// One column of a journal: record i of the field lies at byte i x width of the file, raw little-endian,
// without header. Every read and write is one positioned system call on the file, so every write
// reaches the operating system at once and its result is known: the kept size only ever counts bytes
// that were really written.
//
// Every operation takes the column's own mutex for its whole run. A one-entry cache keeps the value of
// the record last read or written, so a text built from several tests of one record reads the file once.
//
// Indices below 0 read as 0 (raw reads as zero bytes) and write nothing.
template <typename T> class FileBase
{
    static_assert(std::is_same_v<T, quint8> || std::is_same_v<T, quint16> || std::is_same_v<T, quint32> ||
                      std::is_same_v<T, qint64>,
                  "a journal column holds 1, 2, 4 or 8 byte integers");

public:
    static constexpr int width = int(sizeof(T));

    FileBase() = default;
    ~FileBase() { close(); }
    FileBase(const FileBase &) = delete;
    FileBase &operator=(const FileBase &) = delete;

    // Opens the file read-write (created when missing) unless the column is open already. A failure with
    // fatal set ends the program through the fatal log; without it the column stays closed.
    bool openFile(const QString &path, bool fatal = true)
    {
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
        return true;
    }

    bool isOpen() const
    {
        QMutexLocker lock(&mutex);
        return file.isOpen();
    }

    void close()
    {
        QMutexLocker lock(&mutex);
        file.close();
        fileSize = 0;
        cachedIndex = -1;
    }

    QString fileName() const
    {
        QMutexLocker lock(&mutex);
        return file.fileName();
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
        cachedValue = 0;
        cachedIndex = -1;
        uchar raw[width] = {};
        if (readLocked(i * width, reinterpret_cast<char *>(raw), width) < 0)
            return 0;
        cachedValue = qFromLittleEndian<T>(raw);
        cachedIndex = i;
        return cachedValue;
    }

    // Stores value as record i; true when all its bytes were written.
    bool write(T value, qint64 i)
    {
        QMutexLocker lock(&mutex);
        if (i < 0)
            return false;
        uchar raw[width];
        qToLittleEndian<T>(value, raw);
        const bool whole = writeLocked(i * width, reinterpret_cast<const char *>(raw), width) == width;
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
        const qint64 from = qMax<qint64>(first, 0);
        const qint64 to = qMin<qint64>(first + n, limit);
        if (to > from) {
            const QByteArray got = readBytes(from * width, int((to - from) * width));
            std::memcpy(out.data() + (from - first) * width, got.constData(), size_t(got.size()));
        }
        return out;
    }

    // Writes bytes at byte offset i x width without touching the cache of another record; returns the
    // number of bytes written.
    qint64 writeRaw(qint64 i, const QByteArray &bytes)
    {
        QMutexLocker lock(&mutex);
        if (i < 0 || bytes.isEmpty())
            return 0;
        const qint64 offset = i * width;
        const qint64 written = writeLocked(offset, bytes.constData(), bytes.size());
        // Any cached record that the bytes touched is dropped, so the cache stays equal to the file.
        if (cachedIndex >= 0 && cachedIndex * width < offset + bytes.size() &&
            offset < (cachedIndex + 1) * width)
            cachedIndex = -1;
        return written;
    }

    bool flush()
    {
        QMutexLocker lock(&mutex);
        return file.isOpen() && file.flush();
    }

    // Cuts the file to its first records whole records.
    bool truncate(qint64 records)
    {
        QMutexLocker lock(&mutex);
        if (records < 0 || !file.isOpen())
            return false;
        const bool ok = file.resize(records * width);
        fileSize = file.size();
        if (cachedIndex >= records)
            cachedIndex = -1;
        return ok;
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

    qint64 writeLocked(qint64 offset, const char *data, qint64 length)
    {
        const int fd = file.handle();
        if (offset < 0 || fd < 0)
            return 0;
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::pwrite(fd, data + done, size_t(length - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        if (done > 0 && offset + done > fileSize)
            fileSize = offset + done;
        return done;
    }

    mutable QMutex mutex;
    QFile file;
    T cachedValue = 0;
    qint64 cachedIndex = -1;
    qint64 fileSize = 0;
};
