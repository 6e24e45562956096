#pragma once

#include "VadazIEvent.h"

#include <QObject>

class VadazEvents;

// The event journal as its readers see it: the record interface, the two texts only the event journal
// has, and the signal that announces new, rewritten or removed records.
class VadazIEvents : public QObject, public virtual VadazIEvent
{
    Q_OBJECT

public:
    explicit VadazIEvents(QObject *parent = nullptr) : QObject(parent) {}

    // QObject's event handler and the record's event code share a name.
    using QObject::event;
    using VadazIEvent::event;

    // The name of the record's key or password holder; empty when the record names none.
    virtual QString eventUser(int i) = 0;
    // The zone number of a record whose event names a zone, as text; empty otherwise.
    virtual QString zoneText(int i) = 0;
    // Where rows[0, n) lie: for each, the console journal that holds it and its record index there;
    // null and -1 for a row that no journal holds (the index may still lie past the journal's end).
    virtual void locateRows(const int *rows, int n, VadazEvents **journals, int *records) = 0;

signals:
    // Records were appended, written, flushed or cleared in the journal of console id.
    void signalUpdateEvents(ushort id);
};
