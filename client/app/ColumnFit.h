#pragma once

#include <QList>
#include <QObject>

class QTableView;

// Keeps a journal table's columns that have their default widths within the table's width, so that every
// column shows on a smaller screen or beside the tool windows: at each change of the table's width the
// widest of them narrow first, to the width with which all fit (never more than a default), so the
// texts give way before dates and numbers, which narrow too only where the texts alone cannot make room
// (beside a tool window at 1600 px); none narrower than its title (a table too narrow for the titles
// scrolls). Once a column is sized otherwise (the operator drags its edge) the widths are the
// operator's and nothing is fitted any more.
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
};
