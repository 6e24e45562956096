#pragma once

#include "VadazPKU.h"

#include <QAbstractItemModel>
#include <QList>
#include <QMap>
#include <QModelIndexList>
#include <QVariant>
#include <QtGlobal>

// What the two rights trees of the operator page share: the consoles they show, the access level whose
// rights they show and edit, the rights maps' storing rule and the marks.
//
// Rights maps: access level << 8 | console -> object key -> rights byte. A byte of 0 is never stored:
// an object without an entry has no rights, and an inner map that empties goes with its outer key.
//
// A console, partition or device shows per right bit the OR ("any") and the AND ("all") of its
// objects' bytes: the apply icon when any object has the right, dimmed when not all do; else the
// cancel icon.
class RightsTree : public QAbstractItemModel
{
    Q_OBJECT
public:
    using ConsoleMap = QMap<quint8, TorvSetup::VadazPKU *>;
    using Rights = QMap<quint16, QMap<quint16, qint8>>;
    // No level chosen: every mark shows the cancel icon.
    static constexpr int noLevel = -1;

    explicit RightsTree(QObject *parent = nullptr);

    int currentLevel() const { return level; }
    // Shows and edits the rights of a level (marks recomputed, views repainted); noLevel shows none.
    void setCurrentLevel(int newLevel);
    // Recomputes the marks from the rights of the current level.
    virtual void updateMarks() = 0;
    // Applies a mode to every object at or below each node, then the marks and the views follow.
    void setAllowed(const QModelIndexList &rows, int mode);

    // The rights key of a level and a console.
    static quint16 rightsKey(int level, quint8 console) { return quint16(quint16(level) << 8 | console); }
    // Sets and clears bits of one object's byte by the storing rule.
    static void changeRights(Rights &rights, quint16 outer, quint16 object, quint8 set, quint8 clear);

public slots:
    // Shows the consoles of the map (a reset); the marks stay as they were.
    void update(const QMap<quint8, TorvSetup::VadazPKU *> &map);
    // The views repaint.
    void update();

protected:
    struct Marks
    {
        quint8 any = 0;
        quint8 all = 0xFF;
        void add(quint8 byte)
        {
            any |= byte;
            all &= byte;
        }
        void add(const Marks &other)
        {
            any |= other.any;
            all &= other.all;
        }
    };
    // The mark of one bit of a node (a 16 × 16 pixmap); a node without marks shows the cancel icon.
    static QVariant markOf(const Marks *marks, quint8 bit);
    // The right of one bit of an object (the icon itself).
    static QVariant rightOf(qint8 byte, quint8 bit);
    // The byte of an object under the current level; 0 without an entry.
    qint8 rightsByte(const Rights &rights, quint8 console, quint16 object) const;

    // The per-console lists of the tree, taken at update(map).
    virtual void rebuildLists() = 0;
    // Applies the mode to the objects of one node.
    virtual void applyMode(const QModelIndex &node, int mode) = 0;

    const VadazData *recordOf(quint8 console) const { return consoleMap.value(console); }
    quint8 consoleAtRow(int row) const { return consoles.value(row, 0); }

    ConsoleMap consoleMap;
    QList<quint8> consoles;
    int level = noLevel;
    QMap<quint8, Marks> consoleMarks;
};
