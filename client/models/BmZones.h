#pragma once

#include "ConsoleGuard.h"

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QtGlobal>

class VadazPKU;

// Where the key holders of one console are: a two-level tree grouped by person (each with the reader
// last passed and the access zone), by reader, or by access zone (each with its persons, sorted). It
// copies the console's two occupancy tables and rebuilds on every occupancy report of that console.
//
// An index's internal id is row << 1 for a top row and parent row << 32 | row << 1 | 1 for a child: a
// 64-bit id, so that every person has a row of its own.
class BmZones : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Grouping : quint8
    {
        ByPerson = 0,
        ByReader = 1,
        ByZone = 2
    };

    explicit BmZones(QObject *parent = nullptr);
    ~BmZones() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Shows a console (null: nothing), in one reset.
    void setPKU(VadazPKU *console);
    // Detaches and empties; with reset, inside one model reset.
    void clear(bool reset);
    // The combo box's choice, in one reset.
    void setGrouping(quint8 grouping);
    quint8 grouping() const { return mode; }

    // The reader a row names: by reader, a top row's reader; by person, the reader last passed, on the
    // person's reader row (the first child); 0 for any other row and in the zone grouping.
    quint16 readerAt(const QModelIndex &index) const;
    VadazPKU *console() const { return pku; }

    // Grouping 1 or 2: the groups of reader keys or zones with their persons.
    void rebuildTree();
    // Grouping 0: the persons.
    void rebuildZoneNames();

public slots:
    // An occupancy report of a console: the tree follows when it is the console shown.
    void slotZone(ushort key, ushort reader, ushort zone, QString person);

private:
    void copyTables();
    void rebuild();
    QString readerLine(quint16 reader) const;
    // The sorted names of the persons in a group.
    QStringList personsOf(quint16 group) const;

    quint8 mode = ByPerson;
    ConsoleGuard pku;
    QMap<QString, quint16> lastReader;
    QMap<QString, quint16> zoneOf;
    QList<QString> persons;
    QMultiMap<quint16, QString> groups;
    QList<quint16> groupKeys;
};
