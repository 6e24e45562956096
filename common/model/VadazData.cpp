/*
 * Streams, clears and indexes a console's configuration record. One template walks the streamed
 * fields and applies the visitor it is given, so writing, reading and clearing share a single
 * order. Reading picks a readField overload by field type, which sends lists through the bounded
 * readers of RecordStream, and then derives the partition maps. Those maps are not written, and
 * after a direct change to the fields they stay stale until rebuildIndexes runs.
 */
#include "VadazData.h"

#include "RecordStream.h"

#include <QDataStream>

namespace {

// Every streamed field in stream order. The one place that knows the order: writing, reading and
// clearing all walk it.
template <typename Record, typename Visit> void forEachStreamedField(Record &r, Visit &&visit)
{
    // Record is deduced as const for writing and as mutable for reading and clearing. The visits
    // number 87, as streamedFieldCount states; moving one would misplace fields when existing
    // files are read.
    visit(r.addrRS);
    visit(r.typeConnect);
    visit(r.baudRate);
    visit(r.portRS);
    visit(r.namePKU);
    visit(r.versionPKU);
    visit(r.typeShCount);
    visit(r.typeRlCount);
    visit(r.typeBase);
    visit(r.typeName);
    visit(r.partName);
    visit(r.gpartName);
    visit(r.gpartParts);
    visit(r.levelName);
    visit(r.levelPartRights);
    visit(r.levelGPartRights);
    visit(r.devType);
    visit(r.devCustomEvents);
    visit(r.devControl);
    visit(r.devVersion);
    visit(r.devPart);
    visit(r.devCid);
    visit(r.devDescr);
    visit(r.devRd);
    visit(r.rdCustomEvents);
    visit(r.extraMap1);
    visit(r.extraMap2);
    visit(r.rdDescr);
    visit(r.devSh);
    visit(r.shType);
    visit(r.shCustomEvents);
    visit(r.shControl);
    visit(r.shPart);
    visit(r.shCid);
    visit(r.shDescr);
    visit(r.shDelay);
    visit(r.devEx);
    visit(r.exPart);
    visit(r.exCustomEvents);
    visit(r.exCid);
    visit(r.devRl);
    visit(r.rlScenario);
    visit(r.rlProgram);
    visit(r.rlDelay);
    visit(r.rlTime);
    visit(r.rlDescr);
    visit(r.rlParts);
    visit(r.eventMaskPKU);
    visit(r.eventMaskPrinter);
    visit(r.printerParts);
    visit(r.printerGParts);
    visit(r.devEventMask);
    visit(r.devEventParts);
    visit(r.devEventGParts);
    visit(r.devControlParts);
    visit(r.devControlGParts);
    visit(r.customEventBase);
    visit(r.customEventText);
    visit(r.customEventAttr);
    visit(r.customEventSound);
    visit(r.controlName);
    visit(r.controlType);
    visit(r.controlInit);
    visit(r.controlSteps);
    visit(r.stepName);
    visit(r.stepProgram);
    visit(r.stepBlink);
    visit(r.stepDelay);
    visit(r.stepTime);
    visit(r.stepAllowStates);
    visit(r.stepAllowParts);
    visit(r.stepDenyStates);
    visit(r.stepDenyParts);
    visit(r.rdControl);
    visit(r.addressEth);
    visit(r.portEth);
    visit(r.pwdPKU);
    visit(r.rdPart);
    visit(r.rdCid);
    visit(r.exType);
    visit(r.devActuator);
    visit(r.levelStyle);
    visit(r.devRd1);
    visit(r.devRd2);
    visit(r.devChannel);
    visit(r.channelPart);
    visit(r.channelDescr);
}

template <typename T> void readField(QDataStream &stream, T &field)
{
    // Takes numbers, texts, byte arrays and maps without list values; the two overloads below are
    // more specialised and win for lists.
    stream >> field;
}

template <typename T> void readField(QDataStream &stream, QList<T> &field)
{
    RecordStream::readList(stream, field);
}

template <typename K, typename T> void readField(QDataStream &stream, QMap<K, QList<T>> &field)
{
    RecordStream::readListMap(stream, field);
}

template <typename K, typename V, typename T>
void appendByValue(const QMap<K, V> &source, QMap<quint16, QList<T>> &target)
{
    // Inverts the map: loops 0x0101 and 0x0102 in partition 5 give 5 -> [0x0101, 0x0102]. QMap
    // iterates in key order, which keeps the lists ascending.
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        target[it.value()].append(T(it.key()));
}

template <typename K, typename T>
void appendByList(const QMap<K, QList<quint16>> &source, QMap<quint16, QList<T>> &target)
{
    // One key may land in several lists: groups 10 with [1, 2] and 11 with [2] give 1 -> [10] and
    // 2 -> [10, 11].
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        for (const quint16 part : it.value())
            target[part].append(T(it.key()));
    }
}

} // namespace

void VadazData::clear()
{
    // The value-initialised temporary is 0 for a number and empty for a text or container.
    forEachStreamedField(*this, [](auto &field) { field = std::decay_t<decltype(field)>(); });
    rebuildIndexes();
}

void VadazData::rebuildIndexes()
{
    // The helpers only append, so without this emptying a second call would list the objects
    // twice.
    partGParts.clear();
    partSh.clear();
    partEx.clear();
    partRl.clear();
    partRd.clear();
    partDev.clear();
    appendByList(gpartParts, partGParts);
    appendByValue(shPart, partSh);
    appendByValue(exPart, partEx);
    appendByList(rlParts, partRl);
    appendByValue(rdPart, partRd);
    appendByValue(devPart, partDev);
}

QDataStream &operator<<(QDataStream &stream, const VadazData &record)
{
    forEachStreamedField(record, [&stream](const auto &field) { stream << field; });
    return stream;
}

QDataStream &operator>>(QDataStream &stream, VadazData &record)
{
    record.clear();
    // The walk does not stop when the stream fails, so the caller has to check its status, as
    // loadRecordFile does.
    forEachStreamedField(record, [&stream](auto &field) { readField(stream, field); });
    record.rebuildIndexes();
    return stream;
}
