/*
 * Works on the key count and key records held in a SimDevice and builds the answer payload for
 * each key command. The class keeps no state of its own: commands are tied together only through
 * the device's keyCount, keys and keysAppended. New records are appended behind the count, and a
 * count write then takes them into use. Two-byte numbers travel low byte first.
 */
#include "SimKeyStore.h"

#include "SimProtocol.h"

using namespace SimProtocol;

namespace {

// Three bytes give the day, the month and the years since 2000: 31, 12, 24 is 31 December 2024.
// Three 0xFF bytes stand for no date.
QDate dateFromBytes(const QByteArray &bytes, int offset)
{
    const int day = byteAt(bytes, offset);
    const int month = byteAt(bytes, offset + 1);
    const int year = byteAt(bytes, offset + 2);
    if (day == 0xFF && month == 0xFF && year == 0xFF)
        return QDate();
    return QDate(2000 + year, month, day);
}

// Layout of a key record after its tag: 8 code bytes, level, type, start and end dates.
constexpr int recordSize = 8 + 1 + 1 + 3 + 3;

} // namespace

bool SimKeyStore::handles(quint8 function)
{
    switch (function) {
    case fnReadMemory:
    case fnWriteMemory:
    case fnReadCount:
    case fnWriteCount:
    case fnReadKey:
    case fnWriteKey:
    case fnKeysDone:
        return true;
    default:
        return false;
    }
}

quint16 SimKeyStore::capacity(const SimDevice &device)
{
    return device.keyCapacity != 0 ? device.keyCapacity : keyCapacityDefault;
}

QByteArray SimKeyStore::execute(SimDevice &device, quint8 sequence, quint8 function, const QByteArray &params,
                                bool *changed)
{
    *changed = false;
    QByteArray out;
    out.append(char(kindDeviceAnswer));
    out.append(char(sequence));
    out.append(char(device.address));

    switch (function) {
    case fnReadMemory: {
        // Single-byte controllers keep the key count at two memory addresses.
        const int address = byteAt(params, 0) | (byteAt(params, 1) << 8);
        // Any other address reads as 0.
        int value = 0;
        if (address == keyCountLowByte)
            value = device.keyCount & 0xFF;
        else if (address == keyCountHighByte)
            value = device.keyCount >> 8;
        out.append(char(answerMemory));
        out.append(char(address & 0xFF));
        out.append(char(value));
        break;
    }
    case fnWriteMemory: {
        const int address = byteAt(params, 0) | (byteAt(params, 1) << 8);
        const int value = byteAt(params, 2);
        if (address == keyCountLowByte) {
            // One command changes only half of the count: from 0x0102, writing 0x05 to the low
            // byte gives 0x0105. Between two such writes the count mixes old and new.
            setCount(device, quint16((device.keyCount & 0xFF00) | value));
            *changed = true;
        } else if (address == keyCountHighByte) {
            setCount(device, quint16((device.keyCount & 0x00FF) | (value << 8)));
            *changed = true;
        }
        out.append(char(answerMemory));
        out.append(char(address & 0xFF));
        out.append(char(value));
        break;
    }
    case fnReadCount:
        out.append(countAnswer(device));
        break;
    case fnWriteCount:
        // Byte 0 is not looked at; the count is in bytes 1 and 2.
        setCount(device, quint16(byteAt(params, 1) | (byteAt(params, 2) << 8)));
        *changed = true;
        out.append(countAnswer(device));
        break;
    case fnReadKey:
        out.append(char(answerReadKey));
        out.append(readRecord(device, quint16(byteAt(params, 1) | (byteAt(params, 2) << 8))));
        break;
    case fnWriteKey: {
        // The tag, the number and the 16-byte record need 19 bytes in all; writeRecord reads at
        // fixed offsets without checking the size.
        bool ok = byteAt(params, 0) == keyRecordTag && params.size() >= 3 + recordSize;
        if (ok) {
            ok = writeRecord(device, quint16(byteAt(params, 1) | (byteAt(params, 2) << 8)),
                             params.mid(3, recordSize));
            *changed = ok;
        }
        out.append(char(answerWriteKey));
        // A refused write is still answered, with 0 as its result.
        out.append(char(ok ? keyWriteOk : 0));
        break;
    }
    case fnKeysDone:
        out.append(char(answerKeysDone));
        out.append(QByteArray(2, '\0'));
        break;
    default:
        break;
    }
    return out;
}

QByteArray SimKeyStore::countAnswer(const SimDevice &device)
{
    const quint16 cap = capacity(device);
    QByteArray out;
    out.append(char(answerCount));
    out.append(char(keyCountRegister));
    out.append(char(device.keyCount & 0xFF));
    out.append(char(device.keyCount >> 8));
    out.append(char(cap & 0xFF));
    out.append(char(cap >> 8));
    return out;
}

QByteArray SimKeyStore::readRecord(const SimDevice &device, quint16 number)
{
    QByteArray out;
    if (number == 0 || number > device.keyCount) {
        out.append('\0'); // no such record
        return out;
    }
    // A counted record that was never written reads blank.
    const SimKey key = number <= device.keys.size() ? device.keys.at(number - 1) : SimKey();
    out.append(char(keyRecordTag));
    out.append(keyWireBytes(key.code));
    out.append(char(key.level));
    out.append(char(key.type));
    out.append(keyDateBytes(key.start));
    out.append(keyDateBytes(key.end));
    return out;
}

bool SimKeyStore::writeRecord(SimDevice &device, quint16 number, const QByteArray &record)
{
    SimKey key;
    key.code = keyFromWire(record.left(8));
    key.level = quint8(record.at(8));
    key.type = quint8(record.at(9));
    key.start = dateFromBytes(record, 10);
    key.end = dateFromBytes(record, 13);

    int index = number - 1;
    if (number == keyRecordNew) {
        // New records go one after another behind the counted ones; the programmer writes the new
        // count afterwards.
        index = device.keyCount + device.keysAppended;
        // With a count of 10 and 2 records appended since, the index is 12, which is record 13. A
        // full memory refuses the record before keysAppended moves.
        if (index >= capacity(device))
            return false;
        ++device.keysAppended;
    } else if (number == 0 || number > device.keyCount) {
        // A numbered write can only replace a record within the count.
        return false;
    }
    // The list can be shorter than the count, which can be written by itself; the records in
    // between are filled in blank.
    if (device.keys.size() <= index)
        device.keys.resize(index + 1);
    device.keys[index] = key;
    return true;
}

void SimKeyStore::setCount(SimDevice &device, quint16 count)
{
    // The memory keeps every record; the count only says how many are in use.
    device.keyCount = count;
    // Appending starts again behind the new count: after 3 records were added to 10 and the count
    // is written as 13, the next index is 13, not 16.
    device.keysAppended = 0;
}
