#pragma once

#include <QAbstractTableModel>
#include <QPointer>

class VadazCAlarms;

// Who entered the reason and the measure of the selected alarm, and when: four rows of a label and a
// value, the values empty while no alarm is selected.
class bmAlarmInfo : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit bmAlarmInfo(VadazCAlarms *index, QObject *parent = nullptr);
    ~bmAlarmInfo() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The row of the merged alarm index shown (-1: none); the values repaint.
    void setSelectedAlarm(int row);
    int selectedAlarm() const { return selected; }

private:
    QPointer<VadazCAlarms> alarmIndex;
    int selected = -1;
};
