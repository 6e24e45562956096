/*
 * Holds two sides of one controller's keys, the list read from the device and the keys the program
 * wants, and works out what has to be written to make them agree. The wanted keys live in a map by
 * code text; edits change that map and clear laidOut. buildSlotOrder() turns the map into lists by
 * record number, and saveProgram() and deviceKeyTable() encode those lists. Taking in either side
 * runs compare(), which sets writeNeeded; the editing methods do not, so that flag stays as it was
 * until compare() runs again. Group parameters are kept apart and reach the keys through
 * applyGroup() and applyGroups().
 */
#include "DataKeys.h"

#include "KeyCode.h"
#include "KeyFiles.h"
#include "KeyRecord.h"
#include "SkdMessage.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <vector>

namespace {

// Key type bytes by type index: main, master, opening, closing.
constexpr quint8 typeBytes[] = {0x00, 0x03, 0x04, 0x05};
static_assert(std::size(typeBytes) == DataKeys::keyTypeCount);

std::function<QDate()> &todaySource()
{
    static std::function<QDate()> source = [] { return QDate::currentDate(); };
    return source;
}

// The period has ended: a start without a valid end has, and the end day itself still counts.
bool periodEnded(const QDate &start, const QDate &end)
{
    // With a start set and an end of 10 May, the key is good on 10 May and ended on 11 May;
    // without a start there is no period to end.
    if (!start.isValid())
        return false;
    return !end.isValid() || end < DataKeys::today();
}

} // namespace

template <typename Key> void DataKeys::DataMaps<Key>::remove(const Key &key)
{
    levels.remove(key);
    types.remove(key);
    starts.remove(key);
    ends.remove(key);
}

// The four maps get and lose a key together, which lets the rest of the code ask only levels
// whether an entry exists.
template <typename Key>
void DataKeys::DataMaps<Key>::set(const Key &key, quint8 level, quint8 type, const QDate &start,
                                  const QDate &end)
{
    levels.insert(key, level);
    types.insert(key, type);
    starts.insert(key, start);
    ends.insert(key, end);
}

quint8 DataKeys::typeByte(quint8 typeIndex, bool blocked)
{
    // Index 2 gives 0x04, with the typeBlocked bits added for a blocked key; an index past the
    // table falls back to 0x00, the main type.
    const quint8 type = typeIndex < std::size(typeBytes) ? typeBytes[typeIndex] : typeBytes[0];
    return blocked ? quint8(type | typeBlocked) : type;
}

int DataKeys::typeIndex(quint8 typeByte)
{
    // The blocked mark is masked off first, so a blocked key is found like an unblocked one; a
    // byte not in the table gives -1.
    const quint8 code = typeByte & quint8(~typeBlocked);
    const auto it = std::find(std::begin(typeBytes), std::end(typeBytes), code);
    return it == std::end(typeBytes) ? -1 : int(std::distance(std::begin(typeBytes), it));
}

bool DataKeys::samePeriod(const QDate &start1, const QDate &end1, const QDate &start2, const QDate &end2)
{
    // Two missing starts mean no period on either side, so leftover end dates do not make a
    // difference.
    if (!start1.isValid() && !start2.isValid())
        return true;
    return start1 == start2 && end1 == end2;
}

bool DataKeys::isStorablePeriod(const QDate &start, const QDate &end)
{
    auto storable = [](const QDate &d) { return !d.isValid() || KeyRecord::isStorableDate(d); };
    return storable(start) && storable(end);
}

QDate DataKeys::today()
{
    return todaySource()();
}

void DataKeys::setTodaySource(std::function<QDate()> source)
{
    todaySource() = source ? std::move(source) : [] { return QDate::currentDate(); };
}

DataKeys::DataKeys(quint8 address) : QObject(nullptr), controller(address) {}

bool DataKeys::loadDevice(const QByteArray &list)
{
    const std::optional<SkdMessage::DeviceKeyList> decoded = SkdMessage::DeviceKeyList::decode(list);
    if (!decoded)
        return false;
    DeviceSide side;
    side.codes = decoded->codes;
    side.types = decoded->types;
    side.levels = decoded->levels;
    side.starts = decoded->startDates;
    side.ends = decoded->endDates;
    side.keys.reserve(side.codes.size());
    for (int i = 0; i < side.codes.size(); ++i) {
        const QByteArray text = keyCodeText(side.codes.at(i));
        side.keys.append(text);
        // Keeps the first record of a repeated code: with the same code in records 2 and 5, the
        // second insert stores 2 again.
        side.firstRecord.insert(text, side.firstRecord.value(text, i));
        // A record without a type byte counts as present.
        if (side.types.value(i) != typeEmptyRecord) {
            side.activeKeys.append(text);
            side.active.insert(text);
        }
    }
    device = std::move(side);
    loaded = true;
    // The order of the wanted keys depends on which record holds which key, so a new device list
    // makes the old layout stale.
    laidOut = false;
    compare();
    return true;
}

bool DataKeys::saveDevice(const QByteArray &list)
{
    // What either link delivers is checked like a file before it replaces anything.
    if (!loadDevice(list)) {
        qCritical("%s",
                  qUtf8Printable(
                      QStringLiteral("Повреждённый список ключей прибора %1 не сохранён.").arg(controller)));
        return false;
    }
    // The new list is already in memory here; false from this point means only that the file was
    // not written.
    return saveKeyFile(deviceFileName(controller), list);
}

bool DataKeys::loadDeviceFile()
{
    return loadKeyFile(deviceFileName(controller), [this](const QByteArray &content) {
               return loadDevice(content);
           }) != KeyFileLoad::Damaged;
}

bool DataKeys::forgetDevice()
{
    // Memory is cleared before the file is removed, so the device side is empty even when the
    // result is false.
    device = DeviceSide();
    loaded = false;
    laidOut = false;
    compare();
    QFile file(deviceFileName(controller));
    if (!file.exists() || file.remove())
        return true;
    qCritical("%s", qUtf8Printable(saveErrorText.arg(file.fileName())));
    return false;
}

bool DataKeys::loadProgram()
{
    ProgramFile file = readProgramFile(controller);
    return takeProgramFile(file);
}

DataKeys::ProgramFile DataKeys::readProgramFile(quint8 address)
{
    ProgramFile file;
    // A file that does not decode whole must not empty the program: the next write would erase the
    // controller's keys.
    file.state = loadKeyFile(
        programFileName(address),
        [&file](const QByteArray &content) {
            std::optional<SkdMessage::DeviceKeyList> decoded =
                SkdMessage::DeviceKeyList::decode(content, &file.canonical);
            if (!decoded)
                return false;
            ProgramSide &program = file.program;
            program.codes = std::move(decoded->codes);
            program.types = std::move(decoded->types);
            program.levels = std::move(decoded->levels);
            program.starts = std::move(decoded->startDates);
            program.ends = std::move(decoded->endDates);
            return true;
        },
        &file.image);
    if (file.state != KeyFileLoad::Loaded)
        return file;
    // Filled in key order, each entry placed at the map's end (a record later in the list wins).
    const ProgramSide &program = file.program;
    const qsizetype count = program.codes.size();
    QList<QByteArray> &texts = file.texts;
    texts.reserve(count);
    for (const QByteArray &code : program.codes)
        texts.append(keyCodeText(code));
    // Sorting indexes leaves the records where they are. The sort must be stable: with texts B, A,
    // B the order is 1, 0, 2, so record 2 is inserted after record 0 and replaces it.
    QList<int> byText(count);
    std::iota(byText.begin(), byText.end(), 0);
    // A file this program wrote lists new keys in code order: often there is nothing to sort.
    const auto textLess = [&texts](int a, int b) { return texts.at(a) < texts.at(b); };
    if (!std::is_sorted(byText.cbegin(), byText.cend(), textLess))
        std::stable_sort(byText.begin(), byText.end(), textLess);
    bool allFull = true;
    for (const int i : std::as_const(byText)) {
        const QByteArray &code = program.codes.at(i);
        // A full code comes back from its text unchanged and is kept; any other is made again from
        // the text when the program is next laid out.
        const bool full = code.size() == KeyCode::byteSize && quint8(code.back()) != KeyCode::shortFamily;
        allFull = allFull && full;
        file.keys.insert(file.keys.cend(), texts.at(i),
                         ProgramKey{program.levels.value(i), program.types.value(i), program.starts.value(i),
                                    program.ends.value(i), full ? code : QByteArray()});
    }
    // A repeated code leaves fewer map entries than records, so such a file is never taken as laid
    // out.
    file.fullAndSingle = allFull && file.keys.size() == count;
    file.inCodeOrder = file.fullAndSingle && std::is_sorted(texts.cbegin(), texts.cend(), keyCodeLess);
    return file;
}

bool DataKeys::takeProgramFile(ProgramFile &file)
{
    // A damaged file gives false; a file that was not loaded for another reason gives true. In
    // both cases the program keeps the keys it had.
    if (file.state != KeyFileLoad::Loaded)
        return file.state != KeyFileLoad::Damaged;
    std::swap(program, file.program);
    std::swap(keys, file.keys);
    std::swap(programImage, file.image);
    // Laid out as buildSlotOrder would: new keys in code order behind no held ones, or every record
    // keeping the key the controller holds there.
    laidOut =
        file.fullAndSingle && ((device.keys.isEmpty() && file.inCodeOrder) || device.keys == file.texts);
    // When set, this lets saveProgram() write the bytes of programImage again instead of encoding
    // the lists; buildSlotOrder() clears it.
    listWritten = file.canonical;
    compare();
    return true;
}

bool DataKeys::saveProgram()
{
    // Neither side changed since the lists were laid out, read or written: they are written as they are.
    if (!laidOut)
        buildSlotOrder();
    if (!saveKeyFile(programFileName(controller), listWritten ? programImage.content : programList(),
                     &programImage))
        return false;
    listWritten = true;
    return true;
}

bool DataKeys::loadGroups()
{
    return loadKeyFile(groupFileName(controller), [this](const QByteArray &content) {
               // Read into maps of its own: a short or broken stream, or one with bytes left over,
               // leaves groups as they were.
               DataMaps<QString> read;
               QDataStream in(content);
               in >> read.levels >> read.types >> read.starts >> read.ends;
               if (in.status() != QDataStream::Ok || !in.atEnd())
                   return false;
               groups = std::move(read);
               return true;
           }) != KeyFileLoad::Damaged;
}

bool DataKeys::saveGroups()
{
    QByteArray content;
    {
        QDataStream out(&content, QIODevice::WriteOnly);
        // loadGroups() reads the maps in this same order; a change here needs the same change
        // there.
        out << groups.levels << groups.types << groups.starts << groups.ends;
    }
    return saveKeyFile(groupFileName(controller), content);
}

QByteArray DataKeys::programList() const
{
    SkdMessage::DeviceKeyList list;
    list.codes = program.codes;
    list.types = program.types;
    list.levels = program.levels;
    list.startDates = program.starts;
    list.endDates = program.ends;
    return list.encode();
}

// Gives each wanted key a record number, leaving a key the device holds in its record where
// possible. With A, B, C, D in the device and A, C, D, E wanted, record 1 loses B and takes the
// new key E, giving A, E, C, D. With A, C, D wanted there is no new key, so record 1 takes D from
// the last record and the list becomes A, D, C.
void DataKeys::buildSlotOrder()
{
    // The wanted keys in code text order, each with its byte form (made once and kept).
    const qsizetype count = keys.size();
    // Iterators into keys stay valid because nothing is inserted or removed until the method ends;
    // only the code field is filled in.
    QList<QMap<QByteArray, ProgramKey>::const_iterator> wanted;
    wanted.reserve(count);
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (it->code.isEmpty())
            it->code = keyCodeBytes(it.key());
        wanted.append(it);
    }
    QHash<QByteArray, int> wantedAt;
    if (!device.keys.isEmpty()) {
        wantedAt.reserve(count);
        for (int i = 0; i < count; ++i)
            wantedAt.insert(wanted.at(i).key(), i);
    }
    // keyCodeLess order: shorter codes first, the map's byte order within one length.
    QList<int> byCode(count);
    std::iota(byCode.begin(), byCode.end(), 0);
    // Codes of one length, the usual case, are in that order already.
    const auto shorter = [&wanted](int a, int b) {
        return wanted.at(a).key().size() < wanted.at(b).key().size();
    };
    // The map puts 10 before 9 because it compares bytes; sorting by length gives 9, 10. Stability
    // keeps the byte order within one length.
    if (!std::is_sorted(byCode.cbegin(), byCode.cend(), shorter))
        std::stable_sort(byCode.begin(), byCode.end(), shorter);

    // Kept: the wanted keys the controller holds, in record order (each once), then the new ones.
    QList<bool> placed(count, false);
    QList<int> kept;
    kept.reserve(count);
    for (const QByteArray &text : std::as_const(device.keys)) {
        const int i = wantedAt.value(text, -1);
        if (i >= 0 && !placed.at(i)) {
            placed[i] = true;
            kept.append(i);
        }
    }
    for (const int i : std::as_const(byCode)) {
        if (!placed.at(i))
            kept.append(i);
    }

    // Walk the records: a record keeps its key while it is still wanted; a record whose key is no
    // longer wanted takes the last kept key (a new key while there are any, else the wanted key that
    // sits in the latest record).
    QList<int> keptAt(count, -1);
    for (int k = 0; k < kept.size(); ++k)
        keptAt[kept.at(k)] = k;
    QList<bool> taken(kept.size(), false);
    // last is the highest index in kept not yet taken, left the number not yet taken. As long as
    // left is above 0, last is a valid index.
    int last = int(kept.size()) - 1;
    int left = int(kept.size());
    QList<int> order;
    order.reserve(kept.size());
    auto take = [&](int index) {
        taken[index] = true;
        --left;
        order.append(kept.at(index));
        // A key may have been taken by its own record, so last steps down over such gaps; it only
        // moves down, which keeps the whole walk linear.
        while (last >= 0 && taken.at(last))
            --last;
    };
    // Stopping at left == 0 matters: last is then -1 and take(last) would read outside the list.
    for (int record = 0; record < device.keys.size() && left > 0; ++record) {
        const int i = wantedAt.value(device.keys.at(record), -1);
        const int at = i >= 0 ? keptAt.at(i) : -1;
        // The key may be taken already when the device holds one code twice: with A, A in the
        // device and A, B wanted, record 1 takes B.
        take(at >= 0 && !taken.at(at) ? at : last);
    }
    // With more keys than records, those left over follow in kept order and become new records at
    // the end.
    for (int k = 0; k < kept.size(); ++k) {
        if (!taken.at(k))
            order.append(kept.at(k));
    }

    program = ProgramSide();
    program.codes.reserve(order.size());
    program.types.reserve(order.size());
    program.levels.reserve(order.size());
    program.starts.reserve(order.size());
    program.ends.reserve(order.size());
    for (const int i : std::as_const(order)) {
        const ProgramKey &key = wanted.at(i).value();
        program.codes.append(key.code);
        program.types.append(key.type);
        program.levels.append(key.level);
        program.starts.append(key.start);
        program.ends.append(key.end);
    }
    laidOut = true;
    // The bytes in programImage belong to the lists before this call, so the next save has to
    // encode again.
    listWritten = false;
}

int DataKeys::programRecordOf(const QByteArray &text) const
{
    // Searches the lists as last laid out or read; edits made since then show only after
    // buildSlotOrder().
    for (int i = 0; i < program.codes.size(); ++i) {
        if (keyCodeText(program.codes.at(i)) == text)
            return i;
    }
    return -1;
}

const DataKeys::ProgramKey *DataKeys::programKey(const QByteArray &text) const
{
    // The pointer leads into the map and is good only until keys changes.
    const auto it = keys.constFind(text);
    return it == keys.cend() ? nullptr : &it.value();
}

template <typename Field> QMap<QByteArray, Field> DataKeys::keyField(Field ProgramKey::*field) const
{
    QMap<QByteArray, Field> values;
    // Keys come out ascending, so the hint at the end puts each one in place without a search.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        values.insert(values.cend(), it.key(), it.value().*field);
    return values;
}

QMap<QByteArray, quint8> DataKeys::keyLevels() const
{
    return keyField(&ProgramKey::level);
}

QMap<QByteArray, quint8> DataKeys::keyTypes() const
{
    return keyField(&ProgramKey::type);
}

QMap<QByteArray, QDate> DataKeys::keyStarts() const
{
    return keyField(&ProgramKey::start);
}

QMap<QByteArray, QDate> DataKeys::keyEnds() const
{
    return keyField(&ProgramKey::end);
}

void DataKeys::setProgramKey(const QByteArray &text, quint8 level, quint8 type, const QDate &start,
                             const QDate &end)
{
    laidOut = false;
    // Creates the entry when there is none. An existing entry keeps its byte code, which depends
    // on the text alone; a new one has it empty until buildSlotOrder() makes it. The text is not
    // checked here, so callers do that first.
    ProgramKey &key = keys[text];
    key.level = level;
    key.type = type;
    key.start = start;
    key.end = end;
}

QByteArray DataKeys::deviceKeyTable()
{
    buildSlotOrder();
    SkdMessage::DeviceKeyTable table;
    // Only records that differ go into the table, each with its number. With A, B, C, D in the
    // device and A, D, C laid out, the counts are 4 and 3 and, with equal parameters, only record
    // 1 is listed.
    table.countReadBefore = quint16(device.codes.size());
    table.countToWrite = quint16(program.codes.size());
    for (int i = 0; i < program.codes.size(); ++i) {
        // Codes are compared as bytes, so a code held in another byte form with the same text is
        // written again.
        const bool unchanged = i < device.codes.size() && device.codes.at(i) == program.codes.at(i) &&
                               device.types.value(i) == program.types.at(i) &&
                               device.levels.value(i) == program.levels.at(i) &&
                               samePeriod(device.starts.value(i), device.ends.value(i), program.starts.at(i),
                                          program.ends.at(i));
        if (unchanged)
            continue;
        table.records.append(quint16(i));
        table.codes.append(program.codes.at(i));
        table.types.append(program.types.at(i));
        table.levels.append(program.levels.at(i));
        table.startDates.append(program.starts.at(i));
        table.endDates.append(program.ends.at(i));
    }
    return table.encode();
}

void DataKeys::compare()
{
    // Each non-empty device record counts, repeated codes too. Equal counts prove nothing alone:
    // with A, A in the device and A, B wanted both are 2, and the loop finds B missing.
    writeNeeded = keys.size() != device.activeKeys.size();
    // What differs() asks, without its lookups in the program.
    for (auto it = keys.cbegin(); !writeNeeded && it != keys.cend(); ++it) {
        const ProgramKey &key = it.value();
        const int i = device.active.contains(it.key()) ? deviceRecordOf(it.key()) : -1;
        writeNeeded = i < 0 || device.levels.value(i) != key.level || device.types.value(i) != key.type ||
                      !samePeriod(device.starts.value(i), device.ends.value(i), key.start, key.end);
    }
}

bool DataKeys::differs(const QByteArray &text) const
{
    const int i = deviceRecordOf(text);
    const ProgramKey *key = programKey(text);
    if (i < 0 || !key)
        return (i >= 0) != (key != nullptr);
    return device.levels.value(i) != key->level || device.types.value(i) != key->type ||
           !samePeriod(device.starts.value(i), device.ends.value(i), key->start, key->end);
}

void DataKeys::clearKeys()
{
    laidOut = false;
    keys.clear();
}

void DataKeys::removeKey(const QByteArray &text)
{
    // Asked before the removal: dropping a key that is not in the program leaves the layout good.
    laidOut = laidOut && !keys.contains(text);
    keys.remove(text);
}

bool DataKeys::setLevel(const QByteArray &text, quint8 level)
{
    const auto it = keys.find(text);
    // An unknown code is added as a main key without a period; a known one keeps its type and
    // dates.
    if (it == keys.end())
        return addKey(text, level);
    laidOut = false;
    it->level = level;
    return true;
}

void DataKeys::renameKey(const QByteArray &from, const QByteArray &to)
{
    if (!keys.contains(from) || from == to || !keyCodeWellFormed(to))
        return;
    // The byte code of the old text is not handed on, as it belongs to that text. A key already
    // stored under the new text gets its parameters overwritten.
    const ProgramKey key = keys.take(from);
    setProgramKey(to, key.level, key.type, key.start, key.end);
}

bool DataKeys::addKey(const QByteArray &text, quint8 level)
{
    if (!keyCodeWellFormed(text))
        return false;
    setProgramKey(text, level, typeBytes[0], QDate(), QDate());
    return true;
}

bool DataKeys::setKey(const QByteArray &text, quint8 level, quint8 typeIndex, bool blocked, bool period,
                      const QDate &start, const QDate &end)
{
    // A period counts only when both dates are valid; otherwise a well-formed key is stored
    // without one and the result is still true.
    const bool withPeriod = period && start.isValid() && end.isValid();
    if (!keyCodeWellFormed(text) || (withPeriod && !isStorablePeriod(start, end)))
        return false;
    setProgramKey(text, level, typeByte(typeIndex, blocked), withPeriod ? start : QDate(),
                  withPeriod ? end : QDate());
    return true;
}

bool DataKeys::setGroup(const QString &name, quint8 level, quint8 type, const QDate &start, const QDate &end)
{
    // Without a valid start the group gives no period, whatever its end.
    if (start.isValid() && !isStorablePeriod(start, end))
        return false;
    groups.set(name, level, type, start, end);
    return true;
}

void DataKeys::removeGroup(const QString &name)
{
    groups.remove(name);
}

void DataKeys::setGroupLevel(const QString &name, quint8 level)
{
    if (groups.levels.contains(name))
        groups.levels.insert(name, level);
    else
        groups.set(name, level, typeBytes[0], QDate(), QDate());
}

void DataKeys::renameGroup(const QString &from, const QString &to)
{
    // Equal names must stop here: set() would write the entry and remove() would then delete it.
    if (!groups.levels.contains(from) || from == to)
        return;
    groups.set(to, groups.levels.value(from), groups.types.value(from), groups.starts.value(from),
               groups.ends.value(from));
    groups.remove(from);
}

// The result tells whether the program changed: a key that already has the group's parameters
// gives false, and so does an undefined group for a key not in the program.
bool DataKeys::applyGroup(const QByteArray &text, const QString &name)
{
    if (!keyCodeWellFormed(text) || name.isEmpty())
        return false;
    const ProgramKey *key = programKey(text);
    const bool inProgram = key != nullptr;
    const bool defined = groups.levels.contains(name);
    if (!defined) {
        // The key's group has no access on this controller.
        if (inProgram)
            removeKey(text);
        return inProgram;
    }
    const quint8 level = groups.levels.value(name);
    const quint8 type = groups.types.value(name);
    const QDate start = groups.starts.value(name);
    const QDate end = groups.ends.value(name);
    // Skipping an equal key also keeps laidOut, so the next save need not lay out again.
    if (inProgram && key->level == level && key->type == type && samePeriod(key->start, key->end, start, end))
        return false;
    setProgramKey(text, level, type, start, end);
    return true;
}

bool DataKeys::applyGroups(const QMap<QByteArray, QString> &memberships)
{
    return applyGroups(Memberships::of(memberships));
}

DataKeys::Memberships DataKeys::Memberships::of(const QMap<QByteArray, QString> &memberships)
{
    // Each group name is stored once and each code gets its index. K1 in A, K2 in no group, K3 in
    // B and K4 in A give names A, B, codes K1, K3, K4 and groups 0, 1, 0.
    Memberships laid;
    laid.codes.reserve(memberships.size());
    laid.groups.reserve(memberships.size());
    QHash<QString, int> indexOf;
    // The same by the name's text (where it lies and its length): the names of a map read from the
    // group file share a few texts, found without hashing their characters.
    QHash<std::pair<const QChar *, qsizetype>, int> indexAt;
    for (auto member = memberships.cbegin(); member != memberships.cend(); ++member) {
        const QString &name = member.value();
        if (name.isEmpty())
            continue;
        const std::pair<const QChar *, qsizetype> textAt(name.constData(), name.size());
        auto at = indexAt.constFind(textAt);
        if (at == indexAt.cend()) {
            // Equal names lying at different places miss in indexAt but meet here, so they share
            // one index.
            auto known = indexOf.constFind(name);
            if (known == indexOf.cend()) {
                known = indexOf.insert(name, int(laid.names.size()));
                laid.names.append(name);
            }
            at = indexAt.insert(textAt, known.value());
        }
        laid.codes.append(member.key());
        laid.groups.append(at.value());
    }
    return laid;
}

bool DataKeys::applyGroups(const Memberships &memberships)
{
    // The memberships and the program are both in code order: one walk through both, each group's
    // parameters looked up once.
    struct Access
    {
        bool defined = false;
        quint8 level = 0;
        quint8 type = 0;
        QDate start;
        QDate end;
    };
    std::vector<Access> accessOf(static_cast<size_t>(memberships.names.size()));
    for (qsizetype g = 0; g < memberships.names.size(); ++g) {
        const QString &name = memberships.names.at(g);
        Access &access = accessOf[size_t(g)];
        const auto groupLevel = groups.levels.constFind(name);
        access.defined = groupLevel != groups.levels.cend();
        if (access.defined) {
            access.level = groupLevel.value();
            access.type = groups.types.value(name);
            access.start = groups.starts.value(name);
            access.end = groups.ends.value(name);
        }
    }
    // Changes are collected first: removing or inserting during the walk would upset the iterator
    // into keys.
    QList<QByteArray> dropped;
    QList<QPair<QByteArray, Access>> changed;
    auto key = keys.cbegin();
    for (qsizetype m = 0; m < memberships.codes.size(); ++m) {
        const QByteArray &text = memberships.codes.at(m);
        // Both sides ascend, so key never has to step back; codes out of order would be missed.
        while (key != keys.cend() && key.key() < text)
            ++key;
        const bool inProgram = key != keys.cend() && key.key() == text;
        const Access &access = accessOf[size_t(memberships.groups.at(m))];
        if (!access.defined) {
            // The key's group has no access on this controller.
            if (inProgram)
                dropped.append(text);
            continue;
        }
        if (inProgram && key->level == access.level && key->type == access.type &&
            samePeriod(key->start, key->end, access.start, access.end))
            continue;
        // A code the program cannot use never joins it (one that is in it was taken in well formed).
        if (inProgram || keyCodeWellFormed(text))
            changed.append({text, access});
    }
    for (const QByteArray &text : std::as_const(dropped))
        removeKey(text);
    for (const auto &[text, access] : std::as_const(changed))
        setProgramKey(text, access.level, access.type, access.start, access.end);
    return !dropped.isEmpty() || !changed.isEmpty();
}

bool DataKeys::isBlockedInDevice(const QByteArray &text) const
{
    const int i = deviceRecordOf(text);
    return i >= 0 && (device.types.value(i) & typeBlocked) != 0;
}

bool DataKeys::isDeviceExpired(const QByteArray &text) const
{
    const int i = deviceRecordOf(text);
    return i >= 0 && periodEnded(device.starts.value(i), device.ends.value(i));
}

bool DataKeys::isProgramExpired(const QByteArray &text) const
{
    const ProgramKey *key = programKey(text);
    return key && periodEnded(key->start, key->end);
}

int DataKeys::keysOnlyInDevice() const
{
    int count = 0;
    // active has each code once, so a code in several records adds 1.
    for (const QByteArray &text : device.active) {
        if (!keys.contains(text))
            ++count;
    }
    return count;
}
