// The key list's files at scale: a keys.csv of 50,000 holders (name, note, department, position,
// personnel number), groups.bin with every key in one of 12 access groups, and 8 controllers whose
// program key files hold what the groups give. Measured: the key table's load (every program key file,
// the holders, the groups, the group application, the rows) and its save (the three kinds of file).
// Beside each figure the ceiling: the same bytes read and written with one QFile call per file, the
// holders' lines split into fields without filling any model. Each figure is the best of its repeats,
// taken in the same run as its ceiling. Goal: load and save under 1 s each, the load within 3 times its
// ceiling and the save within 5 times. A save writes each file as it must be written, through a
// temporary file that is synced to disk and then renamed: the second ceiling of the save writes the same
// bytes that way, which shows how much of the save the disk's syncs take. The save after one holder's
// name changed, which writes the holders' file anew, is printed beside the first ceiling too.
//
//   bench_keyholders [repeats, default 3]

#include "AppPaths.h"
#include "BmKEY.h"
#include "CsvFields.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "KeyGroupsFile.h"
#include "KeyHolderFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int keyCount = 50000;
constexpr int controllers = 8;
constexpr int groupCount = 12;

int repeats = 3;

// The best of the repeats.
double milliseconds(const std::function<void()> &work)
{
    double best = 0;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        best = i == 0 ? ms : qMin(best, ms);
    }
    return best;
}

// Whether the figure is within its goal.
bool report(const char *what, double ms, double ceilingMs, double goal)
{
    const double ratio = ceilingMs > 0 ? ms / ceilingMs : 0.0;
    const bool within = ms < 1000 && ratio <= goal;
    std::printf("%-34s %9.1f ms   ceiling %9.1f ms   ratio %5.2f %s (1 s, %gx)\n", what, ms, ceilingMs, ratio,
                within ? "within goal" : "OUTSIDE GOAL", goal);
    return within;
}

QStringList keyListFiles()
{
    QStringList files{KeyHolderFile::filePath(), KeyGroupsFile::filePath()};
    for (int c = 1; c <= controllers; ++c)
        files << programFileName(quint8(c));
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        repeats = qMax(1, QString::fromLocal8Bit(argv[1]).toInt());
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    AppPaths::setDataDir(dir.path());
    ensureProgramFolder();

    // Group g admits its keys to 3 of the 8 controllers, at level g % 4, every fourth group with a period.
    std::vector<std::unique_ptr<DataKeys>> owned;
    QMap<quint8, DataKeys *> stores;
    QMap<quint8, QString> descriptions;
    for (int c = 1; c <= controllers; ++c) {
        owned.push_back(std::make_unique<DataKeys>(quint8(c)));
        stores.insert(quint8(c), owned.back().get());
        descriptions.insert(quint8(c), QStringLiteral("Контроллер %1").arg(c));
    }
    for (int g = 0; g < groupCount; ++g) {
        const bool period = g % 4 == 0;
        for (int i = 0; i < 3; ++i)
            stores.value(quint8((g + i) % controllers + 1))
                ->setGroup(QStringLiteral("Группа %1").arg(g + 1), quint8(g % 4), 0x00,
                           period ? QDate(2024, 1, 1) : QDate(), period ? QDate(2030, 12, 31) : QDate());
    }
    const QStringList departments{QStringLiteral("Охрана"), QStringLiteral("Склад"),
                                  QStringLiteral("Бухгалтерия"), QStringLiteral("Гараж"),
                                  QStringLiteral("Дирекция")};
    BmKEY keys;
    keys.setSources(&stores, &descriptions);
    keys.setControllerAddresses(stores.keys());
    for (int n = 0; n < keyCount; ++n) {
        const QByteArray code =
            keyCodeFromInput(QStringLiteral("%1").arg(n + 1, 10, 10, QLatin1Char('0')), true);
        keys.holderNames.insert(code, QStringLiteral("Сотрудник %1 Иванович").arg(n + 1));
        keys.departments.insert(code, departments.at(n % departments.size()));
        keys.positions.insert(code, QStringLiteral("Должность %1").arg(n % 40));
        if (n % 3 == 0)
            keys.notes.insert(code, QStringLiteral("Примечание, \"важное\" %1").arg(n));
        keys.personnelNumbers.insert(code, QString::number(n + 1));
        keys.keyGroups.insert(code, QStringLiteral("Группа %1").arg(n % groupCount + 1));
    }
    for (auto it = keys.keyGroups.cbegin(); it != keys.keyGroups.cend(); ++it) {
        for (DataKeys *store : std::as_const(stores))
            store->applyGroup(it.key(), it.value());
    }
    // The files as a save leaves them.
    if (!keys.save())
        return 2;

    bool loadedWhole = false;
    const double load = milliseconds([&] {
        keys.load();
        loadedWhole = keys.rowCount() == keyCount;
    });
    bool saved = false;
    const double save = milliseconds([&] { saved = keys.save(); });
    // A save after one holder's name changed encodes the holders' file anew.
    const QByteArray firstCode = keys.holderNames.firstKey();
    double editedSave = 0;
    for (int i = 0; i < repeats; ++i) {
        keys.holderNames.insert(firstCode, QStringLiteral("Сотрудник %1").arg(i));
        QElapsedTimer clock;
        clock.start();
        saved = keys.save() && saved;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        editedSave = i == 0 ? ms : qMin(editedSave, ms);
    }

    // The ceiling: each file read whole and written back whole, the holders split into fields.
    QList<QByteArray> contents;
    qsizetype fields = 0;
    const double plainLoad = milliseconds([&] {
        contents.clear();
        fields = 0;
        for (const QString &name : keyListFiles()) {
            QFile file(name);
            contents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        const QList<QByteArray> lines = contents.first().split('\n');
        for (const QByteArray &line : lines)
            fields += splitCsvLine(QString::fromUtf8(line)).size();
    });
    const double plainSave = milliseconds([&] {
        const QStringList names = keyListFiles();
        for (int i = 0; i < names.size(); ++i) {
            QFile file(names.at(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(contents.at(i));
        }
    });

    const double durableSave = milliseconds([&] {
        const QStringList names = keyListFiles();
        for (int i = 0; i < names.size(); ++i) {
            QSaveFile file(names.at(i));
            if (file.open(QIODevice::WriteOnly) && file.write(contents.at(i)) == contents.at(i).size())
                file.commit();
        }
    });

    qint64 bytes = 0;
    for (const QByteArray &content : std::as_const(contents))
        bytes += content.size();
    std::printf("%d holders (%lld bytes of keys.csv), %d groups, %d controllers; %lld bytes in %lld files, "
                "%lld fields\n",
                keyCount, qint64(contents.first().size()), groupCount, controllers, bytes,
                qint64(contents.size()), qint64(fields));
    report("load with group application", load, plainLoad, 3);
    report("save", save, plainSave, 5);
    std::printf("%-34s %9.1f ms   ratio of the save to it %5.2f\n", "save ceiling, synced and renamed",
                durableSave, durableSave > 0 ? save / durableSave : 0.0);
    std::printf("%-34s %9.1f ms   ratio to the save ceiling %5.2f\n", "save after one name changed",
                editedSave, plainSave > 0 ? editedSave / plainSave : 0.0);
    return loadedWhole && saved && load < 1000 && save < 1000 ? 0 : 1;
}
