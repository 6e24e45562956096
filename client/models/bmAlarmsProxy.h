#pragma once

#include <QPointer>
#include <QSortFilterProxyModel>

class VadazCAlarms;

// One of the two alarm lists over the alarm table: the alarms not treated yet, or the treated ones (the
// workstation's treated list, archive 0 of the merged alarm index). An alarm marked treated moves to
// the other list at the next invalidation (the main window's, after the server confirmed the mark).
class bmAlarmsProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit bmAlarmsProxy(VadazCAlarms *index, QObject *parent = nullptr);
    ~bmAlarmsProxy() override;

    bool showTreated() const { return treated; }
    // Takes effect at the next invalidation.
    void setShowTreated(bool show) { treated = show; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

private:
    QPointer<VadazCAlarms> alarmIndex;
    bool treated = false;
};
