#include "VadazEvent.h"

#include "AppPaths.h"
#include "PackedDateTime.h"
#include "VadazStatic.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <climits>

namespace {

const char *const columnNames[] = {"CDate.bin", "Date.bin",   "Flags.bin",  "Event.bin",    "Device.bin",
                                   "Unit.bin",  "Other1.bin", "Other2.bin", "TimeStamp.bin"};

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

QString threeDigits(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

} // namespace

VadazEvent::VadazEvent() = default;

VadazEvent::~VadazEvent() = default;

QString VadazEvent::folderPath(quint16 id)
{
    QString path = QStringLiteral("%1/%2/").arg(AppPaths::dataDir(), QStringLiteral("Events"));
    if (id >= 256)
        path += QStringLiteral("A%1-").arg(threeDigits(id >> 8));
    path += QStringLiteral("P%1/").arg(threeDigits(id & 0xFF));
    return path;
}

QString VadazEvent::columnPath(int column) const
{
    return prefix + QLatin1String(columnNames[column]);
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

    cdateColumn.openFile(columnPath(0), true);
    dateColumn.openFile(columnPath(1), true);
    flagsColumn.openFile(columnPath(2), true);
    eventColumn.openFile(columnPath(3), true);
    deviceColumn.openFile(columnPath(4), true);
    unitColumn.openFile(columnPath(5), true);
    other1Column.openFile(columnPath(6), true);
    other2Column.openFile(columnPath(7), true);
    timeStampColumn.openFile(columnPath(8), true);

    // A record counts only when every base column holds it whole; anything beyond is the trace of an
    // append that was cut off, and is dropped so the next append starts on a clean boundary.
    const qint64 whole = std::min({cdateColumn.records(), dateColumn.records(), flagsColumn.records(),
                                   eventColumn.records(), deviceColumn.records(), unitColumn.records(),
                                   other1Column.records(), other2Column.records(), qint64(INT_MAX)});
    recordCount.store(int(whole), std::memory_order_release);
    cutToCountLocked(cdateColumn);
    cutToCountLocked(dateColumn);
    cutToCountLocked(flagsColumn);
    cutToCountLocked(eventColumn);
    cutToCountLocked(deviceColumn);
    cutToCountLocked(unitColumn);
    cutToCountLocked(other1Column);
    cutToCountLocked(other2Column);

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

quint8 VadazEvent::eventClass(int i)
{
    QMutexLocker lock(&cacheMutex);
    if (!validIndex(i))
        return 0;
    if (i != classIndex) {
        classValue = VadazStatic::nameTables.eventAttributes.value(event(i), 0);
        classIndex = i;
    }
    return classValue;
}

namespace {
inline bool bit(quint8 value, quint8 mask)
{
    return (value & mask) != 0;
}
} // namespace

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
    return bit(eventClass(i), EventClass::Loop) && !bit(flagsOf(i), EventFlag::RelayUnit);
}

bool VadazEvent::isRelayUnit(int i)
{
    return bit(eventClass(i), EventClass::Relay) || bit(flagsOf(i), EventFlag::RelayUnit);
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
    QMutexLocker lock(&mutex);
    return recordBytesLocked(i);
}

QByteArray VadazEvent::recordBytesLocked(int i)
{
    if (!validIndex(i))
        return QByteArray(EventRecord::size, '\0');
    QByteArray out;
    out.reserve(EventRecord::size);
    out += cdateColumn.readRaw(i);
    out += dateColumn.readRaw(i);
    out += flagsColumn.readRaw(i);
    out += eventColumn.readRaw(i);
    out += deviceColumn.readRaw(i);
    out += unitColumn.readRaw(i);
    out += other1Column.readRaw(i);
    out += other2Column.readRaw(i);
    return out;
}

bool VadazEvent::writeRecord(int i, const QByteArray &bytes)
{
    QMutexLocker lock(&mutex);
    QMutexLocker cacheLock(&cacheMutex);
    if (!writeBaseImageLocked(i, bytes))
        return false;
    commitRecordsLocked(i);
    return true;
}

bool VadazEvent::writeBaseImageLocked(int i, const QByteArray &bytes)
{
    if (i < 0 || prefix.isEmpty())
        return false;
    QByteArray image = bytes.left(EventRecord::size);
    image.append(EventRecord::size - image.size(), '\0');
    auto share = [&image](int offset, int length) { return image.mid(offset, length); };
    const bool ok = cdateColumn.writeRaw(i, share(EventRecord::CDate, 4)) == 4 &&
                    dateColumn.writeRaw(i, share(EventRecord::Date, 4)) == 4 &&
                    flagsColumn.writeRaw(i, share(EventRecord::Flags, 1)) == 1 &&
                    eventColumn.writeRaw(i, share(EventRecord::Event, 1)) == 1 &&
                    deviceColumn.writeRaw(i, share(EventRecord::Device, 1)) == 1 &&
                    unitColumn.writeRaw(i, share(EventRecord::Unit, 1)) == 1 &&
                    other1Column.writeRaw(i, share(EventRecord::Other1, 2)) == 2 &&
                    other2Column.writeRaw(i, share(EventRecord::Other2, 2)) == 2;
    reportWrite(ok, "[VadazEvent::writeRecord]");
    dropCached(i);
    return ok;
}

void VadazEvent::flush()
{
    QMutexLocker lock(&mutex);
    flushLocked();
}

bool VadazEvent::flushLocked()
{
    bool ok = cdateColumn.flush();
    ok = dateColumn.flush() && ok;
    ok = flagsColumn.flush() && ok;
    ok = eventColumn.flush() && ok;
    ok = deviceColumn.flush() && ok;
    ok = unitColumn.flush() && ok;
    ok = other1Column.flush() && ok;
    ok = other2Column.flush() && ok;
    return ok;
}

void VadazEvent::clear()
{
    QMutexLocker lock(&mutex);
    clearLocked();
}

void VadazEvent::clearLocked()
{
    QMutexLocker cacheLock(&cacheMutex);
    recordCount.store(0, std::memory_order_release);
    cdateColumn.truncate(0);
    dateColumn.truncate(0);
    flagsColumn.truncate(0);
    eventColumn.truncate(0);
    deviceColumn.truncate(0);
    unitColumn.truncate(0);
    other1Column.truncate(0);
    other2Column.truncate(0);
    clearCachesLocked();
}

int VadazEvent::recordSize()
{
    return EventRecord::size;
}

QByteArray VadazEvent::columnBytes(JournalColumn column, int first, int n)
{
    if (n <= 0)
        return QByteArray();
    const int total = count();
    switch (column) {
    case JournalColumn::CDate:
        return cdateColumn.readRecords(first, n, total);
    case JournalColumn::Date:
        return dateColumn.readRecords(first, n, total);
    case JournalColumn::Flags:
        return flagsColumn.readRecords(first, n, total);
    case JournalColumn::Event:
        return eventColumn.readRecords(first, n, total);
    case JournalColumn::Device:
        return deviceColumn.readRecords(first, n, total);
    case JournalColumn::Unit:
        return unitColumn.readRecords(first, n, total);
    case JournalColumn::Other1:
        return other1Column.readRecords(first, n, total);
    case JournalColumn::Other2:
        return other2Column.readRecords(first, n, total);
    }
    return QByteArray();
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
