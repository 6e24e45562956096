// The three operations of the direct link: the request each pass of the exchange sends, and what each
// answer does, per controller (search, key read, key write).

#include "ControllerBus.h"
#include "KeyRecord.h"
#include "LyraFrame.h"
#include "SkdMessage.h"
#include "VadazDevice.h"

#include <QDateTime>

#include <algorithm>

namespace {

using namespace ControllerBus;

// A record answer: address, n, code, tag, the record.
constexpr int recordAnswerSize = 4 + KeyRecord::size;
// A count answer: address, n, code, register, count low, count high (capacity may follow).
constexpr int countAnswerSize = 6;

// Write steps.
constexpr quint8 stepSetClock = 0;
constexpr quint8 stepCountCheck = 1;
constexpr quint8 stepRecords = 2;
constexpr quint8 stepCountWrite = 3;
constexpr quint8 stepClosing = 5;
constexpr quint8 stepNextController = 6;

int byteAt(const QByteArray &bytes, int i)
{
    return i < bytes.size() ? int(quint8(bytes.at(i))) : 0;
}

} // namespace

QByteArray VadazDevice::makeRequest()
{
    QByteArray request;
    switch (mode) {
    case Search:
        request = makeSearchRequest();
        break;
    case ReadKeys:
        request = makeReadRequest();
        break;
    case WriteKeys:
        request = makeWriteRequest();
        break;
    default:
        break;
    }
    if (!request.isEmpty())
        lastRequest = request;
    return request;
}

void VadazDevice::parseAnswer(const QByteArray &answer)
{
    switch (mode) {
    case Search:
        parseSearchAnswer(answer);
        break;
    case ReadKeys:
        parseReadAnswer(answer);
        break;
    case WriteKeys:
        parseWriteAnswer(answer);
        break;
    default:
        break;
    }
}

QByteArray VadazDevice::typeQuery() const
{
    return LyraFrame::request(address, describe, bytesOf({0, 0}));
}

QByteArray VadazDevice::countRead() const
{
    if (version == singleByteCountVersion)
        return LyraFrame::request(address, readMemory,
                                  bytesOf({secondHalf ? countLowByte : countHighByte, 0}));
    return LyraFrame::request(address, readCount, bytesOf({countRegister, 0}));
}

QString VadazDevice::unexpectedAnswer(const QByteArray &answer) const
{
    return QStringLiteral("Неверный ответ прибора №%1 (%2, %3)")
        .arg(address)
        .arg(QString::fromLatin1(answer.toHex()), QString::fromLatin1(lastRequest.toHex()));
}

bool VadazDevice::takeType(const QByteArray &answer)
{
    if (byteAt(answer, 3) != controllerType) {
        fail(QStringLiteral("Адрес %1 не является прибором В3000-2").arg(byteAt(answer, 0)));
        return false;
    }
    version = quint16(byteAt(answer, 4) + (answer.size() >= 6 ? byteAt(answer, 5) << 8 : 0));
    return true;
}

// Search: 127, then 1 to 126, one request each, no repeats.

QByteArray VadazDevice::makeSearchRequest()
{
    const QByteArray request = typeQuery();
    if (address <= 125)
        ++address;
    else if (address == 127)
        address = 1;
    else
        running = false; // 126 is the last
    emit signalProgtess1(qint8(address * 100 / 126));
    return request;
}

void VadazDevice::parseSearchAnswer(const QByteArray &answer)
{
    const int code = byteAt(answer, 2);
    if (code != answerDescribe && code != answerDescribeOld)
        return;
    const int found = byteAt(answer, 4) + (answer.size() >= 6 ? byteAt(answer, 5) << 8 : 0);
    emit signalFoundDev(uchar(byteAt(answer, 0)), uchar(byteAt(answer, 3)), ushort(found));
}

// Read: type, count (two memory bytes on version 102), records 1 .. count, then the key list.

QByteArray VadazDevice::makeReadRequest()
{
    if (version == 0) {
        emit signalProgtess2(0);
        secondHalf = false;
        return typeQuery();
    }
    if (keyCount == 0)
        return countRead();
    emit signalProgtess2(qint8(recordIndex * 100 / keyCount));
    return LyraFrame::request(address, readKey, bytesOf({0, recordIndex & 0xFF, recordIndex >> 8}));
}

void VadazDevice::parseReadAnswer(const QByteArray &answer)
{
    if (byteAt(answer, 0) != address) {
        fail(QStringLiteral("Ответ от другого адреса (%1)").arg(byteAt(answer, 0)));
        return;
    }
    const int n = int(answer.size());
    switch (byteAt(answer, 2)) {
    case answerDescribe:
    case answerDescribeOld:
        takeType(answer);
        break;
    case answerMemory: {
        quint16 count = 0;
        if (version == singleByteCountVersion && keyCount == 0 && takeCountHalf(answer, &count))
            readCountComplete(count, defaultKeyCapacity);
        break;
    }
    case answerCount: {
        if (keyCount != 0)
            break;
        // Refused before its bytes are read.
        if (n < countAnswerSize) {
            fail(QStringLiteral("Неверная длина пакета от прибора №%1 (%2)").arg(address).arg(n));
            break;
        }
        if (byteAt(answer, 3) != countRegister) {
            fail(QStringLiteral("Неверный формат ответа прибора №%1 (%2)")
                     .arg(address)
                     .arg(byteAt(answer, 3)));
            break;
        }
        readCountComplete(quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8),
                          quint16(byteAt(answer, 6) | byteAt(answer, 7) << 8));
        break;
    }
    case answerReadKey:
        if (keyCount == 0)
            break;
        if (n != recordAnswerSize) {
            fail(QStringLiteral("Неверная длина пакета от прибора №%1 (%2)").arg(address).arg(n));
            break;
        }
        if (byteAt(answer, 3) != keyRecordTag) {
            fail(QStringLiteral("Неверный формат данных ключа от прибора №%1 (%2)")
                     .arg(address)
                     .arg(byteAt(answer, 3)));
            break;
        }
        storeRecord(answer);
        if (++recordIndex > keyCount)
            controllerRead();
        break;
    default:
        fail(unexpectedAnswer(answer));
        break;
    }
}

// Version 102 answers its count as the high byte, then the low byte: true with the count once both
// came.
bool VadazDevice::takeCountHalf(const QByteArray &answer, quint16 *count)
{
    if (!secondHalf) {
        countHigh = quint8(byteAt(answer, 4));
        secondHalf = true;
        return false;
    }
    *count = quint16(countHigh << 8 | byteAt(answer, 4));
    return true;
}

void VadazDevice::readCountComplete(quint16 count, quint16 reportedCapacity)
{
    capacity = reportedCapacity != 0 ? reportedCapacity : defaultKeyCapacity;
    // A count the controller cannot hold is a damaged answer: reading it would never end.
    if (count > capacity) {
        fail(QStringLiteral("Прибор %1 поддерживает %2 ключей, а в нём записано %3.")
                 .arg(address)
                 .arg(capacity)
                 .arg(count));
        return;
    }
    codes.clear();
    types.clear();
    levels.clear();
    startDates.clear();
    endDates.clear();
    recordIndex = 1;
    keyCount = count;
    if (count == 0)
        controllerRead();
}

void VadazDevice::storeRecord(const QByteArray &answer)
{
    const KeyRecord::Fields key = KeyRecord::decode(answer, 4);
    codes.append(key.code);
    types.append(key.typeByte);
    levels.append(key.level);
    startDates.append(key.start);
    endDates.append(key.end);
}

void VadazDevice::controllerRead()
{
    if (operationFailed)
        return;
    SkdMessage::DeviceKeyList list;
    list.codes = codes;
    list.types = types;
    list.levels = levels;
    list.startDates = startDates;
    list.endDates = endDates;
    emit signalKeys(address, list.encode());
    if (addressQueue.isEmpty()) {
        running = false;
        return;
    }
    version = 0;
    keyCount = 0;
    address = addressQueue.takeFirst();
}

// Write: type, clock, count check against the table, the changed records, the count, the closing
// command; then the next controller.

QByteArray VadazDevice::makeWriteRequest()
{
    if (version == 0) {
        recordsSent = 0;
        emit signalProgtess2(0);
        return typeQuery();
    }
    switch (step) {
    case stepSetClock: {
        step = stepCountCheck;
        secondHalf = false;
        const QDateTime now = QDateTime::currentDateTime();
        return LyraFrame::request(address, setClock,
                                  bytesOf({now.time().hour(), now.time().minute(), now.time().second(),
                                           now.date().day(), now.date().month(), now.date().year() % 100}));
    }
    case stepCountCheck:
        return countRead();
    case stepRecords:
        if (!recordNumbers.isEmpty())
            return recordWrite();
        step = stepCountWrite;
        secondHalf = false;
        [[fallthrough]];
    case stepCountWrite:
        if (version == singleByteCountVersion) {
            if (!secondHalf) {
                secondHalf = true;
                return LyraFrame::request(address, writeMemory, bytesOf({countLowByte, 0, keyCount & 0xFF}));
            }
            step = stepClosing;
            return LyraFrame::request(address, writeMemory, bytesOf({countHighByte, 0, keyCount >> 8}));
        }
        step = stepClosing;
        return LyraFrame::request(address, writeCount,
                                  bytesOf({countRegister, keyCount & 0xFF, keyCount >> 8}));
    case stepClosing:
        // The controller counts as programmed when it acknowledges this command.
        step = stepNextController;
        return LyraFrame::request(address, keysDone, bytesOf({0, 0}));
    default:
        if (addressQueue.isEmpty()) {
            running = false;
            return {};
        }
        address = addressQueue.takeFirst();
        version = 0;
        step = stepSetClock;
        return makeWriteRequest();
    }
}

QByteArray VadazDevice::recordWrite()
{
    const quint16 number = recordNumbers.takeFirst();
    const quint16 index = number < recordIndex ? quint16(number + 1) : newRecord;
    QByteArray parameters = bytesOf({keyRecordTag, index & 0xFF, index >> 8});
    // A period needs both dates; a key without one is valid without limit.
    parameters.append(KeyRecord::encode(codes.takeFirst(), types.takeFirst(), levels.takeFirst(),
                                        startDates.takeFirst(), endDates.takeFirst()));
    emit signalProgtess2(qint8(keyCount == 0 ? 100 : recordsSent * 100 / keyCount));
    ++recordsSent;
    return LyraFrame::request(address, writeKey, parameters);
}

void VadazDevice::parseWriteAnswer(const QByteArray &answer)
{
    if (byteAt(answer, 0) != address)
        return;
    switch (byteAt(answer, 2)) {
    case answerDescribe:
    case answerDescribeOld:
        takeType(answer);
        break;
    case answerMemory: {
        // A second half outside the count check acknowledges the count write.
        quint16 count = 0;
        if ((!secondHalf || step == stepCountCheck) && takeCountHalf(answer, &count))
            writeCountComplete(count, defaultKeyCapacity);
        break;
    }
    case answerCount:
        if (step != stepCountCheck)
            break; // the acknowledgement of the count write
        if (answer.size() < countAnswerSize) {
            fail(QStringLiteral("Неверная длина пакета от прибора №%1 (%2)").arg(address).arg(answer.size()));
            break;
        }
        if (byteAt(answer, 3) == countRegister)
            writeCountComplete(quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8),
                               quint16(byteAt(answer, 6) | byteAt(answer, 7) << 8));
        break;
    case answerWriteKey:
        if (byteAt(answer, 3) != keyWritten)
            fail(QStringLiteral("Один из ключей не записан в прибор №%1.").arg(address));
        break;
    case answerKeysDone:
        if (step != stepNextController)
            break;
        if (byteAt(answer, 3) != 0 || byteAt(answer, 4) != 0)
            fail(unexpectedAnswer(answer));
        else
            emit signalKeysProgrammed(address);
        break;
    case answerClockSet:
        break;
    default:
        fail(unexpectedAnswer(answer));
        break;
    }
}

bool VadazDevice::takeTable()
{
    const std::optional<SkdMessage::DeviceKeyTable> table =
        keyTables.isEmpty() ? std::nullopt : SkdMessage::DeviceKeyTable::decode(keyTables.takeFirst());
    if (!table) {
        fail(QStringLiteral("Неверная таблица ключей для прибора №%1.").arg(address));
        return false;
    }
    recordIndex = table->countReadBefore;
    keyCount = table->countToWrite;
    // A key is written while every one of its six lists has an entry.
    const qsizetype keys = std::min({table->records.size(), table->codes.size(), table->types.size(),
                                     table->levels.size(), table->startDates.size(), table->endDates.size()});
    recordNumbers = table->records.first(keys);
    codes = table->codes.first(keys);
    types = table->types.first(keys);
    levels = table->levels.first(keys);
    startDates = table->startDates.first(keys);
    endDates = table->endDates.first(keys);
    return true;
}

void VadazDevice::writeCountComplete(quint16 count, quint16 reportedCapacity)
{
    capacity =
        reportedCapacity != 0 && version != singleByteCountVersion ? reportedCapacity : defaultKeyCapacity;
    // The table of this controller is taken once, when its count first arrives.
    if (keyTables.size() == addressQueue.size() + 1 && !takeTable())
        return;
    if (count > capacity) {
        fail(QStringLiteral("Прибор %1 поддерживает %2 ключей, а в нём записано %3.")
                 .arg(address)
                 .arg(capacity)
                 .arg(count));
    } else if (count != recordIndex) {
        fail(
            QStringLiteral("Не совпадает количество ключей в приборе №%1 и ранее считанное количество ключей "
                           "для этого прибора. Требуется повторное считывание ключей из прибора.")
                .arg(address));
    } else if (keyCount > capacity) {
        fail(QStringLiteral("Прибор %1 поддерживает %2 ключей, а пытаемся записать %3.")
                 .arg(address)
                 .arg(capacity)
                 .arg(keyCount));
    } else {
        step = stepRecords;
    }
}
