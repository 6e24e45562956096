#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

class AccessTables;

// Which journal records a workstation receives, by its event relay group (stand-in until the journal
// transfer's filter is on main).
class EventRelayFilter
{
public:
    EventRelayFilter(const AccessTables &tables, quint8 workstation);

    bool forwardsNone() const { return group == 1; }
    bool forwards(quint8 console, const QByteArray &image) const;
    static quint32 objectCode(quint8 console, const QByteArray &image);

private:
    quint8 group = 0;
    QSet<quint32> withheld;
};
