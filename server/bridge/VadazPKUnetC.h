#pragma once

#include "VadazBD.h"

#include <QMap>
#include <QString>

#include <atomic>

class VadazClientA;
class VadazEvent;

// The state copy of a network console: the live state that its bridge client writes from what the
// server polling the console reports. The whole-table setters replace one map and announce it with
// object 0 (the whole table), then recompute the partitions and device aggregates from the copied
// zone, exit and device states by the same rules as for a polled console; the connector's own
// partition states are not copied.
//
// The setters run on the bridge client's thread while it holds its lock; each runs inside one state
// Writer, so its signals follow in order once the state lock is released.
class VadazPKUnetC : public virtual VadazBD
{
public:
    VadazPKUnetC();
    ~VadazPKUnetC() override;

    // Empties the live state (the persons' places stay) and, for a numbered console, announces every
    // table as changed. The info text is emptied without a signal.
    void reset();
    void setDeviceList(quint16 version, const QMap<quint8, quint8> &types,
                       const QMap<quint8, quint16> &versions);
    // A device the new table no longer lists keeps its entry with the word 0.
    void setDeviceStates(const QMap<quint8, quint16> &words);
    void setZoneStates(const QMap<quint16, quint8> &states);
    void setExitStates(const QMap<quint16, quint8> &states);
    void setRelayStates(const QMap<quint16, quint8> &states);
    void setReaderStates(const QMap<quint16, quint8> &states);
    void setPersonPlaces(const QMap<QString, quint16> &readers, const QMap<QString, quint16> &zones);
    void setPersonPlace(quint16 reader, quint16 zone, const QString &person);

    // Stores the creation time of a journal (record 0 of its "TimeStamp.bin"); 0 stores now.
    static bool setJournalStamp(VadazEvent &journal, qint64 stamp);

    // The bridge client that carries this console's commands; null until the start-up attaches it.
    std::atomic<VadazClientA *> bridgeClient{nullptr};
};
