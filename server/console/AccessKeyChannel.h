#pragma once

#include <QByteArray>
#include <QtGlobal>

// What the polling thread of the access-control console asks of the access-key channel: the steps of
// a key task go out as requests to that console, and its data answers come back to the task. The
// channel lives on another thread and guards its own task state; the polling thread calls these
// operations on its own thread.
class AccessKeyChannel
{
public:
    virtual ~AccessKeyChannel() = default;

    // A step is waiting and no step answer is outstanding.
    virtual bool hasKeyStep() = 0;
    // The payload of the next step, carrying these sequence numbers; empty when the step yields
    // nothing, and the console's ordinary request goes out instead.
    virtual QByteArray buildKeyStep(quint8 frameSequence, quint8 commandSequence) = 0;
    // A data answer of the access-control console: the header (address, sequence, type) and the data.
    virtual void handleKeyAnswer(const QByteArray &header, const QByteArray &data) = 0;
};
