#pragma once

#include "ConsoleGuard.h"

#include <QAbstractTableModel>
#include <QString>

// What the Duty tab's management tables share: one console held weakly (a console that goes leaves
// empty cells), two columns, the number (centred, coloured by the state's colour byte: background from
// the low nibble, text from the high nibble, each with the table's fallback) and "<name> (<state>)",
// under their two header texts.
class BmManagTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    VadazPKU *console() const { return pku; }

protected:
    BmManagTable(const QString &numberHeader, Qt::GlobalColor background, Qt::GlobalColor text, QObject *parent);

    // The row's cells, asked only while the console lives.
    virtual QString numberText(int row) const = 0;
    virtual QString descriptionText(int row) const = 0;
    virtual quint8 colourByte(int row) const = 0;

    // layoutChanged, for a report that may concern every row.
    void refreshAll();

    ConsoleGuard pku;
    int rows = 0;

private:
    QString header;
    Qt::GlobalColor backgroundFallback;
    Qt::GlobalColor textFallback;
};
