#pragma once

#include "VadazState.h"

#include <QMap>
#include <QString>

// The setters of a console's live state and the rules that recompute what depends on each state: the
// device state from its word, the power byte of power supplies and of the type-14 device from their
// loops, the device aggregate, the partition and the partition group states. The server's polled and
// network consoles and the operator client's console copies all store their states through these, so
// one change gives the same signals everywhere.
//
// Each setter holds the state lock for the whole recomputation, so a snapshot never shows a zone
// changed without its partition; the signals follow in the order of the changes once the lock is
// released. A single-object setter announces only a change; a whole-table setter replaces one map,
// announces it with object 0 (the whole table), then recomputes the partitions and device aggregates
// from the copied zone, exit and device states (partition states are never copied, always computed).
//
// Priorities: a code is more important when the state priority table gives it a smaller number. The
// device-word rules count a code missing from the table as 255 (never wins), the aggregate and
// partition rules as 0 (wins against every later candidate).
class VadazStateRules : public virtual VadazState
{
    Q_OBJECT
public:
    VadazStateRules();
    ~VadazStateRules() override;

    // --- One object.
    void setDeviceState(quint8 address, quint16 word);
    void updateDeviceState(quint8 address);
    void updateDeviceZones(quint8 address);
    void updateDeviceAgreg(quint8 address);
    void updatePart(quint16 partition);
    void setShState(quint16 zone, quint8 code);
    void setExState(quint16 exit, quint8 code);
    void setRlState(quint16 relay, quint8 code);
    void setRdState(quint16 reader, quint8 code);
    // A device appeared or vanished (or the console's own version moved between 0 and non-zero for
    // address 0): recomputes the device's partition and then its aggregate.
    void updateDevicePresence(quint8 address);
    // A person passed a reader into an access zone.
    void setPersonPlace(quint16 reader, quint16 zone, const QString &person);

    // --- Whole tables, as a peer server or the server of a client copy reports them.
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
};
