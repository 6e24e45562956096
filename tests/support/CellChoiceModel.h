#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// One editable cell as the choice delegates read it: the choices (or numbered entries) in its edit
// role, the current text in its display role. Every setData is recorded with its role.
class CellChoiceModel : public QAbstractTableModel
{
public:
    QStringList choices;
    QString current;
    QList<QPair<QVariant, int>> written;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
};
