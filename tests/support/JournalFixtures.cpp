/*
 * Builds journal files from computed records, checks records read back against the same formula,
 * and can hold up the write and sync calls made on them. Records are split into one file per
 * field, all written through the same helper that creates folders and replaces contents. The gate
 * at the end is one lock, flag and counter shared by the whole process: calls routed through it
 * block while the flag is set, and a test can watch how many are held.
 */
#include "JournalFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <condition_variable>
#include <mutex>

#include <unistd.h>

namespace JournalFixtures {

EventData sampleEvent(int i)
{
    EventData e;
    // Date differs for each index, and other1 and other2 carry its low and high halves. For i =
    // 65537 they are 1 and 0xA5A4. The XOR keeps other2 non-zero for small indexes, so a zeroed
    // column does not match.
    e.date = 0x40000000u + quint32(i);
    e.flags = quint8((i * 37) & 0xE7); // no user bits: these records name nobody
    e.event = quint8(i % 251);
    e.device = quint8((i / 7) % 128);
    e.unit = quint8(i % 17);
    e.other1 = quint16(i & 0xFFFF);
    e.other2 = quint16((i >> 16) ^ 0xA5A5);
    return e;
}

bool isSampleRecord(const QByteArray &image, int i)
{
    if (image.size() < EventRecord::size)
        return false;
    const EventRecord r = EventRecord::fromBytes(image);
    EventRecord expected;
    // The stored cdate cannot be derived from i, so it is copied to make the comparison turn on
    // the event data alone. It only has to be non-zero, which rules out a record left as zeros.
    expected.cdate = r.cdate;
    expected.data = sampleEvent(i);
    return r.cdate != 0 && r == expected;
}

bool writeColumns(const QString &prefix, int count, const std::function<EventRecord(int)> &record)
{
    // The three tables run in parallel: entry c gives a column's file name, its offset in the
    // record image and its width. The widths add up to the 16 bytes of a record.
    static const char *const names[] = {"CDate.bin",  "Date.bin", "Flags.bin",  "Event.bin",
                                        "Device.bin", "Unit.bin", "Other1.bin", "Other2.bin"};
    static const int offsets[] = {EventRecord::CDate,  EventRecord::Date,   EventRecord::Flags,
                                  EventRecord::Event,  EventRecord::Device, EventRecord::Unit,
                                  EventRecord::Other1, EventRecord::Other2};
    static const int widths[] = {4, 4, 1, 1, 1, 1, 2, 2};
    QByteArray columns[8];
    for (int c = 0; c < 8; ++c)
        columns[c].reserve(qsizetype(count) * widths[c]);
    for (int i = 0; i < count; ++i) {
        const QByteArray image = record(i).toBytes();
        for (int c = 0; c < 8; ++c)
            columns[c].append(image.constData() + offsets[c], widths[c]);
    }
    for (int c = 0; c < 8; ++c) {
        if (!writeFile(prefix + QLatin1String(names[c]), columns[c]))
            return false;
    }
    return true;
}

bool writeEventCounter(const QString &prefix, quint32 counter, quint32 records)
{
    // Both numbers are little-endian, the counter first: counter 258 with 3 records gives 02 01 00
    // 00 03 00 00 00.
    QByteArray pair(8, '\0');
    qToLittleEndian<quint32>(counter, pair.data());
    qToLittleEndian<quint32>(records, pair.data() + 4);
    return writeFile(prefix + QStringLiteral("Info.bin"), pair);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file and an empty one both give an empty array; fileSize() tells them apart with
    // -1 and 0.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool moveFiles(const QString &from, const QString &to, bool copy)
{
    const QDir source(from);
    const QDir target(to);
    for (const QString &file : source.entryList(QDir::Files)) {
        // Neither copy nor rename replaces an existing file. The two folders must differ, since
        // the target's file is gone before the source is touched.
        QFile::remove(target.filePath(file));
        if (!(copy ? QFile::copy(source.filePath(file), target.filePath(file))
                   : QFile::rename(source.filePath(file), target.filePath(file))))
            return false;
    }
    return true;
}

bool removeFiles(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &file : dir.entryList(QDir::Files))
        if (!QFile::remove(dir.filePath(file)))
            return false;
    return true;
}

namespace StallGate {

namespace {
std::mutex lock;
std::condition_variable opened;
bool closed = false;
int waiting = 0;
} // namespace

void pass()
{
    std::unique_lock<std::mutex> guard(lock);
    // Counted even when the gate is open, but inside() cannot see that: the lock is released only
    // while really waiting. The condition is checked again after each wake-up, so a gate closed
    // again in the meantime keeps the call waiting.
    ++waiting;
    opened.wait(guard, [] { return !closed; });
    --waiting;
}

void close()
{
    const std::lock_guard<std::mutex> guard(lock);
    closed = true;
}

void open()
{
    {
        // Changing the flag under the lock means a call that has just found the gate closed is
        // already waiting when the notification comes. Notifying after the release lets woken
        // calls take the lock at once.
        const std::lock_guard<std::mutex> guard(lock);
        closed = false;
    }
    opened.notify_all();
}

int inside()
{
    const std::lock_guard<std::mutex> guard(lock);
    // Just after open() this may still count calls that have not yet woken.
    return waiting;
}

ssize_t write(int fd, const void *data, size_t length, off_t offset)
{
    // The lock is free again once pass() returns, so the real writes may overlap.
    pass();
    return ::pwrite(fd, data, length, offset);
}

int sync(DiskSync::Call call, int fd)
{
    pass();
    return DiskSync::systemSync(call, fd);
}

} // namespace StallGate

} // namespace JournalFixtures
