#pragma once

#include "SimDeliveryQueue.h"
#include "SimModel.h"
#include "SimScenario.h"
#include "SimTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>

#include <optional>

// A fault applied to the next answers of one controller (or of any, address = -1), to the answers of
// one command (or of any, command = -1).
struct ControllerFault
{
    enum Kind : quint8
    {
        Silence,          // no answer
        BadCrc,           // the CRC byte is wrong
        ForeignFirst,     // a frame from another address goes first
        Trailing,         // `param` bytes (3 when 0) follow the answer
        Late,             // delivered `param` ms late; later answers wait behind it
        Partial,          // only the first `param` bytes (half when 0) are sent
        RefuseWrite,      // a key record write is answered with status 0 and not stored
        OtherType,        // the type answer reports device type `param`
        UdpBadMark,       // UDP: the header's first byte is 0x11
        UdpBadLength,     // UDP: the header's length byte is one too large
        UdpBadTail,       // UDP: the header's last byte has a low bit set
        UdpStaleSequence, // UDP: the header carries the sequence before the one it would carry
        Straggler,        // delivered `param` ms late on a way of its own: later answers do not wait
                          // for it (a datagram held up in the network)
        Double,           // sent twice, the copy `param` ms after the answer on a way of its own (a
                          // converter that repeats what it passed on, a datagram duplicated)
        DoubleAtNext,     // sent twice, the copy when the next request arrives, ahead of its answer
        Held,             // held back until releaseHeld() lets it go, ahead of the next answer
        Behind,           // held back until `param` more requests (1 when 0) have come, then it leaves
                          // ahead of that request's answer (a converter passing answers on late)
        Unsteady          // a key record answer's byte before the period is another at every answer
                          // (a record being rewritten while it is read)
    };

    ControllerFault() = default;
    explicit ControllerFault(Kind k, int answers = 1, int toCommand = -1, int parameter = 0)
        : kind(k), count(answers), command(toCommand), param(parameter)
    {}

    Kind kind = Silence;
    int count = 1; // answers it applies to; -1: until cleared
    int address = -1;
    int command = -1;
    int param = 0;
};

// The far end of the key programmer's direct controller link: В3000-2 controllers at addresses 1-127
// on one bus, reached over a pty (paced at 10 bit times per byte, or unpaced) or over UDP behind the
// В3000-Ethernet converter's 5-byte header, answers carrying the request's sequence, a fixed number or
// a count of the converter's own, or any number (setAnswerNumbers). Each controller
// answers the type query, the clock and every key command; its key memory is the console simulator's
// key store model (SimKeyStore). Answers leave after a fixed turnaround, in order; faults are applied
// on demand, and the bytes on the bus are counted.
//
//   ControllerSimulator sim;
//   sim.setController(device);               // a SimDevice: address, type, version, key memory
//   sim.start(link, &error);                 // pty (paced or not) or udp
//   sim.where();                             // the pty path, or address:port
//   sim.injectFault(ControllerFault(ControllerFault::Silence, 5));
//   sim.controller(5).keys;                  // what the controller holds now
//
// Lives in the thread that created it and needs that thread's event loop.
class ControllerSimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr int requestLogLimit = 100000;

    // What the header of an answer datagram carries as its sequence.
    enum class AnswerNumbers
    {
        Echo,  // the request's
        Fixed, // always the same number
        Own,   // the converter's own count: the number given for the first answer, one more for each
        Random // any number (the number given seeds the choice)
    };

    explicit ControllerSimulator(QObject *parent = nullptr);
    ~ControllerSimulator() override;

    // Replaces the controllers and keeps the scenario's link for start(). Stops the simulator first.
    void setScenario(const SimScenario &scenario);
    // Adds the controller or replaces the one at its address.
    void setController(const SimDevice &controller);
    void removeController(quint8 address);
    SimDevice controller(quint8 address) const { return controllers.value(address); }
    QList<quint8> addresses() const { return controllers.keys(); }
    // The time the last set-clock request gave the controller; invalid when none came.
    QDateTime clockOf(quint8 address) const { return clocks.value(address); }

    // Transports: Pty (SimLinkSetup::paced chooses the pacing) and Udp (with the header).
    bool start(const SimLinkSetup &link, QString *error = nullptr);
    bool start(QString *error = nullptr); // on the scenario's link
    void stop();
    bool isRunning() const { return medium != nullptr; }
    SimLinkSetup link() const { return linkSetup; }
    QString where() const;
    quint16 localPort() const;
    SimTransport *transport() const { return medium; }

    void setAnswerNumbers(AnswerNumbers kind, quint16 number = 0);

    // Time between a request's arrival and its answer.
    void setTurnaround(int ms) { turnaroundMs = ms; }
    int turnaround() const { return turnaroundMs; }

    // UDP: the converter's bus to the controllers runs at the rate (0, the default: it takes no time). A
    // request reaches its controller once its bytes have crossed the bus, and each frame the converter
    // passes on (an answer, and what leaves late ahead of it) once its own bytes have, one after
    // another, at 10 bit times per byte, as on a line of that rate. (A pty paces itself: SimLinkSetup.)
    void setConverterBus(int baud) { busBaud = baud; }

    // The line gives every request back as it goes out (a half-duplex adapter hearing its own
    // transmission): the request's bytes come back ahead of anything sent in reply to it; over UDP the
    // converter passes them on in a datagram of their own, numbered as an answer.
    void setEchoRequests(bool on) { echoRequests = on; }

    void injectFault(const ControllerFault &fault);
    void clearFaults() { faults.clear(); }
    // Bytes put on the bus as they are (one datagram over UDP, no header added).
    void sendRaw(const QByteArray &bytes);
    // A frame put on the bus as the next answer (over UDP behind the header an answer carries).
    void sendAnswer(const QByteArray &frame);
    // The oldest `count` answers held back (fault Held) leave ahead of the answer to the next request;
    // called from a requestReceived slot, ahead of the answer to that request. Returns how many.
    int releaseHeld(int count = 1);
    int heldAnswers() const { return int(held.size()); }

    // The whole request frames received, the last requestLogLimit.
    QList<QByteArray> requests() const { return requestLog; }
    void clearRequests() { requestLog.clear(); }
    // Bytes received and sent on the bus (frame bytes; a datagram's header is not counted).
    qint64 bytesReceived() const { return received; }
    qint64 bytesSent() const { return sent; }
    int answers() const { return answerCount; }
    void resetCounters();

signals:
    void requestReceived(const QByteArray &frame);
    void answerWritten(const QByteArray &bytes);
    void faultApplied(int kind, quint8 address);

private:
    void receive(const QByteArray &bytes);
    void handle(const QByteArray &frame);
    QByteArray answerBody(SimDevice &device, quint8 command, const QByteArray &parameters,
                          const QList<ControllerFault> &taken);
    QList<ControllerFault> takeFaults(quint8 address, quint8 command);
    QByteArray datagram(const QByteArray &frame, quint16 sequence,
                        std::optional<ControllerFault::Kind> fault) const;
    // The sequence the next answer datagram carries.
    quint16 answerNumber();
    // The delay after which bytes put on the converter's bus `delayMs` after the controller heard the
    // request have crossed it, behind what is on it already; `delayMs` itself without a bus.
    qint64 onBus(int bytes, qint64 delayMs);
    // The bytes go out again `delayMs` later, whatever the queue holds then.
    void sendAside(const QByteArray &bytes, int counted, qint64 delayMs);
    // The pieces' tags are the frame bytes they count (a datagram's header left out).
    void deliver(const QList<SimDeliveryQueue::Piece> &due);

    QMap<quint8, SimDevice> controllers;
    QMap<quint8, QDateTime> clocks;
    SimLinkSetup linkSetup;
    QPointer<SimTransport> medium;
    bool datagrams = false;
    AnswerNumbers numbers = AnswerNumbers::Echo;
    quint16 nextNumber = 0;
    QRandomGenerator randomNumbers;
    int turnaroundMs = 0;
    // The converter's bus: its rate, when it is next free and when the request last crossed it (ns on
    // the simulator's clock).
    int busBaud = 0;
    QElapsedTimer busClock;
    qint64 busFreeNs = 0;
    qint64 requestHeardNs = 0;
    bool echoRequests = false;
    QByteArray buffer;
    QList<ControllerFault> faults;
    QList<QByteArray> requestLog;
    // Copies that go out when the next request arrives (bytes, frame bytes counted).
    QList<std::pair<QByteArray, int>> copiesAtNext;
    // Answers held back (bytes, frame bytes counted), oldest first.
    QList<std::pair<QByteArray, int>> held;
    // Answers passed on late (bytes, frame bytes counted, requests still to come before they leave).
    struct Behind
    {
        QByteArray bytes;
        int counted = 0;
        int requests = 0;
    };
    QList<Behind> behind;
    quint8 unsteadyLevel = 0;
    SimDeliveryQueue deliveries;
    qint64 received = 0;
    qint64 sent = 0;
    int answerCount = 0;
};
