// Request scheduling and link supervision of the polling thread: which console of a line is served
// next and with what, and where each complete answer goes.

#include "AccessKeyChannel.h"
#include "JournalFlusher.h"
#include "VadazCOM.h"
#include "VadazPKU.h"

#include <algorithm>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Added to a console's exchange counter for every request (the high half counts requests).
constexpr quint32 requestCount = 0x10000;

} // namespace

bool VadazCOM::isDue(PollLink &line)
{
    const VadazPKU *console = line.currentConsole();
    if (!console)
        return false;
    if (heldForSync(line))
        return false;
    if (!line.awaitingAnswer)
        return true;
    const Lock lock(console->mutex);
    return console->requestTimer.elapsed() >= waits.answerTimeoutMs;
}

VadazPKU *VadazCOM::chooseConsole(PollLink &line)
{
    const int count = int(line.consoles.size());
    if (count < 2)
        return line.currentConsole();
    // A console that keeps missing its answers is polled slowly. One whose answer waits for the sync is
    // passed over (for a little while at most, so that a slow disk does not stop its link supervision):
    // polled, it would only hand the same answer over again. A sync not asked for yet is asked for now:
    // the line is back at it after a round of the others. When no console is left, the one after the
    // current is served anyway.
    const int from = line.current;
    for (int advance = 1; advance <= count; ++advance) {
        const int at = (from + advance) % count;
        VadazPKU *console = line.consoles.at(at);
        if (onlyRepeats(line, console)) {
            if (flusher)
                flusher->request();
            const Lock lock(console->mutex);
            if (console->requestTimer.elapsed() < maxSyncHoldMs)
                continue;
        }
        const Lock lock(console->mutex);
        if (console->unansweredCount < waits.slowPollAfter ||
            console->requestTimer.elapsed() >= waits.slowPollMs) {
            line.current = at;
            return console;
        }
    }
    line.current = (from + 1) % count;
    return line.currentConsole();
}

bool VadazCOM::awaitsSync(const PollLink &line, const VadazPKU *console)
{
    return std::any_of(line.acksAwaitingSync.cbegin(), line.acksAwaitingSync.cend(),
                       [console](const auto &waiting) { return waiting.first == console; });
}

bool VadazCOM::onlyRepeats(const PollLink &line, VadazPKU *console) const
{
    return awaitsSync(line, console) && console->waitsForSync();
}

bool VadazCOM::allWaiting(const PollLink &line) const
{
    return line.acksAwaitingSync.size() == line.consoles.size() &&
           std::all_of(line.acksAwaitingSync.cbegin(), line.acksAwaitingSync.cend(),
                       [&](const auto &waiting) { return onlyRepeats(line, waiting.first); });
}

bool VadazCOM::syncsHere()
{
    if (!flusher || flusher->lastSyncMicroseconds() >= qint64(maxSyncHoldMs) * 1000)
        return false;
    const Lines all = lines();
    return std::all_of(all.cbegin(), all.cend(), [this](const PollLink *line) { return allWaiting(*line); });
}

void VadazCOM::commitAnswers()
{
    if (!flusher)
        return;
    // Every console of the thread would only repeat its answer until the sync has run: this thread
    // runs it rather than wait for the flusher's. Otherwise the flusher starts now, beside the polling
    // of the others, and takes every answer written until it starts; unless a sync's commit alone takes
    // longer than a round of polls (a disk that other writers keep busy): then each sync costs most by
    // itself, whatever it covers, and it is asked for once the line is back at a console that waits, so
    // that one takes the whole round.
    if (syncsHere())
        flusher->syncHere(maxSyncHoldMs);
    else if (flusher->lastCommitMicroseconds() < exchangeUs * qint64(polledConsoles))
        flusher->request();
}

bool VadazCOM::heldForSync(PollLink &line)
{
    if (line.acksAwaitingSync.isEmpty() || line.awaitingAnswer)
        return false;
    releaseAcks(line);
    // A sync in progress may have started before the last records were written: then a second one.
    for (int attempt = 0; attempt < 2 && syncsHere(); ++attempt) {
        flusher->syncHere(maxSyncHoldMs);
        releaseAcks(line);
    }
    // Every console of the line would only hand its answer over again: the line waits for the sync in
    // progress (a little while at most, so that a slow disk does not stop the link supervision).
    if (!allWaiting(line)) {
        line.heldSince.invalidate();
        return false;
    }
    if (flusher)
        flusher->request();
    if (!line.heldSince.isValid())
        line.heldSince.start();
    if (line.heldSince.elapsed() >= maxSyncHoldMs) {
        line.heldSince.invalidate();
        return false;
    }
    syncHeld = true;
    return true;
}

void VadazCOM::noteExchange()
{
    // Smoothed time from a request to the end of its answer's handling (its records written), which a
    // wait for the sync between requests does not lengthen.
    if (!sinceRequest.isValid())
        return;
    const qint64 us = std::min<qint64>(sinceRequest.nsecsElapsed() / 1000, qint64(maxSyncHoldMs) * 1000);
    exchangeUs = exchangeUs > 0 ? (exchangeUs * 7 + us) / 8 : us;
    sinceRequest.invalidate();
}

void VadazCOM::releaseAcks(PollLink &line)
{
    for (qsizetype i = 0; i < line.acksAwaitingSync.size();) {
        const auto &[console, ack] = line.acksAwaitingSync.at(i);
        if (console->answerOnDisk()) {
            line.pendingAck += ack;
            line.acksAwaitingSync.removeAt(i);
        } else {
            ++i;
        }
    }
}

void VadazCOM::awaitSync(PollLink &line, VadazPKU *console, const QByteArray &ack)
{
    for (auto &[waiting, frame] : line.acksAwaitingSync) {
        if (waiting == console) {
            frame = ack;
            return;
        }
    }
    line.acksAwaitingSync.append({console, ack});
}

QByteArray VadazCOM::buildRequest(PollLink &line)
{
    line.receiver.clear();
    releaseAcks(line);
    VadazPKU *console = chooseConsole(line);
    if (!console)
        return {};
    line.awaitingAnswer = true;
    // Back at a console whose answer waits (polled all the same, for a command): its round is over.
    if (flusher && awaitsSync(line, console))
        flusher->request();
    sinceRequest.start();

    QByteArray frame;
    if (line.skd && console->accessControlConsole)
        frame = buildKeyStep(line, console);
    if (frame.isEmpty())
        frame = consoleFrame(console);
    // What waits to be written (a link event journalled just now, records a retry asked for) is written
    // here, without the console's lock held.
    console->storeDue();
    return line.pendingAck + frame;
}

QByteArray VadazCOM::consoleFrame(VadazPKU *console)
{
    const Lock lock(console->mutex);
    const quint8 address = console->addrRS;
    QByteArray frame;
    PkuCommand &command = console->currentCommand;
    const bool idle = !console->answered || console->commandsHeld ||
                      (command.code == PkuCommand::None && console->commandQueue.isEmpty());
    if (!idle) {
        if (command.code == PkuCommand::None) {
            command = console->commandQueue.takeFirst();
            if (command.code != PkuCommand::None)
                console->currentCommandSequence = ++console->commandSequence;
        }
        if (command.code != PkuCommand::None) {
            // Sent again with its own command sequence until the console acknowledges the frame
            // sequence of its latest sending.
            const QByteArray payload = console->commandPayload(command, console->currentCommandSequence);
            if (payload.isEmpty()) {
                // A command the console cannot take is dropped; this exchange is an idle poll.
                command.code = PkuCommand::None;
            } else {
                console->currentFrameSequence = ++console->frameSequence;
                frame = packFrame(address, console->frameSequence, ConsoleFrame::command, payload);
            }
        }
    }
    if (frame.isEmpty())
        frame = packFrame(address, 0, ConsoleFrame::idlePoll);

    if (!console->answered) {
        ++console->unansweredCount;
        if (console->unansweredCount == console->nonResponseLimit) {
            console->logLinkEvent(true);
            consoleFellSilent = true;
            console->resetState();
            console->startPoll();
        }
    } else {
        console->answered = false;
    }
    console->requestTimer.restart();
    console->exchangeCounter += requestCount;
    console->requestSent();
    return frame;
}

QByteArray VadazCOM::buildKeyStep(PollLink &line, VadazPKU *console)
{
    {
        const Lock lock(console->mutex);
        if (console->commandsHeld)
            return {};
    }
    if (!line.skd->hasKeyStep())
        return {};
    quint8 frameSequence = 0;
    quint8 commandSequence = 0;
    {
        const Lock lock(console->mutex);
        frameSequence = ++console->frameSequence;
        commandSequence = ++console->commandSequence;
    }
    // The key channel is asked without the console's lock held.
    const QByteArray payload = line.skd->buildKeyStep(frameSequence, commandSequence);
    if (payload.isEmpty())
        return {};
    const Lock lock(console->mutex);
    console->requestTimer.restart();
    console->exchangeCounter += requestCount;
    console->requestSent();
    return packFrame(console->addrRS, frameSequence, ConsoleFrame::command, payload);
}

void VadazCOM::receiveFrame(PollLink &line, QByteArrayView bytes)
{
    if (line.receiver.receiveFrame(bytes))
        handleAnswer(line, line.receiver.frame());
}

void VadazCOM::handleAnswer(PollLink &line, const ConsoleFrame &answer)
{
    VadazPKU *console = nullptr;
    for (VadazPKU *candidate : std::as_const(line.consoles)) {
        if (candidate->addrRS == answer.address) {
            console = candidate;
            break;
        }
    }
    if (!console)
        return;

    const char headerBytes[3] = {char(answer.address), char(answer.sequence), char(answer.type)};
    const QByteArray header(headerBytes, sizeof headerBytes);
    const QByteArray data = answer.hasData ? answer.payload : QByteArray();
    if (answer.hasData && console->accessControlConsole && line.skd)
        line.skd->handleKeyAnswer(header, data);
    const bool accepted = console->processAnswer(header, data);
    // The console drops a data answer once it is acknowledged: what the answer brought is written and on
    // the disk first. Until then the acknowledgement waits for the background sync (the line goes on
    // meanwhile), and a console polled again before it hands the answer over again.
    if (answer.hasData) {
        const QByteArray ack = packFrame(answer.address, answer.sequence, ConsoleFrame::acknowledgement);
        if (!accepted || console->answerOnDisk()) {
            line.pendingAck += ack;
            line.acksAwaitingSync.removeIf(
                [console](const auto &waiting) { return waiting.first == console; });
        } else {
            awaitSync(line, console, ack);
            commitAnswers();
        }
    }
    if (accepted && console == line.currentConsole()) {
        line.awaitingAnswer = false;
        noteExchange();
    }
}
