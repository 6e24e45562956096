#pragma once

#include "SimModel.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// The medium a simulated console speaks on: a pty, a UDP socket or a TCP connection. It hands every
// received chunk on and writes each delivery as it is given (one write, or one datagram).
class SimTransport : public QObject
{
    Q_OBJECT
public:
    explicit SimTransport(QObject *parent = nullptr) : QObject(parent) {}

    // The transport the link names, not yet open.
    static SimTransport *create(const SimLinkSetup &link, QObject *parent);

    virtual bool open(QString *error) = 0;
    virtual void close() = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Bytes as they are: on a datagram medium one datagram without the envelope write() adds.
    virtual void writeRaw(const QByteArray &bytes) { write(bytes); }
    // Ends the current connection as a vanished peer would; false when the medium has none.
    virtual bool dropConnection() { return false; }
    // What the server is configured with to reach the console (a device path, an address and port).
    virtual QString where() const = 0;
    // The local port of a socket transport; 0 for others.
    virtual quint16 localPort() const { return 0; }

signals:
    void received(const QByteArray &bytes);
    void connectionChanged(bool connected);
};
