// Journals: appends per second of event records into one console's journal and into 64 consoles'
// journals at once, random reads by index per second over a 1,000,000-record journal, and that journal
// read in order as a journal transfer reads it (a block of record images at a time). Beside each, the
// ceiling: the same bytes moved with one plain write (or read) per column and record (per column and
// block for the transfer), without locks, caches or bookkeeping.
//
//   bench_journals [appends per journal, default 100000]

#include "AppPaths.h"
#include "EventRecord.h"
#include "VadazData.h"
#include "VadazEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int columnCount = 8;
const char *const columnNames[columnCount] = {"CDate.bin",  "Date.bin", "Flags.bin",  "Event.bin",
                                              "Device.bin", "Unit.bin", "Other1.bin", "Other2.bin"};
const int columnWidths[columnCount] = {4, 4, 1, 1, 1, 1, 2, 2};

EventData eventOf(int i)
{
    EventData e;
    e.date = 0x40000000u + quint32(i);
    e.flags = quint8(i & 0xE7);
    e.event = quint8(i % 251);
    e.device = quint8(i % 127);
    e.unit = quint8(i % 17);
    e.other1 = quint16(i);
    e.other2 = quint16(i >> 16);
    return e;
}

double perSecond(qint64 count, qint64 nsecs)
{
    return double(count) / (double(nsecs) / 1e9);
}

// Appends n records to the journal of console id; returns the nanoseconds taken.
qint64 appendJournal(VadazEvents &journal, int n)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i)
        journal.append(eventOf(i));
    return timer.nsecsElapsed();
}

// The ceiling of an append: each column's bytes of each record with one plain write, no seek, no lock.
qint64 appendPlain(const QString &folder, int n)
{
    QDir().mkpath(folder);
    int fds[columnCount];
    for (int c = 0; c < columnCount; ++c)
        fds[c] = ::open(QFile::encodeName(folder + QLatin1String(columnNames[c])).constData(),
                        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        EventRecord r;
        r.cdate = quint32(i);
        r.data = eventOf(i);
        const QByteArray image = r.toBytes();
        int offset = 0;
        for (int c = 0; c < columnCount; ++c) {
            ok =
                ::write(fds[c], image.constData() + offset, size_t(columnWidths[c])) == columnWidths[c] && ok;
            offset += columnWidths[c];
        }
    }
    const qint64 elapsed = timer.nsecsElapsed();
    for (const int fd : fds)
        ::close(fd);
    if (!ok)
        std::fprintf(stderr, "plain writes failed\n");
    return elapsed;
}

void reportAppends(int appends)
{
    {
        VadazData config;
        VadazEvents journal;
        journal.open(&config, false, 1);
        const qint64 ns = appendJournal(journal, appends);
        const qint64 plain = appendPlain(AppPaths::dataPath(QStringLiteral("plain/one/")), appends);
        std::printf("one journal      %9d appends: %10.0f appends/s   ceiling %10.0f appends/s\n", appends,
                    perSecond(appends, ns), perSecond(appends, plain));
    }
    {
        constexpr int journals = 64;
        const int each = qMax(1, appends / 8);
        std::vector<std::unique_ptr<VadazData>> configs;
        std::vector<std::unique_ptr<VadazEvents>> all;
        for (int j = 0; j < journals; ++j) {
            configs.push_back(std::make_unique<VadazData>());
            all.push_back(std::make_unique<VadazEvents>());
            all.back()->open(configs.back().get(), false, quint16(100 + j));
        }
        auto timed = [&](auto &&work) {
            QElapsedTimer timer;
            timer.start();
            std::vector<std::thread> threads;
            for (int j = 0; j < journals; ++j)
                threads.emplace_back([&, j] { work(j); });
            for (std::thread &t : threads)
                t.join();
            return timer.nsecsElapsed();
        };
        const qint64 ns = timed([&](int j) { appendJournal(*all[size_t(j)], each); });
        const qint64 plain =
            timed([&](int j) { appendPlain(AppPaths::dataPath(QStringLiteral("plain/%1/").arg(j)), each); });
        const qint64 total = qint64(journals) * each;
        std::printf("64 journals      %9lld appends: %10.0f appends/s   ceiling %10.0f appends/s\n",
                    static_cast<long long>(total), perSecond(total, ns), perSecond(total, plain));
    }
}

// Writes a journal of n records straight into its column files, one bulk write per column.
bool buildJournal(quint16 id, int n)
{
    const QString prefix = VadazEvent::folderPath(id) + QLatin1Char('e');
    QDir().mkpath(VadazEvent::folderPath(id));
    std::vector<QByteArray> columns(columnCount);
    for (int c = 0; c < columnCount; ++c)
        columns[size_t(c)].reserve(qsizetype(n) * columnWidths[c]);
    for (int i = 0; i < n; ++i) {
        EventRecord r;
        r.cdate = quint32(i) | 1;
        r.data = eventOf(i);
        const QByteArray image = r.toBytes();
        int offset = 0;
        for (int c = 0; c < columnCount; ++c) {
            columns[size_t(c)].append(image.constData() + offset, columnWidths[c]);
            offset += columnWidths[c];
        }
    }
    for (int c = 0; c < columnCount; ++c) {
        QFile f(prefix + QLatin1String(columnNames[c]));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(columns[size_t(c)]) != columns[size_t(c)].size())
            return false;
    }
    return true;
}

void reportReads(int records, int reads)
{
    constexpr quint16 id = 7;
    if (!buildJournal(id, records)) {
        std::fprintf(stderr, "could not build the journal\n");
        return;
    }
    VadazData config;
    VadazEvents journal;
    journal.open(&config, false, id);
    if (journal.count() != records) {
        std::fprintf(stderr, "journal holds %d records, not %d\n", journal.count(), records);
        return;
    }
    std::vector<int> indexes(static_cast<size_t>(reads));
    QRandomGenerator random(7);
    for (int &i : indexes)
        i = int(random.bounded(quint32(records)));

    QElapsedTimer timer;
    timer.start();
    qint64 sum = 0;
    for (const int i : indexes)
        sum += journal.recordBytes(i).at(9);
    const qint64 images = timer.nsecsElapsed();

    timer.start();
    for (const int i : indexes)
        sum += journal.event(i) + journal.other1(i);
    const qint64 fields = timer.nsecsElapsed();

    // The ceiling: one plain positioned read per column of each record.
    const QString prefix = VadazEvent::folderPath(id) + QLatin1Char('e');
    int fds[columnCount];
    for (int c = 0; c < columnCount; ++c)
        fds[c] = ::open(QFile::encodeName(prefix + QLatin1String(columnNames[c])).constData(), O_RDONLY);
    char image[EventRecord::size];
    timer.start();
    for (const int i : indexes) {
        int offset = 0;
        for (int c = 0; c < columnCount; ++c) {
            sum += ::pread(fds[c], image + offset, size_t(columnWidths[c]), off_t(i) * columnWidths[c]);
            offset += columnWidths[c];
        }
    }
    const qint64 plain = timer.nsecsElapsed();

    // A journal transfer: every record's image in order, a block of the server's size at a time.
    constexpr int transferBlock = 699;
    timer.start();
    qint64 transferred = 0;
    for (int first = 0; first < records; first += transferBlock) {
        const int n = qMin(transferBlock, records - first);
        transferred += journal.recordImages(first, n).size();
    }
    const qint64 transfer = timer.nsecsElapsed();
    // Its ceiling: each column's bytes of the block with one plain positioned read.
    std::vector<char> columnBytes(size_t(transferBlock) * 8);
    timer.start();
    for (int first = 0; first < records; first += transferBlock) {
        const int n = qMin(transferBlock, records - first);
        for (int c = 0; c < columnCount; ++c)
            sum += ::pread(fds[c], columnBytes.data(), size_t(n) * size_t(columnWidths[c]),
                           off_t(first) * columnWidths[c]);
    }
    const qint64 transferPlain = timer.nsecsElapsed();
    for (const int fd : fds)
        ::close(fd);
    sum += transferred;

    std::printf("random reads over %d records (%d reads):\n", records, reads);
    std::printf("  record images  %10.0f reads/s   ceiling %10.0f reads/s\n", perSecond(reads, images),
                perSecond(reads, plain));
    std::printf("  event + other1 %10.0f reads/s\n", perSecond(reads, fields));
    std::printf("journal transfer of %d records, blocks of %d:\n", records, transferBlock);
    std::printf(
        "  record images  %10.0f records/s   ceiling %10.0f records/s (a read per column and block)\n",
        perSecond(records, transfer), perSecond(records, transferPlain));
    if (sum == 42)
        std::printf(" \n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int appends = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 100000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    AppPaths::setDataDir(dir.path());
    std::printf("journals in %s\n", qPrintable(dir.path()));
    reportAppends(appends);
    reportReads(1000000, 200000);
    return 0;
}
