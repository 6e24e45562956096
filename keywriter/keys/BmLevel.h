#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The access-level names of the key programmer: a controller stores only a level number (0-99 here)
// with each key; the program keeps a name for the levels it knows, in "Base/KEYS/levels.csv", so that
// tables and selectors show a name beside the number. Levels 0, 1 and 2 have built-in names ("+/+"
// both readers, "+/-" the first, "-/+" the second) wherever the file names none.
//
// The file: one line per named level, ascending, "<number>,\"<name>\"" in UTF-8, double quotes inside a
// name doubled. Lines whose number is not 0-99 or that carry no name are skipped when reading.
//
// Two read-only columns: the number (centred) and the name. Main thread only.
class BmLevel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int maxLevel = 99;

    explicit BmLevel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads the file of the program folder (a missing file is no error), then gives 0, 1 and 2 their
    // built-in names where the file has none.
    void load();
    // Writes the file; false, with the critical message of every file writer, when it cannot be written.
    bool save() const;

    // Names the level, unless it has a name already or another level has exactly this name; true when
    // the name was taken (the caller saves).
    bool addLevel(quint8 number, const QString &name);
    // Forgets the names of the levels; true when one of them had a name.
    bool removeLevels(const QList<quint8> &numbers);

    const QMap<quint8, QString> &levelNames() const { return names; }
    // The level of a row; -1 outside the rows.
    int levelOfRow(int row) const;
    // The items of a level selector: "Запрет" (no access), then the caption of each named level.
    QStringList levelTexts() const;
    // "<number> (<name>)" for a named level, the number alone otherwise.
    static QString caption(quint8 level, const QMap<quint8, QString> &names);

    static QString filePath();
    static const QMap<quint8, QString> &builtInNames();

private:
    void rebuild();

    QMap<quint8, QString> names;
    QList<quint8> numbers;
};
