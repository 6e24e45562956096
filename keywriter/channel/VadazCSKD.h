#pragma once

#include "SocketLink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The key programmer's client of the access-key channel (channel 3 of the server's local channel, or
// of the TCP channel to Vintor): it turns searches, reads and writes into access-key messages
// (SkdMessage.h) and reports the replies through the same seven signals, with the same arguments and
// in the same order, as the direct link VadazDevice, so the main window handles both alike.
//
// The session: on the local channel it is open as soon as the link is connected, and the server
// grants it with the first message; over TCP the client sends the password (message 2) on connect and
// waits for the grant. A refusal ends a running operation with its reason. On the local channel the
// server refuses only while another program holds the session, so the next operation asks again.
//
// Replies are taken only for what is in flight: keys read (9) and written (11) only for the address
// asked last, and a key list that does not decode whole ends the operation with an error; nothing of
// such a reply is delivered. An error reported during a read or write names the controller asked,
// as the direct link's errors do, when the peer's text does not.
//
// Everything runs in the main thread. Created without a parent, as the main window's member.
class VadazCSKD : public QObject
{
    Q_OBJECT
public:
    static constexpr quint8 channel = 3;

    explicit VadazCSKD(QObject *parent = nullptr);
    ~VadazCSKD() override;

    // The link to register on channel 3 of the channel object in use.
    SocketLink *socketLink() { return &link; }

    // The bytes of message 2 on the TCP channel. Never logged.
    void setPassword(const QByteArray &bytes) { password = bytes; }
    QByteArray currentPassword() const { return password; }
    // true: local channel; false: TCP (the password decides).
    void setLocal(bool isLocal) { local = isLocal; }
    bool isLocal() const { return local; }

    bool isPeerConnected() const { return isConnected; }
    bool isSessionGranted() const { return isAuthorised; }
    bool isBusy() const { return busy; }

    // An operation starts only with a connected and granted channel; without one it ends at once with
    // "Нет связи с сервером." and signalStop. While an operation runs a new one is ignored (false).
    bool startSearch();
    // signalKeys per address, in the order given.
    bool startRead(const QList<quint8> &addresses);
    // One DeviceKeyTable per address; the write ends when either list runs out.
    bool startWrite(const QList<quint8> &addresses, const QList<QByteArray> &tables);
    // Ends the running operation: the peer is told to stop, signalStop.
    void stop();

signals:
    void changeConnectionState(bool connected, const QString &text = QString());
    void signalProgtess1(qint8 percent);
    void signalProgtess2(qint8 percent);
    void signalError(const QString &text);
    void signalStop();
    void signalFoundDev(uchar address, uchar type, ushort version);
    void signalKeys(uchar address, const QByteArray &keyList);
    void signalKeysProgrammed(uchar address);

public slots:
    void connected();
    void disconnected();
    void readyRead(const QByteArray &payload);

private:
    bool canSend() const;
    // An operation may start: not busy, and a granted channel (else it ends at once); busy is set.
    bool begin();
    void sendNextRead();
    void sendNextWrite();
    void sendStop();
    void noConnection();
    // Ends the running operation with the text (none when empty): the peer is told to stop.
    void endWithError(const QString &text);
    void finish();
    void send(const QByteArray &message);
    void sessionAnswer(bool granted, qint8 reason);
    // The reply is the one the operation waits for, for the address in flight.
    bool isAwaited(qint8 reply, quint8 address) const;

    QByteArray password;
    QList<quint8> readAddresses;
    QList<quint8> writeAddresses;
    QList<QByteArray> writeTables;
    bool local = true;
    SocketLink link;
    bool isConnected = false;
    bool busy = false;
    bool isAuthorised = false;
    // The local server refused because another program held the session: it may grant the next time.
    bool heldElsewhere = false;
    // The address whose keys are being read or written, and the reply that ends it; -1 and 0 when
    // none.
    int inFlight = -1;
    qint8 awaitedReply = 0;
};
