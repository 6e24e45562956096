/*
 * Keeps the names of access levels in memory, reads and writes them as a CSV file and shows them
 * as a two-column table. The map of names is the data; the list of numbers is its row index, made
 * again by rebuild() after a change. load(), addLevel() and removeLevels() each do the change and
 * the rebuild between beginResetModel() and endResetModel(), so views never see rows that disagree
 * with the names. Nothing is written to disk until save() is called.
 */
#include "BmLevel.h"

#include "AppPaths.h"
#include "CsvFields.h"
#include "KeyFiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const QString levelsFile = QStringLiteral("Base/KEYS/levels.csv");
} // namespace

BmLevel::BmLevel(QObject *parent) : QAbstractTableModel(parent) {}

const QMap<quint8, QString> &BmLevel::builtInNames()
{
    static const QMap<quint8, QString> names{
        {0, QStringLiteral("+/+")}, {1, QStringLiteral("+/-")}, {2, QStringLiteral("-/+")}};
    return names;
}

QString BmLevel::filePath()
{
    return AppPaths::dataPath(levelsFile);
}

int BmLevel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(numbers.size());
}

int BmLevel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant BmLevel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return index.column() == 0 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    if (role != Qt::DisplayRole)
        return QVariant();
    const int level = levelOfRow(index.row());
    if (index.column() == 0)
        return level < 0 ? 0 : level;
    return level < 0 ? QString() : names.value(quint8(level));
}

QVariant BmLevel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("№") : QStringLiteral("Название");
}

int BmLevel::levelOfRow(int row) const
{
    return row >= 0 && row < numbers.size() ? numbers.at(row) : -1;
}

void BmLevel::rebuild()
{
    // QMap gives its keys ascending, so rows follow the level number: names for 7, 0 and 2 give
    // rows 0, 2, 7.
    numbers = names.keys();
}

void BmLevel::load()
{
    beginResetModel();
    names.clear();
    QFile file(filePath());
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            // simplified() also takes off the line end, which would otherwise stay on the last
            // field.
            const QStringList fields = splitCsvLine(QString::fromUtf8(file.readLine().simplified()));
            if (fields.size() < 2)
                continue;
            bool ok = false;
            const int number = fields.at(0).toInt(&ok);
            // A number outside the levels is skipped whole, never folded onto another level.
            if (!ok || number < 0 || number > maxLevel)
                continue;
            // When two lines name the same number, the later one wins.
            names.insert(quint8(number), fields.at(1).simplified());
        }
    }
    // Done after the file is read, so that a name from the file is kept and only the gaps are
    // filled.
    const QMap<quint8, QString> &builtIn = builtInNames();
    for (auto it = builtIn.cbegin(); it != builtIn.cend(); ++it) {
        if (!names.contains(it.key()))
            names.insert(it.key(), it.value());
    }
    rebuild();
    endResetModel();
}

bool BmLevel::save() const
{
    // Only the last folder is made: without the program's "Base" the save fails, as every writer's does.
    const QString keysFolder = AppPaths::dataPath(QStringLiteral("Base/KEYS"));
    if (!QDir(keysFolder).exists())
        QDir(AppPaths::dataPath(QStringLiteral("Base"))).mkdir(QStringLiteral("KEYS"));

    QByteArray content;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        content += QStringLiteral("%1,\"%2\"\n").arg(it.key()).arg(quoteCsvField(it.value())).toUtf8();

    // QSaveFile replaces the old file only on commit(); a failed open or a short write returns
    // before that and leaves the old one whole.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(content) != content.size() ||
        !file.commit()) {
        qCritical("%s", qUtf8Printable(saveErrorText.arg(filePath())));
        return false;
    }
    return true;
}

bool BmLevel::addLevel(quint8 number, const QString &name)
{
    if (number > maxLevel || names.contains(number))
        return false;
    for (const QString &existing : std::as_const(names)) {
        if (existing == name)
            return false;
    }
    beginResetModel();
    names.insert(number, name);
    rebuild();
    endResetModel();
    return true;
}

bool BmLevel::removeLevels(const QList<quint8> &levels)
{
    bool removed = false;
    beginResetModel();
    // remove() stands left of the || so that it runs for each level, even after one was found.
    for (const quint8 level : levels)
        removed = names.remove(level) > 0 || removed;
    rebuild();
    endResetModel();
    return removed;
}

QStringList BmLevel::levelTexts() const
{
    // The first item is no level, so an item's index is not a level number: with just the built-in
    // names, index 1 is level 0.
    QStringList texts{QStringLiteral("Запрет")};
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        texts << caption(it.key(), names);
    return texts;
}

QString BmLevel::caption(quint8 level, const QMap<quint8, QString> &names)
{
    const auto named = names.constFind(level);
    return named == names.cend() ? QString::number(level)
                                 : QStringLiteral("%1 (%2)").arg(level).arg(named.value());
}
