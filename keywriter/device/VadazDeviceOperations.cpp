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
// Over an unchecked link: the records written read back, then the count read again; in doubt, the type
// query that checks a count read twice alike.
constexpr quint8 stepVerifyCount = 7;
constexpr quint8 stepVerifyRecords = 8;
constexpr quint8 stepProbe = 9;

const QString readUncheckedText = QStringLiteral("Не удалось проверить ключи, считанные из прибора №%1.");
const QString countUncheckedText = QStringLiteral("Не удалось проверить количество ключей в приборе №%1.");
const QString writeUncheckedText = QStringLiteral("Не удалось проверить ключи, записанные в прибор №%1.");
const QString countNotWrittenText = QStringLiteral("Количество ключей в приборе №%1 не записано.");
const QString keyNotWrittenText = QStringLiteral("Один из ключей не записан в прибор №%1.");
// Each key a controller holds twice costs one reading of the list again; past that limit nothing tells
// such a list from one a link shifts.
static_assert(VadazDevice::listRepeatLimit == 3, "the text names the limit");
const QString heldTwiceText =
    QStringLiteral("В приборе №%1 больше трёх ключей записаны дважды: по этой связи их не проверить.");
const QString countChangedText = QStringLiteral(
    "Не совпадает количество ключей в приборе №%1 и ранее считанное количество ключей для этого "
    "прибора. Требуется повторное считывание ключей из прибора.");
// A write cannot tell whether the keys the last read found twice are there still: it asks for that read.
const QString heldTwiceWriteText =
    countChangedText + QStringLiteral(" При последнем считывании в нём было больше трёх ключей, записанных "
                                      "дважды: если они ещё там, по этой связи его ключи не проверить.");
// Bytes behind every answer of a controller, and never a frame among them: the line adds them.
const QString lineAddsBytesText = QStringLiteral(
    ": линия добавляет байты за каждым его ответом (например, байт переключения направления "
    "передачи), а их не отличить от начала ответа, который ещё в пути. Отключите это в "
    "преобразователе линии или работайте с прибором через сервер («Vintor/Торв в той же папке»).");
// Answers the controller must have given, each with bytes behind it, before the line is named.
constexpr int trailedAnswersShown = 4;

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
    return typeQueryTo(address);
}

QByteArray VadazDevice::typeQueryTo(quint8 controller)
{
    return LyraFrame::request(controller, describe, bytesOf({0, 0}));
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
    searchAsked.set(address);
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
    searchFound.set(quint8(byteAt(answer, 0)));
    emit signalFoundDev(uchar(byteAt(answer, 0)), uchar(byteAt(answer, 3)), ushort(found));
}

// Read: type, count (two memory bytes on version 102), records 1 .. count, then the key list.

QByteArray VadazDevice::makeReadRequest()
{
    if (version == 0) {
        emit signalProgtess2(0);
        secondHalf = false;
        unnumberedTaken = false;
        listRepeats = 0;
        // The checks' limits hold for the controller's whole read: a count read that starts its list
        // again does not lift them, or a check that keeps failing would read for ever.
        checkFailures = 0;
        listRewinds = 0;
        confirming = 0;
        heldTwice.clear();
        confirmedTwice.clear();
        probing = false;
        return typeQuery();
    }
    if (keyCount == 0 || probing)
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
        if (version != singleByteCountVersion || (keyCount != 0 && !probing) ||
            !takeCountHalf(answer, &count))
            break;
        if (probing)
            probeAnswered(count);
        else
            readCountComplete(count, defaultKeyCapacity);
        break;
    }
    case answerCount: {
        if (keyCount != 0 && !probing)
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
        if (probing)
            probeAnswered(quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8));
        else
            readCountComplete(quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8),
                              quint16(byteAt(answer, 6) | byteAt(answer, 7) << 8));
        break;
    }
    case answerReadKey:
        // While the count is read every record answer asked for was taken: this one came for another
        // request.
        if (probing) {
            passOver(answer);
            break;
        }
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
        takeRecord(answer);
        break;
    default:
        fail(unexpectedAnswer(answer));
        break;
    }
}

void VadazDevice::takeRecord(const QByteArray &answer)
{
    // Records taken in doubt stay checked as such until their pair is complete.
    if (unchecked() && (inDoubt() || !pendingRecord.isEmpty())) {
        takeCheckedRecord(answer);
        return;
    }
    if (unchecked()) {
        const QByteArray record = answer.mid(4, KeyRecord::size);
        const QByteArray code = KeyRecord::decode(answer, 4).code;
        if (confirming != recordIndex) {
            // A record answer counts only as the answer to the request it answers: one that could be
            // another request's (a key already in the list, which the controller may hold twice: a
            // doubled answer) is asked again once what is in flight has been dropped.
            if (codes.contains(code)) {
                confirming = recordIndex;
                suspect = record;
                settleFirst = true;
                return;
            }
        } else if (record != suspect) {
            // One of the two answers was another request's. A key that stood at an earlier position too
            // makes that position doubtful as well: the list is read again from there.
            const qsizetype first = codes.indexOf(KeyRecord::decode(suspect, 0).code);
            confirming = 0;
            if (first >= 0) {
                rewindTo(quint16(first + 1));
                return;
            }
            if (tooManyListRepeats())
                return;
            confirming = recordIndex;
            suspect = record;
            return;
        } else {
            confirming = 0;
            if (keyTakenTwice(code))
                return;
        }
    }
    storeRecord(answer);
    // An answer carrying the request's number counts as it came; over an unchecked link the records
    // count once the list is checked.
    if (!unchecked())
        settledRecords = codes.size();
    if (++recordIndex > keyCount)
        listComplete();
}

bool VadazDevice::keyTakenTwice(const QByteArray &code)
{
    // Either answer may have been another request's, so both positions are asked again; a key that
    // comes at both again is what the controller holds.
    const qsizetype first = codes.indexOf(code);
    if (first < 0)
        return false;
    const std::pair taken(code, first);
    if (heldTwice.contains(taken)) {
        if (!confirmedTwice.contains(taken))
            confirmedTwice.append(taken);
        return false;
    }
    heldTwice.append(taken);
    // The list cannot be read again once more: when as many keys as it may be read again for came at
    // both places again, this one is taken for another key held twice, and the controller cannot be read
    // over this link (nor written, since a write needs its read).
    if (listRepeats >= listRepeatLimit && confirmedTwice.size() >= listRepeatLimit) {
        heldTwiceTooOften.set(address);
        fail(heldTwiceText.arg(address));
        return true;
    }
    rewindTo(quint16(first + 1));
    return true;
}

void VadazDevice::takeCheckedRecord(const QByteArray &answer)
{
    confirming = 0;
    if (strays != straysSeen) {
        // Something of the controller came besides its answers: this answer and those taken since the
        // records last counted may each have been another request's.
        rewindToSettled();
        return;
    }
    const QByteArray record = answer.mid(4, KeyRecord::size);
    if (pendingRecord.isEmpty()) {
        pendingRecord = record; // asked again
        return;
    }
    if (record != pendingRecord) {
        // One of the two answered another request: what is in flight is dropped, then two more are asked.
        pendingRecord.clear();
        settleFirst = true;
        if (++checkFailures > recordCheckLimit)
            failUnchecked(readUncheckedText);
        return;
    }
    pendingRecord.clear();
    // A key taken at two records of one read is not certain either: a link one answer behind gives
    // each record the one before it.
    if (keyTakenTwice(KeyRecord::decode(answer, 4).code))
        return;
    storeRecord(answer);
    if (++recordIndex > keyCount)
        listComplete();
    else if (inDoubt() && codes.size() - settledRecords >= checkpointEvery)
        settleFirst = true; // a while without a check: the records so far are checked by one
}

void VadazDevice::rewindToSettled()
{
    keepRecords(settledRecords);
    // An empty list has no record to ask again: its check, a count read once the link was quiet, is made
    // again (not the read of its count, which would start the list anew).
    probing = keyCount == 0;
    secondHalf = false;
    // Answers keep coming besides: fewer records are risked before the next quiet link. A link that
    // brings something besides the answers for a good part of the records is not read on.
    checkpointEvery = std::max<qsizetype>(1, checkpointEvery / 2);
    if (++checkFailures > recordCheckLimit || ++listRewinds > std::max<int>(recordCheckLimit, keyCount / 4))
        failUnchecked(readUncheckedText);
}

void VadazDevice::settled()
{
    // Before the count nothing of this list is taken yet (what the codes hold is another list's).
    if (mode != ReadKeys || keyCount == 0)
        return;
    if (strays != straysSeen && codes.size() > settledRecords) {
        // What was in flight has just been dropped, and something of the controller was among it: the
        // records taken since they last counted are asked again.
        rewindToSettled();
        settleFirst = false;
    } else if (codes.size() > settledRecords) {
        // Nothing came while the link was quiet. What a converter passes on only when asked comes ahead
        // of the answer to the next request: a count read, which no record answer can stand for.
        probing = true;
        secondHalf = false;
    }
    straysSeen = strays;
}

void VadazDevice::listComplete()
{
    if (!unchecked()) {
        controllerRead();
        return;
    }
    // A list that took an answer for another request's ends with that request's own answer still to
    // come: what comes now is looked at, then the count is read, and must not have changed.
    settleFirst = true;
    probing = true;
    secondHalf = false;
}

void VadazDevice::probeAnswered(quint16 count)
{
    probing = false;
    if (count != keyCount) {
        restartList();
        return;
    }
    if (strays != straysSeen) {
        // Something of the controller came ahead of the count's answer: the link ran behind its requests.
        rewindToSettled();
        straysSeen = strays;
        return;
    }
    settledRecords = codes.size();
    checkFailures = 0;
    checkpointEvery = std::min(checkpointRecords, checkpointEvery * 2);
    if (recordIndex > keyCount)
        controllerRead();
}

void VadazDevice::failUnchecked(const QString &text)
{
    // Nothing tells a byte behind an answer from the first of a frame still on its way, so a line that
    // adds one behind every answer (a line driver's turnaround byte, an echo) keeps the controller in
    // doubt for good: the text says what to mend.
    QString message = text.arg(address);
    // What came behind the answer just taken, if it is, is not looked at yet.
    const int lookedBehind = answersTaken - (behindAnswer && !partBehind ? 1 : 0);
    if (lookedBehind >= trailedAnswersShown && answersTrailed == lookedBehind) {
        message.chop(1);
        message += lineAddsBytesText;
    }
    fail(message);
}

bool VadazDevice::tooManyListRepeats()
{
    if (++listRepeats <= listRepeatLimit)
        return false;
    failUnchecked(readUncheckedText);
    return true;
}

void VadazDevice::rewindTo(quint16 record)
{
    if (tooManyListRepeats())
        return;
    keepRecords(std::max(0, record - 1));
}

void VadazDevice::keepRecords(qsizetype kept)
{
    settledRecords = std::min(settledRecords, kept);
    pendingRecord.clear();
    codes.resize(kept);
    types.resize(kept);
    levels.resize(kept);
    startDates.resize(kept);
    endDates.resize(kept);
    recordIndex = quint16(kept + 1);
    settleFirst = true;
}

void VadazDevice::restartList()
{
    if (tooManyListRepeats())
        return;
    // The count is read again, then the whole list.
    settledRecords = 0;
    pendingRecord.clear();
    keyCount = 0;
    probing = false;
    confirming = 0;
    secondHalf = false;
    settleFirst = true;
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
    settledRecords = 0;
    pendingRecord.clear();
    checkpointEvery = checkpointRecords;
    straysSeen = strays;
    recordIndex = 1;
    keyCount = count;
    if (count == 0)
        listComplete();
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
    heldTwiceTooOften.reset(address);
    probing = false;
    if (addressQueue.isEmpty()) {
        completed = true;
        running = false;
        return;
    }
    version = 0;
    keyCount = 0;
    address = addressQueue.takeFirst();
    beginController();
}

// Write: type, clock, count check against the table, the changed records, the count, the closing
// command; then the next controller.

QByteArray VadazDevice::makeWriteRequest()
{
    if (version == 0) {
        recordsSent = 0;
        recordsAppended = 0;
        unnumberedTaken = false;
        lastCount.reset();
        countReads = 0;
        written.clear();
        readBackAt = 0;
        readBackMismatch.clear();
        readBackRepeats = 0;
        readBackPending.reset();
        probeFailures = 0;
        emit signalProgtess2(0);
        return typeQuery();
    }
    switch (step) {
    case stepSetClock: {
        step = stepCountCheck;
        secondHalf = false;
        countStrays = strays;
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
        // The controller counts as programmed when it acknowledges this command (and, over an
        // unchecked link, once what was written has been read back).
        step = stepNextController;
        return LyraFrame::request(address, keysDone, bytesOf({0, 0}));
    case stepVerifyCount:
        return countRead();
    case stepVerifyRecords: {
        const quint16 index = written.at(readBackAt).first;
        return LyraFrame::request(address, readKey, bytesOf({0, index & 0xFF, index >> 8}));
    }
    case stepProbe:
        return typeQuery();
    default:
        if (addressQueue.isEmpty()) {
            completed = true;
            running = false;
            return {};
        }
        address = addressQueue.takeFirst();
        beginController();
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
    const QByteArray record = KeyRecord::encode(codes.takeFirst(), types.takeFirst(), levels.takeFirst(),
                                                startDates.takeFirst(), endDates.takeFirst());
    parameters.append(record);
    // New records go behind the counted ones, in the order written.
    written.append({index == newRecord ? quint16(recordIndex + ++recordsAppended) : index, record});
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
        if (takeType(answer) && step == stepProbe)
            writeProbeAnswered();
        break;
    case answerMemory: {
        // A second half outside the count reads acknowledges the count write.
        quint16 count = 0;
        const bool countRead = step == stepCountCheck || step == stepVerifyCount;
        if ((!secondHalf || countRead) && takeCountHalf(answer, &count)) {
            if (step == stepVerifyCount)
                verifiedCount(count);
            else
                writeCountComplete(count, defaultKeyCapacity);
        }
        break;
    }
    case answerCount:
        if (step != stepCountCheck && step != stepVerifyCount)
            break; // the acknowledgement of the count write
        if (answer.size() < countAnswerSize) {
            fail(QStringLiteral("Неверная длина пакета от прибора №%1 (%2)").arg(address).arg(answer.size()));
            break;
        }
        if (byteAt(answer, 3) != countRegister)
            break;
        if (step == stepVerifyCount)
            verifiedCount(quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8));
        else
            writeCountComplete(quint16(byteAt(answer, 4) | byteAt(answer, 5) << 8),
                               quint16(byteAt(answer, 6) | byteAt(answer, 7) << 8));
        break;
    case answerReadKey:
        if (step == stepVerifyRecords)
            readBack(answer);
        else
            fail(unexpectedAnswer(answer));
        break;
    case answerWriteKey:
        if (byteAt(answer, 3) != keyWritten)
            fail(keyNotWrittenText.arg(address));
        break;
    case answerKeysDone:
        if (step != stepNextController)
            break;
        if (byteAt(answer, 3) != 0 || byteAt(answer, 4) != 0) {
            fail(unexpectedAnswer(answer));
        } else if (unchecked()) {
            // An acknowledgement may have been another request's: what the controller holds is read,
            // the records written first.
            if (written.isEmpty())
                startVerifyCount();
            else
                startReadBack();
        } else {
            controllerProgrammed();
        }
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

bool VadazDevice::countAgreed(quint16 count, const QString &failure)
{
    if (lastCount == count) {
        lastCount.reset();
        countReads = 0;
        return true;
    }
    if (++countReads >= countReadLimit) {
        failUnchecked(failure);
        return false;
    }
    // Two counts that differ: one of them was another request's answer, still in flight.
    settleFirst = lastCount.has_value();
    lastCount = count;
    secondHalf = false;
    return false;
}

void VadazDevice::checkQuietly(quint16 count, quint8 then)
{
    agreedCount = count;
    probeThen = then;
    step = stepProbe;
    settleFirst = true;
}

void VadazDevice::writeProbeAnswered()
{
    if (strays == countStrays) {
        if (probeThen == stepCountCheck)
            checkedCount(agreedCount);
        else
            countVerified(agreedCount);
        return;
    }
    // Something of the controller came besides the answers: the count is read again.
    const bool before = probeThen == stepCountCheck;
    if (++probeFailures > countReadLimit) {
        failUnchecked(before ? countUncheckedText : writeUncheckedText);
        return;
    }
    readCountsAgain(probeThen);
}

void VadazDevice::readCountsAgain(quint8 countStep)
{
    step = countStep;
    secondHalf = false;
    lastCount.reset();
    countReads = 0;
    countStrays = strays;
}

void VadazDevice::startVerifyCount()
{
    readCountsAgain(stepVerifyCount);
    settleFirst = true;
}

void VadazDevice::startReadBack()
{
    step = stepVerifyRecords;
    readBackAt = 0;
    readBackPending.reset();
    readBackStrays = strays;
    settleFirst = true;
}

void VadazDevice::verifiedCount(quint16 count)
{
    if (!countAgreed(count, writeUncheckedText))
        return;
    // The count's answers came ahead of nothing else of the controller: the records read back were their
    // requests' answers. Otherwise they are read back again.
    if (strays != readBackStrays && !written.isEmpty()) {
        if (++readBackRepeats > listRepeatLimit) {
            failUnchecked(writeUncheckedText);
            return;
        }
        startReadBack();
        return;
    }
    if (inDoubt())
        checkQuietly(count, stepVerifyCount);
    else
        countVerified(count);
}

void VadazDevice::countVerified(quint16 count)
{
    if (count != keyCount)
        fail(countNotWrittenText.arg(address));
    else
        writeVerified();
}

void VadazDevice::readBack(const QByteArray &answer)
{
    const QByteArray record = answer.size() == recordAnswerSize && byteAt(answer, 3) == keyRecordTag
                                  ? answer.mid(4, KeyRecord::size)
                                  : QByteArray();
    if (inDoubt() || readBackPending) {
        // Each record is read back until two answers in a row agree.
        if (!readBackPending) {
            readBackPending = record;
            return;
        }
        if (std::exchange(readBackPending, std::nullopt) != record) {
            settleFirst = true;
            if (++readBackRepeats > listRepeatLimit)
                failUnchecked(writeUncheckedText);
            return;
        }
    }
    if (record == written.at(readBackAt).second) {
        readBackMismatch.clear();
        if (++readBackAt == written.size())
            startVerifyCount();
        return;
    }
    // The same other record twice in a row is what the controller holds.
    if (!record.isEmpty() && record == readBackMismatch) {
        fail(keyNotWrittenText.arg(address));
        return;
    }
    if (++readBackRepeats > listRepeatLimit) {
        failUnchecked(writeUncheckedText);
        return;
    }
    readBackMismatch = record;
    settleFirst = true;
}

void VadazDevice::writeVerified()
{
    controllerProgrammed();
    step = stepNextController;
}

void VadazDevice::controllerProgrammed()
{
    emit signalKeysProgrammed(address);
}

void VadazDevice::writeCountComplete(quint16 count, quint16 reportedCapacity)
{
    capacity =
        reportedCapacity != 0 && version != singleByteCountVersion ? reportedCapacity : defaultKeyCapacity;
    // The table of this controller is taken once, when its count first arrives.
    if (keyTables.size() == addressQueue.size() + 1 && !takeTable())
        return;
    // Over an unchecked link a doubled answer can give a wrong count that happens to match: nothing is
    // written on one read, nor in doubt before the reads are checked.
    if (unchecked() && !countAgreed(count, countUncheckedText))
        return;
    if (inDoubt())
        checkQuietly(count, stepCountCheck);
    else
        checkedCount(count);
}

void VadazDevice::checkedCount(quint16 count)
{
    if (count > capacity) {
        fail(QStringLiteral("Прибор %1 поддерживает %2 ключей, а в нём записано %3.")
                 .arg(address)
                 .arg(capacity)
                 .arg(count));
    } else if (count != recordIndex && heldTwiceTooOften.test(address)) {
        // The read the count check asks for could not be made over this link last time: that is what the
        // last read saw, not what the controller holds now (its copies may have gone another way).
        fail(heldTwiceWriteText.arg(address));
    } else if (count != recordIndex) {
        fail(countChangedText.arg(address));
    } else if (keyCount > capacity) {
        fail(QStringLiteral("Прибор %1 поддерживает %2 ключей, а пытаемся записать %3.")
                 .arg(address)
                 .arg(capacity)
                 .arg(keyCount));
    } else {
        step = stepRecords;
    }
}
