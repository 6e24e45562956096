#pragma once

#include <QBitArray>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

class VadazSEvents;

// The filter in front of the main event table. It reads the journal the gatherer follows directly, not
// the source model's texts, and keeps no rows of its own beyond the proxy's mapping. The main window
// detaches the source model, sets the criteria (resetFilters first) and attaches it again, which
// filters every row in ascending order.
//
// The journal only grows, and a record never changes once stored: rows are filtered when they arrive
// and never again for a change of their cells (colours, descriptions). Only a reset or a layout change
// of the source filters everything again.
class bmEventsProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    static constexpr int groupCount = 10;
    // Unit kinds of the unit filter.
    static constexpr quint8 loopUnit = 8;
    static constexpr quint8 relayUnit = 16;
    static constexpr quint8 readerUnit = 32;

    explicit bmEventsProxy(QObject *parent = nullptr);
    ~bmEventsProxy() override;

    // The gatherer whose journal the filter reads (the one behind the source model).
    void setSourceGatherer(VadazSEvents *gatherer);
    VadazSEvents *sourceGatherer() const;
    // Every criterion back to its neutral value, the entries followed forgotten.
    void resetFilters();

    // The criteria; each at its neutral value lets every record through.
    int progressTotal = 0;    // rows of the merged index, for the percentage
    bool progressOn = false;  // report signalPercentDone while filtering
    bool onlyAlarms = false;  // alarm records only (the group filter then does not apply)
    bool dateFilterOn = false;
    QBitArray groupFilter;    // bit g: show event group g
    QBitArray allGroups;      // every bit set
    quint16 partFilter = 0;   // partition, 0 any
    quint8 deviceFilter = 255; // device address, 255 any
    quint8 codeFilter = 0;    // event code, 0 any
    quint8 unitKind = 0;      // 0 no unit test; 8 loop, 16 relay, 32 reader; another value: number only
    quint8 unitFilter = 0;
    quint32 dateFrom = 0;     // packed date and time, inclusive
    quint32 dateTo = 0;
    QString userFilter;       // exact key holder, empty any
    quint16 accessZoneFilter = 0; // access zone, 0 off
    bool followExit = false;  // with the access zone: each entry and the same holder's next record
    // Key holders seen entering the access zone and not seen again yet.
    mutable QSet<QString> exitPending;

signals:
    void signalPercentDone(int percent);

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

private:
    QPointer<VadazSEvents> source;
    // Progress of the filtering under way.
    mutable int progressStep = 0;
    mutable int progressNext = 0;
};
