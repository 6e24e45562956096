// The import of "[Временные зоны]", "[Передача событий]", "[Привязка управления]" and both kinds of
// scenarios. Partition lines belong to the last accepted event entry, steps to the last accepted
// control scenario and conditions to the last accepted step: after a refused owner they are skipped.

#include "pultcfg.h"

#include "PultcfgValues.h"
#include "PultcfgVocabulary.h"

using PultcfgValues::appendNew;
using PultcfgValues::number;

namespace {

// Stands for "no control scenario accepted"; readStep tests for it before it uses the number in a
// key.
constexpr quint8 noScenario = 255;
// A scenario keeps steps 0 to 89; readStep skips a further one, and its conditions go with it.
constexpr quint8 maxSteps = 90;
// Differs from 1 and 2, the two targets readEventPart serves, so the partition lines after a
// refused address reach no list.
constexpr quint8 refusedEventAddress = 3;

const QString &noPartitionWord()
{
    static const QString word = QStringLiteral("Нет");
    return word;
}

} // namespace

void pultcfg::readZoneDelay(const QString &address, const QString &zone, const QString &delay)
{
    const std::optional<quint16> a = number(address, 1, 255);
    const std::optional<quint16> z = number(zone, 1, 255);
    // The key holds the address in its high byte and the zone in its low one: address 3, zone 5
    // gives 3 * 256 + 5 = 773.
    const std::optional<quint16> d = number(delay, 1, 255);
    // Only zones listed under their device in "[Приборы]" take a delay.
    if (a && z && d && devSh.value(quint8(*a)).contains(quint8(*z)))
        shDelay.insert(quint16(*a << 8 | *z), quint8(*d));
}

void pultcfg::readEventAddress(const QString &address, quint16 classes)
{
    const std::optional<quint16> b = number(address, 0, 255);
    // Address 0 is taken without a listed device; another address needs its entry in devType
    // first, so devices must be read before events.
    if (!b || (*b != 0 && !devType.contains(quint8(*b)))) {
        // Without this change of target the following partition lines would join the previous
        // entry's lists.
        eventTarget = refusedEventAddress;
        return;
    }
    eventTarget = 2;
    currentEventAddress = quint8(*b);
    devEventMask.insert(currentEventAddress, classes);
}

void pultcfg::readEventPart(Which which, const QString &number)
{
    // "Нет" stands for partition 0, none.
    const std::optional<quint16> r = which == Partition && number == noPartitionWord()
                                         ? std::optional<quint16>(0)
                                         : PultcfgValues::number(number, 0, maxPartNumber);
    if (!r || (eventTarget != 1 && eventTarget != 2))
        return;
    // Target 2 sends the number to the maps of currentEventAddress, target 1 to the printer's
    // lists.
    const bool address = eventTarget == 2;
    if (which == Group) {
        if (groupExists(*r))
            appendNew(address ? devEventGParts[currentEventAddress] : printerGParts, *r);
    } else if (partitionExists(*r)) {
        // When 0 names no existing partition it is recorded just for a still empty list: "Нет" as
        // the first line gives {0}, but after partition 5 it changes nothing.
        appendNew(address ? devEventParts[currentEventAddress] : printerParts, *r);
    } else if (*r == 0 && (address ? devEventParts.value(currentEventAddress) : printerParts).isEmpty()) {
        (address ? devEventParts[currentEventAddress] : printerParts).append(0);
    }
}

// Unlike the event lines, each call carries its own address, so no state is left over from an
// earlier call.
void pultcfg::readControlBinding(Which which, const QString &address, const QString &number)
{
    const std::optional<quint16> c = PultcfgValues::number(address, 0, 255);
    const std::optional<quint16> r = PultcfgValues::number(number, 0, maxPartNumber);
    if (!c || !r || (*c != 0 && !devType.contains(quint8(*c))))
        return;
    const quint8 a = quint8(*c);
    if (which == Partition && partitionExists(*r))
        appendNew(devControlParts[a], *r);
    else if (which == Group && groupExists(*r))
        appendNew(devControlGParts[a], *r);
}

void pultcfg::readRenameEvent(const QString &scenario, const QString &event, const QString &description,
                              quint8 base, quint8 group, quint8 format, quint8 sound, quint8 alarm)
{
    const std::optional<quint16> s = number(scenario, 0, maxRenameScenario);
    const std::optional<quint16> e = number(event, 0, 3);
    if (!s || !e)
        return;
    // Four events to a scenario keep the keys apart: scenario 2, event 3 gives 11. The key fits a
    // byte only while scenario numbers stay at 63 or below (63 * 4 + 3 = 255).
    const quint8 k = quint8(*s * 4 + *e);
    customEventBase.insert(k, quint16(*s << 8 | base));
    customEventText.insert(k, description);
    // The format takes the two low bits and must stay within 0-3, or it would run into the group:
    // group 5 with format 2 gives 22.
    customEventAttr.insert(k, quint8(group * 4 + format));
    customEventSound.insert(k, quint16(sound << 8 | alarm));
}

void pultcfg::readControlScenario(const QString &number, const QString &typeName, const QString &description,
                                  quint8 program, quint8 mask)
{
    // Cleared before any check, so conditions that come ahead of the new scenario's first step
    // cannot attach to a step of the previous one.
    stepAccepted = false;
    const std::optional<quint16> n = PultcfgValues::number(number, 0, maxControlScenario);
    // The first scenario with a number wins; a repeated one is refused whole.
    if (!n || controlScenarioExists(*n)) {
        currentControlScenario = noScenario; // its steps are skipped with it
        return;
    }
    const quint8 s = quint8(*n);
    controlName.insert(s, description);
    // An unknown type name becomes type 0, whose steps take times and a message number but no
    // program or blink mask.
    const quint8 type = controlScenarioTypeNames().value(typeName, 0);
    controlType.insert(s, type);
    // Access control keeps the bare program, relay control packs both values: program 2 with mask
    // 5 gives 517. Other types get no initial value.
    if (type == 2) // access control
        controlInit.insert(s, program);
    else if (type == 1) // relay control
        controlInit.insert(s, quint16(program << 8 | mask));
    currentControlScenario = s;
    stepCount = 0;
}

void pultcfg::readStep(const QString &text, const QString &program, const QString &messageNumber,
                       const QString &blinkMask, const QString &delay, const QString &controlTime)
{
    // A step refused below leaves this false, which keeps its conditions off the step before it.
    stepAccepted = false;
    const quint8 s = currentControlScenario;
    const quint8 i = stepCount;
    if (s == noScenario || i >= maxSteps)
        return;
    const quint16 key = quint16(s << 8 | i);
    const quint8 type = controlType.value(s, 0);
    // The step counts even if its values do not parse: they are then just absent from the maps
    // under this key.
    controlSteps[s].append(i);
    stepName.insert(key, text);
    if (type == 0 || type == 1) {
        // A step's time needs its fraction: "2" names none.
        const std::optional<PultcfgValues::Eighths> d = PultcfgValues::eighths(delay);
        if (d && d->withFraction)
            stepDelay.insert(key, d->value);
        const std::optional<PultcfgValues::Eighths> t = PultcfgValues::eighths(controlTime);
        if (t && t->withFraction)
            stepTime.insert(key, t->value);
    }
    if (type == 1 || type == 2 || type == 3) {
        if (const std::optional<quint16> p = number(program, 0, 255))
            stepProgram.insert(key, quint8(*p));
    }
    if (type == 1 || type == 3) {
        // The mask is capped, not refused: 200 is stored as 64, while 0 stays 0.
        if (const std::optional<quint16> m = number(blinkMask))
            stepBlink.insert(key, quint8(qMin<quint16>(*m, 64)));
    }
    // Must follow the program block, as type 2 passes through both: program 7 with message 0 ends
    // as 1, with message 100 as 64. A message number that does not parse leaves 7.
    if (type == 0 || type == 2) { // a message number 1-64, replacing an access step's program
        if (const std::optional<quint16> m = number(messageNumber))
            stepProgram.insert(key, quint8(*m == 0 ? 1 : qMin<quint16>(*m, 64)));
    }
    // Advances only for an accepted step, so stepCount - 1 is the index its conditions use.
    stepCount = quint8(i + 1);
    stepAccepted = true;
}

void pultcfg::readStepStates(const QList<quint8> &codes)
{
    if (!stepAccepted)
        return;
    // The check above guarantees a count of at least 1; with 0 the subtraction would give -1 and
    // the key 65535.
    const quint16 key = quint16(currentControlScenario << 8 | (stepCount - 1));
    (conditionAllows ? stepAllowStates : stepDenyStates).insert(key, codes);
}

// The list comes by value because it is trimmed here. It must hold at least one number, since the
// first is read unconditionally.
void pultcfg::readStepParts(QList<quint16> numbers)
{
    if (!stepAccepted)
        return;
    const quint16 key = quint16(currentControlScenario << 8 | (stepCount - 1));
    // A group stands alone; of a partition list only partitions and groups stay.
    if (groupExists(numbers.constFirst())) {
        numbers.resize(1);
    } else {
        // Nothing may be left after this; the empty list is still stored for the step.
        numbers.removeIf([this](quint16 n) { return !partitionExists(n) && !groupExists(n); });
    }
    (conditionAllows ? stepAllowParts : stepDenyParts).insert(key, numbers);
}
