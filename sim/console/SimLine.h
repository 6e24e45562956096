#pragma once

#include "FrameReceiver.h"
#include "SimDeliveryQueue.h"
#include "SimModel.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>

class SimConsole;
class SimTransport;

// One line: the consoles that share a medium. It cuts the received bytes into request frames,
// hands each to the console of its address, frames the answers and delivers them through the
// transport, after the answer delay and with the faults injected for them.
class SimLine : public QObject
{
    Q_OBJECT
public:
    explicit SimLine(QObject *parent = nullptr);

    void setTransport(SimTransport *transport);
    // Consoles are not owned; a console deleted elsewhere leaves the line by itself.
    void addConsole(SimConsole *console);
    void removeConsoles() { consoles.clear(); }
    SimConsole *console(quint8 address) const { return consoles.value(address); }
    QList<SimConsole *> allConsoles() const { return consoles.values(); }

    void setAnswerDelay(int ms) { answerDelayMs = ms; }
    void injectFault(const SimFault &fault);
    // Forgets every fault, and an answer held back for merging.
    void clearFaults();
    int pendingFaults() const { return int(faults.size()); }
    // Writes bytes onto the medium as they are, in turn with the answers.
    void sendRaw(const QByteArray &bytes);
    // Starts a new exchange: forgets partly received bytes (a new connection).
    void resetReceiver();

    // The framed answer with one checksum byte made wrong (body index: 3 the header's, 5 + L the data
    // part's); exposed for the tests of this simulator.
    static QByteArray corruptBodyByte(const QByteArray &frame, int bodyIndex);

public slots:
    void receive(const QByteArray &bytes);

signals:
    void requestReceived(const ConsoleFrame &request);
    void answerWritten(quint8 address, const QByteArray &bytes);
    void faultApplied(int kind, quint8 address);

private:
    void answer(const ConsoleFrame &answer);
    QList<SimFault> takeFaults(quint8 address);

    QMap<quint8, SimConsole *> consoles;
    QPointer<SimTransport> transport;
    FrameReceiver receiver{FrameReceiver::Role::Console};
    QList<SimFault> faults;
    QByteArray mergeHeld;
    SimDeliveryQueue deliveries;
    QRandomGenerator noise{20240531u};
    int answerDelayMs = 0;
};
