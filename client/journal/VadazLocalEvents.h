#pragma once

#include "VadazEvents.h"

// The operator client's copy of a console's event journal: the server's journal format, whose records
// arrive in journal blocks as 18-byte images (the record and its user number, "ePaswd.bin"), plus
// "eInfo.bin", whose record 0 holds the console's event counter as the server last reported it with a
// block. The counter runs ahead of the record count where the workstation may not see every event.
class VadazLocalEvents : public VadazEvents
{
    Q_OBJECT
public:
    explicit VadazLocalEvents(QObject *parent = nullptr);
    ~VadazLocalEvents() override;

    // The journal's open, then "eInfo.bin" beside its columns.
    QString open(VadazData *config, bool alarms, quint16 id) override;

    // The server's event counter the journal has caught up with; 0 for a new or cleared journal.
    quint32 counter();
    bool setCounter(quint32 counter);

private:
    FileBase<quint32> info;
};
