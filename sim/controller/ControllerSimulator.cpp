/*
 * Plays the controllers on a bus, from received bytes to timed answers. receive() cuts the bytes
 * into frames, and handle() finds the addressed controller, takes the faults that apply, has
 * answerBody() build the content and turns it into a frame or datagram. Most answers then wait in
 * the delivery queue, which hands them to deliver() for writing; some faults divert them to lists
 * that later requests empty, or to a timer of their own. With a converter bus rate set, receive()
 * and onBus() share one record of when the bus is next free, so the order in which they are called
 * decides the times.
 */
#include "ControllerSimulator.h"

#include "LyraFrame.h"
#include "SimKeyStore.h"
#include "SimProtocol.h"
#include "SimUdpTransport.h"
#include "UdpEnvelope.h"

#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The controller's own commands besides the key commands of SimKeyStore.
constexpr quint8 commandSetClock = 41;
constexpr quint8 answerClockSet = 42;
// A request: address, n, 0, command; its parameters follow.
constexpr int requestHeader = 4;
// An answer carries at least two bytes after its code (status bytes 0 where it has nothing to say):
// the master takes shorter frames for no answer.
constexpr int shortestAnswerBody = 3;
constexpr int defaultTrailingBytes = 3;
// A key record answer: code, tag, then the record, whose byte before the period is the access level.
constexpr int unsteadyLevelAt = 2 + 9;
constexpr char trailingByte = char(0x55);
constexpr qint64 nsPerMs = 1000000;

// The bytes are hour, minute, second, day, month and year since 2000: 14, 30, 5, 9, 3, 24 is 9
// March 2024, 14:30:05. A missing byte reads as 0, so parameters that end before the month give an
// invalid date and time.
QDateTime clockFrom(const QByteArray &p)
{
    auto at = [&p](int i) { return i < p.size() ? int(quint8(p.at(i))) : 0; };
    return QDateTime(QDate(2000 + at(5), at(4), at(3)), QTime(at(0), at(1), at(2)));
}

} // namespace

// The clock starts once and is not restarted with the line; the bus times are nanoseconds on it.
ControllerSimulator::ControllerSimulator(QObject *parent) : QObject(parent)
{
    deliveries.deliver = [this](const QList<SimDeliveryQueue::Piece> &due) { deliver(due); };
    busClock.start();
}

ControllerSimulator::~ControllerSimulator()
{
    stop();
}

// The turnaround comes from the scenario's link here and not in start(), so starting on another
// link keeps it. Faults, counters and the request log survive a new scenario.
void ControllerSimulator::setScenario(const SimScenario &scenario)
{
    stop();
    controllers.clear();
    clocks.clear();
    for (const SimDevice &d : scenario.controllers)
        setController(d);
    linkSetup = scenario.link;
    turnaroundMs = scenario.link.answerDelayMs;
}

void ControllerSimulator::setController(const SimDevice &controller)
{
    controllers.insert(controller.address, controller);
}

void ControllerSimulator::removeController(quint8 address)
{
    controllers.remove(address);
    clocks.remove(address);
}

bool ControllerSimulator::start(QString *error)
{
    return start(linkSetup, error);
}

// The running line is stopped and the new link kept before the checks, so a failed start leaves
// the simulator stopped with the link it was given. The medium is set only once it is open, which
// is what isRunning() goes by.
bool ControllerSimulator::start(const SimLinkSetup &link, QString *error)
{
    stop();
    linkSetup = link;
    if (link.transport != SimLinkSetup::Pty && link.transport != SimLinkSetup::Udp) {
        if (error)
            *error = QStringLiteral("the controller bus runs on a pty or on UDP with the header");
        return false;
    }
    SimTransport *t = SimTransport::create(link, this);
    if (!t->open(error)) {
        delete t;
        return false;
    }
    medium = t;
    datagrams = link.transport == SimLinkSetup::Udp;
    buffer.clear();
    connect(t, &SimTransport::received, this, &ControllerSimulator::receive);
    return true;
}

// Answers not yet sent are dropped in whatever list they wait. Faults, counters, the request log
// and the controllers' memory stay for the next start.
void ControllerSimulator::stop()
{
    deliveries.clear();
    copiesAtNext.clear();
    held.clear();
    behind.clear();
    buffer.clear();
    if (medium) {
        medium->close();
        delete medium;
    }
    medium = nullptr;
}

QString ControllerSimulator::where() const
{
    return medium ? medium->where() : QString();
}

quint16 ControllerSimulator::localPort() const
{
    return medium ? medium->localPort() : linkSetup.port;
}

void ControllerSimulator::injectFault(const ControllerFault &fault)
{
    // takeFaults() removes a fault when its count falls to 0, so one that began at 0 would never
    // run out.
    if (fault.count != 0)
        faults.append(fault);
}

void ControllerSimulator::sendRaw(const QByteArray &bytes)
{
    deliveries.add(bytes, 0, int(bytes.size()));
}

void ControllerSimulator::sendAnswer(const QByteArray &frame)
{
    sendRaw(datagrams ? datagram(frame, answerNumber(), std::nullopt) : frame);
}

// The answers move to the list that receive() empties just before it calls handle(). With two
// held, releaseHeld(5) moves both and returns 2.
int ControllerSimulator::releaseHeld(int count)
{
    const int released = std::clamp(count, 0, int(held.size()));
    for (int i = 0; i < released; ++i)
        copiesAtNext.append(held.takeFirst());
    return released;
}

void ControllerSimulator::setAnswerNumbers(AnswerNumbers kind, quint16 number)
{
    numbers = kind;
    nextNumber = number;
    randomNumbers.seed(number);
}

// With Own and Random each call uses up a number, so a caller needing the same one twice has to
// keep it. Own wraps from 65535 to 0.
quint16 ControllerSimulator::answerNumber()
{
    switch (numbers) {
    case AnswerNumbers::Fixed:
        return nextNumber;
    case AnswerNumbers::Own:
        return nextNumber++;
    case AnswerNumbers::Random:
        return quint16(randomNumbers.bounded(0x10000));
    case AnswerNumbers::Echo:
        break;
    }
    const auto *udp = qobject_cast<SimUdpTransport *>(medium);
    return udp ? udp->lastRequestSequence() : quint16(0);
}

void ControllerSimulator::resetCounters()
{
    received = 0;
    sent = 0;
    answerCount = 0;
}

void ControllerSimulator::receive(const QByteArray &bytes)
{
    received += bytes.size();
    // A datagram holds whole frames: nothing of an earlier one carries over.
    if (datagrams)
        buffer.clear();
    buffer.append(bytes);
    // A bus device listens for the next frame start: one byte at a time.
    for (;;) {
        // An empty result means no whole frame is left. On a pty the rest stays in the buffer
        // until more bytes complete it.
        const QByteArray frame = LyraFrame::takeFrame(buffer);
        if (frame.isEmpty())
            return;
        if (requestLog.size() >= requestLogLimit)
            requestLog.removeFirst();
        requestLog.append(frame);
        // The request starts across the bus when the bus is free and is heard after its last byte.
        // At 9600 baud a byte takes about 1.04 ms, so 8 bytes reaching an idle bus are heard about
        // 8.33 ms later.
        if (datagrams && busBaud > 0) {
            requestHeardNs =
                std::max(busClock.nsecsElapsed(), busFreeNs) + frame.size() * lineByteNs(busBaud);
            busFreeNs = requestHeardNs;
        }
        // The echo is heard while the request crosses the line: ahead of whatever answers it.
        if (echoRequests) {
            // Rounded up to whole milliseconds, so the echo is not early: 8.33 ms becomes 9.
            const qint64 heardInMs =
                datagrams && busBaud > 0
                    ? std::max<qint64>(0, (requestHeardNs - busClock.nsecsElapsed() + nsPerMs - 1) / nsPerMs)
                    : 0;
            deliveries.add(datagrams ? datagram(frame, answerNumber(), std::nullopt) : frame, heardInMs,
                           int(frame.size()));
        }
        // Emitted before anything is sent in reply, so a slot can still inject a fault or release
        // a held answer for this very request.
        emit requestReceived(frame);
        // What was passed on late leaves ahead of this request's answer, oldest first, and so does a copy
        // held for this request.
        for (qsizetype i = 0; i < behind.size();) {
            // An entry stored with 1 leaves at the next request, one stored with 2 at the one
            // after. The index moves on only when the entry stays, since removal shifts the next
            // one into its place.
            if (--behind[i].requests > 0) {
                ++i;
                continue;
            }
            deliveries.add(behind.at(i).bytes, onBus(behind.at(i).counted, 0), behind.at(i).counted);
            behind.removeAt(i);
        }
        // The list is emptied before handle() runs, so a copy that this request's answer adds
        // waits for the next request.
        for (const auto &[copy, counted] : std::exchange(copiesAtNext, {}))
            deliveries.add(copy, onBus(counted, 0), counted);
        handle(frame);
    }
}

// Each matching fault gives up one count, and several can apply to one answer, in the order they
// were injected. A count of -1 is never reduced.
QList<ControllerFault> ControllerSimulator::takeFaults(quint8 address, quint8 command)
{
    QList<ControllerFault> taken;
    for (qsizetype i = 0; i < faults.size();) {
        ControllerFault &f = faults[i];
        if ((f.address >= 0 && f.address != address) || (f.command >= 0 && f.command != command)) {
            ++i;
            continue;
        }
        taken.append(f);
        if (f.count > 0 && --f.count == 0)
            faults.removeAt(i);
        else
            ++i;
    }
    return taken;
}

void ControllerSimulator::handle(const QByteArray &frame)
{
    const quint8 address = quint8(frame.at(0));
    const auto found = controllers.find(address);
    // The shortest request is the four header bytes and the CRC. A controller that is unknown or
    // not present stays silent and uses up no fault.
    if (frame.size() < requestHeader + 1 || found == controllers.end() || !found->present)
        return;
    const quint8 command = quint8(frame.at(3));
    // What lies between the header and the CRC: a 7-byte frame has 2 parameter bytes.
    const QByteArray parameters = frame.mid(requestHeader, frame.size() - requestHeader - 1);
    const QList<ControllerFault> taken = takeFaults(address, command);
    const QByteArray body = answerBody(*found, command, parameters, taken);
    if (body.isEmpty())
        return;

    QByteArray answer = LyraFrame::make(address, body);
    qint64 delay = turnaroundMs;
    std::optional<ControllerFault::Kind> envelopeFault;
    bool straggler = false;
    std::optional<qint64> copyAfterMs;
    bool copyAtNext = false;
    bool holdBack = false;
    int requestsLater = 0;
    // Numbered when the converter sends it, whenever that is: a silent controller takes no number.
    std::optional<quint16> number;
    // The number is fetched once, so a foreign frame and the answer behind it carry the same one
    // and the converter's own count moves by one.
    const auto numbered = [&] {
        if (!number)
            number = datagrams ? answerNumber() : quint16(0);
        return *number;
    };
    // The faults build on one another in order. Trailing then BadCrc spoils the last added byte,
    // the reverse spoils the real CRC, and Late and Straggler add up their delays. Silence ends
    // the answer at once, though a foreign frame queued before it still goes out.
    for (const ControllerFault &f : taken) {
        emit faultApplied(f.kind, address);
        switch (f.kind) {
        case ControllerFault::Silence:
            return;
        case ControllerFault::BadCrc:
            // Inverting every bit can never give the right value back: 0x3C becomes 0xC3.
            answer.back() = char(~quint8(answer.back()));
            break;
        case ControllerFault::ForeignFirst: {
            // The neighbour's address, wrapping from 127 to 1 to stay in the bus's range. The
            // frame is built anew, so only its address is foreign.
            const QByteArray foreign = LyraFrame::make(address == 127 ? 1 : quint8(address + 1), body);
            deliveries.add(datagrams ? datagram(foreign, numbered(), std::nullopt) : foreign,
                           onBus(int(foreign.size()), delay), int(foreign.size()));
            break;
        }
        case ControllerFault::Trailing:
            answer.append(QByteArray(f.param > 0 ? f.param : defaultTrailingBytes, trailingByte));
            break;
        case ControllerFault::Late:
            delay += std::max(0, f.param);
            break;
        case ControllerFault::Straggler:
            delay += std::max(0, f.param);
            straggler = true;
            break;
        case ControllerFault::Double:
            copyAfterMs = std::max(0, f.param);
            break;
        case ControllerFault::DoubleAtNext:
            copyAtNext = true;
            break;
        case ControllerFault::Held:
            holdBack = true;
            break;
        case ControllerFault::Behind:
            requestsLater = std::max(1, f.param);
            break;
        case ControllerFault::Partial:
            answer.truncate(f.param > 0 ? f.param : answer.size() / 2);
            break;
        case ControllerFault::UdpBadMark:
        case ControllerFault::UdpBadLength:
        case ControllerFault::UdpBadTail:
        case ControllerFault::UdpStaleSequence:
            envelopeFault = f.kind;
            break;
        case ControllerFault::RefuseWrite:
        case ControllerFault::OtherType:
        case ControllerFault::Unsteady:
            break; // applied to the answer's content
        }
    }
    ++answerCount;
    const QByteArray bytes = datagrams ? datagram(answer, numbered(), envelopeFault) : answer;
    // Taken after the faults, so added or cut bytes are counted as sent, and without the datagram
    // header.
    const int counted = int(answer.size());
    // One way out is chosen, Held before Behind before Straggler. Only the last branch reserves
    // bus time now; held and late answers do so when they leave.
    if (holdBack)
        held.append({bytes, counted});
    else if (requestsLater > 0)
        behind.append({bytes, counted, requestsLater});
    else if (straggler)
        sendAside(bytes, counted, delay);
    else
        deliveries.add(bytes, onBus(counted, delay), counted);
    // The copy is the same bytes, its number included: what a converter passing an answer on twice sends.
    if (copyAfterMs || copyAtNext)
        ++answerCount;
    // Counted from now, not from the answer's sending: with a turnaround of 5 ms and a parameter
    // of 20 the copy goes at 25 ms.
    if (copyAfterMs)
        sendAside(bytes, counted, delay + *copyAfterMs);
    if (copyAtNext)
        copiesAtNext.append({bytes, counted});
}

// Every call reserves the bus for these bytes, so it must be made once per frame and in sending
// order. At 9600 baud, a request heard at 8.33 ms, a delay of 5 ms and 8 answer bytes free the bus
// at 21.67 ms; asked at 0, the result is 22.
qint64 ControllerSimulator::onBus(int bytes, qint64 delayMs)
{
    if (!datagrams || busBaud <= 0)
        return delayMs;
    const qint64 now = busClock.nsecsElapsed();
    busFreeNs = std::max(busFreeNs, requestHeardNs + delayMs * nsPerMs) + bytes * lineByteNs(busBaud);
    return std::max<qint64>(0, (busFreeNs - now + nsPerMs - 1) / nsPerMs);
}

void ControllerSimulator::sendAside(const QByteArray &bytes, int counted, qint64 delayMs)
{
    // Past the queue: the answers after it leave on time. One for a line stopped or restarted meanwhile
    // is lost with it.
    const QPointer<SimTransport> line = medium;
    QTimer::singleShot(int(delayMs), this, [this, line, bytes, counted] {
        // Both tests are needed: after a stop the two pointers are null and would compare equal,
        // and after a restart the old one is null while the medium is not.
        if (line && line == medium)
            deliver({SimDeliveryQueue::Piece{0, bytes, counted}});
    });
}

// An empty result means the controller does not answer. The device is the stored one, so what a
// key command changes remains for later requests. The refused write is tested before the key store
// branch, which keeps the record from being stored.
QByteArray ControllerSimulator::answerBody(SimDevice &device, quint8 command, const QByteArray &parameters,
                                           const QList<ControllerFault> &taken)
{
    auto faulted = [&taken](ControllerFault::Kind kind) -> const ControllerFault * {
        const auto it = std::find_if(taken.cbegin(), taken.cend(),
                                     [kind](const ControllerFault &f) { return f.kind == kind; });
        return it == taken.cend() ? nullptr : &*it;
    };
    QByteArray body;
    if (command == SimProtocol::fnDescribe) {
        const ControllerFault *other = faulted(ControllerFault::OtherType);
        body.append(char(SimProtocol::answerDescription));
        body.append(char(other ? quint8(other->param) : device.type));
        // Low byte first: version 0x0102 goes out as 02 01.
        body.append(char(device.version & 0xFF));
        body.append(char(device.version >> 8));
    } else if (command == commandSetClock) {
        clocks.insert(device.address, clockFrom(parameters));
        body.append(char(answerClockSet));
    } else if (command == SimProtocol::fnWriteKey && faulted(ControllerFault::RefuseWrite)) {
        body.append(char(SimProtocol::answerWriteKey));
        body.append('\0');
    } else if (device.keyStore && SimKeyStore::handles(command)) {
        bool changed = false;
        // The key store answers as the console forwards it: kind, sequence and address come first.
        body = SimKeyStore::execute(device, 0, command, parameters, &changed).mid(3);
        // The counter is shared by all controllers and wraps after 255, so two such answers in a
        // row always differ in this byte. A body too short to hold it is left alone.
        if (command == SimProtocol::fnReadKey && faulted(ControllerFault::Unsteady) &&
            body.size() > unsteadyLevelAt)
            body[unsteadyLevelAt] = char(++unsteadyLevel);
    }
    // An empty body must stay empty, since it stands for silence. The clock's single byte 42
    // becomes 42, 0, 0.
    if (!body.isEmpty() && body.size() < shortestAnswerBody)
        body.append(QByteArray(shortestAnswerBody - body.size(), '\0'));
    return body;
}

QByteArray ControllerSimulator::datagram(const QByteArray &frame, quint16 sequence,
                                         std::optional<ControllerFault::Kind> fault) const
{
    QByteArray header = UdpEnvelope::header(int(frame.size()), sequence, UdpEnvelope::answerTail);
    // Silence stands for no header fault here, as it has no case below.
    switch (fault.value_or(ControllerFault::Silence)) {
    case ControllerFault::UdpBadMark:
        header[0] = char(UdpEnvelope::mark + 1);
        break;
    case ControllerFault::UdpBadLength:
        header[1] = char(frame.size() + 1);
        break;
    case ControllerFault::UdpBadTail:
        header[4] = char(0x01);
        break;
    case ControllerFault::UdpStaleSequence:
        // Sequence 0 wraps to 65535.
        header = UdpEnvelope::header(int(frame.size()), quint16(sequence - 1), UdpEnvelope::answerTail);
        break;
    default:
        break;
    }
    return header + frame;
}

// Pieces are counted and announced before they are written. A slot on answerWritten may stop the
// simulator, so the medium is tested again at each write.
void ControllerSimulator::deliver(const QList<SimDeliveryQueue::Piece> &due)
{
    QByteArray line; // a serial line carries answers due together as one stream
    for (const SimDeliveryQueue::Piece &piece : due) {
        sent += piece.tag;
        emit answerWritten(piece.bytes);
        // Datagrams come with their header already: they go out as they are.
        if (datagrams && medium)
            medium->writeRaw(piece.bytes);
        else
            line.append(piece.bytes);
    }
    if (!line.isEmpty() && medium)
        medium->writeRaw(line);
}
