#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class QTableView;

// Keeps a journal table's columns that have their default widths within the table's width, so that every
// column shows on a smaller screen or beside the tool windows. At each change of the table's width (and
// a moment after its rows change) the columns give way in turn, each group only where the ones before it
// cannot make room, the widest of a group first (never more than a default, none narrower than its
// title): first the columns whose texts in sight fit within their titles (empty ones), then those whose
// texts are wider than their defaults anyway (descriptions, addresses), then the others (dates, times,
// numbers) down to their texts, never narrower (a table too narrow for that scrolls). So dates and
// times stay whole beside a tool window. Once a column is sized otherwise
// (the operator drags its edge) the widths are the operator's and nothing is fitted any more.
class ColumnFit : public QObject
{
public:
    // defaults: the default width of each column; defaulted: whether the column took it (rather than a
    // width the layout file stored). Lives with the table.
    ColumnFit(QTableView &table, const QList<int> &defaults, const QList<bool> &defaulted);

    // The widths of the first count columns to store: 0 for a column still fitted, so that the next
    // start fits it anew.
    QList<int> widthsToStore(int count) const;
    // Whether the operator has set the widths this run.
    bool sizedByOperator() const { return byOperator; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();
    bool isFitted(int column) const;

    QTableView &table;
    QList<int> defaults;
    QList<bool> defaulted;
    // The widths of the columns that are not fitted, as restored: a stretched last column would
    // otherwise count its stretch.
    QList<int> restored;
    bool byOperator = false;
    bool fitting = false;
    // New rows may bring texts of other widths: fitted again once a burst of them is in, after the
    // frames that show them.
    QTimer rowsChanged;
};
