#pragma once

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "CountsWriter.h"
#include "FileBase.h"
#include "Logging.h"
#include "VadazEvent.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QtEndian>

#include <functional>
#include <queue>
#include <vector>

// One journal over the journals of every console of every server, in the order the servers stored the
// records: row r names a console key and a record of that console's journal. Kept in three files of
// the client's "Cache/Events": the console key of each row (u16), the record index of each row (u32),
// and how many records of each console the rows hold ("merged counts", a data file of type 133:
// format 12, then QMap<quint16 key, qint32 count>).
//
// New records are merged as they arrive, by storing time (the packed CDate, which orders
// chronologically as an unsigned number; equal times: the higher console key first); rows are never
// moved. When the rows can no longer be extended (a console appeared, lost records or was removed)
// the whole index is rebuilt a second later, once for a burst of such changes; while a rebuild is
// pending the journals' signals are ignored.
//
// Crash safety: rows are written before the counts that cover them, and emptying the index (a rebuild,
// or an index found inconsistent at start) saves empty counts before it empties the rows, so that an
// exit at any moment leaves rows the counts do not cover rather than counts without their rows. An
// index whose rows differ from the sum of its counts, or whose two row files differ, is no index; the
// alarm index, whose counts also cover blank alarms without rows, checks each console's rows against
// its journal when the console registers. Either way the index is rebuilt.
//
// Journal is the console journal class (an event or alarm journal over VadazEvent); Interface the
// journal interface the index offers, which the index implements by forwarding row r to record
// (record index of r) of the console of r; rows of a console no longer registered read as the empty
// record. Lives in the client's main thread.
template <typename Interface, typename Journal> class MergedIndex : public Interface
{
public:
    ~MergedIndex() override
    {
        if (countsTimer.isActive())
            saveCounts();
    }

    // Record index and console key of a row; -1 and 0 for a row outside the index, -1 for a console
    // that is not registered.
    int localIndexAt(int row)
    {
        const Located at = locate(row);
        return at.journal ? at.local : -1;
    }
    quint16 consoleKeyAt(int row) { return validRow(row) ? consoleColumn.read(row) : 0; }
    // The row of record local of the console key; -1 when no row holds it. A console's records keep
    // their order in the rows, so no row before local can hold it; the rows after are read in blocks.
    int rowOf(quint16 key, int local)
    {
        const qint64 rows = consoleColumn.records();
        for (qint64 first = qMax(0, local); first < rows; first += writeChunk) {
            const int n = int(qMin<qint64>(writeChunk, rows - first));
            const QByteArray keys = consoleColumn.readRecords(first, n, rows);
            const QByteArray locals = recordColumn.readRecords(first, n, rows);
            if (keys.size() < n * 2 || locals.size() < n * 4)
                return -1;
            for (int i = 0; i < n; ++i) {
                if (qFromLittleEndian<quint16>(keys.constData() + 2 * i) != key)
                    continue;
                const qint64 at = qFromLittleEndian<quint32>(locals.constData() + 4 * i);
                if (at == local)
                    return int(first + i);
                if (at > local)
                    return -1;
            }
        }
        return -1;
    }
    QString descriptionAt(int row)
    {
        const Located at = locate(row);
        return at.journal ? at.journal->pkuDescription() : QString();
    }

    // The registered journal of a console, or null.
    Journal *journal(quint16 key) const { return consoleJournals.value(key); }
    const QMap<quint16, Journal *> &journals() const { return consoleJournals; }
    const QMap<quint16, qint32> &counts() const { return mergedCounts; }
    bool isRebuildPending() const { return reorderPending; }
    // Rebuilds run so far.
    int rebuilds() const { return rebuildCount; }

    // Takes the console's journal into the index (nothing when it is there already) and follows its
    // changes; a console the counts do not know makes the index rebuild.
    void registerJournal(quint16 key, Journal *console)
    {
        if (consoleJournals.contains(key) || !console)
            return;
        consoleJournals.insert(key, console);
        Journal::noteRecordChange(); // its rows read its records again
        QObject::connect(console, &Journal::signalUpdateEvents, this, [this](ushort k) {
            if (!reorderPending)
                mergeNew(k);
            else
                Journal::noteRecordChange(); // the rows name records that are others now
        });
        if (!mergedCounts.contains(key)) {
            scheduleRebuild();
        } else if (!reorderPending && !rowsAgreeWithJournal(key, console)) {
            qCWarning(
                torvWarnings,
                "[%s] Строки пульта %04x в индексе не совпадают с его журналом: индекс будет перестроен",
                this->metaObject()->className(), unsigned(key));
            scheduleRebuild();
        } else if (console->count() != mergedCounts.value(key)) {
            mergeNew(key); // records stored after the last merge of an earlier run, or lost since
        }
    }

    // Merges what the journals hold now, with its counts saved at once: at a close, once the links'
    // workers have stopped, their last records (whose news is still queued) get their rows.
    void mergeStored()
    {
        if (!reorderPending)
            mergeNew(0);
    }

    // Lets the console go (registered in this run or not): rows that name it make the index rebuild.
    void unregisterJournal(quint16 key)
    {
        if (Journal *console = consoleJournals.take(key)) {
            QObject::disconnect(console, nullptr, this, nullptr);
            Journal::noteRecordChange();
        }
        if (mergedCounts.contains(key) && mergedCounts.take(key) > 0)
            scheduleRebuild();
    }

    // The console's journal goes away without its rows changing (the registry closes): its rows read
    // as empty records until it is registered again.
    void releaseJournal(quint16 key)
    {
        if (Journal *console = consoleJournals.take(key)) {
            QObject::disconnect(console, nullptr, this, nullptr);
            Journal::noteRecordChange();
        }
    }

    // --- The journal interface, by row.
    QString open(VadazData *, bool, quint16) override { return QString(); }
    int append(const EventData &) override { return 0; }
    quint16 pkuId() override { return 0; }
    QString pkuDescription() override { return QString(); }
    qint64 timeStamp() override { return 0; }
    int count() override { return int(consoleColumn.records()); }

    bool isAlarmEvent(int i) override { return at(i, false, &Journal::isAlarmEvent); }
    bool hasZone(int i) override { return at(i, false, &Journal::hasZone); }
    bool isLoopUnit(int i) override { return at(i, false, &Journal::isLoopUnit); }
    bool isRelayUnit(int i) override { return at(i, false, &Journal::isRelayUnit); }
    bool isReaderUnit(int i) override { return at(i, false, &Journal::isReaderUnit); }
    bool hasPart(int i) override { return at(i, false, &Journal::hasPart); }
    bool hasUserName(int i) override { return at(i, false, &Journal::hasUserName); }
    bool hasKeyCode(int i) override { return at(i, false, &Journal::hasKeyCode); }
    bool hasUser(int i) override { return at(i, false, &Journal::hasUser); }
    bool isDeviceOnly(int i) override { return at(i, false, &Journal::isDeviceOnly); }
    bool isServerDate(int i) override { return at(i, false, &Journal::isServerDate); }
    bool isServerTime(int i) override { return at(i, false, &Journal::isServerTime); }
    quint8 customEventIndex(int i) override { return at(i, quint8(0), &Journal::customEventIndex); }
    quint32 cdate(int i) override { return at(i, 0u, &Journal::cdate); }
    quint32 date(int i) override { return at(i, 0u, &Journal::date); }
    quint8 event(int i) override { return at(i, quint8(0), qOverload<int>(&VadazEvent::event)); }
    quint8 eventGroup(int i) override { return at(i, quint8(0), &Journal::eventGroup); }
    quint8 eventClass(int i) override { return at(i, quint8(0), &Journal::eventClass); }
    quint8 device(int i) override { return at(i, quint8(0), &Journal::device); }
    quint8 unit(int i) override { return at(i, quint8(0), &Journal::unit); }
    quint16 deviceUnit(int i) override { return at(i, quint16(0), &Journal::deviceUnit); }
    quint16 partNumber(int i) override { return at(i, quint16(0), &Journal::partNumber); }
    quint16 other1(int i) override { return at(i, quint16(0), &Journal::other1); }
    quint16 other2(int i) override { return at(i, quint16(0), &Journal::other2); }
    QString cdateText(int i) override { return at(i, QString(), &Journal::cdateText); }
    QString ctimeText(int i) override { return at(i, QString(), &Journal::ctimeText); }
    QString dateText(int i) override { return at(i, QString(), &Journal::dateText); }
    QString timeText(int i) override { return at(i, QString(), &Journal::timeText); }
    QString eventText(int i) override { return at(i, QString(), &Journal::eventText); }
    QString partText(int i) override { return at(i, QString(), &Journal::partText); }
    QString eventDescription(int i) override { return at(i, QString(), &Journal::eventDescription); }
    QString eventAddress(int i) override { return at(i, QString(), &Journal::eventAddress); }

protected:
    struct Located
    {
        Journal *journal = nullptr;
        int local = -1;
    };

    // How a scan treats the consoles: the event index announces every console with nothing new and
    // stops at a console that lost records; the alarm index goes on and consumes blank alarms
    // (event code 0, withheld from this workstation) without rows.
    struct Policy
    {
        bool announceUnchanged = false;
        bool stopAtShrink = false;
        bool skipBlank = false;
    };

    // Opens the row files and the counts; an inconsistent index is emptied (the first registration
    // rebuilds it).
    void openIndex(const QString &consoleFile, const QString &recordFile, const QString &countsFile,
                   Policy mergePolicy)
    {
        policy = mergePolicy;
        rebuildTimer.setSingleShot(true);
        rebuildTimer.setInterval(rebuildDelayMs);
        QObject::connect(&rebuildTimer, &QTimer::timeout, this, [this] { rebuild(); });
        countsTimer.setSingleShot(true);
        countsTimer.setInterval(countsDelayMs);
        QObject::connect(&countsTimer, &QTimer::timeout, this, [this] { countsWriter.post(mergedCounts); });
        const QString folder = AppPaths::dataPath(ClientCache::eventsFolder());
        QDir().mkpath(folder);
        consoleColumn.openFile(folder + QLatin1Char('/') + consoleFile);
        recordColumn.openFile(folder + QLatin1Char('/') + recordFile);
        countsPath = folder + QLatin1Char('/') + countsFile;
        countsWriter.setPath(countsPath);
        loadCounts();
        if (!rowsAgreeWithCounts()) {
            qCWarning(torvWarnings,
                      "[%s] Индекс %s не совпадает со счётчиками (%lld строк): будет перестроен",
                      this->metaObject()->className(), qUtf8Printable(consoleFile),
                      static_cast<long long>(consoleColumn.records()));
            // Emptied on disk at once: a program that ends before the rebuild must not leave the old
            // counts over no rows, which the alarm index's rule would take for an index.
            empty();
        }
    }

    // The rows are whole in both files, name each console's records in increasing order, and the
    // counts cover every row; for the event index, whose every merged record has a row, they are as
    // many as the counts say (the alarm index counts blank alarms without rows).
    bool rowsAgreeWithCounts()
    {
        rowsByConsole.clear();
        const qint64 rows = consoleColumn.records();
        if (consoleColumn.size() != rows * 2 || recordColumn.size() != rows * 4)
            return false;
        qint64 merged = 0;
        for (const qint32 n : std::as_const(mergedCounts))
            merged += n;
        if (policy.skipBlank ? rows > merged : rows != merged)
            return false;
        QHash<quint16, qint64> last;
        for (qint64 first = 0; first < rows; first += writeChunk) {
            const int n = int(qMin<qint64>(writeChunk, rows - first));
            const QByteArray keys = consoleColumn.readRecords(first, n, rows);
            const QByteArray locals = recordColumn.readRecords(first, n, rows);
            for (int i = 0; i < n; ++i) {
                const quint16 key = qFromLittleEndian<quint16>(keys.constData() + 2 * i);
                const qint64 local = qFromLittleEndian<quint32>(locals.constData() + 4 * i);
                if (local >= mergedCounts.value(key, 0) || local <= last.value(key, -1))
                    return false;
                last.insert(key, local);
                ++rowsByConsole[key];
            }
        }
        return true;
    }

    // The alarm index's rows of a console are as many as its merged alarms that are not blank, which
    // only its journal can tell (the event index has a row for every merged record, checked at open).
    // A journal that holds fewer records than merged has shrunk: the merge sees to that.
    bool rowsAgreeWithJournal(quint16 key, Journal *console)
    {
        const qint32 merged = mergedCounts.value(key, 0);
        if (!policy.skipBlank || console->count() < merged)
            return true;
        qint64 filled = 0;
        for (qint32 first = 0; first < merged; first += readChunk) {
            const int n = qMin(readChunk, merged - first);
            const QByteArray codes = console->columnBytes(JournalColumn::Event, first, n);
            if (codes.size() != n)
                return false;
            filled += n - codes.count('\0');
        }
        return filled == rowsByConsole.value(key, 0);
    }

    // locate for rows[0, n) at once: the two row files read over the rows' span where they lie close.
    void locateBlock(const int *rows, int n, Journal **located, int *locals)
    {
        const qint64 total = consoleColumn.records();
        std::vector<quint16> keys(size_t(qMax(n, 0)));
        std::vector<quint32> records(size_t(qMax(n, 0)));
        consoleColumn.gather(rows, n, total, keys.data());
        recordColumn.gather(rows, n, total, records.data());
        quint16 lastKey = 0;
        Journal *last = nullptr;
        bool looked = false;
        for (int k = 0; k < n; ++k) {
            located[k] = nullptr;
            locals[k] = -1;
            if (rows[k] < 0 || rows[k] >= total)
                continue;
            if (!looked || keys[size_t(k)] != lastKey) {
                lastKey = keys[size_t(k)];
                last = consoleJournals.value(lastKey);
                looked = true;
            }
            if (last) {
                located[k] = last;
                locals[k] = int(records[size_t(k)]);
            }
        }
    }

    template <typename R, typename Read> R at(int row, R none, Read read)
    {
        const Located l = locate(row);
        return l.journal ? R((l.journal->*read)(l.local)) : none;
    }

    Located locate(int row)
    {
        Located l;
        if (!validRow(row))
            return l;
        l.journal = consoleJournals.value(consoleColumn.read(row));
        if (l.journal)
            l.local = int(recordColumn.read(row));
        return l;
    }

    bool validRow(int row) const { return row >= 0 && row < consoleColumn.records(); }

    void scheduleRebuild()
    {
        if (reorderPending)
            return;
        reorderPending = true;
        rebuildTimer.start();
        Journal::noteRecordChange();
    }

    // The whole index again, from the records of every registered console.
    void rebuild()
    {
        // A rebuild asked for directly stands for the one scheduled; its counts are saved with it.
        rebuildTimer.stop();
        countsTimer.stop();
        empty();
        reorderPending = false;
        ++rebuildCount;
        // The rows changed even when nothing is merged again (the last console with records went):
        // the views hear of it.
        if (!mergeNew(0))
            emit this->signalUpdateEvents(0);
    }

    // No rows and no counts, on disk too. Empty counts go first: an exit from here on leaves rows that
    // the counts do not cover, which the next start takes for no index.
    void empty()
    {
        mergedCounts.clear();
        saveCounts();
        consoleColumn.truncate(0);
        recordColumn.truncate(0);
        rowsByConsole.clear();
        Journal::noteRecordChange();
    }

    // Scans the consoles for records not in the index yet and merges them; announces key. True when
    // it announced anything.
    bool mergeNew(ushort key)
    {
        bool announced = false;
        QMap<quint16, qint32> pending;
        for (auto it = consoleJournals.cbegin(); it != consoleJournals.cend(); ++it) {
            const qint32 n = it.value()->count();
            const qint32 m = mergedCounts.value(it.key(), 0);
            if (n > m) {
                pending.insert(it.key(), m);
            } else if (n == m) {
                mergedCounts.insert(it.key(), m);
                if (policy.announceUnchanged) {
                    emit this->signalUpdateEvents(key);
                    announced = true;
                }
            } else {
                scheduleRebuild();
                if (policy.stopAtShrink)
                    break;
            }
        }
        if (pending.isEmpty() || reorderPending)
            return announced;
        merge(pending);
        // New records of a console: the counts that cover them are saved a moment later, once for a
        // burst and off the window thread, so that neither the views nor their next paint wait for the
        // file to reach the disk. A crash in between leaves rows the counts do not cover: the index is
        // rebuilt at the next start.
        if (key != 0)
            countsTimer.start();
        else
            saveCounts();
        emit this->signalUpdateEvents(key);
        return true;
    }

private:
    static constexpr int rebuildDelayMs = 1000;
    static constexpr int countsDelayMs = 100;
    static constexpr int readChunk = 4096;
    static constexpr int writeChunk = 65536;

    // The next unmerged records of one console, read a chunk of storing times (and codes) at a time.
    struct Cursor
    {
        quint16 key = 0;
        Journal *journal = nullptr;
        qint32 next = 0;
        qint32 end = 0;
        qint32 chunkStart = 0;
        QByteArray cdates;
        QByteArray codes;

        bool load(bool withCodes)
        {
            const int n = int(qMin<qint64>(readChunk, end - next));
            chunkStart = next;
            cdates = journal->columnBytes(JournalColumn::CDate, next, n);
            if (withCodes)
                codes = journal->columnBytes(JournalColumn::Event, next, n);
            return cdates.size() == n * 4;
        }
        bool inChunk() const { return next - chunkStart < cdates.size() / 4; }
        quint32 cdate() const
        {
            return qFromLittleEndian<quint32>(cdates.constData() + (next - chunkStart) * 4);
        }
        quint8 code() const { return quint8(codes.at(next - chunkStart)); }
    };

    // k-way merge of the pending records (console key -> first unmerged record) by storing time; the
    // rows go out in blocks, the counts grow with every block written.
    void merge(const QMap<quint16, qint32> &pending)
    {
        std::vector<Cursor> cursors;
        cursors.reserve(size_t(pending.size()));
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            Cursor c;
            c.key = it.key();
            c.journal = consoleJournals.value(it.key());
            c.next = it.value();
            c.end = c.journal->count();
            cursors.push_back(std::move(c));
        }
        // The head of the heap: the smallest storing time, on equal times the higher key.
        const auto later = [&](size_t a, size_t b) {
            const quint32 ta = cursors[a].cdate();
            const quint32 tb = cursors[b].cdate();
            return ta != tb ? ta > tb : cursors[a].key < cursors[b].key;
        };
        std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
        QMap<quint16, qint32> consumed;
        QHash<quint16, qint64> placed; // rows of each console not written yet
        // Brings a cursor to its next record that takes a row (blank alarms are consumed without one);
        // false when the console has none left.
        const auto advance = [&](Cursor &c) {
            while (c.next < c.end) {
                if (!c.inChunk() && !c.load(policy.skipBlank))
                    return false;
                if (!policy.skipBlank || c.code() != 0)
                    return true;
                ++c.next;
                ++consumed[c.key];
            }
            return false;
        };
        for (size_t i = 0; i < cursors.size(); ++i) {
            if (advance(cursors[i]))
                heap.push(i);
        }

        qint64 row = consoleColumn.records();
        QByteArray keys;
        QByteArray locals;
        const auto flushRows = [&]() {
            const int n = int(keys.size() / 2);
            if (n == 0)
                return true;
            if (consoleColumn.writeRaw(row, keys) != keys.size() ||
                recordColumn.writeRaw(row, locals) != locals.size()) {
                qCritical("[%s] Индекс не записан: %s", this->metaObject()->className(),
                          qUtf8Printable(countsPath));
                consoleColumn.truncate(row);
                recordColumn.truncate(row);
                return false;
            }
            row += n;
            for (auto it = consumed.cbegin(); it != consumed.cend(); ++it)
                mergedCounts[it.key()] += it.value();
            consumed.clear();
            for (auto it = placed.cbegin(); it != placed.cend(); ++it)
                rowsByConsole[it.key()] += it.value();
            placed.clear();
            keys.clear();
            locals.clear();
            return true;
        };
        while (!heap.empty()) {
            const size_t top = heap.top();
            heap.pop();
            Cursor &c = cursors[top];
            char bytes[4];
            qToLittleEndian<quint16>(c.key, bytes);
            keys.append(bytes, 2);
            qToLittleEndian<quint32>(quint32(c.next), bytes);
            locals.append(bytes, 4);
            ++c.next;
            ++consumed[c.key];
            ++placed[c.key];
            if (advance(c))
                heap.push(top);
            if (keys.size() / 2 >= writeChunk && !flushRows())
                return;
        }
        if (!flushRows())
            return;
        // Blank alarms consumed after the last row.
        for (auto it = consumed.cbegin(); it != consumed.cend(); ++it)
            mergedCounts[it.key()] += it.value();
    }

    void loadCounts()
    {
        mergedCounts.clear();
        qint64 stamp = 0;
        if (QFile::exists(countsPath))
            bindata::loadValue(countsPath, bindata::JournalIndexFile, mergedCounts, stamp);
    }

    // Written at once, after any save handed to the writer's thread: a save in the background never lands
    // after this one.
    bool saveCounts() { return countsWriter.save(mergedCounts); }

    Policy policy;
    QTimer rebuildTimer;
    QTimer countsTimer; // runs while the saved counts lag behind the rows
    bool reorderPending = false;
    int rebuildCount = 0;
    QMap<quint16, Journal *> consoleJournals;
    QMap<quint16, qint32> mergedCounts;
    QHash<quint16, qint64> rowsByConsole; // how many rows name each console
    FileBase<quint16> consoleColumn;
    FileBase<quint32> recordColumn;
    QString countsPath;
    CountsWriter countsWriter;
};
