#pragma once

#include <QSet>
#include <QtGlobal>

class VadazState;

// The zone sets of the two buttons for all zones of a console on the duty tab. Both walk every
// partition's zones (a zone listed in several partitions counts once) with the zones' live states.
namespace ZoneSets {

constexpr quint8 armedState = 24;
constexpr quint8 failedArmingState = 17;
// State groups above this one (service, technological, access, relays) are no zone to arm.
constexpr quint8 highestArmableGroup = 5;

// "Взять все не взятые ШС": the zones that are not armed and whose state is in no group above 5 (a
// state the name tables do not know has no group).
QSet<quint16> notArmed(const VadazState &console);
// "Снять все ШС с неуд. взят.": the zones whose arming failed.
QSet<quint16> failedArming(const VadazState &console);

} // namespace ZoneSets
