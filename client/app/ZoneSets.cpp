/*
 * Picks a console's zones by live state: both public functions hand their own test to one shared
 * walk over the partitions, which gathers matches in a set.
 */
#include "ZoneSets.h"

#include "VadazState.h"
#include "VadazStatic.h"

namespace ZoneSets {

namespace {

template <typename Take> QSet<quint16> zonesWhere(const VadazState &console, Take take)
{
    // Copied once before the walk; a zone without a state here is tested as 0, so it never counts
    // as failed arming.
    const QMap<quint16, quint8> states = console.snapshot().shState;
    QSet<quint16> zones;
    for (auto part = console.partSh.cbegin(); part != console.partSh.cend(); ++part) {
        for (const quint16 zone : part.value()) {
            if (take(states.value(zone, 0)))
                zones.insert(zone);
        }
    }
    return zones;
}

} // namespace

QSet<quint16> notArmed(const VadazState &console)
{
    return zonesWhere(console, [](quint8 state) {
        if (state == armedState)
            return false;
        // Armed zones are already out here, whatever group their state has.
        const auto group = VadazStatic::nameTables.eventGroups.constFind(state);
        return group == VadazStatic::nameTables.eventGroups.cend() || group.value() <= highestArmableGroup;
    });
}

QSet<quint16> failedArming(const VadazState &console)
{
    return zonesWhere(console, [](quint8 state) { return state == failedArmingState; });
}

} // namespace ZoneSets
