#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QtGlobal>

class VadazADC;

// The stored measurement journal of one zone on the measurement window: date, time, code and value of
// each record, read from the console's local measurement archive whenever a cell is painted, so a
// journal of any length costs only its row count. The window sets the zone and grows the rows as the
// archive fetches records; the archive is the console's and outlives the model or is dropped with it.
class bmADC : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit bmADC(QObject *parent = nullptr);
    ~bmADC() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The zone (device << 8 | zone) of an archive, its device's type and firmware version (for the
    // values' texts) and the records shown, in one reset.
    void setSource(VadazADC *archive, quint16 zone, quint8 deviceType, qint16 deviceVersion, int rows);
    // More rows are inserted; fewer are removed from the end, so that no view keeps a row that is gone.
    void setRowCount(int rows);

    quint16 zone() const { return zoneKey; }

private:
    int rows = 0;
    QPointer<VadazADC> archive;
    quint8 type = 0;
    qint16 version = 0;
    quint16 zoneKey = 0;
};
