/*
 * Stores a console's measurements as pairs of files, one of values and one of dates, opened the
 * first time a key is asked for and then kept in a map. Writers hold the write lock from finding
 * the history to the end of the write, and raise its atomic record count last. Readers take only
 * the short map lock once a history is open, and check that count before they read, so they do not
 * wait for a write. open must come first, because without a folder no history can be found or
 * made.
 */
#include "VadazADC.h"

#include "AppPaths.h"
#include "JournalFolders.h"
#include "PackedDateTime.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>

VadazADC::VadazADC(QObject *parent) : QObject(parent) {}

VadazADC::~VadazADC()
{
    // Waits for a write under way to end before the files are closed.
    QMutexLocker guard(&lock);
    for (auto &entry : histories)
        entry.second->values.close();
    for (auto &entry : histories)
        entry.second->dates.close();
}

QString VadazADC::folderPath(quint16 pku)
{
    return QStringLiteral("%1/%2/%3")
        .arg(AppPaths::dataDir(), JournalFolders::adc(), JournalFolders::consoleFolder(pku));
}

bool VadazADC::open(quint16 number)
{
    QMutexLocker guard(&lock);
    pku = number;
    folder = folderPath(number);
    return QDir().mkpath(folder);
}

quint16 VadazADC::pkuId()
{
    QMutexLocker guard(&lock);
    return pku;
}

// Key 0x0C03 (3075) gives "D012-S003": the high byte is 12, the low byte 3. The callers add
// "A.bin" or "D.bin".
QString VadazADC::baseName(quint16 key) const
{
    return QStringLiteral("%1/D%2-S%3")
        .arg(folder, JournalFolders::threeDigits(key >> 8), JournalFolders::threeDigits(key & 0xFF));
}

bool VadazADC::openFile(quint16 key, bool create)
{
    QMutexLocker guard(&lock);
    return historyLocked(key, create) != nullptr;
}

// Returns the open history or opens its files, null when that fails. The caller holds the write
// lock, so no other thread can add the same key between the lookup and the emplace below.
VadazADC::History *VadazADC::historyLocked(quint16 key, bool create)
{
    if (key == 0 || folder.isEmpty())
        return nullptr;
    {
        QMutexLocker map(&mapLock);
        const auto it = histories.find(key);
        if (it != histories.end())
            return it->second.get();
    }
    const QString base = baseName(key);
    const QString valuesPath = base + QStringLiteral("A.bin");
    if (!create && !QFile::exists(valuesPath))
        return nullptr;
    auto h = std::make_unique<History>();
    if (!h->values.openFile(valuesPath, false) || !h->dates.openFile(base + QStringLiteral("D.bin"), false))
        return nullptr;
    // Only records whole in both files count; a value whose date was never written is dropped.
    const qint64 whole = std::min({h->values.records(), h->dates.records(), qint64(INT_MAX)});
    // With 10 values and 9 dates, whole is 9 and the tenth value is cut off.
    if (h->values.records() > whole)
        h->values.truncate(whole);
    // Compared in bytes, so that a torn date is cut too: 38 bytes with 9 whole records exceed 36.
    if (h->dates.size() > whole * 4)
        h->dates.truncate(whole);
    // The count is set before the history enters the map, where readers can find it without the
    // write lock.
    h->count.store(int(whole), std::memory_order_release);
    QMutexLocker map(&mapLock);
    return histories.emplace(key, std::move(h)).first->second.get();
}

VadazADC::History *VadazADC::find(quint16 key)
{
    // A history already open is found without the write lock, so a reader never waits for a write;
    // only one whose files are still to be opened takes it.
    {
        QMutexLocker map(&mapLock);
        const auto it = histories.find(key);
        if (it != histories.end())
            return it->second.get();
    }
    QMutexLocker guard(&lock);
    return historyLocked(key, false);
}

// Writes the value first and the date only if that worked. The caller holds the write lock.
bool VadazADC::writeLocked(History &h, int index, quint8 value, quint32 date, bool flushed)
{
    bool ok;
    if (flushed) {
        ok = h.values.write(value, index) && h.dates.write(date, index);
    } else {
        QByteArray raw(4, '\0');
        qToLittleEndian<quint32>(date, raw.data());
        ok = h.values.writeRaw(index, QByteArray(1, char(value))) == 1 && h.dates.writeRaw(index, raw) == 4;
    }
    // The count rises only after both writes, and its release pairs with the readers' acquire:
    // whoever sees the new count finds the record written. Rewriting an older record leaves the
    // count alone.
    if (ok && index + 1 > h.count.load(std::memory_order_relaxed))
        h.count.store(index + 1, std::memory_order_release);
    return ok;
}

void VadazADC::announce(QMutexLocker<QMutex> &guard, quint16 key)
{
    // Announced after the lock is released: a receiver connected directly may read the history.
    const quint16 number = pku;
    guard.unlock();
    emit signalUpdateADC(number, key);
}

// The next index is the current count, read under the write lock, so two appends cannot take the
// same record. Only the low byte is kept: 300 is stored as 44.
bool VadazADC::addValue(quint16 key, int value)
{
    QMutexLocker guard(&lock);
    History *h = historyLocked(key, true);
    if (!h)
        return false;
    const int n = h->count.load(std::memory_order_relaxed);
    // At INT_MAX records, index + 1 would overflow the int count.
    if (n == INT_MAX || !writeLocked(*h, n, quint8(value & 0xFF), currentPackedDateTime(), true))
        return false;
    announce(guard, key);
    return true;
}

bool VadazADC::setValue(quint16 key, int value, quint32 date, quint32 index)
{
    QMutexLocker guard(&lock);
    // Checked while still unsigned, since a larger index would turn negative in the cast to int.
    if (index >= quint32(INT_MAX))
        return false;
    History *h = historyLocked(key, true);
    if (!h || !writeLocked(*h, int(index), quint8(value & 0xFF), date, true))
        return false;
    announce(guard, key);
    return true;
}

bool VadazADC::writeRecord(quint16 key, int index, quint8 value, quint32 date)
{
    QMutexLocker guard(&lock);
    if (index < 0 || index == INT_MAX)
        return false;
    History *h = historyLocked(key, true);
    return h && writeLocked(*h, index, value, date, false);
}

bool VadazADC::flush(quint16 key)
{
    QMutexLocker guard(&lock);
    History *h = historyLocked(key, false);
    if (!h)
        return false;
    const bool ok = h->values.flush() && h->dates.flush();
    announce(guard, key);
    return ok;
}

bool VadazADC::clearHistory(quint16 key)
{
    QMutexLocker guard(&lock);
    History *h = historyLocked(key, false);
    if (!h)
        return false;
    // The count drops before the files are cut, so a reader loading it from here on asks for no
    // record.
    h->count.store(0, std::memory_order_release);
    const bool ok = h->values.truncate(0) && h->dates.truncate(0);
    announce(guard, key);
    return ok;
}

int VadazADC::recordCount(quint16 key)
{
    History *h = find(key);
    return h ? h->count.load(std::memory_order_acquire) : 0;
}

quint8 VadazADC::value(quint16 key, int i)
{
    History *h = find(key);
    return h && i >= 0 && i < h->count.load(std::memory_order_acquire) ? h->values.read(i) : 0;
}

quint32 VadazADC::date(quint16 key, int i)
{
    History *h = find(key);
    return h && i >= 0 && i < h->count.load(std::memory_order_acquire) ? h->dates.read(i) : 0;
}

QString VadazADC::valueText(quint16 key, int i)
{
    return QString::number(value(key, i));
}

QByteArray VadazADC::valueBytes(quint16 key, int first, int n)
{
    History *h = find(key);
    // A negative n gives an empty array.
    if (!h)
        return QByteArray(std::max(n, 0), '\0');
    return h->values.readRecords(first, n, h->count.load(std::memory_order_acquire));
}

QByteArray VadazADC::dateBytes(quint16 key, int first, int n)
{
    History *h = find(key);
    // The size is computed as qsizetype, so n * 4 does not overflow an int on 64-bit systems.
    if (!h)
        return QByteArray(qsizetype(std::max(n, 0)) * 4, '\0');
    return h->dates.readRecords(first, n, h->count.load(std::memory_order_acquire));
}
