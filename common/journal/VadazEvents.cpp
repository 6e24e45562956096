/*
 * Adds a user to each journal record: a number in a column parallel to the record columns,
 * resolved through one table from key codes and another to names. An incoming event gets its
 * number first, is then held with it as two extra bytes, and is stored at once or later. Reading
 * takes the number from the held bytes or the column, then the name from the table in memory.
 * Changes to the tables run under the journal mutex, reach the disk before they replace the tables
 * in memory, and are signalled after that mutex is released. open comes first, since it sets the
 * table paths.
 */
#include "VadazEvents.h"

#include "BinData.h"
#include "VadazPaswd.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <vector>

QByteArray reverseKeyCode(const QByteArray &code)
{
    // The cast matters where char is signed: 0xF0 would otherwise be negative and never match.
    if (!code.isEmpty() && quint8(code.at(0)) == 0xF0)
        return QByteArray();
    QByteArray out = code;
    std::reverse(out.begin(), out.end());
    return out;
}

VadazEvents::VadazEvents(QObject *parent) : VadazIEvents(parent) {}

VadazEvents::~VadazEvents() = default;

void VadazEvents::setPasswords(VadazPaswd *p)
{
    QMutexLocker lock(&mutex);
    passwords = p;
}

QString VadazEvents::open(VadazData *cfg, bool alarms, quint16 id)
{
    QMutexLocker lock(&mutex);
    // Read before openLocked runs, so that a repeated open leaves the column and the loaded tables
    // as they are.
    const bool wasOpen = !prefix.isEmpty();
    const QString path = openLocked(cfg, alarms, id);
    if (wasOpen)
        return path;
    // path is a file name prefix rather than a directory: one ending in "e" gives "ePaswd.bin".
    users.openFile(path + QStringLiteral("Paswd.bin"), true);
    // User numbers past the last whole record belong to no record.
    cutExtraLocked();
    keysPath = path + QStringLiteral("tPaswd.bin");
    namesPath = path + QStringLiteral("tName.bin");
    loadTables();
    return path;
}

void VadazEvents::loadTables()
{
    QMutexLocker lock(&tableMutex);
    qint64 keysStamp = 0;
    if (QFile::exists(keysPath))
        bindata::loadValue(keysPath, bindata::KeyTableFile, keys, keysStamp);
    namesStampValue = 0;
    if (QFile::exists(namesPath))
        bindata::loadValue(namesPath, bindata::UserNamesFile, names, namesStampValue);
    // The earlier stamp is not loaded from the file, so both stamps are equal until the next save.
    previousNamesStampValue = namesStampValue;
}

int VadazEvents::append(const EventData &e)
{
    QString noUser;
    return addEvent(e, QByteArray(), noUser);
}

int VadazEvents::addEvent(const EventData &e, const QByteArray &keyCode, QString &userName)
{
    return holdEvent(e, keyCode, userName, 0, true);
}

int VadazEvents::holdEvent(const EventData &e, const QByteArray &keyCode, QString &userName, quint64 group,
                           bool store)
{
    QMutexLocker lock(&mutex);
    bool renamed = false;
    const quint16 number = assignUser(e, keyCode, userName, renamed);
    if (renamed)
        clearUserCache();
    // The user number is part of the record: it is held and stored with it, never without it.
    QByteArray user(sizeof number, '\0');
    // The byte order is fixed whatever the processor: number 258 is held as the bytes 02 01.
    qToLittleEndian<quint16>(number, user.data());
    const int index = holdLocked(e, user, group);
    if (index >= 0 && store)
        reportWrite(storeHeldLocked(), "[VadazEvents::addEvent]", true);
    // The id is copied while the mutex is held and the signals follow its release, so a directly
    // connected slot does not run with the journal locked. A new name is announced even when the
    // event itself was refused, because its table is already saved.
    const quint16 id = consoleId;
    lock.unlock();
    if (renamed)
        emit signalUpdateTableName(id, number);
    if (index >= 0)
        emit signalUpdateEvents(id);
    return index;
}

void VadazEvents::clearUserCache()
{
    QMutexLocker lock(&cacheMutex);
    // The cache is keyed by record and one user number can stand in many records, so a changed
    // name empties it whole.
    userCache.clear();
    noteRecordChange();
}

// Finds or reserves the number, then saves the name if it is new or different. The table mutex is
// opened around each save; the journal mutex held by the caller keeps other writers from changing
// the tables meanwhile. 0 means the record gets no user.
quint16 VadazEvents::assignUser(const EventData &e, const QByteArray &keyCode, QString &userName,
                                bool &renamed)
{
    QMutexLocker lock(&tableMutex);
    quint16 number = 0;
    if (e.flags & EventFlag::KeyCode) {
        number = keys.value(keyCode, 0);
        if (number == 0) {
            number = freeUserNumber();
            // A number that was never stored could go to another key after a restart, and the records
            // would then name the wrong person: the key gets its number only once the table is saved.
            QMap<QByteArray, quint16> table = keys;
            table.insert(keyCode, number);
            // saveKeys takes the table mutex itself, and a QMutex is not recursive: calling it
            // with the lock held would deadlock.
            lock.unlock();
            if (!saveKeys(table)) {
                qCritical("[VadazEvents::addEvent] Ключ не сохранен, событие записано без пользователя");
                return 0;
            }
            lock.relock();
        }
        if (userName.isEmpty()) {
            if (passwords && passwords->pwdCodes.contains(keyCode))
                userName = passwords->pwdName.value(passwords->pwdCodes.value(keyCode));
            else
                userName = QString::fromLatin1(reverseKeyCode(keyCode).toHex());
        }
    } else if (e.flags & EventFlag::UserName) {
        // A name event without a name names nobody: reserving a number for it would hand out a number
        // that no table holds, and the next new user would get the same one.
        if (userName.isEmpty())
            return 0;
        // QMap runs in key order, so if numbers 7 and 12 share the name, 7 is taken.
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            if (it.value() == userName) {
                number = it.key();
                break;
            }
        }
        if (number == 0)
            number = freeUserNumber();
    }
    // An unchanged name is not saved again, so repeated events of one user neither rewrite the
    // file nor move its stamps.
    if (!userName.isEmpty() && number != 0 && (!names.contains(number) || names.value(number) != userName)) {
        QMap<quint16, QString> table = names;
        table.insert(number, userName);
        lock.unlock();
        if (saveUserNames(table, 0)) {
            // A number also present in the key table is already on disk there, so it stays usable
            // although its name was not saved.
            renamed = true;
        } else if (!keyTable().values().contains(number)) {
            // A name's number lives in the name table alone: unsaved, it is not handed out.
            qCritical("[VadazEvents::addEvent] Имя не сохранено, событие записано без пользователя");
            return 0;
        }
    }
    return number;
}

quint16 VadazEvents::freeUserNumber() const
{
    // A number is free only if neither table has it, and the lowest gap is taken: with 1, 2 and 4
    // in use the result is 3. The vector is indexed by the number itself, hence the extra slot for
    // 0 and the range checks on numbers from the tables.
    std::vector<bool> used(lastUserNumber + 1, false);
    for (const quint16 n : keys)
        if (n <= lastUserNumber)
            used[n] = true;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        if (it.key() <= lastUserNumber)
            used[it.key()] = true;
    // The limit must stay below 65535: a quint16 counter would wrap to 0 there and the loop would
    // not end.
    for (quint16 n = 1; n <= lastUserNumber; ++n)
        if (!used[n])
            return n;
    qCritical("[VadazEvents] Закончились свободные номера уникальных имен (>65534)");
    return 0;
}

bool VadazEvents::saveKeys(const QMap<QByteArray, quint16> &table)
{
    if (!bindata::saveValue(keysPath, bindata::KeyTableFile, table))
        return false;
    QMutexLocker lock(&tableMutex);
    keys = table;
    return true;
}

bool VadazEvents::saveUserNames(const QMap<quint16, QString> &table, qint64 stamp)
{
    // Saved now: always newer than before, so two names stored within one millisecond are two changes.
    const qint64 saved = stamp != 0 ? stamp : std::max(QDateTime::currentMSecsSinceEpoch(), namesStamp() + 1);
    if (!bindata::saveValue(namesPath, bindata::UserNamesFile, table, saved))
        return false;
    QMutexLocker lock(&tableMutex);
    names = table;
    // The old stamp moves down before it is overwritten: stamps 500 and 700 become 700 and 900
    // after a save at 900.
    previousNamesStampValue = namesStampValue;
    namesStampValue = saved;
    return true;
}

bool VadazEvents::setUserName(quint16 number, const QString &name, qint64 stamp)
{
    QMutexLocker lock(&mutex);
    // Copying, editing and saving happen under one hold of the journal mutex, otherwise a name
    // saved in between by an event would be lost.
    QMap<quint16, QString> table = nameTable();
    table.insert(number, name);
    if (!saveUserNames(table, stamp))
        return false;
    clearUserCache();
    const quint16 id = consoleId;
    lock.unlock();
    emit signalUpdateTableName(id, number);
    return true;
}

bool VadazEvents::setUserNames(const QMap<quint16, QString> &table, qint64 stamp)
{
    QMutexLocker lock(&mutex);
    if (!saveUserNames(table, stamp))
        return false;
    clearUserCache();
    const quint16 id = consoleId;
    lock.unlock();
    emit signalUpdateTableName(id, 0);
    return true;
}

QMap<QByteArray, quint16> VadazEvents::keyTable()
{
    QMutexLocker lock(&tableMutex);
    return keys;
}

QMap<quint16, QString> VadazEvents::nameTable()
{
    QMutexLocker lock(&tableMutex);
    return names;
}

QMap<quint16, QString> VadazEvents::nameTable(qint64 &stamp, qint64 &previousStamp)
{
    QMutexLocker lock(&tableMutex);
    stamp = namesStampValue;
    previousStamp = previousNamesStampValue;
    return names;
}

qint64 VadazEvents::namesStamp()
{
    QMutexLocker lock(&tableMutex);
    return namesStampValue;
}

qint64 VadazEvents::previousNamesStamp()
{
    QMutexLocker lock(&tableMutex);
    return previousNamesStampValue;
}

quint16 VadazEvents::userNumber(int i)
{
    if (!validIndex(i))
        return 0;
    // Records from storedCount on are still held in memory, their number in the extra bytes. If
    // fewer than two bytes come back, the column is read instead.
    if (i >= storedCount()) {
        const QByteArray extra = heldExtra(i);
        if (extra.size() >= 2)
            return qFromLittleEndian<quint16>(extra.constData());
    }
    return users.read(i);
}

void VadazEvents::readUserNumbers(const int *indexes, int n, int limit, quint16 *numbers)
{
    // The count is taken once so both passes split the indexes at the same place. With 100 stored
    // and limit 103, index 98 comes from the column, 101 from the held bytes, and 105 gets no
    // number.
    const int inColumns = storedCount();
    users.gather(indexes, n, qMin(limit, inColumns), numbers);
    for (int k = 0; k < n; ++k) {
        if (indexes[k] >= inColumns && indexes[k] < limit)
            numbers[k] = userNumber(indexes[k]);
    }
}

void VadazEvents::locateRows(const int *rows, int n, VadazEvents **journals, int *records)
{
    std::fill(journals, journals + n, this);
    std::copy(rows, rows + n, records);
}

QString VadazEvents::userTextOf(const EventRecord &r, quint16 number)
{
    if (!(r.data.flags & EventFlag::User))
        return QString();
    QMutexLocker lock(&tableMutex);
    const auto it = names.constFind(number);
    if (it != names.cend())
        return it.value();
    // A number missing from the table is shown with its value, which keeps it apart from a record
    // that has no user at all.
    return QStringLiteral("Пароля (№%1) нет в базе").arg(number);
}

QString VadazEvents::eventUser(int i)
{
    return cachedValue<QString>(userCache, i, QString(), [&] {
        const EventRecord r = recordAt(i);
        return userTextOf(r, (r.data.flags & EventFlag::User) ? userNumber(i) : quint16(0));
    });
}

QString VadazEvents::zoneTextOf(const EventRecord &r)
{
    // The event's class decides here, not a record flag; partTextOf reads the same other1 field as
    // a part number.
    return (classOf(r.data.event) & EventClass::Zone) ? QString::number(r.data.other1) : QString();
}

QString VadazEvents::zoneText(int i)
{
    if (!hasZone(i))
        return QString();
    return cachedValue<QString>(zoneCache, i, QString(), [&] { return zoneTextOf(recordAt(i)); });
}

void VadazEvents::extraImagesLocked(int first, int n, int limit, char *images, int stride, int offset)
{
    // The numbers are woven into images already laid out by the caller: with stride 18 and offset
    // 16, the third image has its number at byte 52.
    fillImages(users, first, n, limit, images, stride, offset);
}

bool VadazEvents::writeExtraLocked(int i, const QByteArray &bytes)
{
    // A partly written number counts as a failure.
    return users.writeRaw(i, bytes) == bytes.size();
}

QByteArray VadazEvents::extraLocked(int i)
{
    return users.readRaw(i);
}

JournalWriteFailure VadazEvents::extraFailureLocked()
{
    return {users.fileName(), users.writeError()};
}

void VadazEvents::flushExtraLocked()
{
    users.flush();
}

void VadazEvents::forEachExtraFile(const std::function<void(SyncedFile &)> &f)
{
    f(users);
}

void VadazEvents::clearExtraLocked()
{
    users.truncate(0);
}

void VadazEvents::cutExtraLocked()
{
    cutToCountLocked(users);
}

void VadazEvents::flush()
{
    VadazEvent::flush();
    emit signalUpdateEvents(pkuId());
}

void VadazEvents::clear()
{
    VadazEvent::clear();
    // Sent after the base call has returned, so listeners that read the journal find it already
    // emptied.
    emit signalUpdateEvents(pkuId());
}

void VadazEvents::dropCachedLocked(int i)
{
    // A cache added to this class has to be dropped both here and in clearCachesLocked, or stale
    // texts would outlive their record.
    VadazEvent::dropCachedLocked(i);
    userCache.remove(i);
    zoneCache.remove(i);
}

void VadazEvents::clearCachesLocked()
{
    VadazEvent::clearCachesLocked();
    userCache.clear();
    zoneCache.clear();
}
