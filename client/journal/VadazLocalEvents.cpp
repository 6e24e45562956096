#include "VadazLocalEvents.h"

#include "Logging.h"
#include "UnreadableFile.h"

#include <QtEndian>

namespace {

// Records of "eInfo.bin": the counter, then the records held with it.
constexpr int counterRecord = 0;
constexpr int recordsRecord = 1;
constexpr int oldCounterRecord = 2;
// The server's counter at an emptying while it is awaited.
constexpr quint32 awaitedCounter = 0xFFFFFFFFu;

} // namespace

VadazLocalEvents::VadazLocalEvents(QObject *parent) : VadazEvents(parent) {}

VadazLocalEvents::~VadazLocalEvents() = default;

QString VadazLocalEvents::open(VadazData *config, bool alarms, quint16 id)
{
    const QString path = VadazEvents::open(config, alarms, id);
    if (!info.isOpen()) {
        info.openFile(path + QStringLiteral("Info.bin"));
        if (info.records() > oldCounterRecord)
            oldCounter = info.read(oldCounterRecord);
        mendCounter();
        checkUserColumn();
        oldBelow.store(count());
    }
    return path;
}

void VadazLocalEvents::checkUserColumn()
{
    const qint64 held = count();
    const qint64 numbered = userColumn().records();
    if (numbered >= held)
        return;
    // The records past the column's end would read as events without their key holder for good; the
    // server's counter cannot be set back to fewer records, so the copy starts again.
    bindata::reportCopyDropped(
        "VadazLocalEvents",
        QStringLiteral("Номера пользователей есть у %1 записей из %2").arg(numbered).arg(held),
        userColumn().fileName());
    clear();
}

void VadazLocalEvents::mendCounter()
{
    const qint64 held = count();
    const quint32 stored = info.read(counterRecord);
    if (info.records() > recordsRecord) {
        // Never more records than the counter passed: each record takes a position of the server's.
        const quint32 records = info.read(recordsRecord);
        if (records <= stored && records <= held) {
            covered = records;
            if (records == held)
                return;
            // A block cut off before its counter: its records come again.
            qInfo("[VadazLocalEvents] %s: %lld записей после счётчика событий отрезаны, они будут получены "
                  "снова",
                  qUtf8Printable(filePrefix()), static_cast<long long>(held - records));
            if (!cut(int(records)))
                qCritical("[VadazLocalEvents] %s: записи после счётчика не отрезаны",
                          qUtf8Printable(filePrefix()));
            return;
        }
    } else if (held <= stored) {
        // The counter of an earlier version, or none with no records: taken with the records held.
        covered = quint32(held);
        if (info.records() > counterRecord)
            writeCounter(stored, covered);
        return;
    }
    qCWarning(torvWarnings,
              "[VadazLocalEvents] %s: счётчик событий %u не сходится с %lld записями копии, она будет "
              "получена заново",
              qUtf8Printable(filePrefix()), stored, static_cast<long long>(held));
    clear();
}

quint32 VadazLocalEvents::counter()
{
    return info.read(counterRecord);
}

bool VadazLocalEvents::setCounter(quint32 value)
{
    return writeCounter(value, quint32(count()));
}

bool VadazLocalEvents::writeCounter(quint32 value, quint32 records)
{
    // One write: the counter never stands on disk beside a record count it does not go with.
    char pair[8];
    qToLittleEndian<quint32>(value, pair);
    qToLittleEndian<quint32>(records, pair + 4);
    const bool ok = info.writeRaw(counterRecord, QByteArray(pair, sizeof pair)) == qint64(sizeof pair);
    if (ok)
        covered = records;
    reportWrite(ok, "[VadazLocalEvents::setCounter]");
    return ok;
}

bool VadazLocalEvents::storeBlock(int first, const QList<QByteArray> &images, quint32 value)
{
    const quint32 before = counter();
    const quint32 coveredBefore = covered;
    bool ok = first >= 0;
    for (int i = 0; ok && i < images.size(); ++i)
        ok = writeRecord(first + i, images.at(i));
    ok = ok && writeCounter(value, quint32(count()));
    if (!ok) {
        cut(int(coveredBefore));
        writeCounter(before, coveredBefore);
    }
    // The events scanned past what the server held at the emptying are news: at most the block's last
    // ones (the workstation may not see every event scanned).
    const qint64 scannedNews =
        oldCounter == awaitedCounter ? 0 : qint64(counter()) - qMax<qint64>(before, oldCounter);
    const int held = count();
    if (scannedNews <= 0)
        oldBelow.store(held);
    else
        oldBelow.store(qMax(oldBelow.load(), held - int(qMin<qint64>(scannedNews, images.size()))));
    flush();
    return ok;
}

void VadazLocalEvents::clear()
{
    // The server's counter is awaited before the records go: a kill between the two leaves a copy whose
    // filling is judged as an emptied copy's.
    setOldCounter(awaitedCounter);
    VadazEvents::clear();
    writeCounter(0, 0);
    oldBelow.store(0);
}

void VadazLocalEvents::noteServerCount(quint32 events)
{
    if (oldCounter == awaitedCounter)
        setOldCounter(events);
}

void VadazLocalEvents::setOldCounter(quint32 value)
{
    oldCounter = value;
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    reportWrite(info.writeRaw(oldCounterRecord, QByteArray(bytes, sizeof bytes)) == qint64(sizeof bytes),
                "[VadazLocalEvents::setOldCounter]");
}
