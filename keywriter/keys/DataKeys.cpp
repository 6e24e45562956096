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

namespace {

// Key type bytes by type index: main, master, opening, closing.
constexpr quint8 typeBytes[] = {0x00, 0x03, 0x04, 0x05};

std::function<QDate()> &todaySource()
{
    static std::function<QDate()> source = [] { return QDate::currentDate(); };
    return source;
}

// The period has ended: a start without a valid end has, and the end day itself still counts.
bool periodEnded(const QDate &start, const QDate &end)
{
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
    const quint8 type = typeIndex < std::size(typeBytes) ? typeBytes[typeIndex] : typeBytes[0];
    return blocked ? quint8(type | typeBlocked) : type;
}

bool DataKeys::samePeriod(const QDate &start1, const QDate &end1, const QDate &start2, const QDate &end2)
{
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
        side.firstRecord.insert(text, side.firstRecord.value(text, i));
        // A record without a type byte counts as present.
        if (side.types.value(i) != typeEmptyRecord) {
            side.activeKeys.append(text);
            side.active.insert(text);
        }
    }
    device = std::move(side);
    loaded = true;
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
    device = DeviceSide();
    loaded = false;
    compare();
    QFile file(deviceFileName(controller));
    if (!file.exists() || file.remove())
        return true;
    qCritical("%s", qUtf8Printable(saveErrorText.arg(file.fileName())));
    return false;
}

bool DataKeys::loadProgram()
{
    // A file that does not decode whole must not empty the program: the next write would erase the
    // controller's keys.
    return loadKeyFile(programFileName(controller), [this](const QByteArray &content) {
               const std::optional<SkdMessage::DeviceKeyList> decoded =
                   SkdMessage::DeviceKeyList::decode(content);
               if (!decoded)
                   return false;
               takeProgram(*decoded);
               return true;
           }) != KeyFileLoad::Damaged;
}

void DataKeys::takeProgram(const SkdMessage::DeviceKeyList &list)
{
    program = ProgramSide();
    program.codes = list.codes;
    program.types = list.types;
    program.levels = list.levels;
    program.starts = list.startDates;
    program.ends = list.endDates;
    keys = DataMaps<QByteArray>();
    for (int i = 0; i < program.codes.size(); ++i) {
        keys.set(keyCodeText(program.codes.at(i)), program.levels.value(i), program.types.value(i),
                 program.starts.value(i), program.ends.value(i));
    }
    indexProgram();
    compare();
}

bool DataKeys::saveProgram()
{
    buildSlotOrder();
    return saveKeyFile(programFileName(controller), programList());
}

bool DataKeys::loadGroups()
{
    return loadKeyFile(groupFileName(controller), [this](const QByteArray &content) {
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

void DataKeys::buildSlotOrder()
{
    QList<QByteArray> wanted = keys.levels.keys();
    std::sort(wanted.begin(), wanted.end(), keyCodeLess);

    // Kept: the wanted keys the controller holds, in record order (each once), then the new ones.
    QSet<QByteArray> notPlaced(wanted.cbegin(), wanted.cend());
    QList<QByteArray> kept;
    kept.reserve(wanted.size());
    for (const QByteArray &text : std::as_const(device.keys)) {
        if (notPlaced.remove(text))
            kept.append(text);
    }
    for (const QByteArray &text : std::as_const(wanted)) {
        if (notPlaced.contains(text))
            kept.append(text);
    }

    // Walk the records: a record keeps its key while it is still wanted; a record whose key is no
    // longer wanted takes the last kept key (a new key while there are any, else the wanted key that
    // sits in the latest record).
    QHash<QByteArray, int> keptAt;
    keptAt.reserve(kept.size());
    for (int i = 0; i < kept.size(); ++i)
        keptAt.insert(kept.at(i), i);
    QList<bool> taken(kept.size(), false);
    int last = int(kept.size()) - 1;
    int left = int(kept.size());
    QList<QByteArray> order;
    order.reserve(kept.size());
    auto take = [&](int index) {
        taken[index] = true;
        --left;
        order.append(kept.at(index));
        while (last >= 0 && taken.at(last))
            --last;
    };
    for (int record = 0; record < device.keys.size() && left > 0; ++record) {
        const int at = keptAt.value(device.keys.at(record), -1);
        take(at >= 0 && !taken.at(at) ? at : last);
    }
    for (int i = 0; i < kept.size(); ++i) {
        if (!taken.at(i))
            order.append(kept.at(i));
    }

    program = ProgramSide();
    for (const QByteArray &text : std::as_const(order)) {
        program.codes.append(keyCodeBytes(text));
        program.types.append(keys.types.value(text));
        program.levels.append(keys.levels.value(text));
        program.starts.append(keys.starts.value(text));
        program.ends.append(keys.ends.value(text));
    }
    indexProgram();
}

void DataKeys::indexProgram()
{
    program.position.clear();
    program.position.reserve(program.codes.size());
    for (int i = int(program.codes.size()) - 1; i >= 0; --i)
        program.position.insert(keyCodeText(program.codes.at(i)), i);
}

QByteArray DataKeys::deviceKeyTable()
{
    buildSlotOrder();
    SkdMessage::DeviceKeyTable table;
    table.countReadBefore = quint16(device.codes.size());
    table.countToWrite = quint16(program.codes.size());
    for (int i = 0; i < program.codes.size(); ++i) {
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
    writeNeeded = keys.levels.size() != device.activeKeys.size();
    for (auto it = keys.levels.cbegin(); !writeNeeded && it != keys.levels.cend(); ++it)
        writeNeeded = !device.active.contains(it.key()) || differs(it.key());
}

bool DataKeys::differs(const QByteArray &text) const
{
    const int i = deviceRecordOf(text);
    const auto level = keys.levels.constFind(text);
    const bool inProgram = level != keys.levels.cend();
    if (i < 0 || !inProgram)
        return (i >= 0) != inProgram;
    return device.levels.value(i) != level.value() || device.types.value(i) != keys.types.value(text) ||
           !samePeriod(device.starts.value(i), device.ends.value(i), keys.starts.value(text),
                       keys.ends.value(text));
}

void DataKeys::clearKeys()
{
    keys = DataMaps<QByteArray>();
}

void DataKeys::removeKey(const QByteArray &text)
{
    keys.remove(text);
}

void DataKeys::setLevel(const QByteArray &text, quint8 level)
{
    if (keys.levels.contains(text))
        keys.levels.insert(text, level);
    else
        addKey(text, level);
}

void DataKeys::renameKey(const QByteArray &from, const QByteArray &to)
{
    if (!keys.levels.contains(from) || from == to)
        return;
    keys.set(to, keys.levels.value(from), keys.types.value(from), keys.starts.value(from), keys.ends.value(from));
    keys.remove(from);
}

void DataKeys::addKey(const QByteArray &text, quint8 level)
{
    keys.set(text, level, typeBytes[0], QDate(), QDate());
}

bool DataKeys::setKey(const QByteArray &text, quint8 level, quint8 typeIndex, bool blocked, bool period,
                      const QDate &start, const QDate &end)
{
    const bool withPeriod = period && start.isValid() && end.isValid();
    if (withPeriod && !isStorablePeriod(start, end))
        return false;
    keys.set(text, level, typeByte(typeIndex, blocked), withPeriod ? start : QDate(),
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
    if (!groups.levels.contains(from) || from == to)
        return;
    groups.set(to, groups.levels.value(from), groups.types.value(from), groups.starts.value(from),
               groups.ends.value(from));
    groups.remove(from);
}

bool DataKeys::applyGroup(const QByteArray &text, const QString &name)
{
    if (text.isEmpty() || name.isEmpty())
        return false;
    const bool inProgram = keys.levels.contains(text);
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
    if (inProgram && keys.levels.value(text) == level && keys.types.value(text) == type &&
        samePeriod(keys.starts.value(text), keys.ends.value(text), start, end))
        return false;
    keys.set(text, level, type, start, end);
    return true;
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
    return periodEnded(keys.starts.value(text), keys.ends.value(text));
}
