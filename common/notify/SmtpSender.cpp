/*
 * Sends a script's mails, one SimpleSmtp dialogue each, and keeps a sender working after its Smtp
 * has gone. The shorter send calls and the batches whose timer fires end in the long send, which
 * enters the dialogue in running until it finishes. A table under mailsLock maps each Smtp to its
 * sender, and posted calls reach that sender as events queued to the MailHost in the mail thread.
 * Senders taken out of the table are handed to the host, which deletes them once they are empty or
 * the thread ends.
 */
#include "SmtpSender.h"

#include "Logging.h"
#include "SimpleSmtp.h"
#include "Smtp.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

namespace {

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

QString mailCount(int count)
{
    return count == 1 ? QStringLiteral("1 mail") : QStringLiteral("%1 mails").arg(count);
}

} // namespace

// Lives in the mail thread and owns the senders whose Smtp is gone, until they have sent what they
// hold; everything done to a sender there is posted to it, so it runs in the order it was asked for.
class MailHost : public QObject
{
public:
    void adopt(SmtpSender *sender, const QString &why)
    {
        const int unsent = sender->unsentCount();
        // While closing, even an empty sender is kept: finish deletes all of them together.
        if (unsent == 0 && !closing) {
            delete sender;
            return;
        }
        sender->orphan(why);
        if (unsent > 0) {
            qInfo("%s",
                  qUtf8Printable(QStringLiteral("Mail: %1 of %2 still %3 out")
                                     .arg(mailCount(unsent), why,
                                          unsent == 1 ? QStringLiteral("goes") : QStringLiteral("go"))));
        }
        keep(sender);
    }

    // The mail thread stops: whatever is collected goes out now, and what has not gone out within
    // waitMs is named; then the thread ends.
    void close(const QList<SmtpSender *> &attached, int waitMs)
    {
        // Set before the loops: from here a drained signal only checks whether the thread can end.
        // Outside closing it removes the sender from the list, which would change the list while
        // flush is being called on its members.
        closing = true;
        for (SmtpSender *sender : attached)
            adopt(sender, QStringLiteral("a script thread that did not end"));
        for (SmtpSender *sender : std::as_const(senders))
            sender->flush();
        QTimer::singleShot(waitMs, this, [this] {
            for (SmtpSender *sender : std::as_const(senders))
                sender->abandon();
            finish();
        });
        // Covers the case where no drained signal is to come, such as an empty list of senders.
        finishWhenDrained();
    }

private:
    void keep(SmtpSender *sender)
    {
        senders.append(sender);
        connect(sender, &SmtpSender::drained, this, [this, sender] {
            if (closing) {
                finishWhenDrained();
                return;
            }
            senders.removeOne(sender);
            sender->deleteLater();
        });
    }

    void finishWhenDrained()
    {
        for (const SmtpSender *sender : std::as_const(senders)) {
            if (sender->unsentCount() > 0)
                return;
        }
        // Not inside a sender's own signal.
        QMetaObject::invokeMethod(
            this, [this] { finish(); }, Qt::QueuedConnection);
    }

    void finish()
    {
        // Several drained signals can each queue a finish, and the timer adds one more; only the
        // first may delete the senders and quit the thread.
        if (finished)
            return;
        finished = true;
        qDeleteAll(std::exchange(senders, {}));
        QThread::currentThread()->quit();
    }

    QList<SmtpSender *> senders;
    bool closing = false;
    bool finished = false;
};

namespace {

struct Mails
{
    QThread *thread = nullptr; // the mail thread while it runs
    MailHost *host = nullptr;
    int users = 0;
    struct Entry
    {
        SmtpSender *sender = nullptr;
        QThread *owner = nullptr; // the Smtp's thread
    };
    // An entry exists only while host is set, so code that finds one uses host without a check.
    QHash<const Smtp *, Entry> senders;
};

// Guards mails(): the Smtp objects, the supervisor and the mail thread's owner reach it from their
// threads.
QMutex mailsLock;

Mails &mails()
{
    static Mails all;
    return all;
}

} // namespace

SmtpSender::SmtpSender(QObject *parent) : QObject(parent) {}

void SmtpSender::setTimeout(int ms)
{
    timeoutMs = qMax(1, ms);
}

void SmtpSender::setDelayUnit(int ms)
{
    delayUnitMs = qMax(0, ms);
}

// Counts a batch once however many texts it holds: two dialogues, a batch for the stored address
// and batches for three recipients give 2 + 1 + 3 = 6.
int SmtpSender::unsentCount() const
{
    return int(running.size()) + (pendingTimerId ? 1 : 0) + int(timerByRecipient.size());
}

void SmtpSender::send(const QString &to_, const QString &from_, const QString &pass_, const QString &subject_,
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
    // Entered before start, so that unsentCount covers the mail and mailName finds its name from
    // the first status text on.
    running.insert(mail,
                   QStringLiteral("Mail to %1 (\"%2\") through %3:%4").arg(to_, subject_, host_).arg(port_));
    connect(mail, &SimpleSmtp::status, this, [this, mail](const QString &text) {
        emit status(text);
        if (orphanedBy.isEmpty())
            return;
        // Nobody hears it any more: the program's log does.
        const QString line = QStringLiteral("%1: %2").arg(mailName(mail), text);
        // The prefix alone picks the level: a status text that starts otherwise is logged as
        // critical, so the wording here has to match what the dialogue emits.
        if (text.startsWith(QStringLiteral("Отправлено: ")))
            qInfo("%s", qUtf8Printable(line));
        else
            qCritical("%s", qUtf8Printable(line));
    });
    connect(mail, &SimpleSmtp::finished, this, [this, mail] {
        running.remove(mail);
        mail->deleteLater();
        if (unsentCount() == 0)
            emit drained();
    });
    mail->setMail(to_, to_.toUtf8(), from_.toUtf8(), pass_.toUtf8(),
                  Smtp::composeMessage(to_, from_, subject_, body));
    mail->start(host_, port_, timeoutMs);
}

// Reports the field by a queued call, so status comes after send has returned. The refused mail
// never enters running and does not count as unsent.
void SmtpSender::refuse(const QString &field)
{
    const QString text = QStringLiteral("Ошибка: недопустимое значение поля %1.").arg(field);
    QMetaObject::invokeMethod(
        this, [this, text] { emit status(text); }, Qt::QueuedConnection);
}

// The values are read when a mail starts, not when its text is queued: a batch from sendDelay goes
// to the address stored when its timer fires, and one from sendDelayTo takes its sender, subject
// and server from that moment too.
void SmtpSender::setAddress(const QString &to_, const QString &from_, const QString &pass_,
                            const QString &subject_, const QString &host_, ushort port_)
{
    to = to_;
    from = from_;
    pass = pass_;
    subject = subject_;
    host = host_;
    port = port_;
}

void SmtpSender::send(const QString &body)
{
    sendStored(body, QStringLiteral("smtp.send"));
}

void SmtpSender::sendTo(const QString &body, const QString &to_)
{
    sendTo(body, to_, QStringLiteral("smtp.sendTo"));
}

void SmtpSender::sendStored(const QString &body, const QString &call)
{
    if (to.isEmpty()) {
        noAddress(body, call);
        return;
    }
    send(to, from, pass, subject, body, host, port);
}

void SmtpSender::sendTo(const QString &body, const QString &to_, const QString &call)
{
    if (to_.isEmpty()) {
        noAddress(body, call);
        return;
    }
    send(to_, from, pass, subject, body, host, port);
}

void SmtpSender::noAddress(const QString &body, const QString &call)
{
    const QString start = quotedStart(body.simplified(), 40);
    if (orphanedBy.isEmpty()) {
        emit unaddressed(call, start);
        return;
    }
    // Nobody hears it any more: the program's log does.
    qCritical("%s", qUtf8Printable(QStringLiteral("Mail (\"%1\") of %2 was not sent: %3 had no address to "
                                                  "mail it to")
                                       .arg(start, orphanedBy, call)));
}

// With a delay unit of 1000, "a" with delay 5 starts a 5000 ms timer; "b" with delay 60 given two
// seconds later joins it, and one mail with both texts on separate lines goes out 5 s after the
// first.
void SmtpSender::sendDelay(const QString &body, uchar delay)
{
    if (pendingText.isEmpty())
        pendingText = body;
    else
        pendingText += QLatin1Char('\n') + body;
    if (!pendingTimerId)
        pendingTimerId = startTimer(delay * delayUnitMs, Qt::CoarseTimer);
}

void SmtpSender::sendDelayTo(const QString &body, const QString &to_, uchar delay)
{
    auto pending = pendingByRecipient.find(to_);
    if (pending != pendingByRecipient.end())
        *pending += QLatin1Char('\n') + body;
    else
        pendingByRecipient.insert(to_, body);
    if (!timerByRecipient.contains(to_))
        timerByRecipient.insert(to_, startTimer(delay * delayUnitMs, Qt::CoarseTimer));
}

void SmtpSender::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (pendingTimerId && id == pendingTimerId) {
        killTimer(pendingTimerId);
        pendingTimerId = 0;
        // Taken out before sending: text queued while this batch goes out starts the next batch.
        const QString text = std::exchange(pendingText, QString());
        sendStored(text, QStringLiteral("smtp.sendDelay"));
    } else {
        // The map is keyed by recipient, so the timer is looked for by value; an id that is not
        // found belongs to no batch and goes to the base class.
        const auto it = std::find_if(timerByRecipient.begin(), timerByRecipient.end(),
                                     [id](int timer) { return timer == id; });
        if (it == timerByRecipient.end()) {
            QObject::timerEvent(event);
            return;
        }
        // Copied, as the iterator's key is gone after the erase.
        const QString recipient = it.key();
        killTimer(id);
        timerByRecipient.erase(it);
        if (pendingByRecipient.contains(recipient))
            sendTo(pendingByRecipient.take(recipient), recipient, QStringLiteral("smtp.sendDelayTo"));
    }
    // A batch without an address, or with a refused field, starts no dialogue, so no finished
    // handler would report that nothing is left.
    if (unsentCount() == 0)
        emit drained();
}

void SmtpSender::orphan(const QString &why)
{
    if (orphanedBy.isEmpty())
        orphanedBy = why;
}

QString SmtpSender::mailName(SimpleSmtp *mail) const
{
    const QString name = running.value(mail);
    return orphanedBy.isEmpty() ? name : QStringLiteral("%1 of %2").arg(name, orphanedBy);
}

void SmtpSender::flush()
{
    if (pendingTimerId) {
        killTimer(pendingTimerId);
        pendingTimerId = 0;
        sendStored(std::exchange(pendingText, QString()), QStringLiteral("smtp.sendDelay"));
    }
    // Taken out whole: the loop walks a map that nothing called from it can change, and these
    // batches no longer count as unsent.
    const QMap<QString, int> timers = std::exchange(timerByRecipient, {});
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        killTimer(it.value());
        if (pendingByRecipient.contains(it.key()))
            sendTo(pendingByRecipient.take(it.key()), it.key(), QStringLiteral("smtp.sendDelayTo"));
    }
    if (unsentCount() == 0)
        emit drained();
}

void SmtpSender::abandon()
{
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        qCritical("%s", qUtf8Printable(QStringLiteral("%1 was not sent: the server stopped before the mail "
                                                      "server took it")
                                           .arg(mailName(it.key()))));
    }
    const QList<SimpleSmtp *> mails = std::exchange(running, {}).keys();
    for (SimpleSmtp *mail : mails) {
        // Cut off first, so a signal sent while the dialogue is being deleted cannot reach the
        // handlers, which would touch the mail again or emit drained.
        disconnect(mail, nullptr, this, nullptr);
        delete mail;
    }
}

void SmtpSender::startMailThread()
{
    QMutexLocker lock(&mailsLock);
    Mails &all = mails();
    if (all.users++ > 0)
        return;
    all.thread = new QThread;
    all.thread->setObjectName(QStringLiteral("Mail"));
    all.host = new MailHost;
    all.host->moveToThread(all.thread);
    all.thread->start();
}

bool SmtpSender::stopMailThread(int waitMs)
{
    QThread *thread = nullptr;
    MailHost *host = nullptr;
    QList<SmtpSender *> attached;
    {
        QMutexLocker lock(&mailsLock);
        Mails &all = mails();
        if (all.users == 0 || --all.users > 0)
            return true;
        // With these taken out, attach and post return false from here on. The lock ends with this
        // block, so other threads do not block on it during the wait below.
        thread = std::exchange(all.thread, nullptr);
        host = std::exchange(all.host, nullptr);
        for (const Mails::Entry &entry : std::as_const(all.senders))
            attached.append(entry.sender);
        all.senders.clear();
    }
    // Queued behind the calls already posted, so mails asked for before the stop are started or
    // collected before close looks at the senders.
    QMetaObject::invokeMethod(
        host, [host, attached, waitMs] { host->close(attached, waitMs); }, Qt::QueuedConnection);
    // The host ends the thread by itself once the wait is over; a little more for it to get there.
    if (!thread->wait(QDeadlineTimer(waitMs + 1000)))
        return false; // left to end by itself, with what it holds
    delete host;
    delete thread;
    return true;
}

bool SmtpSender::attach(Smtp *smtp)
{
    QMutexLocker lock(&mailsLock);
    Mails &all = mails();
    if (!all.thread)
        return false;
    auto *sender = new SmtpSender;
    connect(sender, &SmtpSender::status, smtp, &Smtp::status, Qt::QueuedConnection);
    connect(sender, &SmtpSender::unaddressed, smtp, &Smtp::unaddressed, Qt::QueuedConnection);
    sender->moveToThread(all.thread);
    // The current thread is recorded as the owner that releaseSendersOf looks for, so attach has
    // to be called in the Smtp's own thread.
    all.senders.insert(smtp, {sender, QThread::currentThread()});
    return true;
}

void SmtpSender::detach(const Smtp *smtp)
{
    QMutexLocker lock(&mailsLock);
    Mails &all = mails();
    const Mails::Entry entry = all.senders.take(smtp);
    // Nothing to hand over when releaseSendersOf or stopMailThread took the entry earlier, or
    // attach never made one.
    if (!entry.sender)
        return;
    MailHost *host = all.host;
    SmtpSender *sender = entry.sender;
    // Queued behind the Smtp's last posted calls, so the mails they start count when adopt decides
    // between deleting and keeping.
    QMetaObject::invokeMethod(
        host, [host, sender] { host->adopt(sender, QStringLiteral("a script that is gone")); },
        Qt::QueuedConnection);
}

// The call runs later in another thread, so what it captures must not refer to the caller's stack.
// The sender is still there then: it is deleted only after an adopt, which is queued after the
// entry has left the table.
bool SmtpSender::post(const Smtp *smtp, std::function<void(SmtpSender &)> call)
{
    QMutexLocker lock(&mailsLock);
    Mails &all = mails();
    const auto it = all.senders.constFind(smtp);
    if (it == all.senders.cend())
        return false;
    SmtpSender *sender = it->sender;
    QMetaObject::invokeMethod(
        all.host, [sender, call = std::move(call)] { call(*sender); }, Qt::QueuedConnection);
    return true;
}

void SmtpSender::releaseSendersOf(QThread *thread)
{
    QMutexLocker lock(&mailsLock);
    Mails &all = mails();
    for (auto it = all.senders.begin(); it != all.senders.end();) {
        if (it->owner != thread) {
            ++it;
            continue;
        }
        // Whatever the sender still says reaches the given-up script no more.
        SmtpSender *sender = it->sender;
        QObject::disconnect(sender, nullptr, it.key(), nullptr);
        MailHost *host = all.host;
        QMetaObject::invokeMethod(
            host,
            [host, sender] { host->adopt(sender, QStringLiteral("a script thread that was given up")); },
            Qt::QueuedConnection);
        // With the entry gone, a later post by that Smtp returns false and a later detach does
        // nothing, so the sender is adopted once.
        it = all.senders.erase(it);
    }
}
