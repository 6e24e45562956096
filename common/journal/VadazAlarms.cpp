/*
 * Adds to the event journal what operators do with alarms: a reason and a measure for each alarm,
 * numbered text tables for their wording and operators, and archives of "treated" bits. Treatment
 * values lie in columns under the same index as the alarm, and the Mark column tells which of them
 * are valid. The journal mutex keeps writers one at a time; the table mutex and the treated mutex
 * are taken inside it and guard the texts and the map of archives. Stamps that move forward let
 * clients notice changed treatments, tables and archives.
 */
#include "VadazAlarms.h"

#include "BinData.h"
#include "PackedDateTime.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <type_traits>

namespace {

// Eight bytes, little-endian, the form in which treatedTime and resetTreatedLocked read a stamp
// back.
QByteArray stampBytes(qint64 ms)
{
    QByteArray out(8, '\0');
    qToLittleEndian<qint64>(ms, out.data());
    return out;
}

// A time of 0 stands for "now" in the calls that pass through here.
qint64 nowOr(qint64 ms)
{
    return ms != 0 ? ms : QDateTime::currentMSecsSinceEpoch();
}

} // namespace

VadazAlarms::VadazAlarms(QObject *parent) : VadazIAlarms(parent)
{
    operators.type = bindata::AlarmOperatorsFile;
    reasonTexts.type = bindata::ReasonTextsFile;
    measureTexts.type = bindata::MeasureTextsFile;
}

VadazAlarms::~VadazAlarms() = default;

// Opens the base columns first, then the treatment columns and the text tables. The alarms
// argument is ignored, as this class passes true to the base itself.
QString VadazAlarms::open(VadazData *cfg, bool /*alarms*/, quint16 id)
{
    QMutexLocker lock(&mutex);
    const bool wasOpen = !prefix.isEmpty();
    const QString path = openLocked(cfg, true, id);
    // A journal already open keeps its columns and tables; they are not opened or loaded a second
    // time.
    if (wasOpen)
        return path;
    forEachTreatment(
        [&](auto &column, const char *name) { column.openFile(path + QLatin1String(name), true); });
    // Treatment entries past the last whole alarm belong to no alarm (a clear or an append cut off).
    cutExtraLocked();

    QMutexLocker tables(&tableMutex);
    operators.path = path + QStringLiteral("tOperator.bin");
    reasonTexts.path = path + QStringLiteral("tReasons.bin");
    measureTexts.path = path + QStringLiteral("tMeasures.bin");
    loadTable(operators);
    loadTable(reasonTexts);
    loadTable(measureTexts);
    return path;
}

// A table without a file starts empty with stamp 0. The caller holds the table mutex.
void VadazAlarms::loadTable(TextTable &table)
{
    table.texts.clear();
    table.stamp = 0;
    if (QFile::exists(table.path))
        bindata::loadValue(table.path, table.type, table.texts, table.stamp);
}

int VadazAlarms::append(const EventData &e)
{
    return addAlarm(e);
}

int VadazAlarms::addAlarm(const EventData &e)
{
    return holdAlarm(e, 0, true);
}

// Takes the alarm into the journal and, with store set, writes what is held at once; otherwise
// that is left for later. A failed store goes to reportWrite, and the index is returned all the
// same.
int VadazAlarms::holdAlarm(const EventData &e, quint64 group, bool store)
{
    QMutexLocker lock(&mutex);
    const int index = holdLocked(e, QByteArray(), group);
    if (index >= 0 && store)
        reportWrite(storeHeldLocked(), "[VadazAlarms::addAlarm]", true);
    // The number is copied under the mutex and the signal sent after unlocking, so a directly
    // connected receiver may call back into the journal.
    const quint16 id = consoleId;
    lock.unlock();
    if (index >= 0)
        emit signalUpdateEvents(id);
    return index;
}

bool VadazAlarms::setReason(int index, quint16 reason, quint16 op, quint8 lvl, qint64 time)
{
    return setTreatment(index, reason, op, lvl, time, false);
}

bool VadazAlarms::setMeasure(int index, quint16 measure, quint16 op, quint8 lvl, qint64 time)
{
    return setTreatment(index, measure, op, lvl, time, true);
}

// Common path of setReason and setMeasure; measure picks the columns and the Mark bits. Operator 0
// is refused, so mayTreat can use 0 for a name it does not find.
bool VadazAlarms::setTreatment(int index, quint16 value, quint16 op, quint8 lvl, qint64 time, bool measure)
{
    QMutexLocker lock(&mutex);
    if (op == 0 || !validIndex(index))
        return false;
    const qint64 ms = nowOr(time);
    const quint32 packed = packDateTime(QDateTime::fromMSecsSinceEpoch(ms));
    // Entered tells that an operator made an entry, Set that the entry names a value. A first
    // reason of 0 therefore gives isReasonEntered true and hasReason false, with operator and date
    // readable but no text.
    quint8 bits = measure ? MeasureEntered : ReasonEntered;
    if (value != 0)
        bits |= measure ? MeasureSet : ReasonSet;
    // The Mark bits go last: a reader that sees them sees the values they announce.
    const bool ok = (measure ? operatorM : operatorR).write(op, index) && level.write(lvl, index) &&
                    (measure ? measures : reasons).write(value, index) &&
                    (measure ? dateM : dateR).write(packed, index) &&
                    mark.write(mark.read(index) | bits, index);
    reportWrite(ok, "[VadazAlarms::setTreatment]");
    if (ok) {
        // Clients follow reasons and measures by this stamp: every change moves it forward, two changes
        // within one millisecond (or under a clock set back) included.
        const int record = measure ? measureStampRecord : reasonStampRecord;
        // With 5000 stored, a change at 5000 or at 4900 gives 5001, and one at 5200 gives 5200.
        setTimeStampLocked(record, std::max(ms, timeStampAt(record) + 1));
    }
    noteRecordChange(); // also a write that failed part way: the alarm reads anew
    return ok;
}

// An index outside the journal reads as no bits, so the four tests below answer false for it and
// the getters built on them return empty or 0.
quint8 VadazAlarms::markOf(int index)
{
    return validIndex(index) ? mark.read(index) : 0;
}

bool VadazAlarms::hasReason(int index)
{
    return markOf(index) & ReasonSet;
}

bool VadazAlarms::hasMeasure(int index)
{
    return markOf(index) & MeasureSet;
}

bool VadazAlarms::isReasonEntered(int index)
{
    return markOf(index) & ReasonEntered;
}

bool VadazAlarms::isMeasureEntered(int index)
{
    return markOf(index) & MeasureEntered;
}

// Anyone may treat an untouched alarm. After that a higher level may change the entry, a lower one
// may not, and an equal one only under the name that entered the reason or the measure.
bool VadazAlarms::mayTreat(int index, const QString &operatorName, quint8 lvl)
{
    // Read without the journal mutex: the Mark bits are read first and written last, so the values
    // they announce are there.
    if (!validIndex(index))
        return false;
    const quint8 bits = mark.read(index);
    if (!(bits & (ReasonEntered | MeasureEntered)))
        return true;
    const quint8 stored = level.read(index);
    // A stored level 2 lets level 3 in and keeps level 1 out, whoever asks; only 2 against 2 goes
    // on to compare operators.
    if (stored != lvl)
        return stored < lvl;
    // Stays 0 when the name is not in the table, which matches no entry made by setTreatment.
    quint16 op = 0;
    {
        QMutexLocker tables(&tableMutex);
        for (auto it = operators.texts.cbegin(); it != operators.texts.cend(); ++it) {
            if (it.value() == operatorName) {
                op = it.key();
                break;
            }
        }
    }
    return ((bits & ReasonEntered) && operatorR.read(index) == op) ||
           ((bits & MeasureEntered) && operatorM.read(index) == op);
}

// The text is copied under the table mutex. A number the table does not hold gives an empty
// string.
QString VadazAlarms::tableText(const TextTable &table, quint16 number)
{
    QMutexLocker lock(&tableMutex);
    return table.texts.value(number);
}

QString VadazAlarms::reasonText(int index)
{
    // The text depends on the Set bit, while operator and date below need only Entered.
    return hasReason(index) ? tableText(reasonTexts, reasons.read(index)) : QString();
}

QString VadazAlarms::measureText(int index)
{
    return hasMeasure(index) ? tableText(measureTexts, measures.read(index)) : QString();
}

QString VadazAlarms::reasonOperator(int index)
{
    return isReasonEntered(index) ? tableText(operators, operatorR.read(index)) : QString();
}

QString VadazAlarms::measureOperator(int index)
{
    return isMeasureEntered(index) ? tableText(operators, operatorM.read(index)) : QString();
}

quint32 VadazAlarms::reasonDate(int index)
{
    return isReasonEntered(index) ? dateR.read(index) : 0;
}

quint32 VadazAlarms::measureDate(int index)
{
    return isMeasureEntered(index) ? dateM.read(index) : 0;
}

// Opens archive n at first use and keeps it. It has a mutex of its own, so it can be called with
// the journal mutex held (markTreated) or without it (isTreated). A failed open is not remembered,
// and the next call tries again.
FileBase<quint8> *VadazAlarms::treatedArchive(quint8 n)
{
    QMutexLocker lock(&treatedMutex);
    auto it = treated.find(n);
    if (it != treated.end())
        return it->second.get();
    auto archive = std::make_unique<FileBase<quint8>>();
    // Archive 7 is named "Treated-007.bin" after the prefix; resetTreatedLocked relies on the
    // three digits to find it.
    const QString path = prefix + QStringLiteral("Treated-%1.bin").arg(n, 3, 10, QLatin1Char('0'));
    if (prefix.isEmpty() || !archive->openFile(path, false)) {
        qCritical("[VadazAlarms] cannot open the treated archive %s", path.toUtf8().constData());
        return nullptr;
    }
    return treated.emplace(n, std::move(archive)).first->second.get();
}

bool VadazAlarms::openTreatedFile(quint8 n)
{
    return treatedArchive(n) != nullptr;
}

// The first 8 bytes of an archive are its stamp. ok tells a missing archive from a stamp of 0.
qint64 VadazAlarms::treatedTime(quint8 n, bool *ok)
{
    FileBase<quint8> *archive = treatedArchive(n);
    if (ok)
        *ok = archive != nullptr;
    return archive ? qFromLittleEndian<qint64>(archive->readBytes(0, 8).constData()) : 0;
}

// Size of the bitmap in bytes, without what lies before it; a file shorter than that counts as 0,
// not as a negative size.
qint64 VadazAlarms::treatedBitmapSize(quint8 n)
{
    FileBase<quint8> *archive = treatedArchive(n);
    return archive ? qMax<qint64>(archive->size() - treatedBitmapOffset, 0) : 0;
}

QByteArray VadazAlarms::treatedBitmap(quint8 n, qint64 offset, int length)
{
    FileBase<quint8> *archive = treatedArchive(n);
    if (!archive || offset < 0)
        return QByteArray();
    return archive->readBytes(treatedBitmapOffset + offset, length);
}

// The index is checked and the bit set under one hold of the journal mutex, which also keeps two
// marks in the same byte from overwriting each other.
bool VadazAlarms::markTreated(quint8 n, int index, qint64 time)
{
    QMutexLocker lock(&mutex);
    if (!validIndex(index))
        return false;
    FileBase<quint8> *archive = treatedArchive(n);
    const bool ok = archive && setTreatedBit(*archive, index, time);
    reportWrite(ok, "[VadazAlarms::markTreated]");
    return ok;
}

bool VadazAlarms::setTreatedBit(FileBase<quint8> &archive, qint64 index, qint64 time)
{
    // Index 10 lies in bitmap byte 1 (10 / 8) at bit 2 (10 % 8), so the value 4 is added to that
    // byte.
    const qint64 byte = treatedBitmapOffset + index / 8;
    const quint8 bits = quint8(archive.read(byte) | (1 << (index % 8)));
    // The bit before the stamp: a stamp stands only for marks the archive holds.
    return archive.write(bits, byte) && writeTreatedStamp(archive, time);
}

bool VadazAlarms::writeTreatedStamp(FileBase<quint8> &archive, qint64 time)
{
    return archive.writeRaw(0, stampBytes(nowOr(time))) == 8;
}

bool VadazAlarms::isTreated(quint8 n, int index)
{
    if (!validIndex(index))
        return false;
    FileBase<quint8> *archive = treatedArchive(n);
    return archive && ((archive->read(treatedBitmapOffset + index / 8) >> (index % 8)) & 1);
}

// Opens the archives found on disk first, so that the loop over the map covers them as well, then
// empties each and gives it a new stamp. The caller holds the journal mutex.
void VadazAlarms::resetTreatedLocked()
{
    // Every archive of this journal, open or only on disk: a refilled journal must not show its new
    // alarms as treated.
    const QString folder = prefix.left(prefix.size() - 1);
    // The prefix is the folder followed by one letter that starts the file names.
    const QString letter = prefix.right(1);
    const QStringList files =
        QDir(folder).entryList({letter + QStringLiteral("Treated-[0-9][0-9][0-9].bin")}, QDir::Files);
    for (const QString &file : files) {
        bool ok = false;
        // "Treated-" is 8 characters long, so with the letter in front the digits start at
        // position 9, and "007" gives 7.
        const int n = file.mid(letter.size() + 8, 3).toInt(&ok);
        // The pattern also admits 256 to 999, which the cast to quint8 would wrap onto another
        // archive: 256 would become 0.
        if (ok && n >= 0 && n <= 255)
            treatedArchive(quint8(n));
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The pointers are copied out so that the treated mutex is not held while the files are
    // written.
    QList<FileBase<quint8> *> archives;
    {
        QMutexLocker lock(&treatedMutex);
        for (auto &entry : treated)
            archives << entry.second.get();
    }
    for (FileBase<quint8> *one : std::as_const(archives)) {
        FileBase<quint8> &archive = *one;
        // Read before the truncate, which removes the stamp. With an old stamp of 5000 and a clock
        // at 4000, the new one is 5001.
        const qint64 old = qFromLittleEndian<qint64>(archive.readBytes(0, 8).constData());
        // The new stamp always differs from the old one, so every reader sees the change.
        const bool ok = archive.truncate(0) && archive.writeRaw(0, stampBytes(std::max(now, old + 1))) == 8;
        reportWrite(ok, "[VadazAlarms::clear]");
    }
}

// Alarms are numbered as the journal's own records, so no translation is needed.
int VadazAlarms::eventIndex(int index)
{
    return index;
}

// The image is mark, level, value, date and operator, in that order; whoever reads it depends on
// this sequence. An invalid index gives zeros of the same length, so the size of an answer does
// not vary.
QByteArray VadazAlarms::treatmentBytes(int index, bool measure)
{
    if (!validIndex(index))
        return QByteArray(treatmentImageSize, '\0');
    QByteArray out = mark.readRaw(index) + level.readRaw(index);
    out += (measure ? measures : reasons).readRaw(index);
    out += (measure ? dateM : dateR).readRaw(index);
    out += (measure ? operatorM : operatorR).readRaw(index);
    return out;
}

QByteArray VadazAlarms::reasonBytes(int index)
{
    return treatmentBytes(index, false);
}

QByteArray VadazAlarms::measureBytes(int index)
{
    return treatmentBytes(index, true);
}

void VadazAlarms::extraImagesLocked(int first, int n, int limit, char *images, int stride, int offset)
{
    forEachTreatment(
        [&](auto &column, const char *) { fillImages(column, first, n, limit, images, stride, offset); });
}

// Splits bytes over the columns in the order of forEachTreatment, each taking as many as its
// width. After the first failure nothing more is written, and extraFailure keeps the file and
// error of that column.
bool VadazAlarms::writeExtraLocked(int i, const QByteArray &bytes)
{
    bool ok = true;
    int offset = 0;
    forEachTreatment([&](auto &column, const char *) {
        constexpr int w = std::remove_reference_t<decltype(column)>::width;
        if (ok && column.writeRaw(i, bytes.mid(offset, w)) != w) {
            ok = false;
            extraFailure = {column.fileName(), column.writeError()};
        }
        offset += w;
    });
    return ok;
}

JournalWriteFailure VadazAlarms::extraFailureLocked()
{
    return extraFailure;
}

void VadazAlarms::flushExtraLocked()
{
    forEachTreatment([](auto &column, const char *) { column.flush(); });
}

void VadazAlarms::forEachExtraFile(const std::function<void(SyncedFile &)> &f)
{
    forEachTreatment([&f](auto &column, const char *) { f(column); });
}

// Treated bits go by alarm index, so they must be emptied together with the columns.
void VadazAlarms::clearExtraLocked()
{
    forEachTreatment([](auto &column, const char *) { column.truncate(0); });
    resetTreatedLocked();
}

void VadazAlarms::cutExtraLocked()
{
    forEachTreatment([this](auto &column, const char *) { cutToCountLocked(column); });
}

void VadazAlarms::flush()
{
    VadazEvent::flush();
    // Sent after the base call has returned, so the receivers find its work done.
    emit signalUpdateEvents(pkuId());
}

void VadazAlarms::clear()
{
    VadazEvent::clear();
    emit signalUpdateEvents(pkuId());
}

int VadazAlarms::recordSize()
{
    return imageSize;
}

// Hands out a reference to the shared table, so callers hold the table mutex while they read or
// replace its contents.
VadazAlarms::TextTable &VadazAlarms::tableOf(Table table)
{
    switch (table) {
    case Table::Operators:
        return operators;
    case Table::Reasons:
        return reasonTexts;
    case Table::Measures:
        break;
    }
    return measureTexts;
}

// Texts and stamp are copied under one lock, so the stamp belongs to exactly these texts.
QMap<quint16, QString> VadazAlarms::textTable(Table table, qint64 *stamp)
{
    QMutexLocker lock(&tableMutex);
    const TextTable &t = tableOf(table);
    if (stamp)
        *stamp = t.stamp;
    return t.texts;
}

// Number 0 looks the text up and adds it if it is new; any other number binds the text to that
// number. The result 0 means failure. The two methods below work alike on their own tables.
quint16 VadazAlarms::operatorIndex(const QString &text, quint16 number, qint64 stamp)
{
    QMutexLocker lock(&mutex);
    return textIndexLocked(operators, text, number, stamp);
}

quint16 VadazAlarms::reasonIndex(const QString &text, quint16 number, qint64 stamp)
{
    QMutexLocker lock(&mutex);
    return textIndexLocked(reasonTexts, text, number, stamp);
}

quint16 VadazAlarms::measureIndex(const QString &text, quint16 number, qint64 stamp)
{
    QMutexLocker lock(&mutex);
    return textIndexLocked(measureTexts, text, number, stamp);
}

// Finds or assigns the number of a text. The caller holds the journal mutex, so the table cannot
// be changed by another writer while the table mutex is released for the save.
quint16 VadazAlarms::textIndexLocked(TextTable &table, const QString &text, quint16 number, qint64 stamp)
{
    // The table is saved without the table mutex, so readers of its texts do not wait for the disk;
    // writers are kept one at a time by the journal mutex.
    QMutexLocker lock(&tableMutex);
    if (number == 0) {
        for (auto it = table.texts.cbegin(); it != table.texts.cend(); ++it) {
            if (it.value() == text)
                return it.key();
        }
        // Takes the lowest free number: with 1, 2 and 4 in use, a new text gets 3.
        for (quint16 n = 1; n <= lastTextNumber && number == 0; ++n) {
            if (!table.texts.contains(n))
                number = n;
        }
        // No number is free, so the table is left as it was and the caller gets 0.
        if (number == 0) {
            qCritical("[VadazAlarms] Закончились свободные номера уникальных имен (>65534)");
            return 0;
        }
    } else if (table.texts.contains(number) && table.texts.value(number) == text) {
        // The pair is already there: nothing is saved and the table keeps its stamp, even if the
        // caller gave one.
        return number;
    }
    // The table changes only once it is saved: a failed save leaves the number meaning what it meant.
    TextTable candidate = table;
    // Replaces the text when the number already has another one.
    candidate.texts.insert(number, text);
    lock.unlock();
    if (!saveTableLocked(candidate, stamp))
        return 0;
    // Until this point readers still get the old texts; the copy brings in the saved texts and
    // their stamp together.
    lock.relock();
    table = candidate;
    noteRecordChange(); // a number given anew names another text
    return number;
}

// Works on the caller's copy and sets its stamp only after the file is saved. With a stored stamp
// of 5000 and a clock at 4990, the new stamp is 5001.
bool VadazAlarms::saveTableLocked(TextTable &table, qint64 stamp)
{
    // A table saved now always gets a newer stamp than it had, so two texts added within one
    // millisecond are two changes to its readers; a stamp given by the caller is kept as it is.
    const qint64 s = stamp != 0 ? stamp : std::max(QDateTime::currentMSecsSinceEpoch(), table.stamp + 1);
    if (!bindata::saveValue(table.path, table.type, table.texts, s))
        return false;
    table.stamp = s;
    return true;
}

bool VadazAlarms::setOperatorTable(const QMap<quint16, QString> &table, qint64 stamp)
{
    return setTextTable(Table::Operators, table, stamp);
}

// Replaces the whole table, so numbers missing from texts no longer have a text, and alarms that
// use them show an empty one.
bool VadazAlarms::setTextTable(Table table, const QMap<quint16, QString> &texts, qint64 stamp)
{
    QMutexLocker lock(&mutex);
    // Taken after the journal mutex, the same order as in open and textIndexLocked; the reverse
    // order could deadlock with them.
    QMutexLocker tables(&tableMutex);
    TextTable &target = tableOf(table);
    TextTable candidate = target;
    candidate.texts = texts;
    // Saved without the table mutex (see textIndexLocked).
    tables.unlock();
    // On failure the table in memory keeps its old texts and stamp.
    if (!saveTableLocked(candidate, stamp))
        return false;
    tables.relock();
    target = candidate;
    // Alarms keep only numbers, so new texts can change how existing records read.
    noteRecordChange();
    return true;
}
