/*
 * Builds console records from a seed, for use as test data. One Builder fills one record: the
 * early steps create types, partitions, groups, scenarios and levels and note most of their
 * numbers in lists, and the later steps pick references from these. That makes the order of calls
 * in build() binding. The full flag, tested directly and through present(), switches between large
 * fixed counts and small random ones. The random values come from a single seeded generator, so
 * each draw affects those after it.
 */
#include "RecordGenerator.h"

#include "PultcfgVocabulary.h"

#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace RecordGenerator {

namespace {

// Words the texts are made of: Cyrillic and Latin, digits, punctuation, labels of the format and
// double quotes (never one before a comma, which the writer would change).
const QStringList &words()
{
    // pick() draws an index bounded by the size of this list, so adding, removing or moving a word
    // changes the records that existing seeds give.
    static const QStringList list{
        QStringLiteral("Склад"),       QStringLiteral("дверь"),      QStringLiteral("этаж"),
        QStringLiteral("2"),           QStringLiteral("Ёлка"),       QStringLiteral("№5"),
        QStringLiteral("Zone"),        QStringLiteral("(осн.)"),     QStringLiteral("вход/выход"),
        QStringLiteral("a,b"),         QStringLiteral("Раздел:"),    QStringLiteral("Описание: x"),
        QStringLiteral("\"кавычки\""), QStringLiteral("Шлейф:7,"),   QStringLiteral("Пульт"),
        QStringLiteral("Состояние"),   QStringLiteral("'апостроф'"), QStringLiteral("100%"),
        QStringLiteral("\"начало"),    QStringLiteral("конец\""),    QStringLiteral("Нет"),
    };
    return list;
}

// Good for one build() only: the steps append to the member lists, so a second call would mix new
// numbers with the old ones.
class Builder
{
public:
    Builder(quint32 seed, bool maximal) : random(seed), full(maximal) {}

    pultcfg build();

private:
    // Both ends are included; bounded() leaves out its upper limit, hence the + 1.
    int between(int low, int high) { return int(random.bounded(low, high + 1)); }
    // Always in the maximal record, with the given chance (percent) in a random one.
    bool present(int percent) { return full || int(random.bounded(100)) < percent; }
    // The list must not be empty. Callers test for that first, except with typeCodes and words(),
    // which have at least one entry.
    template <typename T> T pick(const QList<T> &list)
    {
        return list.at(int(random.bounded(int(list.size()))));
    }
    // count distinct numbers of [low, high], in random order.
    QList<int> distinct(int count, int low, int high);
    QString text(bool mayBeEmpty);
    QByteArray code();

    void types();
    void partitions();
    void renameScenarios();
    void controlScenarios();
    void levels();
    void passwords();
    void console();
    void device(quint8 address);
    void transmission();

    std::optional<quint8> renameScenario();
    std::optional<quint8> controlScenario();

    QRandomGenerator random;
    bool full;
    pultcfg r;
    // Numbers in use so far, from which later steps draw their references. groups and parts share
    // no number; events and states hold the non-zero codes of the vocabulary.
    QList<quint8> typeCodes;
    QList<quint16> parts;
    QList<quint16> groups;
    QList<quint8> renames;
    QList<quint8> controls;
    QList<quint8> events;
    QList<quint8> states;
    QList<quint8> devices;
};

// An empty range gives an empty list: with no partitions, distinct(2, 0, -1) has range 0 and count
// is cut to 0. Callers rely on this when they draw indexes into parts or groups. A count above the
// range is cut to the range.
QList<int> Builder::distinct(int count, int low, int high)
{
    const int range = high - low + 1;
    count = qBound(0, count, qMax(range, 0));
    QList<int> picked;
    // Redrawing repeats is cheap while less than a quarter of the range is wanted: 12 of 2047 goes
    // this way (48 < 2047), 1023 of 2047 doesn't (4092) and is shuffled below.
    if (count * 4 < range) { // few of many: draw until distinct
        QSet<int> seen;
        while (picked.size() < count) {
            const int n = int(random.bounded(low, high + 1));
            if (!seen.contains(n)) {
                seen.insert(n);
                picked.append(n);
            }
        }
        return picked;
    }
    for (int n = low; n <= high; ++n)
        picked.append(n);
    // Shuffles the whole range by swapping each place, from the last down, with a random one at or
    // before it; the first count numbers are then the draw.
    for (int i = int(picked.size()) - 1; i > 0; --i)
        std::swap(picked[i], picked[int(random.bounded(i + 1))]);
    return picked.mid(0, count);
}

// Joins up to four words with spaces. With mayBeEmpty false there is at least one word, so the
// result is never empty.
QString Builder::text(bool mayBeEmpty)
{
    const int count = between(mayBeEmpty ? 0 : 1, 4);
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked.append(pick(words()));
    return picked.join(QLatin1Char(' '));
}

// Gives eight random bytes, about half the time with 0xF0 as the first. A code of eight 0xFF bytes
// is drawn again, so callers never get one.
QByteArray Builder::code()
{
    QByteArray bytes(8, '\0');
    do {
        for (char &c : bytes)
            c = char(random.bounded(256));
        if (random.bounded(2)) // a password's mark
            bytes[0] = char(0xF0);
    } while (bytes == QByteArray(8, char(0xFF)));
    return bytes;
}

// Gives nothing when no rename scenario exists, even in the maximal record; callers then leave the
// field's key out.
std::optional<quint8> Builder::renameScenario()
{
    if (renames.isEmpty() || !present(70))
        return std::nullopt;
    return pick(renames);
}

std::optional<quint8> Builder::controlScenario()
{
    if (controls.isEmpty() || !present(70))
        return std::nullopt;
    return pick(controls);
}

void Builder::types()
{
    // At least one type is made in either mode, which device() needs because it picks from
    // typeCodes without a check.
    for (const int t : distinct(full ? 40 : between(1, 6), 1, 255))
        typeCodes.append(quint8(t));
    for (const quint8 t : typeCodes) {
        r.typeShCount.insert(t, quint8(between(0, 255)));
        r.typeRlCount.insert(t, quint8(between(0, 255)));
        r.typeName.insert(t, QStringLiteral("Тип %1 (%2)").arg(t).arg(between(0, 99)));
    }
    // A base type is the standard one, another type or the type itself.
    for (const quint8 t : typeCodes)
        r.typeBase.insert(t, random.bounded(3) ? pick(typeCodes) : quint8(0));
}

void Builder::partitions()
{
    // Groups and partitions come from one draw, so no number is both. The maximal record gets 128
    // groups and 511 partitions; 40 numbers split into 10 and 30, and fewer than four give no
    // group.
    const QList<int> numbers = distinct(full ? 511 + 128 : between(0, 40), 1, 9999);
    const int groupCount = full ? 128 : int(numbers.size()) / 4;
    for (int i = 0; i < numbers.size(); ++i)
        (i < groupCount ? groups : parts).append(quint16(numbers.at(i)));
    for (const quint16 p : parts)
        r.partName.insert(p, text(true));
    for (const quint16 g : groups) {
        r.gpartName.insert(g, text(true));
        QList<quint16> list; // repeats allowed, as the console takes them
        for (int i = full ? 4 : between(0, 4); i > 0 && !parts.isEmpty(); --i)
            list.append(pick(parts));
        if (!list.isEmpty())
            r.gpartParts.insert(g, list);
    }
}

void Builder::renameScenarios()
{
    // Code 0 is left out because 0 stands below for an entry without a base event.
    for (auto it = pultcfgEventNames().cbegin(); it != pultcfgEventNames().cend(); ++it) {
        if (it.key() != 0)
            events.append(it.key());
    }
    // A key holds the scenario in its upper bits and a place of 0-3 in the lower two: key 13 is
    // place 1 of scenario 3. Keys 0-123 thus cover scenarios 0-30, and the maximal record uses all
    // of them.
    for (const int k : distinct(full ? 124 : between(0, 12), 0, 123)) {
        const quint8 key = quint8(k);
        const quint8 scenario = key >> 2;
        // Up to four keys share a scenario, so it is noted only once.
        if (!renames.contains(scenario))
            renames.append(scenario);
        // The low two bits take 0-2 and the bits above them 0-8: 5 and 1 give 21, and the largest
        // value is 34.
        r.customEventAttr.insert(key, quint8(between(0, 8) << 2 | between(0, 2)));
        const quint8 base = present(80) && !events.isEmpty() ? pick(events) : 0;
        // The scenario goes in the high byte and the base event in the low one: scenario 3 with
        // event 33 gives 0x0321.
        r.customEventBase.insert(key, quint16(scenario << 8 | base));
        r.customEventText.insert(key, text(true));
        r.customEventSound.insert(key, quint16(between(0, 0xFFFF)));
    }
}

void Builder::controlScenarios()
{
    for (auto it = pultcfgStateNames().cbegin(); it != pultcfgStateNames().cend(); ++it) {
        if (it.key() != 0)
            states.append(it.key());
    }
    for (const int n : distinct(full ? 255 : between(0, 6), 0, 254))
        controls.append(quint8(n));
    for (const quint8 s : controls) {
        // The maximal record cycles through the four types by scenario number, so scenario 6 gets
        // type 2. The type decides below which step fields may appear.
        const quint8 type = quint8(full ? s % 4 : between(0, 3));
        r.controlType.insert(s, type);
        r.controlName.insert(s, text(true));
        // Type 2 takes an initial value of one byte and type 1 one of two bytes; types 0 and 3 get
        // no entry.
        if (type == 2)
            r.controlInit.insert(s, quint16(between(0, 255)));
        else if (type == 1)
            r.controlInit.insert(s, quint16(between(0, 0xFFFF)));
        const int steps = full ? 90 : between(0, 5);
        for (int i = 0; i < steps; ++i) {
            // Step keys hold the scenario in the high byte and the step in the low one: step 5 of
            // scenario 3 is 0x0305. With at most 90 steps the low byte can't overflow.
            const quint16 k = quint16(s << 8 | i);
            // The list comes into being with the first step, so a scenario without steps has no
            // key in controlSteps.
            r.controlSteps[s].append(quint8(i));
            r.stepName.insert(k, text(true));
            if (present(70)) // a voice step's message number is 1-64
                r.stepProgram.insert(k, quint8(type == 0 ? between(1, 64) : between(0, 255)));
            if (type == 1 && present(70))
                r.stepBlink.insert(k, quint8(between(0, 64)));
            if (type <= 1 && present(70))
                r.stepDelay.insert(k, quint16(between(0, 0xFFFF)));
            if (type <= 1 && present(70))
                r.stepTime.insert(k, quint16(between(0, 0xFFFF)));
            // The allowing and the denying condition follow the same rules. When the states are
            // skipped, so are the partitions, so a partition list never appears without its
            // states.
            for (const bool allows : {true, false}) {
                if (states.isEmpty() || !present(50))
                    continue;
                QList<quint8> codes; // repeats allowed
                for (int c = between(1, 4); c > 0; --c)
                    codes.append(pick(states));
                (allows ? r.stepAllowStates : r.stepDenyStates).insert(k, codes);
                QList<quint16> list;
                if (!groups.isEmpty() && random.bounded(3) == 0) {
                    list.append(pick(groups)); // a group stands alone
                } else if (!parts.isEmpty()) {
                    // The first entry is a partition even if groups follow, so a list that starts
                    // with a group has no other entry.
                    list.append(pick(parts));
                    for (int c = between(0, 3); c > 0; --c)
                        list.append(random.bounded(2) || groups.isEmpty() ? pick(parts) : pick(groups));
                }
                if (!list.isEmpty() && present(80))
                    (allows ? r.stepAllowParts : r.stepDenyParts).insert(k, list);
            }
        }
    }
}

void Builder::levels()
{
    // Levels stop at 252 because passwords() gives 253-255 as level numbers that have no entry
    // here.
    for (const int n : distinct(full ? 252 : between(0, 5), 1, 252)) {
        const quint8 l = quint8(n);
        r.levelName.insert(l, text(true));
        if (present(40))
            r.levelStyle.insert(l, quint8(between(0, 255)));
        // Draws indexes into parts, not partition numbers, so one level gets no partition twice. A
        // level without any rights gets no key in the map.
        for (const int i : distinct(full ? 4 : between(0, 3), 0, int(parts.size()) - 1))
            r.levelPartRights[l].insert(parts.at(i), quint8(between(0, 255)));
        for (const int i : distinct(full ? 2 : between(0, 2), 0, int(groups.size()) - 1))
            r.levelGPartRights[l].insert(groups.at(i), quint8(between(0, 255)));
    }
}

void Builder::passwords()
{
    for (const int n : distinct(full ? 1023 : between(0, 12), 1, 2047)) {
        const quint16 m = quint16(n);
        r.pwdType.insert(m, quint8(between(0, 1)));
        r.pwdName.insert(m, text(true));
        if (present(90)) {
            QByteArray key = code();
            // pwdCodes is keyed by the code, unlike the other password maps, so a repeated code
            // would take the entry away from an earlier password.
            while (r.pwdCodes.contains(key))
                key = code();
            r.pwdCodes.insert(key, m);
        }
        if (present(60)) {
            const QList<quint8> levelKeys = r.levelName.keys();
            // Uses 253-255 when no level exists, and otherwise about one time in four.
            r.pwdLevel.insert(m, levelKeys.isEmpty() || random.bounded(4) == 0 ? quint8(between(253, 255))
                                                                               : pick(levelKeys));
        }
        if (present(30))
            r.pwdDuress.insert(m, code());
    }
}

// Fills the entries of address 0, which build() never gives to a device, since device addresses
// start at 1.
void Builder::console()
{
    if (const auto s = renameScenario())
        r.devCustomEvents.insert(0, *s);
    if (present(50))
        r.devCid.insert(0, quint16(between(0, 999)));
    if (!parts.isEmpty() && present(50))
        r.devPart.insert(0, pick(parts));
    if (present(50))
        r.devDescr.insert(0, text(false));
    // Without a keyboard the rd maps get no key 0. With one, its number 0 at address 0 makes the
    // combined key 0 as well.
    if (!present(70))
        return;
    // The console's keyboard.
    r.devRd.insert(0, {0});
    if (const auto s = renameScenario())
        r.rdCustomEvents.insert(0, *s);
    if (present(50))
        r.rdCid.insert(0, quint16(between(0, 1022)));
    if (!parts.isEmpty() && present(50))
        r.rdPart.insert(0, pick(parts));
    if (present(50))
        r.rdDescr.insert(0, text(false));
}

void Builder::device(quint8 a)
{
    r.devType.insert(a, pick(typeCodes));
    if (const auto c = controlScenario())
        r.devControl.insert(a, *c);
    // The version is always entered, as 0 when not drawn, while most optional fields simply lack
    // their key.
    r.devVersion.insert(a, quint16(present(80) ? between(0, 0xFFFF) : 0));
    if (present(40))
        r.devRd1.insert(a, quint8(between(0, 255)));
    if (present(40))
        r.devRd2.insert(a, quint8(between(0, 255)));
    if (present(60))
        r.devDescr.insert(a, text(false));
    if (const auto s = renameScenario())
        r.devCustomEvents.insert(a, *s);
    if (!parts.isEmpty() && present(50))
        r.devPart.insert(a, pick(parts));
    if (present(50))
        r.devCid.insert(a, quint16(between(0, 999)));

    // Keys of a device's parts hold the address in the high byte and the part's number in the low
    // one: number 3 at address 5 is 0x0503.
    const quint16 base = quint16(a << 8);
    for (const int n : distinct(full ? 3 : between(0, 3), 0, 2)) {
        const quint16 k = base | quint16(n);
        r.devRd[a].append(quint8(n));
        if (const auto s = renameScenario())
            r.rdCustomEvents.insert(k, *s);
        if (present(50))
            r.rdCid.insert(k, quint16(between(0, 1022)));
        if (!parts.isEmpty() && present(50))
            r.rdPart.insert(k, pick(parts));
        if (present(50))
            r.rdControl.insert(k, quint8(between(0, 254)));
        if (present(50))
            r.rdDescr.insert(k, text(false));
    }

    for (const int n : distinct(full ? 8 : between(0, 6), 1, 255)) {
        const quint16 k = base | quint16(n);
        r.devSh[a].append(quint8(n));
        r.shType.insert(k, quint8(present(70) ? between(1, 255) : 0));
        if (!parts.isEmpty() && present(70))
            r.shPart.insert(k, pick(parts));
        if (const auto s = renameScenario())
            r.shCustomEvents.insert(k, *s);
        if (present(50))
            r.shCid.insert(k, quint16(between(0, 999)));
        if (const auto c = controlScenario())
            r.shControl.insert(k, *c);
        if (present(60))
            r.shDescr.insert(k, text(false));
        if (present(30))
            r.shDelay.insert(k, quint8(between(1, 255)));
    }

    // Outputs 1-63 (executive devices listed after the others), relays 64-127: an output and a relay of
    // one number would share one description.
    const QList<int> outputs = distinct(full ? 4 : between(0, 4), 1, 63);
    // The last entries of outputs become the executive devices: with four outputs and two
    // actuators, those at indexes 2 and 3. They are listed in devEx as well, but get no exType.
    const int actuators = full ? 2 : between(0, int(outputs.size()));
    for (int i = 0; i < outputs.size(); ++i) {
        const bool actuator = i >= int(outputs.size()) - actuators;
        const quint16 k = base | quint16(outputs.at(i));
        r.devEx[a].append(quint8(outputs.at(i)));
        if (actuator)
            r.devActuator[a].append(quint8(outputs.at(i)));
        else if (present(60))
            r.exType.insert(k, quint8(between(1, 255)));
        if (!parts.isEmpty() && present(60))
            r.exPart.insert(k, pick(parts));
        if (const auto s = renameScenario())
            r.exCustomEvents.insert(k, *s);
        if (present(50))
            r.exCid.insert(k, quint16(between(0, 2047)));
        if (present(60))
            r.rlDescr.insert(k, text(false));
    }

    for (const int n : distinct(full ? 4 : between(0, 4), 64, 127)) {
        const quint16 k = base | quint16(n);
        r.devRl[a].append(quint8(n));
        // Drawn from the whole range 0-254 and not from controls, so the number need not belong to
        // a scenario in the record.
        if (present(50))
            r.rlScenario.insert(k, quint8(between(0, 254)));
        // Program, delay and time are entered together or not at all.
        if (present(70)) {
            r.rlProgram.insert(k, quint8(between(0, 254)));
            r.rlDelay.insert(k, quint16(between(0, 0xFFFF)));
            r.rlTime.insert(k, quint16(between(0, 0xFFFF)));
        }
        if (present(60))
            r.rlDescr.insert(k, text(false));
        for (const int i : distinct(full ? 2 : between(0, 3), 0, int(parts.size()) - 1))
            r.rlParts[k].append(parts.at(i));
    }

    // Channels have maps of their own, so their numbers may repeat those of outputs or relays of
    // the same device.
    for (const int n : distinct(full ? 2 : between(0, 2), 1, 255)) {
        const quint16 k = base | quint16(n);
        r.devChannel[a].append(quint8(n));
        if (!parts.isEmpty() && present(60))
            r.channelPart.insert(k, pick(parts));
        if (present(60))
            r.channelDescr.insert(k, text(false));
    }
}

void Builder::transmission()
{
    r.eventMaskPKU = quint16(between(0, 0x3FF));
    r.eventMaskPrinter = quint16(between(0, 0x3FF));
    // The printer's and each address's lists: "none" (0) only first, then distinct partitions.
    auto lists = [this](QList<quint16> &partList, QList<quint16> &groupList) {
        if (present(30))
            partList.append(0);
        for (const int i : distinct(full ? 3 : between(0, 3), 0, int(parts.size()) - 1))
            partList.append(parts.at(i));
        for (const int i : distinct(full ? 2 : between(0, 2), 0, int(groups.size()) - 1))
            groupList.append(groups.at(i));
    };
    lists(r.printerParts, r.printerGParts);
    // Address 0, the console, comes first, followed by the devices in ascending order.
    QList<quint8> addresses{0};
    addresses += devices;
    for (const quint8 a : addresses) {
        if (!present(50))
            continue;
        r.devEventMask.insert(a, quint16(between(0, 0x3FF)));
        QList<quint16> partList;
        QList<quint16> groupList;
        lists(partList, groupList);
        // An address with a mask may still lack either list, since empty lists are not stored.
        if (!partList.isEmpty())
            r.devEventParts.insert(a, partList);
        if (!groupList.isEmpty())
            r.devEventGParts.insert(a, groupList);
    }
    if (devices.isEmpty()) // the binding section is written only with devices
        return;
    // Unlike the event lists above, these have no leading 0, and no address is skipped by chance;
    // one is missing only if nothing was drawn for it.
    for (const quint8 a : addresses) {
        QList<quint16> partList;
        for (const int i : distinct(full ? 2 : between(0, 2), 0, int(parts.size()) - 1))
            partList.append(parts.at(i));
        QList<quint16> groupList;
        for (const int i : distinct(full ? 1 : between(0, 1), 0, int(groups.size()) - 1))
            groupList.append(groups.at(i));
        if (!partList.isEmpty())
            r.devControlParts.insert(a, partList);
        if (!groupList.isEmpty())
            r.devControlGParts.insert(a, groupList);
    }
}

pultcfg Builder::build()
{
    r.versionPKU = quint16(full ? 215 : between(1, 0xFFFF));
    // Each step uses numbers noted by earlier ones: control scenarios and levels need the
    // partitions and groups, passwords need the levels, and devices need the types and both kinds
    // of scenario.
    types();
    partitions();
    renameScenarios();
    controlScenarios();
    levels();
    passwords();
    console();
    for (const int a : distinct(full ? 127 : between(0, 6), 1, 127))
        devices.append(quint8(a));
    // distinct() returns the addresses in random order; sorting makes device() and transmission()
    // spend their draws in address order.
    std::sort(devices.begin(), devices.end());
    for (const quint8 a : std::as_const(devices))
        device(a);
    transmission();
    // Has to stay after the steps that fill the record, so that it sees all their entries.
    r.rebuildIndexes();
    return r;
}

} // namespace

// Passes every present() check and uses the large counts, but values still depend on the seed, and
// names made with text(true) may be empty.
pultcfg maximal(quint32 seed)
{
    return Builder(seed, true).build();
}

pultcfg random(quint32 seed)
{
    return Builder(seed, false).build();
}

} // namespace RecordGenerator
