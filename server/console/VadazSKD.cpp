/*
 * Runs key tasks on controllers for one local connection at a time: searching for devices, reading
 * a device's keys and writing them. processRequest turns a request into a queue of steps;
 * buildKeyStep takes the front step, often puts a follow-up back in front, and returns the payload
 * to send; handleKeyAnswer matches the answer by sequence number and stores what later steps need.
 * The mutex guards the task state, since steps and answers may be handled outside the object's
 * thread, while timer work and outgoing messages reach that thread through queued calls. Helpers
 * that do not lock expect the mutex to be held.
 */
#include "VadazSKD.h"

#include "ConsoleAnswer.h"
#include "ControllerBus.h"
#include "KeyRecord.h"
#include "SkdMessage.h"

#include <QDataStream>
#include <QIODevice>
#include <QMutexLocker>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <initializer_list>

namespace {

// Requests to the console and the device commands it forwards, and their answers.
constexpr quint8 consoleRequest = 7;
constexpr quint8 consoleAnswer = 8;
constexpr quint8 deviceRequestKind = 9;
constexpr quint8 deviceAnswerKind = 10;
constexpr quint8 deviceSilent = 12;
constexpr quint8 answerFrameType = 4; // low bits of a frame type that carries data

constexpr quint8 functionDeviceList = 6;
constexpr quint8 functionDeviceInfo = 7;

using namespace ControllerBus;

// Five bytes come before the record: kind, sequence, device address, answer code and record tag.
// The record itself therefore starts at offset 5, where storeKeyRecord decodes it.
constexpr int keyRecordAnswerSize = 5 + KeyRecord::size;
// Requests of a burst sent without waiting for their answers; the next one waits.
constexpr quint8 burstLength = 11;

using ConsoleAnswer::byteAt;
using ConsoleAnswer::wordAt;

using SkdMessage::message;

} // namespace

VadazSKD::VadazSKD(QObject *parent) : QObject(parent)
{
    connect(&link, &ServerLink::readyRead, this, &VadazSKD::readyReadLocal);
    connect(&link, &ServerLink::delConnection, this, &VadazSKD::delLocalConnection);
}

VadazSKD::~VadazSKD() = default;

qintptr VadazSKD::holder() const
{
    QMutexLocker lock(&mutex);
    return holderId;
}

bool VadazSKD::isTaskRunning() const
{
    QMutexLocker lock(&mutex);
    return taskRunning;
}

void VadazSKD::readyReadLocal(qintptr id, const QByteArray &bytes)
{
    processRequest(id, bytes);
}

void VadazSKD::delLocalConnection(qintptr id)
{
    QMutexLocker lock(&mutex);
    // The task goes on; its messages are dropped.
    if (holderId == id)
        holderId = 0;
}

// The first connection to send a readable code becomes the holder, whatever the code is, and its
// request is then carried out as well. Others are refused until delLocalConnection sets holderId
// back to 0, the value for nobody.
void VadazSKD::processRequest(qintptr id, const QByteArray &bytes)
{
    QDataStream in(bytes);
    qint8 code = 0;
    in >> code;
    if (in.status() != QDataStream::Ok)
        return;

    QMutexLocker lock(&mutex);
    if (holderId != id) {
        if (holderId != 0) {
            sendReply(id, false, SkdMessage::SessionHeld);
            return;
        }
        holderId = id;
        sendReply(id, true, SkdMessage::Granted);
    } else if (code == SkdMessage::OpenSession) {
        // The holder opens its session again.
        sendReply(id, true, SkdMessage::Granted);
    }

    switch (code) {
    case SkdMessage::StopTask:
        stopTask();
        break;
    case SkdMessage::Search:
        stopTask();
        startTask({DeviceList});
        break;
    case SkdMessage::ReadKeys: {
        qint8 address = 0;
        in >> address;
        if (in.status() != QDataStream::Ok) {
            qInfo("[VadazSKD] Damaged read request from local connection %lld", qlonglong(id));
            return;
        }
        stopTask();
        // The address travels as a signed byte, so the cast restores the upper half: 200 arrives
        // as -56 and becomes 200 again.
        deviceAddress = quint8(address);
        readCodes.clear();
        readLevels.clear();
        readTypes.clear();
        readStarts.clear();
        readEnds.clear();
        startTask({DeviceInfo, ReadCount, ReadRecord});
        break;
    }
    case SkdMessage::WriteKeys: {
        qint8 address = 0;
        QByteArray tableBytes;
        in >> address >> tableBytes;
        const auto table =
            in.status() == QDataStream::Ok ? SkdMessage::DeviceKeyTable::decode(tableBytes) : std::nullopt;
        // A damaged request is dropped before stopTask, so it leaves a running task untouched.
        if (!table) {
            qInfo("[VadazSKD] Damaged write request from local connection %lld", qlonglong(id));
            return;
        }
        stopTask();
        deviceAddress = quint8(address);
        countReadBefore = table->countReadBefore;
        countToWrite = table->countToWrite;
        records = table->records;
        codes = table->codes;
        // The service's level is the byte after the code, the table's `types` (see SkdMessage.h).
        levels = table->types;
        types = table->levels;
        startDates = table->startDates;
        endDates = table->endDates;
        startTask({DeviceInfo, ReadCount, WriteRecord});
        break;
    }
    default:
        break;
    }
}

// Expects stopTask to have run first, because counts, bursts and sequence tables are not reset
// here. The new taskNumber makes timer restarts still queued for an earlier task recognisable.
void VadazSKD::startTask(const QList<int> &taskSteps)
{
    steps = taskSteps;
    taskRunning = true;
    ++taskNumber;
    // Requests arrive in the core's thread, which owns the timer.
    if (timerId != 0)
        killTimer(timerId);
    timerId = startTimer(answerTimeoutMs, Qt::CoarseTimer);
}

// Clears everything that belongs to one task, so late answers find no entry in stepBySeq and are
// ignored. The key lists and the holder stay as they are.
void VadazSKD::stopTask()
{
    taskRunning = false;
    stepBySeq.clear();
    targetBySeq.clear();
    steps.clear();
    awaitedSeq = -1;
    deviceType = 0;
    deviceVersion = 0;
    keyCapacity = 0;
    keyCount = 0;
    readBurst = 0;
    writeBurst = 0;
    if (QThread::currentThread() == thread()) {
        if (timerId != 0)
            killTimer(timerId);
        timerId = 0;
    } else {
        // A Qt timer may only be killed in the thread that owns it, so other threads leave this to
        // dropTimer.
        QMetaObject::invokeMethod(
            this, [this] { dropTimer(); }, Qt::QueuedConnection);
    }
}

// Runs some time after the answer that asked for it. By then the task may have ended or been
// replaced, and restarting the timer would give a different task extra time.
void VadazSKD::armTimer(quint64 task)
{
    QMutexLocker lock(&mutex);
    if (!taskRunning || task != taskNumber)
        return;
    if (timerId != 0)
        killTimer(timerId);
    timerId = startTimer(answerTimeoutMs, Qt::CoarseTimer);
}

// A new task may have started since this call was queued; the timer then belongs to that task and
// must stay.
void VadazSKD::dropTimer()
{
    QMutexLocker lock(&mutex);
    if (taskRunning || timerId == 0)
        return;
    killTimer(timerId);
    timerId = 0;
}

// An event from a replaced timer, or one arriving after the task ended, only removes that timer.
// Otherwise the current task has had no answer for answerTimeoutMs and ends with an error.
void VadazSKD::timerEvent(QTimerEvent *event)
{
    QMutexLocker lock(&mutex);
    if (event->timerId() != timerId || !taskRunning) {
        killTimer(event->timerId());
        if (event->timerId() == timerId)
            timerId = 0;
        return;
    }
    sendError(QStringLiteral("Превышено время ожидания ответа от прибора."));
}

// Since the call is queued, the signal is emitted after the caller has moved on and not under its
// lock, so a receiver may call back into this object.
void VadazSKD::post(qintptr id, const QByteArray &bytes)
{
    // Sent from the core's thread, in the order decided, whichever thread decided it.
    QMetaObject::invokeMethod(
        this, [this, id, bytes] { emit link.sendData(id, bytes); }, Qt::QueuedConnection);
}

void VadazSKD::sendToHolder(const QByteArray &bytes)
{
    if (holderId != 0)
        post(holderId, bytes);
}

void VadazSKD::sendReply(qintptr id, bool granted, qint8 reason)
{
    post(id, message(SkdMessage::SessionAnswer, granted, reason));
}

// Ends the task as well as reporting, so callers must return without touching task state they
// still expect to be set. The holder keeps its session and can start another task.
void VadazSKD::sendError(const QString &text)
{
    sendToHolder(message(SkdMessage::Error, true, text));
    stopTask();
}

void VadazSKD::finishTask()
{
    stopTask();
    sendToHolder(message(SkdMessage::SearchFinished));
}

// Integer division rounds down: 7 of 30 gives 23. A total of zero counts as complete, which also
// avoids dividing by zero.
void VadazSKD::sendProgress()
{
    const int percent = progressTotal == 0 ? 100 : progressDone * 100 / progressTotal;
    sendToHolder(message(SkdMessage::Progress, qint8(percent)));
}

void VadazSKD::stepAnswered(quint8 sequence)
{
    stepBySeq.remove(sequence);
    targetBySeq.remove(sequence);
    if (awaitedSeq == sequence)
        awaitedSeq = -1;
}

// While awaitedSeq names an unanswered request, no further step is offered. The answer is only a
// hint, as the state can change once the lock is released; buildKeyStep checks again.
bool VadazSKD::hasKeyStep()
{
    QMutexLocker lock(&mutex);
    return !steps.isEmpty() && awaitedSeq == -1;
}

// The counter is compared before it grows: values 0 to 10 let eleven requests pass, then 11 makes
// the twelfth wait and starts the count again. The pause keeps the number of unanswered requests
// limited.
bool VadazSKD::burstWaits(quint8 &burst)
{
    if (burst++ < burstLength)
        return false;
    burst = 0;
    return true;
}

QByteArray VadazSKD::deviceRequest(quint8 sequence, quint8 command, const QByteArray &parameters) const
{
    QByteArray payload;
    payload.append(char(deviceRequestKind));
    payload.append(char(sequence));
    payload.append(char(deviceAddress));
    payload.append(char(command));
    payload.append(parameters);
    return payload;
}

// Returns an empty array when there is nothing to send, which includes steps that end the task
// here. A step is recorded under its sequence number only if it has a payload, and it blocks later
// steps only if it waits for its answer.
QByteArray VadazSKD::buildKeyStep(quint8, quint8 s)
{
    QMutexLocker lock(&mutex);
    if (steps.isEmpty() || awaitedSeq != -1)
        return {};
    const int step = steps.takeFirst();
    const bool controller = deviceType == controllerType;
    const bool singleByteCount = controller && deviceVersion == singleByteCountVersion;
    QByteArray payload;
    bool waits = true;

    switch (step) {
    case DeviceList:
        payload = bytesOf({consoleRequest, s, functionDeviceList});
        break;
    // Scan requests do not wait for each other: the step puts itself back until scanList is empty.
    // targetBySeq remembers which address each sequence number asked about.
    case DeviceScan:
        waits = false;
        if (scanList.isEmpty())
            break;
        targetBySeq[s] = scanList.first();
        payload = bytesOf({consoleRequest, s, functionDeviceInfo, scanList.takeFirst()});
        if (!scanList.isEmpty())
            steps.prepend(DeviceScan);
        break;
    case DeviceInfo:
        targetBySeq[s] = deviceAddress;
        payload = bytesOf({consoleRequest, s, functionDeviceInfo, deviceAddress});
        break;
    // DeviceInfo has been answered by now, because it waits, so deviceType and deviceVersion
    // describe the addressed device. stopTask zeroed them earlier, so values from a previous
    // device cannot slip through.
    case ReadCount:
        if (!controller) {
            sendError(QStringLiteral("Прибор %1 не является прибором В3000-2.").arg(deviceAddress));
            return {};
        }
        // This version gives its count as two separate memory bytes. The high byte is asked for
        // first, and the low byte follows only after its answer.
        if (singleByteCount) {
            payload = deviceRequest(s, readMemory, bytesOf({countHighByte, 0}));
            steps.prepend(ReadCountLow);
        } else {
            payload = deviceRequest(s, readCount, bytesOf({countRegister, 0}));
        }
        nextRecord = 1;
        break;
    case ReadCountLow:
        if (singleByteCount)
            payload = deviceRequest(s, readMemory, bytesOf({countLowByte, 0}));
        break;
    case WriteCount:
        if (!controller) {
            stopTask();
            return {};
        }
        // The count goes out low byte first, in two writes for this version and in one otherwise.
        // 300 is 0x012C, so 0x2C is sent before 0x01.
        if (singleByteCount) {
            payload = deviceRequest(s, writeMemory, bytesOf({countLowByte, 0, countToWrite & 0xFF}));
            steps.prepend(WriteCountHigh);
        } else {
            payload = deviceRequest(s, writeCount,
                                    bytesOf({countRegister, countToWrite & 0xFF, countToWrite >> 8}));
        }
        break;
    case WriteCountHigh:
        if (singleByteCount)
            payload = deviceRequest(s, writeMemory, bytesOf({countHighByte, 0, countToWrite >> 8}));
        break;
    case ReadRecord:
        // An empty device gets no record request and so no answer that could finish the task; the
        // empty list is sent from here instead.
        if (nextRecord > keyCount) {
            if (keyCount == 0)
                sendKeyList();
            return {};
        }
        // The record number is kept with the sequence number because several reads may be open at
        // once, and it tells storeKeyRecord where the answer belongs.
        waits = burstWaits(readBurst);
        targetBySeq[s] = quint16(nextRecord);
        payload = deviceRequest(s, readKey, bytesOf({0, nextRecord & 0xFF, nextRecord >> 8}));
        ++nextRecord;
        if (nextRecord <= keyCount)
            steps.prepend(ReadRecord);
        break;
    case WriteRecord:
        // Reached with nothing to write, for example when only the count shrinks. An equal count
        // finishes at once; otherwise the two prepends make WriteCount run before KeysDone.
        if (keysToWrite() == 0) {
            if (keyCount == countToWrite) {
                writeFinished();
            } else {
                steps.prepend(KeysDone);
                steps.prepend(WriteCount);
            }
            return {};
        }
        waits = burstWaits(writeBurst);
        payload = writeRecordRequest(s);
        break;
    case KeysDone:
        payload = deviceRequest(s, keysDone, QByteArray(2, '\0'));
        break;
    default:
        break;
    }

    if (payload.isEmpty())
        return {};
    stepBySeq[s] = step;
    if (waits)
        awaitedSeq = s;
    return payload;
}

int VadazSKD::keysToWrite() const
{
    // A key is written while every one of its six lists still has an entry.
    return int(std::min(
        {records.size(), codes.size(), levels.size(), types.size(), startDates.size(), endDates.size()}));
}

// Takes one entry from each of the six lists, so they stay aligned. At least one key must remain,
// as takeFirst needs a non-empty list.
QByteArray VadazSKD::writeRecordRequest(quint8 s)
{
    const quint16 position = records.takeFirst();
    const QByteArray code = codes.takeFirst();
    const quint8 level = levels.takeFirst();
    const quint8 type = types.takeFirst();
    const QDate start = startDates.takeFirst();
    const QDate end = endDates.takeFirst();

    // Positions count from 0 and device records from 1. With five keys read before, position 4
    // rewrites record 5, while position 5 is sent as newRecord.
    const quint16 number = position < countReadBefore ? quint16(position + 1) : newRecord;
    QByteArray parameters;
    parameters.append(char(keyRecordTag));
    parameters.append(char(number & 0xFF));
    parameters.append(char(number >> 8));
    // The service's level is the record's type byte (see KeyRecord.h). A key without both dates is
    // valid without limit.
    parameters.append(KeyRecord::encode(code, level, type, start, end));

    // Prepending reverses the order, so the last key is followed by WriteCount, if the count
    // changes, and then by KeysDone.
    if (keysToWrite() == 0) {
        steps.prepend(KeysDone);
        if (keyCount != countToWrite)
            steps.prepend(WriteCount);
    } else {
        steps.prepend(WriteRecord);
    }
    return deviceRequest(s, writeKey, parameters);
}

// Accepts an answer only if its sequence number is still open, so a repeated answer is not counted
// twice in the progress. Byte 0 of the data is the kind, byte 1 the sequence number; the meaning
// of byte 2 depends on the kind.
void VadazSKD::handleKeyAnswer(const QByteArray &header, const QByteArray &data)
{
    if (header.size() < 3 || data.size() < 3 || (quint8(header.at(2)) & 0x0F) != answerFrameType)
        return;
    QMutexLocker lock(&mutex);
    const quint8 s = quint8(data.at(1));
    const auto found = stepBySeq.constFind(s);
    if (found == stepBySeq.cend())
        return;
    const int step = found.value();
    // Only the task's own answers keep it alive; the restart is carried out in the core's thread.
    if (taskRunning) {
        const quint64 task = taskNumber;
        QMetaObject::invokeMethod(
            this, [this, task] { armTimer(task); }, Qt::QueuedConnection);
    }

    switch (quint8(data.at(0))) {
    case deviceSilent:
        sendError(QStringLiteral("Прибор %1 не отвечает (%2).").arg(deviceAddress).arg(byteAt(data, 2)));
        break;
    case consoleAnswer:
        if (byteAt(data, 2) == functionDeviceInfo)
            answerDeviceInfo(s, step, data);
        else if (byteAt(data, 2) == functionDeviceList && step == DeviceList)
            answerDeviceList(s, data);
        break;
    case deviceAnswerKind:
        if (byteAt(data, 2) == deviceAddress && data.size() >= 4)
            answerDevice(s, step, data);
        break;
    default:
        break;
    }
}

void VadazSKD::answerDeviceInfo(quint8 s, int step, const QByteArray &d)
{
    // An answer about another address is ignored, and the step stays open.
    if (byteAt(d, 3) != targetBySeq.value(s))
        return;
    const quint8 type = byteAt(d, 4);
    const quint16 version = wordAt(d, 5);
    if (step == DeviceInfo) {
        deviceType = type;
        deviceVersion = version;
    } else if (step == DeviceScan) {
        // Computed before progressDone grows, so with four devices the reports carry 0, 25, 50 and
        // 75 percent; SearchFinished marks the end.
        const int percent = progressTotal == 0 ? 100 : progressDone * 100 / progressTotal;
        sendToHolder(message(SkdMessage::DeviceFound, qint8(percent), qint8(targetBySeq.value(s)),
                             qint8(type), qint16(version)));
        if (++progressDone >= progressTotal) {
            finishTask();
            return;
        }
    }
    stepAnswered(s);
}

void VadazSKD::answerDeviceList(quint8 s, const QByteArray &d)
{
    scanList.clear();
    // Two 16-byte bitmaps, at offsets 3 and 19, are joined with OR, so a device marked in either
    // is scanned once. Bit 3 of byte 2 stands for address 8 * 2 + 3 = 19.
    for (int i = 0; i < 16; ++i) {
        const int marks = byteAt(d, 3 + i) | byteAt(d, 19 + i);
        for (int bit = 0; bit < 8; ++bit) {
            if (marks & (1 << bit))
                scanList.append(quint8(8 * i + bit));
        }
    }
    if (scanList.isEmpty()) {
        finishTask();
        return;
    }
    progressDone = 0;
    progressTotal = int(scanList.size());
    steps.prepend(DeviceScan);
    stepAnswered(s);
}

void VadazSKD::answerDevice(quint8 s, int step, const QByteArray &d)
{
    switch (quint8(d.at(3))) {
    case answerKeysDone:
        // Other result bytes leave the step open and awaited, so no further step is sent and the
        // task ends through its time-out.
        if (step == KeysDone && byteAt(d, 4) == 0 && byteAt(d, 5) == 0) {
            stepAnswered(s);
            writeFinished();
        }
        break;
    case answerReadKey:
        if (step != ReadRecord)
            break;
        // An answer without the record tag still counts as progress but stores nothing. The gap is
        // then found by sendKeyList, which reports a missing key instead of sending a partial
        // list.
        if (byteAt(d, 4) == keyRecordTag)
            storeKeyRecord(targetBySeq.value(s), d);
        ++progressDone;
        sendProgress();
        stepAnswered(s);
        if (progressDone == progressTotal)
            sendKeyList();
        break;
    case answerWriteKey:
        if (byteAt(d, 4) != keyWritten) {
            sendError(QStringLiteral("Один из ключей не записан."));
            break;
        }
        ++progressDone;
        sendProgress();
        stepAnswered(s);
        break;
    case answerCount:
        if (step == WriteCount) {
            stepAnswered(s);
        } else if (step == ReadCount && byteAt(d, 4) == countRegister) {
            keyCount = wordAt(d, 5);
            keyCapacity = wordAt(d, 7);
            // A reported capacity of zero is replaced, since checkCount would otherwise reject any
            // device that holds keys.
            if (keyCapacity == 0)
                keyCapacity = defaultKeyCapacity;
            stepAnswered(s);
            checkCount();
        }
        break;
    case answerMemory:
        if (step == ReadCount || step == ReadCountLow) {
            // Each answer replaces one half of keyCount and keeps the other. With high byte 0x01
            // and low byte 0x2C it goes from 0 to 0x0100 and then to 0x012C, which is 300. The
            // count is checked only after the low byte.
            if (byteAt(d, 4) == countLowByte)
                keyCount = quint16((keyCount & 0xFF00) | byteAt(d, 5));
            else if (byteAt(d, 4) == countHighByte)
                keyCount = quint16((keyCount & 0x00FF) | (byteAt(d, 5) << 8));
        }
        stepAnswered(s);
        if (step == ReadCountLow) {
            keyCapacity = defaultKeyCapacity;
            checkCount();
        }
        break;
    default:
        break;
    }
}

void VadazSKD::checkCount()
{
    // A count the controller cannot hold is a damaged answer; reading it would never end.
    if (keyCount > keyCapacity) {
        sendError(QStringLiteral("Прибор %1 поддерживает %2 ключей, а в нём записано %3.")
                      .arg(deviceAddress)
                      .arg(keyCapacity)
                      .arg(keyCount));
        return;
    }
    // The record step still waiting in the queue tells a read task from a write task. The totals
    // set here are what later answers are counted against.
    if (steps.contains(ReadRecord)) {
        progressDone = 0;
        progressTotal = keyCount;
    } else if (steps.contains(WriteRecord)) {
        progressDone = 0;
        progressTotal = keysToWrite();
        // Positions in the table refer to the earlier reading. If the number of keys has changed
        // since then, position + 1 could overwrite a different key, so the task stops before the
        // first write.
        if (keyCount != countReadBefore) {
            sendError(
                QStringLiteral("Не совпадает количество ключей в приборе №%1 и ранее считанное количество "
                               "ключей для этого прибора. Требуется повторное считывание ключей из прибора.")
                    .arg(deviceAddress));
        } else if (keyCapacity < countToWrite) {
            sendError(QStringLiteral("Прибор %1 поддерживает %2 ключей, а пытаемся записать %3.")
                          .arg(deviceAddress)
                          .arg(keyCapacity)
                          .arg(countToWrite));
        }
    }
}

// An answer too short for a whole record is dropped here, and the missing number later makes
// sendKeyList fail.
void VadazSKD::storeKeyRecord(quint16 record, const QByteArray &d)
{
    if (d.size() < keyRecordAnswerSize)
        return;
    const KeyRecord::Fields key = KeyRecord::decode(d, 5);
    readCodes[record] = key.code;
    readLevels[record] = key.typeByte; // the service's level (see KeyRecord.h)
    readTypes[record] = key.level;
    readStarts[record] = key.start;
    readEnds[record] = key.end;
}

// The map's keys are distinct and sorted, so its size and its two ends prove completeness: three
// keys starting at 1 and ending at 3 can only be 1, 2 and 3. All five lists are filled in that
// order, so equal indexes describe the same key.
void VadazSKD::sendKeyList()
{
    // Exactly the records 1 .. keyCount, each once.
    const bool complete = readCodes.size() == keyCount &&
                          (keyCount == 0 || (readCodes.firstKey() == 1 && readCodes.lastKey() == keyCount));
    if (!complete) {
        sendError(QStringLiteral("Один из ключей пропущен."));
        return;
    }
    SkdMessage::DeviceKeyList list;
    for (auto it = readCodes.cbegin(); it != readCodes.cend(); ++it) {
        list.codes.append(it.value());
        // The service's level is the byte after the code, the list's `types` (see SkdMessage.h).
        list.types.append(readLevels.value(it.key()));
        list.levels.append(readTypes.value(it.key()));
        list.startDates.append(readStarts.value(it.key()));
        list.endDates.append(readEnds.value(it.key()));
    }
    sendToHolder(message(SkdMessage::KeyList, qint8(deviceAddress), list.encode()));
    // The task has ended with its answer: its time-out must not fire after it.
    stopTask();
}

// Key writes in a burst are sent without waiting for confirmation, so reaching the last step does
// not prove that all of them succeeded. With no keys to write both numbers are 0 and the check
// passes.
void VadazSKD::writeFinished()
{
    // Writing is finished only when every key write was confirmed.
    if (progressDone != progressTotal) {
        sendError(QStringLiteral("Один из ключей не записан."));
        return;
    }
    sendToHolder(message(SkdMessage::WriteFinished, qint8(deviceAddress)));
    stopTask();
}
