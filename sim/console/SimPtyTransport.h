#pragma once

#include "SimModel.h"
#include "SimTransport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>

class QSocketNotifier;

// A serial line made of a pseudo-terminal pair: the simulator holds the master side, the server
// opens the slave path as a serial port. The line is paced at 10 bit times per byte (start bit, 8
// data bits, stop bit) at the configured rate in both directions: answer bytes leave no faster than
// the rate allows, and a received request is handed on only when its last byte would have arrived.
// Unpaced, bytes cross at once (quick functional tests).
class SimPtyTransport : public SimTransport
{
    Q_OBJECT
public:
    explicit SimPtyTransport(const SimLinkSetup &setup, QObject *parent = nullptr);
    ~SimPtyTransport() override;

    bool open(QString *error) override;
    void close() override;
    void write(const QByteArray &bytes) override;
    QString where() const override;

    // The slave device (e.g. /dev/pts/3).
    QString slavePath() const { return slave; }
    // Nanoseconds one byte takes on the line; 0 when unpaced.
    qint64 byteTimeNs() const;

private:
    struct Arrival
    {
        qint64 dueNs = 0;
        QByteArray bytes;
    };

    void readMaster();
    void releaseArrivals();
    void sendDue();

    SimLinkSetup setup;
    int master = -1;
    int slaveHold = -1;
    QString slave;
    QSocketNotifier *notifier = nullptr;
    QElapsedTimer clock;

    QByteArray txPending;
    qint64 txStartNs = 0;
    qint64 txSent = 0;
    QTimer txTimer;

    QList<Arrival> arrivals;
    qint64 rxFreeNs = 0;
    QTimer rxTimer;
};
