#pragma once

#include "SimModel.h"
#include "SimTransport.h"

#include <QTimer>

class QTcpSocket;

// The console connects to the server from its own address and keeps trying, a pause apart, while
// the connection is refused or lost.
class SimTcpClientTransport : public SimTransport
{
    Q_OBJECT
public:
    explicit SimTcpClientTransport(const SimLinkSetup &setup, QObject *parent = nullptr);
    ~SimTcpClientTransport() override;

    bool open(QString *error) override;
    void close() override;
    void write(const QByteArray &bytes) override;
    bool dropConnection() override;
    QString where() const override;
    quint16 localPort() const override;

    bool isConnected() const;

private:
    void connectNow();
    void lost();

    SimLinkSetup setup;
    QTcpSocket *socket = nullptr;
    QTimer retry;
    bool wasConnected = false;
};
