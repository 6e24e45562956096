/*
 * Speaks the framed protocol over one socket. readFrames() runs whenever bytes arrive and queues
 * the payloads, and the waits spin the event loop so that it can run meanwhile. waitFor() takes
 * messages from that queue by their command byte, and the login steps are each a send followed by
 * such a wait. identify() has to succeed before answer() or loginOperator(), since both compute
 * their digest from the challenge it stored.
 */
#include "TestClient.h"

#include <QNetworkProxy>
#include <QTest>

TestClient::TestClient(QObject *parent) : QObject(parent)
{
    tcp.setProxy(QNetworkProxy::NoProxy);
    connect(&tcp, &QTcpSocket::readyRead, this, &TestClient::readFrames);
}

bool TestClient::connectTo(quint16 port, const QHostAddress &local, int timeoutMs)
{
    // The old connection goes before the parser and the queue are reset, so no half-read frame or
    // leftover message mixes with the new stream. The last challenge and the keep-alive setting
    // are kept.
    close();
    frame.reset();
    messages.clear();
    keepAlives = 0;
    broken = false;
    // Binding before the connect fixes the source address the server sees; port 0 leaves the port
    // to the system.
    if (!tcp.bind(local, 0))
        return false;
    tcp.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return QTest::qWaitFor([this]() { return tcp.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
}

void TestClient::close()
{
    // abort() drops unsent bytes and leaves the socket unconnected at once, without waiting for
    // the server.
    tcp.abort();
}

bool TestClient::isConnected() const
{
    return tcp.state() == QAbstractSocket::ConnectedState;
}

bool TestClient::waitForDisconnected(int timeoutMs)
{
    return QTest::qWaitFor([this]() { return tcp.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void TestClient::send(const ClientMessage &message, bool compress)
{
    tcp.write(TcpFrame::encode(message.bytes(), compress));
}

void TestClient::send(quint8 command, bool compress)
{
    send(ClientMessage(command), compress);
}

void TestClient::sendRaw(const QByteArray &bytes)
{
    tcp.write(bytes);
}

void TestClient::sendKeepAlive()
{
    tcp.write(TcpFrame::keepAlive());
}

void TestClient::readFrames()
{
    // One signal may bring several frames, so reading goes on until a frame is incomplete; its
    // rest comes with a later signal. After unreadable data nothing more is read until connectTo()
    // resets the state.
    while (!broken) {
        QByteArray payload;
        switch (frame.read(tcp, payload)) {
        case TcpFrame::Result::Incomplete:
            return;
        case TcpFrame::Result::Message:
            messages << payload;
            break;
        case TcpFrame::Result::KeepAlive:
            ++keepAlives;
            if (answerKeepAlives)
                sendKeepAlive();
            break;
        case TcpFrame::Result::BadMarker:
        case TcpFrame::Result::TooLarge:
        case TcpFrame::Result::BadData:
            broken = true;
            break;
        }
    }
}

QByteArray TestClient::waitFor(quint8 command, int timeoutMs)
{
    QByteArray found;
    const auto take = [this, command, &found]() {
        // Only the first match is removed: with commands 4, 81, 4 queued, a wait for 81 leaves the
        // two 4s in order. The queue is searched before the connection is looked at, so a message
        // that came just before a disconnect is still found.
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (!messages.at(i).isEmpty() && quint8(messages.at(i).at(0)) == command) {
                found = messages.takeAt(i);
                return true;
            }
        }
        // Returning true here ends the wait early on a lost connection, with found still empty.
        // Bytes not yet read keep the wait going.
        return tcp.state() == QAbstractSocket::UnconnectedState && tcp.bytesAvailable() == 0;
    };
    if (!QTest::qWaitFor(take, timeoutMs))
        return QByteArray();
    return found;
}

bool TestClient::identify(const QString &armid, int timeoutMs)
{
    ClientMessage request(ClientMessage::Identify);
    request << armid;
    send(request);
    const QByteArray reply = waitFor(ClientMessage::Challenge, timeoutMs);
    if (reply.isEmpty())
        return false;
    ClientMessage in(reply);
    in >> lastChallenge;
    return in.isValid();
}

bool TestClient::answer(const QByteArray &secret, int timeoutMs)
{
    ClientMessage request(ClientMessage::LoginAnswer);
    request << ClientMessage::answerDigest(lastChallenge, secret);
    send(request);
    // A time-out, a disconnect and a different reply all give false; a different reply stays in
    // the queue, where the test can look at it.
    return !waitFor(ClientMessage::LoginAccepted, timeoutMs).isEmpty();
}

bool TestClient::login(const QString &armid, const QByteArray &secret, int timeoutMs)
{
    // Without a challenge the answer is not sent. Each step has the full time limit, so a login
    // may take twice as long.
    return identify(armid, timeoutMs) && answer(secret, timeoutMs);
}

std::optional<TestClient::OperatorRights> TestClient::loginOperator(const QByteArray &secret, int timeoutMs)
{
    ClientMessage request(ClientMessage::OperatorLogin);
    request << ClientMessage::answerDigest(lastChallenge, secret);
    send(request);
    const QByteArray reply = waitFor(ClientMessage::OperatorReply, timeoutMs);
    if (reply.isEmpty())
        return std::nullopt;
    ClientMessage in(reply);
    OperatorRights rights;
    in >> rights.name >> rights.fullAccess;
    // The fields must be read in the order they are sent: zones, relays, readers. The || keeps
    // that order and stops at the first map that fails.
    if (!ClientMessage::readRights(in.stream(), rights.zones) ||
        !ClientMessage::readRights(in.stream(), rights.relays) ||
        !ClientMessage::readRights(in.stream(), rights.readers) || !in.isValid())
        return std::nullopt;
    return rights;
}

QByteArray TestClient::secretOf(const QString &password)
{
    return ClientMessage::passwordDigest(password);
}
