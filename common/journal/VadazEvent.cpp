#include "VadazEvent.h"

#include "AppPaths.h"
#include "JournalFolders.h"
#include "PackedDateTime.h"
#include "VadazStatic.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <climits>
#include <type_traits>
#include <vector>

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

} // namespace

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
    if (cfg != config && !prefix.isEmpty())
        clearCaches(); // texts of the old record must not outlive it
    config = cfg;
    consoleId = id;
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
    recordCount.store(int(whole), std::memory_order_release);
    forEachColumn([&](auto &column, const char *) { cutToCountLocked(column); });

    if (timeStampColumn.read(0) == 0)
        reportWrite(timeStampColumn.write(QDateTime::currentMSecsSinceEpoch(), 0), "[VadazEvent::open]");
    return prefix;
}

QString VadazEvent::filePrefix()
{
    QMutexLocker lock(&mutex);
    return prefix;
}

void VadazEvent::reportWrite(bool ok, const char *where)
{
    if (ok) {
        writeFailureReported = false;
        return;
    }
    if (!writeFailureReported)
        qCritical("%s: write failed in %s", where, prefix.toUtf8().constData());
    writeFailureReported = true;
}

int VadazEvent::append(const EventData &e)
{
    QMutexLocker lock(&mutex);
    return appendLocked(e);
}

int VadazEvent::appendLocked(const EventData &e)
{
    const int index = recordCount.load(std::memory_order_relaxed);
    if (prefix.isEmpty())
        return -1;
    if (index == INT_MAX) {
        reportWrite(false, "[VadazEvent::append] journal full");
        return -1;
    }
    const bool ok = cdateColumn.write(packedNow(), index) && dateColumn.write(e.date, index) &&
                    flagsColumn.write(e.flags, index) && eventColumn.write(e.event, index) &&
                    deviceColumn.write(e.device, index) && unitColumn.write(e.unit, index) &&
                    other1Column.write(e.other1, index) && other2Column.write(e.other2, index);
    reportWrite(ok, "[VadazEvent::append]");
    if (!ok)
        return -1;
    // Nothing is cached at or past the count, so no cache entry can name the new record.
    commitRecordsLocked(index);
    return index;
}

void VadazEvent::commitRecordsLocked(int last)
{
    if (last + 1 > recordCount.load(std::memory_order_relaxed))
        recordCount.store(last + 1, std::memory_order_release);
}

quint16 VadazEvent::pkuId()
{
    QMutexLocker lock(&mutex);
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
    return validIndex(i) ? cdateColumn.read(i) : 0;
}

quint32 VadazEvent::date(int i)
{
    return validIndex(i) ? dateColumn.read(i) : 0;
}

quint8 VadazEvent::event(int i)
{
    return validIndex(i) ? eventColumn.read(i) : 0;
}

quint8 VadazEvent::device(int i)
{
    return validIndex(i) ? deviceColumn.read(i) : 0;
}

quint8 VadazEvent::unit(int i)
{
    return validIndex(i) ? unitColumn.read(i) : 0;
}

quint16 VadazEvent::other1(int i)
{
    return validIndex(i) ? other1Column.read(i) : 0;
}

quint16 VadazEvent::other2(int i)
{
    return validIndex(i) ? other2Column.read(i) : 0;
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
    return validIndex(i) ? flagsColumn.read(i) : 0;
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
    QMutexLocker lock(&mutex);
    const int stride = EventRecord::size + extraImageSize();
    if (n <= 0)
        return QByteArray();
    QByteArray out(qsizetype(n) * stride, '\0');
    const int total = count();
    if (first >= total || qint64(first) + n <= 0)
        return out;
    int offset = 0;
    forEachColumn(
        [&](auto &column, const char *) { fillImages(column, first, n, total, out.data(), stride, offset); });
    extraImagesLocked(first, n, total, out.data(), stride, offset);
    return out;
}

EventRecord VadazEvent::recordAt(int i)
{
    EventRecord r;
    if (!validIndex(i))
        return r;
    QMutexLocker lock(&cacheMutex);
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
    std::vector<quint32> wide(size_t(qMax(n, 0)));
    std::vector<quint16> half(size_t(qMax(n, 0)));
    std::vector<quint8> bytes(size_t(qMax(n, 0)));
    cdateColumn.gather(indexes, n, total, wide.data());
    for (int k = 0; k < n; ++k)
        records[k].cdate = wide[size_t(k)];
    dateColumn.gather(indexes, n, total, wide.data());
    for (int k = 0; k < n; ++k)
        records[k].data.date = wide[size_t(k)];
    const auto takeBytes = [&](FileBase<quint8> &column, quint8 EventData::*field) {
        column.gather(indexes, n, total, bytes.data());
        for (int k = 0; k < n; ++k)
            records[k].data.*field = bytes[size_t(k)];
    };
    takeBytes(flagsColumn, &EventData::flags);
    takeBytes(eventColumn, &EventData::event);
    takeBytes(deviceColumn, &EventData::device);
    takeBytes(unitColumn, &EventData::unit);
    const auto takeHalves = [&](FileBase<quint16> &column, quint16 EventData::*field) {
        column.gather(indexes, n, total, half.data());
        for (int k = 0; k < n; ++k)
            records[k].data.*field = half[size_t(k)];
    };
    takeHalves(other1Column, &EventData::other1);
    takeHalves(other2Column, &EventData::other2);
    return total;
}

bool VadazEvent::writeRecord(int i, const QByteArray &bytes)
{
    QMutexLocker lock(&mutex);
    if (i < 0 || prefix.isEmpty())
        return false;
    // Readers of texts wait, so no text is built from a record half rewritten.
    QMutexLocker cacheLock(&cacheMutex);
    const int size = EventRecord::size + extraImageSize();
    QByteArray image = bytes.left(size);
    image.append(size - image.size(), '\0');
    bool ok = writeExtraLocked(i, image.mid(EventRecord::size));
    int offset = 0;
    forEachColumn([&](auto &column, const char *) {
        constexpr int w = std::remove_reference_t<decltype(column)>::width;
        ok = ok && column.writeRaw(i, image.mid(offset, w)) == w;
        offset += w;
    });
    reportWrite(ok, "[VadazEvent::writeRecord]");
    dropCachedLocked(i);
    if (!ok) {
        cutExtraLocked();
        return false;
    }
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
    QMutexLocker cacheLock(&cacheMutex);
    recordCount.store(0, std::memory_order_release);
    forEachColumn([](auto &column, const char *) { column.truncate(0); });
    clearExtraLocked();
    clearCachesLocked();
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
    bool ok = true;
    forEachColumn([&](auto &column, const char *) { ok = column.truncate(n) && ok; });
    cutExtraLocked();
    clearCachesLocked();
    return ok;
}

int VadazEvent::recordSize()
{
    return EventRecord::size;
}

QByteArray VadazEvent::columnBytes(JournalColumn column, int first, int n)
{
    const int total = count();
    QByteArray out;
    int c = 0;
    forEachColumn([&](auto &file, const char *) {
        if (c++ == int(column))
            out = file.readRecords(first, n, total);
    });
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
}
