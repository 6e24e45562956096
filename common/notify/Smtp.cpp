/*
 * Passes the calls a script makes to a SmtpSender, which carries the mails. The constructor
 * settles once where that sender lives: with the mail thread, or as a child of this object.
 * toSender() hides the difference by running a call at once or posting it. Only the mail text and
 * the delay count are handled here.
 */
#include "Smtp.h"

#include "SmtpSender.h"

Smtp::Smtp(QObject *parent) : QObject(parent)
{
    if (SmtpSender::attach(this))
        return;
    // local stays null after a successful attach(); toSender() and the destructor tell the two
    // cases apart by it.
    local = new SmtpSender(this);
    connect(local, &SmtpSender::status, this, &Smtp::status);
    connect(local, &SmtpSender::unaddressed, this, &Smtp::unaddressed);
}

Smtp::~Smtp()
{
    // A sender in the mail thread goes on with what it holds.
    if (!local)
        SmtpSender::detach(this);
}

// The lambdas given here hold copies of their arguments, since a posted call may run after the
// caller has returned.
void Smtp::toSender(std::function<void(SmtpSender &)> call)
{
    if (local)
        call(*local);
    else
        SmtpSender::post(this, std::move(call)); // nothing once the mail thread has stopped
}

void Smtp::setTimeout(int ms)
{
    toSender([ms](SmtpSender &sender) { sender.setTimeout(ms); });
}

void Smtp::setDelayUnit(int ms)
{
    toSender([ms](SmtpSender &sender) { sender.setDelayUnit(ms); });
}

QByteArray Smtp::composeMessage(const QString &to, const QString &from, const QString &subject,
                                const QString &body)
{
    // Lone CRs and LFs become CR LF first, so that every line is seen by the dot-stuffing below.
    QByteArray text = body.toUtf8();
    // Pairs go first: were lone CRs turned first, "a\r\nb" would end up with two line ends.
    // "a\r.b" becomes "a\r\n.b" here and "a\r\n..b" below.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    text.replace("\n", "\r\n");
    // The first line has no CR LF before it, so the replacement below would miss its dot.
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

void Smtp::send(const QString &to, const QString &from, const QString &pass, const QString &subject,
                const QString &body, const QString &host, ushort port)
{
    toSender([=](SmtpSender &sender) { sender.send(to, from, pass, subject, body, host, port); });
}

void Smtp::setAddress(const QString &to, const QString &from, const QString &pass, const QString &subject,
                      const QString &host, ushort port)
{
    toSender([=](SmtpSender &sender) { sender.setAddress(to, from, pass, subject, host, port); });
}

void Smtp::send(const QString &body)
{
    toSender([body](SmtpSender &sender) { sender.send(body); });
}

void Smtp::sendTo(const QString &body, const QString &to)
{
    toSender([body, to](SmtpSender &sender) { sender.sendTo(body, to); });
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
    // The delay is copied now, so a later setDelay() changes only the calls made after it.
    toSender([body, delay = delay](SmtpSender &sender) { sender.sendDelay(body, delay); });
}

void Smtp::sendDelayTo(const QString &body, const QString &to)
{
    toSender([body, to, delay = delay](SmtpSender &sender) { sender.sendDelayTo(body, to, delay); });
}
