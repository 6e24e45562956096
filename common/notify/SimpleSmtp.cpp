/*
 * Drives an SMTP dialogue as a state machine on socket signals, so that no call waits for the
 * server. start() connects, and connected() swaps the connection timer for the dialogue timer.
 * From then on readyRead() gathers complete replies, and handleReply() answers each with the next
 * command and moves state one step. A failed connection leaves through connectFailed(), the
 * dialogue through end() or the time-out; these set state to Over, after which no reply is read.
 */
#include "SimpleSmtp.h"

#include <QNetworkProxy>
#include <QTimerEvent>

namespace {

// A value names the reply being waited for, not the command to write next: in Ehlo the EHLO is
// already out and its 250 is due.
enum State
{
    Greeting = 0,
    Ehlo = 1,
    Auth = 2,
    MailFrom = 3,
    RcptTo = 4,
    Data = 5,
    Message = 6,
    Over = 7,
};

} // namespace

SimpleSmtp::SimpleSmtp(QObject *parent) : QObject(parent)
{
    // A reply line longer than this never completes; the time-out then ends the exchange.
    socket.setReadBufferSize(maxReplySize);
    // Straight to the mail server, as the console links: no proxy look-up before connecting.
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QSslSocket::readyRead, this, &SimpleSmtp::readyRead);
}

void SimpleSmtp::setMail(const QString &description_, const QByteArray &recipient_, const QByteArray &sender_,
                         const QByteArray &password_, const QByteArray &message_)
{
    description = description_;
    recipient = recipient_;
    sender = sender_;
    password = password_;
    message = message_;
    state = Greeting;
}

void SimpleSmtp::start(const QString &host_, quint16 port_, int timeoutMs_)
{
    host = host_;
    port = port_;
    timeoutMs = timeoutMs_;
    connect(&socket, &QSslSocket::connected, this, &SimpleSmtp::connected);
    // A lambda has no slot to name in disconnect(), so the handle is kept to end this connection
    // later.
    connectErrorConnection =
        connect(&socket, &QAbstractSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError) { connectFailed(socket.errorString()); });
    connectTimerId = startTimer(timeoutMs);
    socket.connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// Runs when the TCP connection stands, before the TLS handshake is through, so the second
// timeoutMs covers the handshake as well as the dialogue.
void SimpleSmtp::connected()
{
    disconnect(connectErrorConnection);
    killTimer(connectTimerId);
    connectTimerId = 0;
    timerId = startTimer(timeoutMs, Qt::CoarseTimer);
    connect(&socket, &QAbstractSocket::errorOccurred, this, &SimpleSmtp::socketError, Qt::UniqueConnection);
}

void SimpleSmtp::connectFailed(const QString &reason)
{
    // A zero id means the attempt is already settled, so a late error reports nothing.
    if (!connectTimerId)
        return;
    disconnect(connectErrorConnection);
    killTimer(connectTimerId);
    connectTimerId = 0;
    state = Over;
    socket.abort();
    emit status(reason + QStringLiteral(" (%1:%2)").arg(host).arg(port));
    emit finished();
}

void SimpleSmtp::timerEvent(QTimerEvent *event)
{
    if (connectTimerId && event->timerId() == connectTimerId) {
        connectFailed(QStringLiteral("Socket operation timed out"));
        return;
    }
    if (!timerId || event->timerId() != timerId) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(timerId);
    timerId = 0;
    state = Over; // a reply that still comes changes nothing
    emit status(QStringLiteral("Истекло время ожидания. ") + description);
    emit finished();
}

void SimpleSmtp::readyRead()
{
    // Only complete lines are read, and a reply is acted on once its last line is in: a line whose
    // code is followed by a hyphen announces more lines.
    while (state != Over && socket.canReadLine()) {
        const QByteArray line = socket.readLine();
        if (reply.size() < maxReplySize)
            reply += QString::fromUtf8(line);
        QByteArray bare = line;
        while (bare.endsWith('\n') || bare.endsWith('\r'))
            bare.chop(1);
        // With "250-one" and "250 two" the first line is only collected, and the second hands both
        // to handleReply() together. A bare "250" is shorter than 4 and counts as a last line.
        if (bare.size() >= 4 && bare[3] == '-')
            continue;
        const QString complete = reply;
        reply.clear();
        handleReply(complete);
    }
}

void SimpleSmtp::handleReply(const QString &text)
{
    bool ok = false;
    const uint code = text.left(3).toUInt(&ok);
    // -1 matches no state, so a reply whose first three characters are no number ends the dialogue
    // like an unexpected code.
    switch (ok ? state : -1) {
    case Greeting:
        if (code == 220) {
            socket.write("EHLO localhost\r\n");
            state = Ehlo;
            return;
        }
        break;
    case Ehlo:
        if (code == 250) {
            // The field before the first NUL, the identity to act as, stays empty. Sender "a" with
            // password "b" gives the bytes 00 61 00 62, sent as AGEAYg==.
            QByteArray plain;
            plain += '\0';
            plain += sender;
            plain += '\0';
            plain += password;
            socket.write("AUTH PLAIN " + plain.toBase64() + "\r\n");
            state = Auth;
            return;
        }
        break;
    case Auth:
        if (code == 235) {
            socket.write("MAIL FROM:<" + sender + ">\r\n");
            state = MailFrom;
            return;
        }
        break;
    case MailFrom:
        if (code == 250) {
            socket.write("RCPT TO:<" + recipient + ">\r\n");
            state = RcptTo;
            return;
        }
        break;
    case RcptTo:
        if (code == 250) {
            socket.write("DATA\r\n");
            state = Data;
            return;
        }
        break;
    case Data:
        if (code == 354) {
            // The lone dot ends the mail; the CR LF before it closes a last line that has no line
            // end of its own.
            socket.write(message + "\r\n.\r\n");
            state = Message;
            return;
        }
        break;
    case Message:
        if (code == 250) {
            end(QStringLiteral("Отправлено: ") + description);
            return;
        }
        break;
    default:
        break;
    }
    // An unexpected reply lands here: the server's own words become the status, with several lines
    // folded into one.
    end(text.simplified());
}

void SimpleSmtp::end(const QString &text)
{
    state = Over;
    if (timerId) {
        killTimer(timerId);
        timerId = 0;
    }
    // Cut before close(), so that closing cannot add an error text to the outcome.
    disconnect(&socket, &QAbstractSocket::errorOccurred, this, &SimpleSmtp::socketError);
    socket.close();
    emit status(text);
    emit finished();
}

void SimpleSmtp::socketError(QAbstractSocket::SocketError err)
{
    if (state == Over)
        return;
    emit status(QStringLiteral("Ошибка (%1): %2.").arg(int(err)).arg(socket.errorString()));
}
