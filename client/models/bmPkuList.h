#pragma once

#include <QAbstractTableModel>
#include <QPointer>

class VadazSEvents;

// The console selectors' list: one row per console the client knows, "<server>/<console>" and the
// console's description, optionally behind a leading "Все пульты" row. The consoles are the event
// gatherer's list of console keys; descriptions are read from the registry when a view asks, so a
// reloaded configuration shows at the next repaint.
class bmPkuList : public QAbstractTableModel
{
    Q_OBJECT
public:
    bmPkuList(VadazSEvents *source, bool allRow, QObject *parent = nullptr);
    ~bmPkuList() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The console key of a row; 0 for the "Все пульты" row and rows past the list.
    quint16 keyAt(int row) const;

public slots:
    // The console set changed: the rows are counted again. Every row may now stand for another
    // console, so the model resets (selections and persistent indexes of the old rows go).
    void slotUpdateCPKU();

private:
    int countRows() const;

    QPointer<VadazSEvents> source;
    bool allRow = false;
    int rows = 0;
};
