#pragma once

#include "MergedIndex.h"
#include "VadazAlarms.h"
#include "VadazIAlarms.h"

// The merged alarm index: one alarm journal over every console's alarm journal, in the servers'
// storing order ("Cache/Events/NumPKUA.bin", "NumDataA.bin", "NumDPKUA.bin"). Besides the records it
// reads and writes what operators did about each alarm by its row. Alarms withheld from this
// workstation arrive blank (event code 0): they are counted as merged but get no row. A console that
// lost records does not stop the scan, but nothing is merged until the rebuild.
class VadazCAlarms : public MergedIndex<VadazIAlarms, VadazAlarms>
{
    Q_OBJECT
public:
    // Opens the index under the client's "Cache/Events".
    VadazCAlarms();
    ~VadazCAlarms() override;

    bool setReason(int index, quint16 reason, quint16 op, quint8 level, qint64 time) override;
    bool setMeasure(int index, quint16 measure, quint16 op, quint8 level, qint64 time) override;
    bool hasReason(int index) override;
    bool hasMeasure(int index) override;
    bool isReasonEntered(int index) override;
    bool isMeasureEntered(int index) override;
    bool mayTreat(int index, const QString &operatorName, quint8 level) override;
    QString reasonText(int index) override;
    QString measureText(int index) override;
    QString reasonOperator(int index) override;
    QString measureOperator(int index) override;
    quint32 reasonDate(int index) override;
    quint32 measureDate(int index) override;
    bool markTreated(quint8 n, int index, qint64 time) override;
    bool isTreated(quint8 n, int index) override;
    // The alarm's record in its console's journal; -1 when the console is not registered.
    int eventIndex(int index) override;

public slots:
    void slotUpdateEvents(ushort key);
    void reorder();
};
