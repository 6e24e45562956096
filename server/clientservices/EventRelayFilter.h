#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

class AccessTables;

// Which journal records a workstation receives: its event relay group (0 when it has none) forwards
// every record (group 0), none (group 1), or every record whose object is not in the group's set of
// withheld object codes (2 and up).
//
// The object code of a record: console << 16 for the console itself (device 0), console << 16 |
// device << 8 for a device (unit 0), else type << 24 | console << 16 | device << 8 | unit with the
// element type the event names: 0 a zone (a loop event not flagged as a relay), 1 a relay, 2 a reader.
// These are the codes the configurator keeps in a group's set.
class EventRelayFilter
{
public:
    EventRelayFilter(const AccessTables &tables, quint8 workstation);

    // True when the workstation receives no record at all.
    bool forwardsNone() const { return group == noneGroup; }
    // True when the workstation receives the record (its 16-byte image, or a longer one that begins
    // with it) of the console's journal.
    bool forwards(quint8 console, const QByteArray &image) const;

    static quint32 objectCode(quint8 console, const QByteArray &image);

    // What the workstation sees of the console, as a digest: 0 when it receives every record of it,
    // otherwise a value of its own for each set of the console's objects withheld (and for none at all).
    // A client's copy made under another value holds records the workstation may no longer see, or
    // blanks where it now may.
    qint64 viewDigest(quint8 console) const;

private:
    static constexpr quint8 allGroup = 0;
    static constexpr quint8 noneGroup = 1;

    quint8 group = allGroup;
    QSet<quint32> withheld;
};
