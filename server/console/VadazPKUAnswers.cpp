// The console object's side of an answer: what every accepted answer does to the link bookkeeping,
// and the hand-over of its contents.

#include "VadazPKU.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Answer types (header byte 2). Bit 7 says the console holds commands back.
constexpr quint8 answerEmpty = 0x02;
constexpr quint8 answerData = 0x04;
constexpr quint8 answerAck = 0x08;
constexpr quint8 answerHeld = 0x80;
constexpr quint8 answerHeldEmpty = answerHeld | answerEmpty;
constexpr quint8 answerHeldData = answerHeld | answerData;
constexpr quint8 answerHeldAck = answerHeld | answerAck;
constexpr quint8 answerHeldAckOther = 0x8A;

bool isAcceptedType(quint8 type)
{
    switch (type) {
    case answerEmpty:
    case answerData:
    case answerAck:
    case answerHeldEmpty:
    case answerHeldData:
    case answerHeldAck:
    case answerHeldAckOther:
        return true;
    default:
        return false;
    }
}

} // namespace

bool VadazPKU::processAnswer(const QByteArray &header, const QByteArray &payload)
{
    bool accepted = false;
    {
        const Lock lock(mutex);
        accepted = takeAnswerLocked(header, payload);
    }
    // What the answer brought is written once the lock is released: controls and the client services
    // do not wait for the disk.
    storeDue();
    return accepted;
}

bool VadazPKU::takeAnswerLocked(const QByteArray &header, const QByteArray &payload)
{
    if (header.size() < 3)
        return false;
    const quint8 sequence = quint8(header.at(1));
    const quint8 type = quint8(header.at(2));
    if (!isAcceptedType(type))
        return false;

    commandsHeld = (type & answerHeld) != 0;
    if (linkLost) {
        linkLost = false;
        logLinkEvent(false);
    }
    if (emptyAnswerCount < pollFinishedCount) {
        if (type != answerEmpty) {
            emptyAnswerCount = 0;
        } else if (++emptyAnswerCount == pollFinishedCount) {
            emit signalPollFinished(pku);
        }
    }

    answerBroughtRecords = false;
    switch (type) {
    case answerEmpty:
        processEmptyAnswer();
        break;
    case answerData:
    case answerHeldData: {
        // The console repeats a data answer whose acknowledgement it did not get: it is acknowledged
        // again, but its contents count once. While the answer's records wait to be stored the console
        // cannot have moved past it: the same contents under another sequence are the same answer.
        const bool waiting = lastDataHasRecords && !answerSyncedLocked();
        if (lastDataAnswer && lastDataAnswer->second == payload &&
            (lastDataAnswer->first == sequence || waiting)) {
            lastDataAnswer->first = sequence;
            answerBroughtRecords = lastDataHasRecords;
            break;
        }
        // The answer a run before this one stored, handed over again as its acknowledgement never
        // left: acknowledged once its records are synced, not stored a second time.
        if (!lastDataAnswer && repeatsMarkedAnswer(sequence, payload)) {
            lastDataAnswer = qMakePair(sequence, payload);
            lastDataCounted = false;
            lastDataHasRecords = true;
            answerBroughtRecords = true;
            break;
        }
        lastDataAnswer = qMakePair(sequence, payload);
        lastDataCounted = false;
        const quint64 before = recordGroup;
        processAnswerData(payload);
        eventsOnDisk = 0;
        alarmsOnDisk = 0;
        lastDataHasRecords = recordGroup != before;
        answerBroughtRecords = lastDataHasRecords;
        // Written as soon as the answer is processed, after the mark that names the answer; answerOnDisk
        // puts them on the disk before the answer is acknowledged.
        if (lastDataHasRecords) {
            markAnswer(sequence, payload);
            writeDue = true;
        }
        break;
    }
    case answerAck:
    case answerHeldAck:
    case answerHeldAckOther:
        // Only the acknowledgement of the command's latest sending frees it; access-key steps between
        // its sendings carry frame sequences of their own.
        if (currentCommand.code != PkuCommand::None && sequence == currentFrameSequence)
            currentCommand.code = PkuCommand::None;
        break;
    default:
        break;
    }

    answered = true;
    unansweredCount = 0;
    exchangeCounter += 1;
    dropCommandsBehindDiskLocked();
    return true;
}
