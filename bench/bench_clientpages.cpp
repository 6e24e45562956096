// Two operator actions of the client's main window at scale.
//
// Export and copy of selected event rows: a merged event index of 1,000,000 records on two consoles;
// 100,000 and 1,000,000 rows selected in an events table, mapped to journal rows as the window does,
// written as CSV through QSaveFile in Windows-1251 and UTF-8, and copied to the clipboard. Beside each,
// the ceiling: one QFile write of the same bytes, and their ratio. Goal: 1,000,000 rows under 5 s and
// within 10 times the ceiling.
//
// The console-set rebuild (MainWindow::slotUpdateCPKU) with 255 cached consoles of 64 partitions,
// beside the same 255 labels and grids over empty models. Goal: under 1 s.
//
//   bench_clientpages

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "EventExport.h"
#include "EventRecord.h"
#include "JournalFixtures.h"
#include "MainWindow.h"
#include "PartsView.h"
#include "ServerList.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"
#include "VadazStatic.h"
#include "bmEvents.h"
#include "bmParts.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// These limits decide whether a goal is met, but the goal texts in the printed lines are written
// out separately and must be changed along with them.
constexpr double exportGoalMs = 5000;
constexpr double ceilingRatio = 10;
constexpr double rebuildGoalMs = 1000;
constexpr int journalRecords = 1000000;
constexpr int consoleCount = 255;
constexpr int partitionsPerConsole = 64;

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Half the records on each of two consoles: arming with a partition, passages with a key holder.
bool writeJournals(const QList<quint16> &keys)
{
    // Integer division: two keys give 500,000 records each. A number of keys that does not divide
    // 1,000,000 evenly would leave the total short, and the count check in exportAndCopy would
    // then fail.
    const int perConsole = journalRecords / int(keys.size());
    for (int c = 0; c < keys.size(); ++c) {
        const QString folder = VadazEvent::folderPath(keys.at(c));
        QDir().mkpath(folder);
        const auto record = [c](int i) {
            EventRecord r;
            // Times step by two and are offset by the console, so with two consoles they
            // interleave without ties: record 3 falls at base + 6 on the first and base + 7 on the
            // second. Merging by time therefore has to alternate between the journals.
            r.cdate = 0x68000000u + quint32(i) * 2 + quint32(c);
            r.data.date = r.cdate;
            // Even records carry a partition number in other1 and odd ones a key code, so half of
            // the rows take each path through the text formatting.
            if (i % 2 == 0) {
                r.data.event = 24;
                r.data.flags = EventFlag::PartNumber;
                r.data.device = quint8(1 + i % 4);
                r.data.unit = quint8(1 + i % 20);
                r.data.other1 = quint16(1 + i % 8);
            } else {
                r.data.event = 32;
                r.data.flags = EventFlag::KeyCode;
                r.data.device = 5;
                r.data.unit = 1;
                r.data.other1 = 2;
            }
            return r;
        };
        // One 16-bit slot per record, in record order. The slots of the even, partition records
        // stay zero.
        QByteArray users(perConsole * 2, '\0');
        // Only odd records get a holder number, running 2, 4 and so on up to 40: record 1 gives 2,
        // record 39 gives 40, record 41 gives 2 again. All of them are within the 1 to 40 that
        // exportAndCopy names.
        for (int i = 1; i < perConsole; i += 2)
            qToLittleEndian<quint16>(quint16(1 + i % 40), users.data() + 2 * i);
        if (!JournalFixtures::writeColumns(folder + QLatin1Char('e'), perConsole, record) ||
            !JournalFixtures::writeFile(folder + QStringLiteral("ePaswd.bin"), users) ||
            !JournalFixtures::writeEventCounter(folder + QLatin1Char('e'), perConsole, perConsole))
            return false;
    }
    return true;
}

// One QFile write of the bytes: the ceiling.
double writeOnceMs(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QElapsedTimer clock;
    clock.start();
    // A failed or short write returns -1. The callers' test against ceilingRatio * ceiling is then
    // true for any time, so at 1,000,000 rows the goal counts as missed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return -1;
    // Closing inside the timed span makes QFile hand its buffered bytes to the system before the
    // clock is read.
    file.close();
    return ms(clock.nsecsElapsed());
}

// The rate comes from milliseconds: 1,000,000 rows in 2500 ms is 400,000 rows/s. The ceiling is
// held to at least 0.001 ms, so a zero or the -1 of a failed write cannot divide by zero or turn
// the ratio negative.
void line(const QByteArray &what, double value, double rows, const char *goal, double ceiling)
{
    std::printf("  %-40s %9.1f ms %10.0f rows/s   goal %-14s ceiling %8.1f ms (one QFile write)   x%.1f\n",
                what.constData(), value, rows / (value / 1000.0), goal, ceiling, value / qMax(ceiling, 1e-3));
}

// Returns 1 when preparation fails or an output has the wrong number of lines. A missed goal only
// clears *met, and the run goes on.
int exportAndCopy(const QString &dir, bool *met)
{
    const QList<quint16> keys{0x0101, 0x0102};
    for (const quint16 key : keys) {
        VadazData record = DataFixtures::sampleConsole();
        // The quotes and the semicolon in the name are characters that CSV output may have to
        // quote, so the export is measured with them present.
        record.namePKU = QStringLiteral("Пульт \"%1\"; корпус").arg(key & 0xFF);
        if (!saveVadazData(record, ClientCache::recordPath(key), 0))
            return 1;
    }
    if (!writeJournals(keys))
        return 1;
    // The registry is given pointers to both indexes. Declared before it, they are destroyed after
    // it.
    VadazCEvents index;
    VadazCAlarms alarms;
    VadazCPKU registry(&index, &alarms);
    QMap<quint16, QString> holders;
    for (quint16 u = 1; u <= 40; ++u)
        holders.insert(u, QStringLiteral("Сотрудник \"%1\"; смена %2").arg(u).arg(u % 3 + 1));
    for (const quint16 key : keys) {
        registry.loadPKU(key);
        registry.console(key)->events.setUserNames(holders, 0);
    }
    // Runs once, after both consoles are loaded, and the count then proves that both journals came
    // in whole before anything is timed.
    index.reorder();
    if (index.count() != journalRecords) {
        std::fprintf(stderr, "the index holds %d rows\n", index.count());
        return 1;
    }
    VadazSEvents gatherer;
    gatherer.attach(&index, &registry);
    bmEvents model(&gatherer);
    QItemSelectionModel selection(&model);

    std::printf("export and copy of selected rows of a merged journal of %d events\n", journalRecords);
    for (const int rows : {100000, 1000000}) {
        // ClearAndSelect replaces the previous range, so the 1,000,000 pass does not add to the
        // 100,000 one. The range ends at rows - 1 because both corners are included.
        selection.select(QItemSelection(model.index(0, 0), model.index(rows - 1, bmEvents::baseColumns - 1)),
                         QItemSelectionModel::ClearAndSelect);
        for (const bool utf8 : {false, true}) {
            const QString path = dir + (utf8 ? QStringLiteral("/utf8.csv") : QStringLiteral("/cp1251.csv"));
            QElapsedTimer clock;
            clock.start();
            // As the window does: the selected rows, then the file.
            const QList<int> list = EventExport::selectedRowNumbers(selection);
            QString error;
            if (EventExport::saveCsv(path, *gatherer.source(), list, utf8, &error) !=
                EventExport::Save::Saved)
                return 1;
            const double took = ms(clock.nsecsElapsed());
            QFile written(path);
            if (!written.open(QIODevice::ReadOnly))
                return 1;
            // Read back after the clock has stopped. The same bytes serve for the line check and
            // as the input of the ceiling write, so both times refer to equal output.
            const QByteArray bytes = written.readAll();
            // One line break per row and one more for the header: 100,001 for 100,000 rows. A line
            // break inside a field would fail this check too.
            if (bytes.count('\n') != rows + 1)
                return 1;
            const double ceiling = writeOnceMs(dir + QStringLiteral("/ceiling.csv"), bytes);
            const QByteArray what =
                QByteArray::number(rows) + (utf8 ? " rows to CSV, UTF-8" : " rows to CSV, Windows-1251");
            line(what, took, rows, rows == 1000000 ? "< 5 s, <= 10x" : "-", ceiling);
            // Only the full million is judged; the 100,000 row figures are just printed.
            if (rows == 1000000 && (took >= exportGoalMs || took > ceilingRatio * ceiling))
                *met = false;
        }
        QElapsedTimer clock;
        clock.start();
        const QList<int> list = EventExport::selectedRowNumbers(selection);
        const QString text = EventExport::clipboardText(*gatherer.source(), list, true);
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
        const double took = ms(clock.nsecsElapsed());
        // Here the line breaks must equal the rows, one fewer than in the file.
        if (text.count(QLatin1Char('\n')) != rows)
            return 1;
        // The conversion to UTF-8 happens before writeOnceMs starts its clock, so the ceiling
        // holds the write alone.
        const double ceiling = writeOnceMs(dir + QStringLiteral("/ceiling.txt"), text.toUtf8());
        line(QByteArray::number(rows) + " rows to the clipboard", took, rows,
             rows == 1000000 ? "< 5 s, <= 10x" : "-", ceiling);
        if (rows == 1000000 && (took >= exportGoalMs || took > ceilingRatio * ceiling))
            *met = false;
    }
    return 0;
}

VadazData partitionedConsole(int number)
{
    VadazData r = DataFixtures::namedZonesConsole(quint8(number), 8, 16);
    // The name holds angle brackets, which have a meaning in rich text, so the window must cope
    // with them when it shows the name.
    r.namePKU = QStringLiteral("Пульт №%1 <корпус %2>").arg(number).arg(number % 7);
    // The fixture's own partitions go first, so that exactly 1 to 64 remain.
    r.partName.clear();
    r.shPart.clear();
    for (quint16 p = 1; p <= partitionsPerConsole; ++p)
        r.partName.insert(p, QStringLiteral("Раздел %1").arg(p));
    int i = 0;
    // Deals the entries of shDescr out to the partitions in key order, starting over after 64:
    // entry 0 goes to 1, entry 63 to 64 and entry 64 to 1 again.
    for (auto it = r.shDescr.cbegin(); it != r.shDescr.cend(); ++it, ++i)
        r.shPart.insert(it.key(), quint16(1 + i % partitionsPerConsole));
    // Comes last, once both partition maps have their final content.
    r.rebuildIndexes();
    return r;
}

int rebuild(bool *met)
{
    if (!ClientCache::ensureCacheDirs())
        return 1;
    for (int n = 1; n <= consoleCount; ++n) {
        // The high byte of the key is server 1 and the low byte the console, so 1 to 255 become
        // 0x0101 to 0x01FF. More than 255 consoles would run into the server byte.
        if (!saveVadazData(partitionedConsole(n), ClientCache::recordPath(quint16(0x0100 | n)), 0))
            return 1;
    }
    ServerList servers;
    servers.add();
    // The index 1 matches the high byte of the console keys saved above.
    servers.ports().insert(1, freeTcpPort());
    if (!servers.save(ServerList::defaultPath()))
        return 1;

    // Created only after the records and the server list are on disk, because the grids are
    // expected right after construction.
    MainWindow window;
    window.resize(1400, 900);
    if (window.partitionGrids().size() != consoleCount) {
        std::fprintf(stderr, "the window holds %d grids\n", int(window.partitionGrids().size()));
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        window.slotUpdateCPKU();
        times.push_back(ms(clock.nsecsElapsed()));
    }
    // Sorting puts the median of the five passes at index 2, so one slow pass does not decide the
    // result.
    std::sort(times.begin(), times.end());

    // The ceiling: the same labels and grids over empty models, in a layout of their own.
    std::vector<double> ceilings;
    for (int i = 0; i < 5; ++i) {
        // A fresh page for each pass. It is destroyed with its children at the end of the loop
        // body, after the clock was read, so the ceiling covers creation only.
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < consoleCount; ++n) {
            auto *label = new QLabel(QStringLiteral("<a href=\\\"\">[Пульт №%1]</a>").arg(n), &page);
            layout->addWidget(label);
            auto *model = new QStandardItemModel(&page);
            auto *grid = new PartsView(&page);
            grid->setModel(model);
            layout->addWidget(grid);
        }
        ceilings.push_back(ms(clock.nsecsElapsed()));
    }
    std::sort(ceilings.begin(), ceilings.end());
    const double median = times.at(times.size() / 2);
    std::printf("console-set rebuild: %d consoles of %d partitions\n", consoleCount, partitionsPerConsole);
    std::printf("  %-40s %9.1f ms   goal < 1 s   ceiling %8.1f ms (the grids over empty models)\n",
                "slotUpdateCPKU, median of 5", median, ceilings.at(ceilings.size() / 2));
    // The flag is only ever cleared, so a goal missed in the export stays missed whatever the
    // rebuild shows.
    if (median >= rebuildGoalMs)
        *met = false;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestProgramFolder folder;
    bindata::registerFileVersions();
    if (!folder.copyShippedData()) {
        std::fprintf(stderr, "could not prepare the client folder\n");
        return 1;
    }
    AppPaths::setDataDir(folder.path());
    ClientCache::useCacheFolders();
    if (!ClientCache::ensureCacheDirs() || !VadazStatic::loadNameTables(folder.path())) {
        std::fprintf(stderr, "could not prepare the client folder\n");
        return 1;
    }
    QTemporaryDir out;
    bool met = true;
    if (exportAndCopy(out.path(), &met) != 0) {
        std::fprintf(stderr, "the export failed\n");
        return 1;
    }
    // The rebuild's window in a folder of its own.
    TestProgramFolder windowFolder;
    if (!windowFolder.copyShippedData())
        return 1;
    // From here on the data folder is the second one. rebuild makes the cache folders itself
    // before it saves its records.
    AppPaths::setDataDir(windowFolder.path());
    if (rebuild(&met) != 0) {
        std::fprintf(stderr, "the rebuild failed\n");
        return 1;
    }
    // A missed goal is reported in words only; the exit code stays 0 and is 1 just for failures.
    std::printf("  %s\n", met ? "the goals are met" : "a goal is missed");
    return 0;
}
