#include "Smtp.h"

#include "SimpleSmtp.h"

#include <QTimerEvent>

namespace {

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

} // namespace

Smtp::Smtp(QObject *parent) : QObject(parent) {}

void Smtp::setTimeout(int ms)
{
    timeoutMs = qMax(1, ms);
}

void Smtp::setDelayUnit(int ms)
{
    delayUnitMs = qMax(0, ms);
}

QByteArray Smtp::composeMessage(const QString &to, const QString &from, const QString &subject,
                                const QString &body)
{
    // Lone CRs and LFs become CR LF first, so that every line is seen by the dot-stuffing below.
    QByteArray text = body.toUtf8();
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    text.replace("\n", "\r\n");
    if (text.startsWith('.'))
        text.prepend('.');
    text.replace("\r\n.", "\r\n..");

    QByteArray message;
    message += "To: " + to.toUtf8() + "\r\n";
    message += "From: " + from.toUtf8() + "\r\n";
    message += "Subject: =?utf-8?B?" + subject.toUtf8().toBase64() + "?=\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    message += text;
    return message;
}

void Smtp::send(const QString &to_, const QString &from_, const QString &pass_, const QString &subject_,
                const QString &body, const QString &host_, ushort port_)
{
    // A line break in an address or a header would let the text add commands or header lines.
    if (hasLineBreak(to_)) {
        refuse(QStringLiteral("To"));
        return;
    }
    if (hasLineBreak(from_)) {
        refuse(QStringLiteral("From"));
        return;
    }
    if (hasLineBreak(subject_)) {
        refuse(QStringLiteral("Subject"));
        return;
    }
    auto *mail = new SimpleSmtp(this);
    connect(mail, &SimpleSmtp::status, this, &Smtp::status);
    connect(mail, &SimpleSmtp::finished, mail, &QObject::deleteLater, Qt::DirectConnection);
    mail->setMail(to_, to_.toUtf8(), from_.toUtf8(), pass_.toUtf8(),
                  composeMessage(to_, from_, subject_, body));
    mail->start(host_, port_, timeoutMs);
}

void Smtp::refuse(const QString &field)
{
    const QString text = QStringLiteral("Ошибка: недопустимое значение поля %1.").arg(field);
    QMetaObject::invokeMethod(
        this, [this, text] { emit status(text); }, Qt::QueuedConnection);
}

void Smtp::setAddress(const QString &to_, const QString &from_, const QString &pass_, const QString &subject_,
                      const QString &host_, ushort port_)
{
    to = to_;
    from = from_;
    pass = pass_;
    subject = subject_;
    host = host_;
    port = port_;
}

void Smtp::send(const QString &body)
{
    if (to.isEmpty())
        return;
    send(to, from, pass, subject, body, host, port);
}

void Smtp::sendTo(const QString &body, const QString &to_)
{
    if (to_.isEmpty())
        return;
    send(to_, from, pass, subject, body, host, port);
}

void Smtp::setDelay(uchar delay_)
{
    delay = delay_;
}

uchar Smtp::getDelay()
{
    return delay;
}

void Smtp::sendDelay(const QString &body)
{
    if (pendingText.isEmpty())
        pendingText = body;
    else
        pendingText += QLatin1Char('\n') + body;
    if (!pendingTimerId)
        pendingTimerId = startTimer(delay * delayUnitMs, Qt::CoarseTimer);
}

void Smtp::sendDelayTo(const QString &body, const QString &to_)
{
    auto pending = pendingByRecipient.find(to_);
    if (pending != pendingByRecipient.end())
        *pending += QLatin1Char('\n') + body;
    else
        pendingByRecipient.insert(to_, body);
    if (!timerByRecipient.contains(to_))
        timerByRecipient.insert(to_, startTimer(delay * delayUnitMs, Qt::CoarseTimer));
}

void Smtp::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (pendingTimerId && id == pendingTimerId) {
        killTimer(pendingTimerId);
        pendingTimerId = 0;
        // Taken out before sending: text queued while this batch goes out starts the next batch.
        const QString text = std::exchange(pendingText, QString());
        send(text);
        return;
    }
    for (auto it = timerByRecipient.begin(); it != timerByRecipient.end(); ++it) {
        if (it.value() != id)
            continue;
        const QString recipient = it.key();
        killTimer(id);
        timerByRecipient.erase(it);
        if (pendingByRecipient.contains(recipient))
            sendTo(pendingByRecipient.take(recipient), recipient);
        return;
    }
    QObject::timerEvent(event);
}
