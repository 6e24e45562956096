#pragma once

#include "SimModel.h"
#include "SimTransport.h"

#include <QHostAddress>

class QUdpSocket;

// The console's UDP socket, bound to its own address and port. Answers go to the sender of the last
// request. With the header, every datagram carries the 5-byte header in front of its frame bytes:
// datagrams whose header is wrong are dropped, and answers longer than one header can announce are
// sent in several datagrams.
class SimUdpTransport : public SimTransport
{
    Q_OBJECT
public:
    SimUdpTransport(const SimLinkSetup &setup, bool withHeader, QObject *parent = nullptr);
    ~SimUdpTransport() override;

    bool open(QString *error) override;
    void close() override;
    void write(const QByteArray &bytes) override;
    void writeRaw(const QByteArray &bytes) override;
    QString where() const override;
    quint16 localPort() const override;

    // Datagrams dropped for a wrong header.
    int rejectedDatagrams() const { return rejected; }
    // The header sequence of the last request taken.
    quint16 lastRequestSequence() const { return requestSequence; }

private:
    void readPending();

    SimLinkSetup setup;
    bool headed;
    QUdpSocket *socket = nullptr;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    quint16 sequence = 0;
    quint16 requestSequence = 0;
    int rejected = 0;
};
