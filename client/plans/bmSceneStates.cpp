// The plan scene's units in the states of their consoles: colour bytes, blinking, the plan's summary,
// measured values and the highlight of a picked unit.

#include "bmScene.h"

#include "BaseItem.h"
#include "DisplayLookups.h"
#include "PKUItem.h"
#include "PartItem.h"
#include "PlanUnits.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QGraphicsEllipseItem>
#include <QTimerEvent>

#include <cmath>

namespace {

// The phase flips at each tick, so a full blink takes two ticks, one second.
constexpr int blinkMs = 500;
// Degrees per tick: a marker needs 72 ticks for a full turn.
constexpr qreal markerTurn = 5;
constexpr qreal markerZ = 9;
constexpr int markerMargin = 10;
// The dash phase counts down from 6 to 1 and then starts at 6 again.
constexpr quint8 longestDash = 6;
// Request kinds of the measured values.
constexpr quint8 adcKind = 0;
constexpr quint8 counterKind = 7;
constexpr quint8 intervalKind = 8;
constexpr quint8 dustKind = 10;
// Passed to adcValueText as the device type when the configuration has none for the address.
constexpr quint8 unknownDeviceType = 255;

// A state missing from the table gets colour 0, the same as a unit without a console.
quint8 colourOf(quint8 state)
{
    return VadazStatic::nameTables.stateColourCodes.value(state, 0);
}

// Bit 0 of the attributes decides whether a unit blinks; a state without attributes does not.
bool alarmState(quint8 state)
{
    return VadazStatic::nameTables.eventAttributes.value(state, 0) & 0x01;
}

// A smaller number is more urgent in the summaries, and an unlisted state gets 0.
quint8 priorityOf(quint8 state)
{
    return VadazStatic::nameTables.eventPriorities.value(state, 0);
}

// The key fills the high 16 bits and the number the low ones: key 0x0102 with number 3 gives
// 0x01020003. The kind is left out because each kind has its own set.
quint32 blinkEntry(quint16 key, quint16 number)
{
    return quint32(key) << 16 | number;
}

// The scale a symbol's polygon gives it: point 1's x when there is one and it is not 0.
qreal symbolScale(const BaseItem *item)
{
    const QPolygonF &points = item->storedPolygon();
    return points.size() >= 2 && points.at(1).x() != 0 ? points.at(1).x() : 1.0;
}

} // namespace

// Finds the live console, whereas the consoles map holds what the plan shows of it. Either can be
// missing while the other exists, so the slots below test them separately.
VadazPKU *bmScene::consoleOf(quint16 key) const
{
    return registry ? registry->console(key) : nullptr;
}

// Number 0 stands for all units of the kind; any other number is treated only if the plan shows
// it. The kind must be a valid index, as it is not checked here.
template <typename Treat> void bmScene::forUnits(quint16 key, quint16 number, int kind, Treat treat)
{
    const PKUItem *holder = consoles.value(key);
    if (!holder)
        return;
    if (number != 0) {
        if (holder->hasUnit(number, kind))
            treat(number);
        return;
    }
    // The keys are copied first, so the loop does not iterate over the map while treat works on
    // its units.
    const QList<quint16> numbers = holder->units[kind].keys();
    for (const quint16 n : numbers)
        treat(n);
}

void bmScene::slotUpdateSh(ushort key, ushort zone)
{
    // Without a live console the units are still visited and reset to value 0, colour 0 and no
    // blinking, so a lost console does not leave old states on the plan.
    VadazPKU *console = consoleOf(key);
    const VadazStateMaps live = console ? console->snapshot() : VadazStateMaps();
    forUnits(key, zone, Zone, [&](quint16 n) {
        const quint8 state = console ? live.shState.value(n, 0) : 0;
        // The holder needs no test here: forUnits calls this only after finding it.
        for (BaseItem *item : consoles.value(key)->units[Zone].value(n))
            item->value = state;
        // The colour comes from zoneColorCode, but blinking depends on the raw state's alarm bit.
        setUnitState(key, n, Zone, console ? zoneColorCode(live.shState, n) : 0,
                     console && alarmState(state));
    });
}

void bmScene::slotUpdateRd(ushort key, ushort reader)
{
    VadazPKU *console = consoleOf(key);
    const VadazStateMaps live = console ? console->snapshot() : VadazStateMaps();
    forUnits(key, reader, Reader, [&](quint16 n) {
        const quint8 bits = console ? live.rdState.value(n, 0) : 0;
        for (BaseItem *item : consoles.value(key)->units[Reader].value(n))
            item->value = bits;
        // A reader's colour also depends on whether its device, the high byte of the number, is
        // present in the snapshot.
        const quint8 colour = console ? readerColorCode(live.deviceTypes.contains(quint8(n >> 8)), bits) : 0;
        // Readers never blink, whatever their bits.
        setUnitState(key, n, Reader, colour, false);
    });
}

void bmScene::slotUpdateRl(ushort key, ushort relay)
{
    VadazPKU *console = consoleOf(key);
    const VadazStateMaps live = console ? console->snapshot() : VadazStateMaps();
    forUnits(key, relay, Relay, [&](quint16 n) {
        const quint8 switched = console ? live.rlState.value(n, 0) : 0;
        for (BaseItem *item : consoles.value(key)->units[Relay].value(n))
            item->value = switched;
        // A relay has two states: the symbol's value is the switch state, while colour and
        // blinking follow the object state.
        const quint8 object = console ? live.exState.value(n, 0) : 0;
        const quint8 colour = console ? relayColorCode(live.deviceTypes, live.exState, n) : 0;
        setUnitState(key, n, Relay, colour, console && alarmState(object));
    });
    // The summary is worked out again only after a whole refresh or a change of a relay the plan
    // shows; other relays cannot affect it.
    if (consoles.contains(key) && (relay == 0 || consoles.value(key)->hasUnit(relay, Relay)))
        updateRelaySummary();
}

void bmScene::slotUpdatePart(ushort key, ushort part)
{
    VadazPKU *console = consoleOf(key);
    const VadazStateMaps live = console ? console->snapshot() : VadazStateMaps();
    forUnits(key, part, Part, [&](quint16 n) {
        const quint8 state = console ? live.partState.value(n, 0) : 0;
        setUnitState(key, n, Part, console ? colourOf(state) : 0, console && alarmState(state));
    });
    // Same condition as for relays: a partition absent from the plan does not alter its summary.
    if (consoles.contains(key) && (part == 0 || consoles.value(key)->hasUnit(part, Part)))
        updatePartSummary();
}

void bmScene::slotUpdateDev(ushort key, uchar device)
{
    PKUItem *holder = consoles.value(key);
    // Leaves early for a device the plan does not show, so the summary is not recalculated for it.
    if (!holder || (device != 0 && !holder->hasUnit(device, Device)))
        return;
    VadazPKU *console = consoleOf(key);
    const VadazStateMaps live = console ? console->snapshot() : VadazStateMaps();
    const auto treat = [&](quint16 address) {
        const quint8 state = console ? deviceStateCode(live, quint8(address)) : 0;
        setUnitState(key, address, Device, console ? colourOf(state) : 0, console && alarmState(state));
    };
    forUnits(key, device, Device, treat);
    // A whole refresh also takes the console itself, whether or not the plan shows it.
    if (device == 0)
        treat(0);
    // Comes after the units are set, in one go for the whole refresh.
    updateDeviceSummary();
}

void bmScene::setUnitState(quint16 key, quint16 number, int kind, quint8 colour, bool blink)
{
    if (kind < 0 || kind >= kindCount) {
        if (blink && blinkTimer == 0)
            blinkTimer = startTimer(blinkMs, Qt::CoarseTimer);
        return;
    }
    PKUItem *holder = consoles.value(key);
    if (!holder)
        return;
    // A unit that starts blinking takes the current phase, so all blinking units change together.
    holder->setUnitState(number, kind, colour, blink ? blinkPhase : quint8(BaseItem::NormalLook));
    const quint32 entry = blinkEntry(key, number);
    if (blink) {
        blinking[kind].insert(entry);
        if (blinkTimer == 0)
            blinkTimer = startTimer(blinkMs, Qt::CoarseTimer);
        return;
    }
    // Removing an entry that was never there does no harm, so calm units need no test.
    blinking[kind].remove(entry);
    const bool none =
        std::all_of(blinking.cbegin(), blinking.cend(), [](const QSet<quint32> &s) { return s.isEmpty(); });
    // One timer serves every kind, so it stops only when all the sets are empty. The phase returns
    // to 0 so that the next blinking starts from the same look.
    if (blinkTimer != 0 && none) {
        killTimer(blinkTimer);
        blinkTimer = 0;
        blinkPhase = 0;
    }
}

bool bmScene::isBlinking(quint16 key, quint16 number, int kind) const
{
    // The range is tested before the index, so a foreign kind gives false.
    return kind >= 0 && kind < kindCount && blinking[kind].contains(blinkEntry(key, number));
}

// Changes only the look of the unit's items; colour and membership in the blinking set stay as
// they are.
void bmScene::blinkUnit(quint16 key, quint16 number, int kind, quint8 look)
{
    PKUItem *holder = consoles.value(key);
    // The plan no longer holds this console, so its entry is dropped instead of being visited at
    // every tick.
    if (!holder) {
        if (kind >= 0 && kind < kindCount)
            blinking[kind].remove(blinkEntry(key, number));
        return;
    }
    if (kind < 0 || kind >= kindCount)
        return;
    const QList<BaseItem *> items = holder->units[kind].value(number);
    for (BaseItem *item : items)
        item->setLook(look);
}

// Picks the most urgent state among the partitions shown on the plan. Consoles without live data
// are skipped, and with equal priorities the first one found stays: of priorities 5, 3, 0 and 3
// the second wins.
void bmScene::updatePartSummary()
{
    Summary best;
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        VadazPKU *console = consoleOf(it.key());
        if (!console)
            continue;
        const VadazStateMaps live = console->snapshot();
        const QList<quint16> parts = it.value()->units[Part].keys();
        for (const quint16 part : parts) {
            const quint8 state = live.partState.value(part, 0);
            const quint8 priority = priorityOf(state);
            // Priority 0 marks states that never speak for the plan.
            if (priority != 0 && priority < best.priority)
                best = {state, priority};
        }
    }
    // Both fields are compared, because updateSceneState weighs the partition priority against
    // devices and relays.
    if (best.state != partSummary.state || best.priority != partSummary.priority) {
        partSummary = best;
        updateSceneState();
    }
}

void bmScene::updateDeviceSummary()
{
    Summary best;
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        VadazPKU *console = consoleOf(it.key());
        if (!console)
            continue;
        const VadazStateMaps live = console->snapshot();
        // Only devices the plan shows count, so the console's own address 0 takes part only when
        // it has a unit there.
        const QList<quint16> devices = it.value()->units[Device].keys();
        for (const quint16 device : devices) {
            const quint8 state = deviceStateCode(live, quint8(device));
            const quint8 priority = priorityOf(state);
            if (priority < best.priority)
                best = {state, priority};
        }
    }
    if (best.state != deviceSummary.state) {
        deviceSummary = best;
        updateSceneState();
    }
}

void bmScene::updateRelaySummary()
{
    Summary best;
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        VadazPKU *console = consoleOf(it.key());
        if (!console)
            continue;
        const VadazStateMaps live = console->snapshot();
        const QList<quint16> relays = it.value()->units[Relay].keys();
        for (const quint16 relay : relays) {
            // Only the relays the configuration lists for their device count.
            if (!console->devRl.value(quint8(relay >> 8)).contains(quint8(relay & 0xFF)))
                continue;
            const quint8 state = live.exState.value(relay, 0);
            const quint8 priority = priorityOf(state);
            if (priority < best.priority)
                best = {state, priority};
        }
    }
    if (best.state != relaySummary.state) {
        relaySummary = best;
        updateSceneState();
    }
}

// Merges the three summaries. Partitions are the starting point, and a later group replaces the
// result only with a strictly smaller priority: with 5 for partitions and 3 for both devices and
// relays, the device state wins. A device or relay summary in state 0 is left out.
void bmScene::updateSceneState()
{
    quint8 result = partSummary.state;
    quint8 level = partSummary.priority;
    if (deviceSummary.state != 0 && deviceSummary.priority < level) {
        result = deviceSummary.state;
        level = deviceSummary.priority;
    }
    if (relaySummary.state != 0 && relaySummary.priority < level)
        result = relaySummary.state;
    // The signal goes out only on a real change, so the slots may call this freely.
    if (result != summary) {
        summary = result;
        emit signalUpdateSceneState(uid, result);
    }
}

void bmScene::slotUpdateADC(ushort key, ushort zone, uchar code)
{
    PKUItem *holder = consoles.value(key);
    VadazPKU *console = consoleOf(key);
    // The value is taken only if the plan asked for this zone's ADC and has a unit for it;
    // readings meant for others are ignored.
    if (!holder || !console || !holder->adcUnits.contains(zone) || !holder->hasUnit(zone, Zone))
        return;
    const auto address = quint8(zone >> 8);
    const auto type = quint8(console->devType.value(address, unknownDeviceType));
    const quint16 version = console->snapshot().deviceVersions.value(address, 0);
    // The same code can read differently by device type, zone number on the device and device
    // version, so all of them go into the conversion.
    QString text = VadazStatic::adcValueText(type, quint8(zone & 0xFF), code, version);
    if (text.isEmpty())
        text = QStringLiteral("?");
    // The raw code is stored with the unit, while the converted text goes to the value labels
    // only.
    holder->setUnitValue(zone, Zone, code);
    setValueText(key, zone, text, adcKind);
}

void bmScene::slotUpdateADCV(ushort key, ushort zone, const QVariant &value, uchar kind)
{
    PKUItem *holder = consoles.value(key);
    if (!holder)
        return;
    // Each kind has its own set of zones that asked for it. Kind 0 finds none here, as ADC values
    // arrive through slotUpdateADC.
    const QSet<quint16> *requested = kind == counterKind    ? &holder->counterUnits
                                     : kind == intervalKind ? &holder->intervalUnits
                                     : kind == dustKind     ? &holder->dustUnits
                                                            : nullptr;
    if (!requested || !requested->contains(zone) || !holder->hasUnit(zone, Zone))
        return;
    setValueText(key, zone, value.toString(), kind);
}

void bmScene::setValueText(quint16 key, quint16 zone, const QString &text, quint8 kind)
{
    const PKUItem *holder = consoles.value(key);
    if (!holder)
        return;
    const QList<BaseItem *> items = holder->units[Zone].value(zone);
    for (BaseItem *item : items) {
        // A zone can have ordinary symbols and value labels at once; only the labels take the
        // text.
        if (item->group != PlanUnits::valueGroup)
            continue;
        bool took = false;
        // Variants up to 2 show the ADC value, 3 shows dust, and 4 keeps counter and interval side
        // by side under their kinds, so one does not overwrite the other. A label of another
        // variant keeps its old text.
        if (item->variant <= 2 && kind == adcKind) {
            item->valueText = text;
            took = true;
        } else if (item->variant == 3 && kind == dustKind) {
            item->measurements.insert(kind, text);
            took = true;
        } else if (item->variant == 4 && (kind == counterKind || kind == intervalKind)) {
            item->measurements.insert(kind, text);
            took = true;
        }
        if (took)
            item->update();
    }
}

// Highlights all symbols of a unit and starts the timer that moves the highlight. A unit the plan
// does not show leaves everything untouched.
void bmScene::startAnimation(quint16 key, quint16 number, int kind)
{
    PKUItem *holder = consoles.value(key);
    if (!holder || kind < 0 || kind >= kindCount || !holder->hasUnit(number, kind))
        return;
    const QList<BaseItem *> items = holder->units[kind].value(number);
    for (BaseItem *item : items) {
        // A partition is highlighted by its own moving outline, so it gets no marker ring; the
        // list keeps each outline once.
        if (kind == Part) {
            auto *part = dynamic_cast<PartItem *>(item);
            if (part && !holder->highlightedParts.contains(part))
                holder->highlightedParts.append(part);
            continue;
        }
        // The ring follows the longer side: a box of 30 by 20 with scale 2 gives 30 * 2 + 10 = 70,
        // and a half of 35.
        const QRectF box = item->boundingRect();
        // An 8-bit diameter, as the markers always had.
        const auto diameter =
            quint8(int(std::lround(qMax(box.width(), box.height()) * symbolScale(item))) + markerMargin);
        const int half = diameter >> 1;
        // Laid around the local origin, so setPos puts its centre on the symbol and setRotation
        // turns it in place.
        auto *marker = new QGraphicsEllipseItem(-half, -half, diameter, diameter);
        marker->setPen(QPen(QBrush(Qt::black), 2, Qt::DotLine));
        marker->setBrush(Qt::NoBrush);
        marker->setPos(item->pos());
        marker->setZValue(markerZ);
        // The scene owns the marker from here on; the holder's list only points to it for turning
        // and stopping.
        addItem(marker);
        holder->highlightMarkers.append(marker);
    }
    // The key is noted so that the timer and stopAnimation visit only the consoles with a
    // highlight.
    animatedKeys.insert(key);
    if (animationTimer == 0)
        animationTimer = startTimer(animationMs, Qt::CoarseTimer);
}

// Can be called at any time: a timer id of 0 means nothing is highlighted. Consoles that have left
// the plan meanwhile are skipped, and the keys are cleared last, after the loop has used them.
void bmScene::stopAnimation()
{
    if (animationTimer == 0)
        return;
    killTimer(animationTimer);
    animationTimer = 0;
    for (const quint16 key : std::as_const(animatedKeys)) {
        if (PKUItem *holder = consoles.value(key))
            holder->stopAnimation();
    }
    animatedKeys.clear();
}

void bmScene::timerEvent(QTimerEvent *event)
{
    // Both timers arrive here and are told apart by id; a stopped one has the id 0 and is
    // excluded.
    if (event->timerId() == animationTimer && animationTimer != 0) {
        for (const quint16 key : std::as_const(animatedKeys)) {
            const PKUItem *holder = consoles.value(key);
            if (!holder)
                continue;
            for (QGraphicsItem *marker : holder->highlightMarkers)
                marker->setRotation(marker->rotation() + markerTurn);
            for (PartItem *part : holder->highlightedParts) {
                // Testing for 1 or less before subtracting keeps the unsigned phase from wrapping
                // below 0.
                part->dashPhase = part->dashPhase <= 1 ? longestDash : quint8(part->dashPhase - 1);
                part->update();
            }
        }
    } else if (event->timerId() == blinkTimer && blinkTimer != 0) {
        blinkTick();
    }
}

// Turns the common phase over and then paints every blinking unit with it, so they stay in step.
void bmScene::blinkTick()
{
    blinkPhase = blinkPhase == 0 ? 1 : 0;
    for (int kind = 0; kind < kindCount; ++kind) {
        // The loop runs over a copy because blinkUnit may remove entries from the same set.
        const QSet<quint32> snapshot = blinking[kind];
        // Undoes blinkEntry: 0x01020003 gives key 0x0102 and number 3.
        for (const quint32 entry : snapshot)
            blinkUnit(quint16(entry >> 16), quint16(entry & 0xFFFF), kind, blinkPhase);
    }
}
