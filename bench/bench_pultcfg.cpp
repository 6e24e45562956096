// PultCfg text of the largest console configuration the format holds (about 10^5 lines): the export
// (text built, encoded and written through a temporary file) and the import (three passes), wall time
// and peak memory, each beside its ceiling measured in the same run on the same bytes: one write of
// the encoded text through a temporary file, and three passes of plain line reads with the
// Windows-1251 decode. Goal: each under 1 s; the export within 5 times its ceiling, the import within 3.
//
//   bench_pultcfg [repeats, default 3]

#include "BinData.h"
#include "ProcessStats.h"
#include "PultcfgVocabulary.h"
#include "RecordGenerator.h"
#include "pultcfg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cstdio>
#include <functional>
#include <limits>
#include <malloc.h>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Figures
{
    double seconds = std::numeric_limits<double>::max(); // the best of the repeats
    double peakMB = 0;                                   // growth of the resident memory, first run
    bool ok = true;
};

Figures measure(int repeats, const std::function<bool()> &work)
{
    Figures f;
    for (int i = 0; i < repeats; ++i) {
        malloc_trim(0); // memory freed before is given back, so the peak counts this run's alone
        ProcessStats::resetPeak();
        const qint64 base = ProcessStats::residentKiB();
        QElapsedTimer timer;
        timer.start();
        f.ok = work() && f.ok;
        f.seconds = qMin(f.seconds, double(timer.nsecsElapsed()) / 1e9);
        if (i == 0)
            f.peakMB = double(qMax<qint64>(ProcessStats::peakResidentKiB() - base, 0)) / 1024.0;
    }
    return f;
}

void print(const char *what, const Figures &f, const char *ceilingWhat, const Figures &ceiling, double goal)
{
    const double ratio = f.seconds / qMax(ceiling.seconds, 1e-9);
    std::printf("%-34s %7.3f s  peak +%6.1f MB   | %-38s %7.3f s  peak +%6.1f MB | x%.1f %s (1 s, %gx)%s\n",
                what, f.seconds, f.peakMB, ceilingWhat, ceiling.seconds, ceiling.peakMB, ratio,
                f.seconds < 1.0 && ratio <= goal ? "within goal" : "OUTSIDE GOAL", goal,
                f.ok && ceiling.ok ? "" : "  FAILED");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const int repeats = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    bindata::registerFileVersions();
    if (!initPultcfgTables(QStringLiteral(TORV_PROGRAM_DIR))) {
        std::printf("no name tables in %s/Data\n", TORV_PROGRAM_DIR);
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    const QString path = folder.filePath(QStringLiteral("maximal.txt"));
    const QString copyPath = folder.filePath(QStringLiteral("copy.txt"));
    const pultcfg record = RecordGenerator::maximal();

    const Figures exportFigures = measure(repeats, [&] {
        pultcfg out = record;
        return out.saveText(path);
    });
    QByteArray bytes;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    std::printf("maximal record: %lld lines, %.1f MB of text\n", static_cast<long long>(bytes.count('\n')),
                double(bytes.size()) / 1e6);
    const Figures writeFigures = measure(repeats, [&] {
        QSaveFile file(copyPath);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    });

    const Figures importFigures = measure(repeats, [&] {
        auto in = std::make_unique<pultcfg>();
        return in->importText(path) && in->devType.size() == record.devType.size();
    });
    const Figures readFigures = measure(repeats, [&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const std::unique_ptr<QTextDecoder> decoder(windows1251()->makeDecoder());
        qsizetype characters = 0;
        for (int pass = 0; pass < 3; ++pass) {
            file.seek(0);
            while (!file.atEnd())
                characters += decoder->toUnicode(file.readLine()).size();
        }
        return characters > 0;
    });

    print("export (build, encode, write)", exportFigures, "one write of the same bytes", writeFigures, 5);
    print("import (three passes)", importFigures, "three readLine passes, Windows-1251", readFigures, 3);
    return exportFigures.ok && importFigures.ok ? 0 : 1;
}
