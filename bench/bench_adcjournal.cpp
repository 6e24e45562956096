// The measurement window's journal table over a zone archive of 1,000,000 records: the cells of one
// screen (40 rows by 4 columns: display text and alignment) at the top, the middle and the end, each
// read for the first time, and 1,000 screens paged through from the top. Goal: under 5 ms a screen.
// Beside each, its ceiling: the same records read straight through the archive's column files
// (FileBase::read) and the same texts made.
//
//   bench_adcjournal [records, default 1000000]

#include "AppPaths.h"
#include "FileBase.h"
#include "PackedDateTime.h"
#include "VadazADC.h"
#include "VadazStatic.h"
#include "bmADC.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <cstdio>

namespace {

constexpr int screenRows = 40;
constexpr int pagedScreens = 1000;
constexpr quint16 console = 0x0105;
constexpr quint16 zone = 0x0204;
constexpr quint8 deviceType = 2;
constexpr qint16 deviceVersion = 310;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A loop reading every ten minutes, drifting slowly, for as many records as asked.
bool writeArchive(int records)
{
    const QString folder = VadazADC::folderPath(console);
    if (!QDir().mkpath(folder))
        return false;
    QByteArray values(records, '\0');
    QByteArray dates(qsizetype(records) * 4, '\0');
    const QDateTime first(QDate(2020, 1, 1), QTime(0, 0));
    for (int i = 0; i < records; ++i) {
        values[i] = char(98 + int(std::lround(8 * std::sin(i / 24.0))));
        qToLittleEndian<quint32>(packDateTime(first.addSecs(qint64(i) * 600)), dates.data() + qsizetype(i) * 4);
    }
    const QString base = folder + QStringLiteral("/D002-S004");
    return writeFile(base + QStringLiteral("A.bin"), values) && writeFile(base + QStringLiteral("D.bin"), dates);
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// The cells of one screen as a view asks for them.
qint64 screenNs(const bmADC &model, int firstRow, qint64 *characters)
{
    QElapsedTimer timer;
    timer.start();
    for (int r = firstRow; r < firstRow + screenRows; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QModelIndex cell = model.index(r, c);
            *characters += cell.data(Qt::DisplayRole).toString().size();
            *characters += cell.data(Qt::TextAlignmentRole).toInt() & 1;
        }
    }
    return timer.nsecsElapsed();
}

// The same screen straight from the two column files, read record by record.
qint64 ceilingNs(FileBase<quint8> &values, FileBase<quint32> &dates, int firstRow, qint64 *characters)
{
    QElapsedTimer timer;
    timer.start();
    for (int r = firstRow; r < firstRow + screenRows; ++r) {
        const quint32 packed = dates.read(r);
        const quint8 code = values.read(r);
        *characters += packedDateText(packed).size() + packedTimeText(packed).size();
        *characters += QString::number(code).size();
        *characters += VadazStatic::adcValueText(deviceType, quint8(zone & 0xFF), code, deviceVersion).size();
        *characters += 4;
    }
    return timer.nsecsElapsed();
}

void line(const QByteArray &what, double value, const char *goal, double ceiling)
{
    std::printf("  %-36s %9.3f ms   goal %-8s ceiling %9.3f ms (FileBase::read of both columns)\n",
                what.constData(), value, goal, ceiling);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    if (records < screenRows * (pagedScreens + 1)) {
        std::fprintf(stderr, "usage: bench_adcjournal [records, %d and more]\n", screenRows * (pagedScreens + 1));
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    AppPaths::setDataDir(dir.path());
    if (!writeArchive(records)) {
        std::fprintf(stderr, "could not write the archive\n");
        return 1;
    }
    VadazADC archive;
    if (!archive.open(console) || archive.recordCount(zone) != records) {
        std::fprintf(stderr, "the archive does not hold %d records\n", records);
        return 1;
    }
    bmADC model;
    model.setSource(&archive, zone, deviceType, deviceVersion, records);

    // The ceiling's own handles on the same files, opened before any timing.
    const QString base = VadazADC::folderPath(console) + QStringLiteral("/D002-S004");
    FileBase<quint8> values;
    FileBase<quint32> dates;
    if (!values.openFile(base + QStringLiteral("A.bin"), false) || !dates.openFile(base + QStringLiteral("D.bin"), false)) {
        std::fprintf(stderr, "could not open the columns\n");
        return 1;
    }

    std::printf("measurement journal of one zone, %d records, screens of %d rows x 4 columns\n", records, screenRows);
    const int starts[] = {0, records / 2, records - screenRows};
    const char *const places[] = {"top", "middle", "end"};
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        qint64 shown = 0;
        qint64 plain = 0;
        const qint64 ns = screenNs(model, starts[i], &shown);
        const qint64 ceiling = ceilingNs(values, dates, starts[i], &plain);
        if (shown == 0 || plain == 0) {
            std::fprintf(stderr, "the screen at the %s read nothing\n", places[i]);
            return 1;
        }
        worst = qMax(worst, ms(ns));
        line(QByteArray("one screen at the ") + places[i], ms(ns), "< 5 ms", ms(ceiling));
    }

    // 1,000 screens paged down from the top, one after another.
    qint64 shown = 0;
    qint64 plain = 0;
    qint64 pagedNs = 0;
    qint64 pagedCeilingNs = 0;
    for (int s = 0; s < pagedScreens; ++s) {
        pagedNs += screenNs(model, s * screenRows, &shown);
        pagedCeilingNs += ceilingNs(values, dates, s * screenRows, &plain);
    }
    line("1000 screens paged, in all", ms(pagedNs), "", ms(pagedCeilingNs));
    line("1000 screens paged, a screen", ms(pagedNs) / pagedScreens, "< 5 ms", ms(pagedCeilingNs) / pagedScreens);
    worst = qMax(worst, ms(pagedNs) / pagedScreens);
    std::printf("  worst screen %.3f ms: %s\n", worst, worst < 5 ? "within the goal" : "OVER the goal");
    return 0;
}
