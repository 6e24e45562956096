#pragma once

#include "JournalTableModel.h"

#include <QPointer>

class VadazCAlarms;

// The alarm table: row r is row r of the merged alarm index, read from it when a view asks. Columns:
// "Номер" ("<row> (<server>/<console>-<record>)"), "Дата", "Время", "Событие", "Раздел", "Описание",
// "ПК/ПКУ", "Адрес", "Причина тревоги", "Принятые меры". The number cell carries the event group's
// colours, the other cells red on white.
class bmAlarmEvents : public JournalTableModel
{
    Q_OBJECT
public:
    static constexpr int columns = 10;

    explicit bmAlarmEvents(VadazCAlarms *index, QObject *parent = nullptr);
    ~bmAlarmEvents() override;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    VadazCAlarms *alarms() const;
    bool showDescription() const { return description; }
    void setShowDescription(bool show);

public slots:
    // As the event table: new alarms are appended; key 0 or fewer alarms than rows reset the model.
    void slotUpdateAlarms(ushort key);

protected:
    QVariant readCell(int row, int column, int role) const override;

private:
    QPointer<VadazCAlarms> alarmIndex;
    bool description = false;
};
