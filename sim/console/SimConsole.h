#pragma once

#include "ConsoleFrame.h"
#include "SimModel.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <optional>

// One simulated console: takes the requests addressed to it and answers them as a console does.
//
// Idle polls get the oldest waiting data answer (events, and the answers to earlier requests) or an
// empty answer. A data answer stays outstanding until the server acknowledges its frame sequence;
// until then every poll gets the same answer again, with the same sequence. Class 7 and class 9
// requests are acknowledged with their own frame sequence and executed once: the same request sent
// again (unacknowledged) is acknowledged again but not run twice. Their results join the queue of
// data answers. Bit 7 of an answer's type says that more data answers are waiting.
//
// Lives in one thread; everything runs in that thread's event loop.
class SimConsole : public QObject
{
    Q_OBJECT
public:
    explicit SimConsole(const SimConsoleSetup &setup, QObject *parent = nullptr);

    quint8 address() const { return config.address; }

    // The answer to one request frame; nothing for acknowledgements and unknown request types.
    std::optional<ConsoleFrame> handleRequest(const ConsoleFrame &request);

    // Applies the event's effect on the state and queues its answer. A zone event without other1
    // carries the zone's partition.
    void raiseEvent(const SimEvent &event);
    // Queues any answer payload as it is.
    void queueAnswer(const QByteArray &payload);
    // Data answers not yet acknowledged (queued and outstanding).
    int waitingAnswers() const;
    // The data answer sent and not yet acknowledged, if any.
    std::optional<quint8> outstandingSequence() const;
    // Acknowledgements of data answers are lost on the way while set: the answer stays outstanding and
    // is handed over again at every poll.
    void setAcknowledgementsLost(bool lost) { acknowledgementsLost = lost; }

    QDateTime clock() const;
    void setClock(const QDateTime &time);

    // State of the installation.
    const SimConsoleSetup &setup() const { return config; }
    bool hasDevice(quint8 address) const;
    SimDevice device(quint8 address) const;
    void setDevice(const SimDevice &device);
    void setDevicePresent(quint8 address, bool present);
    QByteArray zoneStates(quint16 key) const;
    void setZoneStates(quint16 key, const QByteArray &states);
    int exitState(quint16 key) const;
    int relayState(quint16 key) const;
    int readerState(quint16 key) const;
    void setObjectState(SimEvent::Target target, quint16 key, quint8 state);

    // Requests of class 7 and 9 as they arrived (the last `commandLogLimit`).
    QList<SimCommand> commands() const { return commandLog; }
    void clearCommands() { commandLog.clear(); }

    static constexpr int commandLogLimit = 10000;

signals:
    void commandReceived(const SimCommand &command);
    void objectChanged(int target, quint16 key); // SimEvent::Target, (device << 8) | number
    void deviceChanged(quint8 address);
    void eventQueued(const QByteArray &payload);
    void answerSent(quint8 sequence, const QByteArray &payload, bool repeated);
    void answerAcknowledged(quint8 sequence);
    void clockChanged(const QDateTime &time);

private:
    struct Outstanding
    {
        quint8 sequence = 0;
        QByteArray payload;
    };

    ConsoleFrame dataOrEmpty(quint8 frameSequence);
    void runCommand(const SimCommand &command);
    void runPoll(const SimCommand &command);
    void runDeviceCommand(const SimCommand &command);
    QByteArray groupRead(const SimDevice &device, quint8 group, const QByteArray &units) const;
    void react(const SimReaction &reaction, SimEvent::Target target, quint16 key, int defaultState);
    SimDevice *findDevice(quint8 address);
    quint8 answerType(quint8 base) const;
    QByteArray deviceAnswer(quint8 sequence, quint8 device, quint8 function) const;

    SimConsoleSetup config;
    QList<QByteArray> queue;
    std::optional<Outstanding> outstanding;
    quint8 nextSequence = 1;
    bool acknowledgementsLost = false;
    qint64 clockOffsetMs = 0;
    QByteArray lastCommandPayload;
    QList<SimCommand> commandLog;
};
