#pragma once

#include "CanalClient.h"

#include <QLocalSocket>
#include <QString>

// The client end of the server's local channel: one QLocalSocket to the server (or Vintor) running
// from the same program folder, named by localServerName (LocalServerName.h), in the temporary folder as
// the server takes it (TemporaryFolder.h). The configurator uses it for channel 1, the access-key
// programmer for channel 3. Besides the log, every status text is emitted by signalStrState. Where the
// socket cannot be reached for its folder (the folder is not there, one on the way may not be entered,
// the path is too long for a socket), that is said once, with its fix, as a status text and a critical
// message, and tried again every second. Everything else is CanalClient's.
//
//   CanalLocalSocket *canal = new CanalLocalSocket(window);
//   canal->openLog(QStringLiteral("CanalLocalSocket.log"));
//   canal->setServerName(localServerName(appDir));
//   canal->reconnect();
//   canal->slotReg(consumer.link(), 3);
class CanalLocalSocket : public CanalClient
{
    Q_OBJECT
public:
    explicit CanalLocalSocket(QObject *parent = nullptr);
    ~CanalLocalSocket() override;

    // Set before the first reconnect().
    void setServerName(const QString &name) { serverName = name; }
    QString name() const { return serverName; }

signals:
    void signalStrState(const QString &text);

public slots:
    // Any socket error: as reconnectTime().
    void error(QLocalSocket::LocalSocketError socketError);

protected:
    QIODevice &stream() override { return socket; }
    bool socketConnected() const override { return socket.state() == QLocalSocket::ConnectedState; }
    QString attemptText() const override;
    void openSocket() override;
    void closeSocket() override;
    void attachLink(SocketLink *link) override;
    void statusChanged(const QString &text) override;

private:
    // Why no socket can be reached at path for its folder, with the fix; empty when it may be.
    static QString unreachableBecause(const QString &path);

    QString serverName;
    QLocalSocket socket;
    QString toldWhy; // the reason said last, until a connection is tried again
};
