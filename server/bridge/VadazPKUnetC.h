#pragma once

#include "VadazBD.h"

#include <atomic>

class VadazClientA;
class VadazEvent;

// The state copy of a network console: the live state that its bridge client writes from what the
// server polling the console reports, through the whole-table and single-object setters of the state
// rules; the connector's own partition states are not copied.
//
// The setters run on the bridge client's thread while it holds its lock; each runs inside one state
// Writer, so its signals follow in order once the state lock is released.
class VadazPKUnetC : public virtual VadazBD
{
public:
    VadazPKUnetC();
    ~VadazPKUnetC() override;

    // Stores the creation time of a journal (record 0 of its "TimeStamp.bin"); 0 stores now.
    static bool setJournalStamp(VadazEvent &journal, qint64 stamp);

    // The bridge client that carries this console's commands; null until the start-up attaches it.
    std::atomic<VadazClientA *> bridgeClient{nullptr};
};
