#pragma once

#include "VadazIEvent.h"

#include <QObject>

// The alarm journal as the client services see it: the record interface plus what operators did about
// each alarm. index is an alarm's record number; an index outside the journal is refused (setters do
// nothing and return false, readers answer as for an untreated alarm).
class VadazIAlarms : public QObject, public virtual VadazIEvent
{
    Q_OBJECT

public:
    explicit VadazIAlarms(QObject *parent = nullptr) : QObject(parent) {}

    // QObject's event handler and the record's event code share a name.
    using QObject::event;
    using VadazIEvent::event;

    // Records the reason (measure) number entered by operator at level; time in ms since 1970 (0 = now).
    // Nothing happens for operator 0.
    virtual bool setReason(int index, quint16 reason, quint16 op, quint8 level, qint64 time) = 0;
    virtual bool setMeasure(int index, quint16 measure, quint16 op, quint8 level, qint64 time) = 0;
    virtual bool hasReason(int index) = 0;
    virtual bool hasMeasure(int index) = 0;
    virtual bool isReasonEntered(int index) = 0;
    virtual bool isMeasureEntered(int index) = 0;
    // Whether the operator named operatorName at level may enter a reason or measure for the alarm.
    virtual bool mayTreat(int index, const QString &operatorName, quint8 level) = 0;
    virtual QString reasonText(int index) = 0;
    virtual QString measureText(int index) = 0;
    virtual QString reasonOperator(int index) = 0;
    virtual QString measureOperator(int index) = 0;
    virtual quint32 reasonDate(int index) = 0;
    virtual quint32 measureDate(int index) = 0;
    // Marks the alarm as treated in archive n (time 0 = now); false when refused or not written.
    virtual bool markTreated(quint8 n, int index, qint64 time) = 0;
    virtual bool isTreated(quint8 n, int index) = 0;
    virtual int eventIndex(int index) = 0;

signals:
    // Alarms were appended, written, flushed or cleared in the journal of console id.
    void signalUpdateEvents(ushort id);
};
