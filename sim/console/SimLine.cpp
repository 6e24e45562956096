/*
 * Carries requests in and answers out. Received bytes become request frames for the console at
 * their address; its answer is framed, altered by the faults taken for it and put into the
 * delivery queue, whose callback writes to the transport. Pending faults and bytes held for
 * merging carry over between answers, so the order of answers decides which ones are hit.
 */
#include "SimLine.h"

#include "ConsoleFrame.h"
#include "SimConsole.h"
#include "SimTransport.h"

#include <algorithm>

namespace {

constexpr int defaultNoiseBytes = 8;

} // namespace

SimLine::SimLine(QObject *parent) : QObject(parent)
{
    deliveries.deliver = [this](const QList<SimDeliveryQueue::Piece> &due) {
        for (const SimDeliveryQueue::Piece &piece : due) {
            if (transport)
                transport->write(piece.bytes);
            emit answerWritten(quint8(piece.tag), piece.bytes);
        }
    };
}

void SimLine::setTransport(SimTransport *t)
{
    if (transport)
        disconnect(transport, nullptr, this, nullptr);
    transport = t;
    if (t)
        connect(t, &SimTransport::received, this, &SimLine::receive);
}

void SimLine::addConsole(SimConsole *c)
{
    const quint8 address = c->address();
    consoles.insert(address, c);
    // The address is captured because the SimConsole part of the object is already gone when
    // destroyed is emitted. The comparison spares another console that has since taken the same
    // address.
    connect(c, &QObject::destroyed, this, [this, address, c] {
        if (consoles.value(address) == c)
            consoles.remove(address);
    });
}

void SimLine::injectFault(const SimFault &fault)
{
    // A count of 0 would never run down in takeFaults and so would act like -1.
    if (fault.count != 0)
        faults.append(fault);
}

void SimLine::clearFaults()
{
    faults.clear();
    mergeHeld.clear();
}

void SimLine::sendRaw(const QByteArray &bytes)
{
    deliveries.add(bytes, 0, 0);
}

void SimLine::resetReceiver()
{
    receiver.clear();
}

void SimLine::receive(const QByteArray &bytes)
{
    // An acknowledgement and the next request come in one write: take every frame of the chunk.
    bool complete = receiver.receiveFrame(bytes);
    while (complete) {
        const ConsoleFrame request = receiver.frame();
        emit requestReceived(request);
        if (SimConsole *c = consoles.value(request.address)) {
            if (const std::optional<ConsoleFrame> a = c->handleRequest(request))
                answer(*a);
        }
        // The empty chunk makes the receiver go on with the bytes it already holds.
        complete = receiver.receiveFrame(QByteArrayView());
    }
}

QList<SimFault> SimLine::takeFaults(quint8 address)
{
    auto applies = [address](const SimFault &f) { return f.console < 0 || f.console == address; };
    auto consume = [this](qsizetype i) {
        SimFault f = faults.at(i);
        if (faults[i].count > 0 && --faults[i].count == 0)
            faults.removeAt(i);
        return f;
    };
    // Silence and a dropped connection leave nothing to deliver: they are taken alone.
    for (qsizetype i = 0; i < faults.size(); ++i) {
        const SimFault &f = faults.at(i);
        // Other faults stay for later answers: with one Late and one Silence pending, the first
        // answer is swallowed and the next is late.
        if (applies(f) && (f.kind == SimFault::Silence || f.kind == SimFault::Disconnect))
            return {consume(i)};
    }
    QList<SimFault> taken;
    QList<SimFault::Kind> kinds;
    for (qsizetype i = 0; i < faults.size(); ++i) {
        const SimFault &f = faults.at(i);
        // An answer takes at most one fault of each kind: two single Late faults delay two answers
        // instead of adding up.
        if (!applies(f) || kinds.contains(f.kind))
            continue;
        kinds.append(f.kind);
        const qsizetype before = faults.size();
        taken.append(consume(i));
        // The used-up fault is gone from the list, so the next one has moved to this index.
        if (faults.size() < before)
            --i;
    }
    return taken;
}

void SimLine::answer(const ConsoleFrame &frame)
{
    QByteArray bytes = packFrame(frame);
    QList<SimFault> taken = takeFaults(frame.address);
    std::sort(taken.begin(), taken.end(),
              [](const SimFault &a, const SimFault &b) { return a.kind < b.kind; });

    qint64 delay = answerDelayMs;
    int pieces = 1;
    int gapMs = 0;
    for (const SimFault &f : taken) {
        emit faultApplied(f.kind, frame.address);
        switch (f.kind) {
        case SimFault::Silence:
            return;
        case SimFault::Disconnect:
            if (transport)
                transport->dropConnection();
            return;
        case SimFault::BadHeaderCrc:
            bytes = corruptBodyByte(bytes, ConsoleFrame::headerSize - 1);
            break;
        case SimFault::BadDataCrc:
            // An answer without data has no data checksum to spoil. With 10 payload bytes and a
            // header of 4, the index is 15.
            bytes = frame.payload.isEmpty()
                        ? corruptBodyByte(bytes, ConsoleFrame::headerSize - 1)
                        : corruptBodyByte(bytes, ConsoleFrame::headerSize + 1 + int(frame.payload.size()));
            break;
        case SimFault::Noise: {
            QByteArray prefix = f.bytes;
            if (prefix.isEmpty()) {
                prefix.resize(f.param > 0 ? f.param : defaultNoiseBytes);
                // The generator has a fixed seed, so the same run of faults yields the same noise.
                for (char &c : prefix)
                    c = char(noise.bounded(256));
            }
            bytes.prepend(prefix);
            break;
        }
        case SimFault::Merge:
            // Merged answers in a row pile up here in order; the next answer that gets past this
            // loop carries them in front.
            mergeHeld.append(bytes);
            return;
        case SimFault::Split:
            pieces = std::max(2, f.param);
            gapMs = std::max(0, f.gapMs);
            break;
        case SimFault::Late:
            delay += std::max(0, f.param);
            break;
        }
    }
    if (!mergeHeld.isEmpty()) {
        bytes.prepend(mergeHeld);
        mergeHeld.clear();
    }
    pieces = std::min<int>(pieces, int(bytes.size()));
    // Rounds up so that no byte is left over: 5 bytes in 4 pieces give a step of 2 and pieces of
    // 2, 2, 1 and 0 bytes, and the queue ignores the empty one.
    const qsizetype step = (bytes.size() + pieces - 1) / std::max(pieces, 1);
    for (int i = 0; i < pieces; ++i)
        deliveries.add(bytes.mid(i * step, step), delay + qint64(i) * gapMs, frame.address);
}

// Walks the stuffed frame from its second byte and counts an escape pair as one body byte, so the
// index follows the unstuffed layout whatever the payload holds. An index past the end returns the
// frame unchanged.
QByteArray SimLine::corruptBodyByte(const QByteArray &frame, int bodyIndex)
{
    int index = 0;
    for (qsizetype i = 1; i < frame.size();) {
        const qsizetype span =
            quint8(frame.at(i)) == ConsoleFrame::escapeByte && i + 1 < frame.size() ? 2 : 1;
        if (index == bodyIndex) {
            const QByteArray plain = unescapeFrame(frame.mid(i, span));
            const quint8 original = plain.isEmpty() ? 0 : quint8(plain.at(0));
            // A different value that needs no stuffing, so the frame keeps its length.
            quint8 wrong = original ^ 0x5A;
            if (wrong >= ConsoleFrame::escapeByte)
                wrong ^= 0x0F;
            QByteArray out = frame;
            out.replace(i, span, QByteArray(1, char(wrong)));
            return out;
        }
        ++index;
        i += span;
    }
    return frame;
}
