#pragma once

#include "ControllerTableModel.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class DataKeys;

// The access groups: one row per group name, then one column per controller with the level the group
// gives its keys there ("Группа доступа", then the controllers' descriptions). A group's parameters on
// a controller (level, type byte, period) live in that controller's key store; a group without them
// there admits none of its keys to that controller. A group exists while some controller gives it
// parameters, or, new and still unset, in this model's list of names.
//
// Editing a name renames the group in every store; editing a level cell gives the group that level
// there (a new entry gets type byte 0 and no period). Member keys are not touched here: the window
// applies the group to them. Main thread only.
class BmGroup : public ControllerTableModel
{
    Q_OBJECT
public:
    explicit BmGroup(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const QStringList &groupNames() const { return names; }
    // The group of a row; empty outside the rows.
    QString groupAt(int row) const { return names.value(row); }
    int rowOf(const QString &name) const { return int(names.indexOf(name)); }
    // Adds the name (a model reset); false when it exists already.
    bool addGroup(const QString &name);
    // Removes the groups from this list and from every store (a model reset).
    void removeGroups(const QStringList &removed);
    // The names anew from the stores (only groups with parameters somewhere), each store's group file
    // read again (a model reset).
    void load();
    // Writes every store's group file; false when one could not be written (each failure logged, the
    // others still written).
    bool save() const;

public slots:
    // A model reset: names, controller titles and the column count anew.
    void update() override;

signals:
    void signalRenameGroup(const QString &oldName, const QString &newName);
    void signalChange(uchar column);

private:
    // The names: those held plus every group a store defines, sorted, each once.
    void rebuild();

    QStringList names;
};
