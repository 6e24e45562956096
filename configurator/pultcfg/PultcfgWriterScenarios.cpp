// The sections "[Временные зоны]", "[Передача событий]", "[Привязка управления]", "[Сценарии
// переименования событий]" and "[Сценарии управления]", which ends the text.

#include "PultcfgMapCursor.h"
#include "PultcfgVocabulary.h"
#include "PultcfgWriter.h"
#include "pultcfg.h"

#include <QHash>

namespace {

// The first name, in the table's order, of a number; empty when none has it.
QString nameOf(const QMap<QString, quint8> &names, quint8 number)
{
    // The tables run from name to number, so the reverse lookup walks the entries. Callers quote
    // the result as it is, and a number without a name appears in the text as an empty pair of
    // quotes.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == number)
            return it.key();
    }
    return QString();
}

} // namespace

// Holds the position in each condition map between calls of writeConditions. One instance serves
// the whole export, because the cursors move along with the steps.
struct PultcfgWriter::StepConditions
{
    PultcfgMapCursor<QMap<quint16, QList<quint8>>> allowStates;
    PultcfgMapCursor<QMap<quint16, QList<quint8>>> denyStates;
    PultcfgMapCursor<QMap<quint16, QList<quint16>>> allowParts;
    PultcfgMapCursor<QMap<quint16, QList<quint16>>> denyParts;
};

// The lines come straight from shDelay, not from the device list, so a delay is written even if
// its device has no entry in devType.
void PultcfgWriter::writeZoneDelays()
{
    header(8);
    const QString address = pultcfgLabel(8, 0, 0);
    const QString zone = QLatin1String("  ") + pultcfgLabel(8, 0, 1);
    const QString delay = QLatin1Char(' ') + pultcfgLabel(8, 0, 2) + QLatin1Char(' ');
    for (auto it = r.shDelay.cbegin(); it != r.shDelay.cend(); ++it) {
        out += address;
        // The key holds the device address in the high byte and the zone in the low byte: 0x0503
        // becomes address 5, zone 3.
        padded(QStringLiteral(" %1,").arg(it.key() >> 8), 4);
        out += zone;
        // The blank after the comma counts towards the width. Zone 3 makes 4 characters and gets
        // one blank; zone 127 makes 6 and goes out whole, moving the rest of its line.
        padded(QStringLiteral(" %1, ").arg(it.key() & 0xFF), 5);
        out += delay + QString::number(it.value());
        endLine();
    }
    endLine();
}

// Writes the console's entry, the printer's entry, then one per device in devEventMask. Partition
// and group lines belong to the entry above them, so their order matters; the console's entry has
// none. A device without a mask is skipped along with its partitions and groups.
void PultcfgWriter::writeEventTransmission()
{
    header(9);
    const QString events = pultcfgLabel(9, 0, 1) + QLatin1Char(' ');
    const QString address = pultcfgLabel(9, 2, 0);
    const QString part = QLatin1String("  ") + pultcfgLabel(9, 3, 0) + QLatin1Char(' ');
    const QString group = QLatin1String("  ") + pultcfgLabel(9, 4, 0) + QLatin1Char(' ');
    auto lists = [&](const QList<quint16> &parts, const QList<quint16> &groups) {
        for (const quint16 p : parts) {
            out += part + (p ? QString::number(p) : QStringLiteral("Нет")); // partition 0 stands for none
            endLine();
        }
        for (const quint16 g : groups) {
            out += group + QString::number(g);
            endLine();
        }
    };
    // Here the label itself is padded, comma included, so that the event lists of this entry and
    // the printer's start in the same column when both labels fit.
    padded(pultcfgLabel(9, 0, 0) + QLatin1Char(','), 10);
    out += events + pultcfg::eventClassesText(r.eventMaskPKU);
    endLine();
    padded(pultcfgLabel(9, 1, 0) + QLatin1Char(','), 10);
    out += events + pultcfg::eventClassesText(r.eventMaskPrinter);
    endLine();
    lists(r.printerParts, r.printerGParts);
    for (auto it = r.devEventMask.cbegin(); it != r.devEventMask.cend(); ++it) {
        out += address;
        padded(QStringLiteral(" %1, ").arg(it.key()), 5);
        out += events + pultcfg::eventClassesText(it.value());
        endLine();
        lists(r.devEventParts.value(it.key()), r.devEventGParts.value(it.key()));
    }
    endLine();
}

void PultcfgWriter::writeControlBinding()
{
    header(10);
    const QString part = QLatin1String("  ") + pultcfgLabel(10, 2, 0) + QLatin1Char(' ');
    const QString group = QLatin1String("  ") + pultcfgLabel(10, 3, 0) + QLatin1Char(' ');
    // Address 0 stands for the console in both binding maps, so the same code serves the console
    // and the devices.
    auto bindings = [&](quint8 a) {
        for (const quint16 p : r.devControlParts.value(a)) {
            out += part + QString::number(p);
            endLine();
        }
        for (const quint16 g : r.devControlGParts.value(a)) {
            out += group + QString::number(g);
            endLine();
        }
    };
    // The console's entry, then one per device; none at all without devices.
    if (!r.devType.isEmpty()) {
        out += pultcfgLabel(10, 0, 0);
        endLine();
        bindings(0);
        const QString address = pultcfgLabel(10, 1, 0) + QLatin1Char(' ');
        // Each device gets its line even with nothing bound to it. Bindings stored under an
        // address that is neither 0 nor in devType are not written.
        for (auto it = r.devType.cbegin(); it != r.devType.cend(); ++it) {
            out += address + QString::number(it.key());
            endLine();
            bindings(it.key());
        }
    }
    endLine();
}

void PultcfgWriter::writeRenameScenarios()
{
    header(11);
    const QString scenario = pultcfgLabel(11, 0, 0) + QLatin1Char(' ');
    const QString event = QLatin1String("  ") + pultcfgLabel(11, 1, 0) + QLatin1Char(' ');
    const QString text = pultcfgLabel(11, 1, 1);
    const QString base = QLatin1String(", ") + pultcfgLabel(11, 1, 2);
    const QString group = QLatin1String(", ") + pultcfgLabel(11, 1, 3);
    const QString format = QLatin1String(", ") + pultcfgLabel(11, 1, 4);
    const QString sound = QLatin1String(", ") + pultcfgLabel(11, 1, 5) + QLatin1Char(' ');
    const QString alarm = pultcfgLabel(11, 1, 6) + QLatin1Char(' ');
    // A scenario number is a byte shifted right by two, 0 to 63, so -1 matches none of them and
    // scenario 0 also gets its heading line.
    int lastScenario = -1;
    for (auto it = r.customEventAttr.cbegin(); it != r.customEventAttr.cend(); ++it) {
        const quint8 k = it.key();
        // The key packs the scenario above the lowest two bits and the event number, 0 to 3, into
        // them: key 9 is scenario 2, event 1. Keys rise through the map, so the events of a
        // scenario are adjacent and its heading is written once.
        if (k >> 2 != lastScenario) {
            lastScenario = k >> 2;
            out += scenario + QString::number(lastScenario);
            endLine();
        }
        const quint8 baseEvent = r.customEventBase.value(k) & 0xFF;
        // One value carries two numbers, the sound in the high byte and the alarm in the low byte:
        // 0x0203 is sound 2, alarm 3.
        const quint8 soundNumber = r.customEventSound.value(k) >> 8;
        out +=
            event + QString::number(k & 3) + QLatin1String(",  ") + text + quoted(r.customEventText.value(k));
        // Base event 0 means none and gives an empty pair of quotes, as does a code that has no
        // name.
        out += base + quoted(baseEvent ? pultcfgEventNames().value(baseEvent) : QString());
        // The attribute byte holds the format in its lowest two bits and the group above them: 6
        // is group 1, format 2.
        out += group + quoted(nameOf(eventGroupNames(), it.value() >> 2));
        out += format + quoted(nameOf(eventFormatNames(), it.value() & 3));
        // A one-digit sound gets a second blank after the comma, so the alarm label lines up with
        // that of a two-digit sound.
        out += sound + QString::number(soundNumber) +
               (soundNumber >= 10 ? QLatin1String(", ") : QLatin1String(",  "));
        out += alarm + QString::number(r.customEventSound.value(k) & 0xFF);
        endLine();
    }
    endLine();
}

// The scenario type t decides which fields exist, both on the scenario's line and on its step
// lines. Values stored for fields that the type does not have are left out. Steps follow their
// scenario, and conditions follow their step.
void PultcfgWriter::writeControlScenarios()
{
    header(12, false); // each scenario brings its own empty line
    const QString scenario = pultcfgLabel(12, 0, 0);
    const QString type = QLatin1Char(' ') + pultcfgLabel(12, 0, 1);
    const QString text = QLatin1String(", ") + pultcfgLabel(12, 0, 2);
    const QString program = QLatin1String(", ") + pultcfgLabel(12, 0, 3);
    const QString mask = pultcfgLabel(12, 0, 4) + QLatin1Char(' ');
    // The labels of steps and conditions, which make most of a large text, encoded once.
    const auto piece = PultcfgOutText::piece;
    const PultcfgOutText::Piece step = piece(QLatin1String("  ") + pultcfgLabel(12, 1, 0));
    const PultcfgOutText::Piece stepProgram = piece(pultcfgLabel(12, 1, 1));
    const PultcfgOutText::Piece message = piece(pultcfgLabel(12, 1, 2));
    const PultcfgOutText::Piece blink = piece(pultcfgLabel(12, 1, 3));
    const PultcfgOutText::Piece delay = piece(pultcfgLabel(12, 1, 4));
    const PultcfgOutText::Piece time = piece(QLatin1Char(' ') + pultcfgLabel(12, 1, 5) + QLatin1Char(' '));
    // Each condition's fixed texts in one piece: its label line and the start of its states line; the
    // line end and the start of its partitions line.
    const QString states = QLatin1String("\r\n      ") + pultcfgLabel(12, 4, 0);
    const QString partsLine = QLatin1String("\r\n      ");
    // The initializers are matched by position to allowing, forbidding, partitions and group;
    // swapping two of them would still compile. The group piece ends in a blank because its number
    // follows directly, while the partitions piece has none because each number brings its own.
    const ConditionLabels conditions{piece(QLatin1String("    ") + pultcfgLabel(12, 2, 0) + states),
                                     piece(QLatin1String("    ") + pultcfgLabel(12, 3, 0) + states),
                                     piece(partsLine + pultcfgLabel(12, 5, 0)),
                                     piece(partsLine + pultcfgLabel(12, 6, 0) + QLatin1Char(' '))};
    // Each name quoted once: a name is listed as changed once.
    QHash<quint8, PultcfgOutText::Piece> stateNames;
    // Steps come in key order: their maps are walked, not searched.
    PultcfgMapCursor names(r.stepName);
    PultcfgMapCursor programs(r.stepProgram);
    PultcfgMapCursor blinks(r.stepBlink);
    PultcfgMapCursor delays(r.stepDelay);
    PultcfgMapCursor times(r.stepTime);
    // The cursors live outside both loops so that they keep their place. The step keys rise from
    // one scenario to the next because the scenario is the high byte; within a scenario they rise
    // as long as controlSteps lists its numbers in ascending order.
    StepConditions stepConditions{PultcfgMapCursor(r.stepAllowStates), PultcfgMapCursor(r.stepDenyStates),
                                  PultcfgMapCursor(r.stepAllowParts), PultcfgMapCursor(r.stepDenyParts)};
    for (auto it = r.controlType.cbegin(); it != r.controlType.cend(); ++it) {
        const quint8 s = it.key();
        const quint8 t = it.value();
        endLine();
        out += scenario;
        padded(QStringLiteral(" %1,").arg(s), 4);
        out += type + quoted(nameOf(controlScenarioTypeNames(), t));
        const QString description = r.controlName.value(s);
        if (!description.isEmpty())
            out += text + quoted(description);
        // The meaning of this value depends on the type. For type 2 it is one number; for type 1
        // the high byte is the program and the low byte the mask, so 0x0C05 gives 12 and 5. Other
        // types do not write it. A missing entry counts as 0.
        const quint16 output = r.controlInit.value(s, 0);
        if (t == 2) {
            out += program;
            padded(QStringLiteral(" %1").arg(output), 4);
        } else if (t == 1) {
            out += program;
            padded(QStringLiteral(" %1,").arg(output >> 8), 5);
            out += mask + QString::number(output & 0xFF);
        }
        endLine();

        for (const quint8 n : r.controlSteps.value(s)) {
            // The step key has the scenario in the high byte and the step number in the low byte:
            // scenario 2, step 5 is 0x0205, or 517.
            const quint16 k = quint16(s << 8 | n);
            const auto programEntry = programs.find(k);
            const bool hasProgram = programEntry != programs.end();
            const auto blinkEntry = blinks.find(k);
            const bool hasBlink = blinkEntry != blinks.end();
            const auto name = names.find(k);
            out += step;
            appendQuoted(name != names.end() ? name.value() : QString());
            if (hasProgram || hasBlink)
                out += QLatin1String(", ");
            if (t <= 1 && hasProgram) { // a voice step's program is its message number
                out += t == 0 ? message : stepProgram;
                // The position is taken after the label, so the width covers just the blank, the
                // number and the comma: 12 makes 4 characters and gets one blank.
                const qsizetype from = out.size();
                out += QLatin1Char(' ');
                appendNumber(programEntry.value());
                out += QLatin1Char(',');
                fill(from, 5);
            }
            if (t == 1 && hasBlink) {
                out += blink;
                const qsizetype from = out.size();
                out += QLatin1Char(' ');
                appendNumber(blinkEntry.value());
                out += QLatin1Char(',');
                fill(from, 5);
            }
            // For these types the program is the last field of the line, so it has no comma,
            // unlike in the branch for types 0 and 1.
            if ((t == 2 || t == 3) && hasProgram) {
                out += stepProgram;
                const qsizetype from = out.size();
                out += QLatin1Char(' ');
                appendNumber(programEntry.value());
                fill(from, 4);
            }
            // Delay and time depend on presence alone here, not on a program as they do for a
            // relay.
            if (t <= 1) {
                const auto delayEntry = delays.find(k);
                if (delayEntry != delays.end()) {
                    out += delay;
                    const qsizetype from = out.size();
                    out += QLatin1Char(' ');
                    // The value counts eighths of a second: 20 is 2 whole seconds and 4 eighths,
                    // written as 2.500. With its blank and comma that makes 7 characters, filled
                    // to 8.
                    appendEighths(delayEntry.value());
                    out += QLatin1Char(',');
                    fill(from, 8);
                }
                const auto timeEntry = times.find(k);
                if (timeEntry != times.end()) {
                    out += time;
                    appendEighths(timeEntry.value());
                }
            }
            endLine();
            // Allowing conditions come before forbidding ones. The two calls use the same key but
            // separate cursors, so the first does not move the second's position.
            writeConditions(k, true, conditions, stepConditions, stateNames);
            writeConditions(k, false, conditions, stepConditions, stateNames);
        }
    }
}

void PultcfgWriter::writeConditions(quint16 k, bool allows, const ConditionLabels &labels,
                                    StepConditions &conditions,
                                    QHash<quint8, PultcfgOutText::Piece> &stateNames)
{
    // This must be a reference: with a copy, the position reached here would be lost at the end of
    // the call and the shared cursor would not advance.
    auto &stateCursor = allows ? conditions.allowStates : conditions.denyStates;
    const auto states = stateCursor.find(k);
    if (states == stateCursor.end() || states->isEmpty())
        return; // partitions without states go nowhere
    out += allows ? labels.allowing : labels.forbidding;
    // The comma alone separates the names, because quoted already puts a blank before each opening
    // quote.
    for (int i = 0; i < states->size(); ++i) {
        const quint8 code = states->at(i);
        // A name is quoted, checked and encoded the first time its code turns up, and reused by
        // later conditions and steps. A code without a name is kept the same way, as an empty pair
        // of quotes.
        auto name = stateNames.constFind(code);
        if (name == stateNames.cend())
            name = stateNames.insert(code, PultcfgOutText::piece(quoted(pultcfgStateNames().value(code))));
        out += name.value();
        if (i + 1 < states->size())
            out += QLatin1Char(',');
    }
    auto &partCursor = allows ? conditions.allowParts : conditions.denyParts;
    const auto parts = partCursor.find(k);
    if (parts != partCursor.end() && !parts->isEmpty()) {
        // Groups and partitions share one list of numbers, and gpartName tells them apart by the
        // first number only. If that is a group's number, it alone is written and the rest of the
        // list is ignored.
        if (r.gpartName.contains(parts->constFirst())) { // a group stands alone
            out += labels.group;
            appendNumber(parts->constFirst());
        } else {
            out += labels.partitions;
            // Numbers are joined without a comma after the last: 1, 2, 3 goes out as a blank and
            // 1, then a comma, a blank and 2, and so on.
            for (int i = 0; i < parts->size(); ++i) {
                out += QLatin1Char(' ');
                appendNumber(parts->at(i));
                if (i + 1 < parts->size())
                    out += QLatin1Char(',');
            }
        }
    }
    // Ends whichever line came last, states or partitions, since the pieces used above carry line
    // breaks only in front or inside.
    endLine();
}
