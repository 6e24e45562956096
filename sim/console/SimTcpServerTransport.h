#pragma once

#include "SimModel.h"
#include "SimTransport.h"

#include <QPointer>

class QTcpServer;
class QTcpSocket;

// The console listens on its address and port; the server connects to it. One connection at a time:
// a new one replaces the one before, as a console's single network channel does.
class SimTcpServerTransport : public SimTransport
{
    Q_OBJECT
public:
    explicit SimTcpServerTransport(const SimLinkSetup &setup, QObject *parent = nullptr);
    ~SimTcpServerTransport() override;

    bool open(QString *error) override;
    void close() override;
    void write(const QByteArray &bytes) override;
    bool dropConnection() override;
    QString where() const override;
    quint16 localPort() const override;

private:
    void accept();

    SimLinkSetup setup;
    QTcpServer *server = nullptr;
    QPointer<QTcpSocket> peer;
};
