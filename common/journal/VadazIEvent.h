#pragma once

#include "EventRecord.h"

#include <QString>
#include <QtGlobal>

class VadazData;

// The record interface of every journal: what the client services, the scripts and the console bridge
// ask of a console's event or alarm journal. i is a record index, 0 = the oldest record; an index below 0
// or at or past count() reads as an all-zero record.
class VadazIEvent
{
public:
    virtual ~VadazIEvent() = default;

    virtual QString open(VadazData *config, bool alarms, quint16 id) = 0;
    virtual int append(const EventData &e) = 0;
    virtual quint16 pkuId() = 0;
    virtual QString pkuDescription() = 0;
    virtual int count() = 0;
    virtual bool isAlarmEvent(int i) = 0;
    virtual bool hasZone(int i) = 0;
    virtual bool isLoopUnit(int i) = 0;
    virtual bool isRelayUnit(int i) = 0;
    virtual bool isReaderUnit(int i) = 0;
    virtual bool hasPart(int i) = 0;
    virtual bool hasUserName(int i) = 0;
    virtual bool hasKeyCode(int i) = 0;
    virtual bool hasUser(int i) = 0;
    virtual bool isDeviceOnly(int i) = 0;
    virtual bool isServerDate(int i) = 0;
    virtual bool isServerTime(int i) = 0;
    virtual quint8 customEventIndex(int i) = 0;
    virtual quint32 cdate(int i) = 0;
    virtual quint32 date(int i) = 0;
    virtual quint8 event(int i) = 0;
    virtual quint8 eventGroup(int i) = 0;
    virtual quint8 eventClass(int i) = 0;
    virtual quint8 device(int i) = 0;
    virtual quint8 unit(int i) = 0;
    virtual quint16 deviceUnit(int i) = 0;
    virtual quint16 partNumber(int i) = 0;
    virtual quint16 other1(int i) = 0;
    virtual quint16 other2(int i) = 0;
    virtual QString cdateText(int i) = 0;
    virtual QString ctimeText(int i) = 0;
    virtual QString dateText(int i) = 0;
    virtual QString timeText(int i) = 0;
    virtual QString eventText(int i) = 0;
    virtual QString partText(int i) = 0;
    virtual QString eventDescription(int i) = 0;
    virtual QString eventAddress(int i) = 0;
    virtual qint64 timeStamp() = 0;
};
