#pragma once

#include "ControllerSimulator.h"
#include "VadazDevice.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// The direct link against the controller bus simulator on a pty pair or on UDP (127.0.0.2, a free
// port), with what one operation reports.
class DeviceRig : public QObject
{
    Q_OBJECT
public:
    // What the link reported, in the order it came.
    struct Outcome
    {
        QList<int> searchProgress;
        QList<int> progress;
        QStringList errors;
        QList<QList<int>> found; // address, type, version
        QList<QPair<int, QByteArray>> keys;
        QList<int> programmed;
        QStringList events; // "error", "keys N", "programmed N", "stop"
        int stops = 0;
    };

    // Answers within milliseconds: short waits keep the tests quick.
    static VadazDevice::Timings quickTimings();
    static quint16 freeUdpPort();

    DeviceRig();
    ~DeviceRig() override;

    // Starts the simulator (unpaced pty unless paced) and points the link at it.
    bool open(bool udp, bool paced = false);
    // Runs one operation until its signalStop, and a moment longer to see that nothing follows.
    Outcome run(const std::function<bool()> &start, int timeoutMs = 30000);
    // A new link object on the same port or converter, as after the program was started again: the
    // operations run from now on are its own.
    VadazDevice &restartLink();

    // The next `times` answers to `command` (-1: every one) are this frame instead of the controller's own.
    void answerWith(quint8 command, const QByteArray &frame, int times = 1);
    // The request frames of one command that reached the simulator.
    QList<QByteArray> requestsOf(quint8 command) const;

    ControllerSimulator sim;
    VadazDevice device;
    bool udp = false;

private:
    void watch(VadazDevice &link);

    Outcome outcome;
    std::unique_ptr<VadazDevice> restarted;
    VadazDevice *current = &device;
};
