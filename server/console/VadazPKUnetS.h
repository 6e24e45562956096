#pragma once

#include "CommandOrigin.h"
#include "CommandRequester.h"
#include "VadazBD.h"
#include "VadazNotes.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>

// The command interface of one console: what the client services, the console bridge and the scripts
// hold every console by, whether this server polls it (VadazPKU) or reaches it through a peer server
// (the network console). Through its virtual base VadazBD a pointer to it also reaches the console's
// configuration, live state, journals, measurement history and the VadazState signals.
//
// Every command operation only queues: it returns at once, reports nothing, and the result comes back
// as state changes and events. It is safe to call from any thread (the console object guards its queue
// with its own lock). A command to an object or device the console does not have is still sent; the
// console's answer decides. Action bytes go to the console unchanged.
//
// Callers record who issued a command before queuing it, on the same object: setShOrigin or
// setShOrigins before controlSh or controlShs, setRdOrigin before controlReader, setRlOrigin before
// controlRelay. An origin names only the events that follow its command: it is forgotten when the
// console's link is reset and a minute after it was set.
//
// Object keys are (device address << 8) | number on the device.
class VadazPKUnetS : public virtual VadazBD
{
public:
    // Kinds of requestParam: which value of a zone is wanted.
    enum ParamKind : quint8
    {
        AdcValue = 0,
        CounterValue = 7,
        IntervalValue = 8,
        DustValue = 10
    };

    VadazPKUnetS();
    ~VadazPKUnetS() override;

    // --- Who issued the next command on an object (replaces an earlier origin of that object). A plain
    // quint16 converts to a local origin; a peer server's words go in as CommandOrigin::fromPeer(word).
    virtual void setRlOrigin(quint16 relay, CommandOrigin origin) = 0;
    virtual void setRdOrigin(quint16 reader, CommandOrigin origin) = 0;
    virtual void setShOrigin(quint16 zone, CommandOrigin origin) = 0;
    virtual void setShOrigins(const QSet<quint16> &zones, CommandOrigin origin) = 0;

    // Requests sent (high 16 bits) and answers received (low 16 bits) since the last call; resets it.
    virtual quint32 takeExchangeCount() = 0;

    // --- Controls.
    // Zone command 0x0913 (the scripts arm with action 2 and disarm with 0).
    virtual void controlSh(quint16 zone, quint8 action) = 0;
    // controlSh for every zone of the set, in the set's order.
    void controlShs(const QSet<quint16> &zones, quint8 action) override = 0;
    // Relay command 0x0915 with its program and two times (the scripts pass 0, 0, 0 unless told).
    void controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1,
                      quint16 time2) override = 0;
    // Reader command 0x0923.
    void controlReader(quint16 reader, quint8 action) override = 0;
    // One measured value of a zone (or, zone 0, of the device itself) for the measurement history.
    virtual void queryADC(quint16 object) = 0;
    // Asks for a value (ParamKind) of a zone, sent when the console has nothing else to report. The
    // value comes back as a signal of the measurement history (VadazADC). Devices 0 and 128-255 and
    // other kinds are ignored.
    virtual void requestParam(quint16 object, quint8 kind) = 0;
    virtual void requestParams(const QSet<quint16> &objects, quint8 kind) = 0;
    // Device buzzer (sub-function 11) and display text (sub-function 12, IBM 866, at most 16 bytes go
    // out).
    void sendDeviceBeep(quint8 device, quint8 action) override = 0;
    void sendDeviceText(quint8 device, const QString &text) override = 0;

    // controlPart for every partition (or group) of the set.
    void controlParts(const QSet<quint16> &parts, quint8 action) override;
    // controlSh for every zone of the partition, or of every partition of a group; none: nothing sent.
    void controlPart(quint16 part, quint8 action);

    // --- Timer duties of the client services; the defaults do nothing.
    // Once a second: ages the objects awaiting their state after a command.
    virtual void ageRequests();
    // Every hour: the same as checkClock for a polled console.
    virtual void hourlyClockCheck();
    // Reads the console clock and corrects it when it is more than 2 seconds off.
    virtual void checkClock();
    // Does nothing in every console kind of this server.
    virtual void takeOverFiles(const QString &configFile, const QString &passwordFile);
    // True once the console has had nothing more to report 20 times in a row since its link came up.
    virtual bool isPollFinished() const;

    // --- Controls the console object refuses (a console that holds commands behind an answer the disk
    // does not take): the handler gets who asked, the console and the text to show them, from any
    // thread and with the console's lock held, so it only hands them on. Set by the client services.
    using RefusalHandler = std::function<void(const CommandRequester &, quint16, const QString &)>;
    void setRefusalHandler(RefusalHandler handler);

    // The zone keys of a partition; for a partition group the union over its partitions.
    QSet<quint16> partZones(quint16 part) const;

    // --- Name tables. Each setter replaces its tables whole; readers get consistent copies.
    // This server's workstation and operator names (local origins) and the access-key holders (key code
    // as lower-case hexadecimal text -> holder name), given by the start-up.
    void setLocalNames(const QMap<quint8, QString> &workstations, const QMap<quint8, QString> &operators);
    void setKeyHolders(const QMap<QByteArray, QString> &holders);
    // The workstation and operator names that the peer server polling through this console sent.
    void setPeerNames(const QMap<quint8, QString> &workstations, const QMap<quint8, QString> &operators);
    QMap<QByteArray, QString> keyHolders() const;
    // The tables given by setLocalNames (a network console hands them to the server polling it).
    QMap<quint8, QString> localWorkstationNames() const;
    QMap<quint8, QString> localOperatorNames() const;

    // "%1, [АРМ]: %2" with the operator's and the workstation's name, from the local or the peer
    // tables; a name that is not in its table counts as empty. An empty origin gives an empty text.
    QString originName(CommandOrigin origin) const;

    // The operators' notes on the console's partitions: loaded by the start-up, changed by saveNotes on
    // the client services' thread only.
    VadazNotes notes;

protected:
    // Hands a refusal to the handler, when there is one and someone asked.
    void tellRefused(const CommandRequester &requester, quint16 console, const QString &text) const;

private:
    mutable std::mutex refusalLock;
    RefusalHandler refusalHandler; // guarded by refusalLock
    mutable std::mutex namesLock;
    QMap<quint8, QString> workstationNames;    // guarded by namesLock
    QMap<quint8, QString> operatorNames;       // guarded by namesLock
    QMap<quint8, QString> altWorkstationNames; // guarded by namesLock
    QMap<quint8, QString> altOperatorNames;    // guarded by namesLock
    QMap<QByteArray, QString> keyHolderNames;  // guarded by namesLock
};
