#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QThread;
class SimpleSmtp;
class Smtp;

// What carries the mails of one script's "smtp" (Smtp, which the script calls): the stored account,
// the texts collected over a delay and a dialogue (SimpleSmtp) per mail, with every progress and
// result text out of status().
//
// In a program that runs a mail thread (the server), the sender of every Smtp lives there, and the
// Smtp, in the script's thread, passes the script's calls to it and its status texts back. No script
// thread then holds a mail: a mail handed over goes out while the scripts of its thread are stuck, and
// still goes out, with its outcome in a line of the program's log, once its script is stopped or its
// thread given up. When the mail thread stops, texts still collected go out at once, and a mail that
// has not gone out when the stop's wait is over is named in a line. Elsewhere (the operator client)
// the sender is the Smtp's own child, in its thread, and goes with it.
class SmtpSender : public QObject
{
    Q_OBJECT
public:
    explicit SmtpSender(QObject *parent = nullptr);

    void setTimeout(int ms);
    void setDelayUnit(int ms);

    void send(const QString &to, const QString &from, const QString &pass, const QString &subject,
              const QString &body, const QString &host, ushort port);
    void setAddress(const QString &to, const QString &from, const QString &pass, const QString &subject,
                    const QString &host, ushort port);
    void send(const QString &body);
    void sendTo(const QString &body, const QString &to);
    // A batch's delay (in steps of the delay unit) is the one given with its first text.
    void sendDelay(const QString &body, uchar delay);
    void sendDelayTo(const QString &body, const QString &to, uchar delay);

    // Mails whose dialogue runs, and batches still collected.
    int unsentCount() const;

    // The mail thread, started by its first user and stopped by its last: texts still collected go out
    // at once, and the mails still going out are given at most waitMs; each one left then is named in a
    // line. False when the thread did not end in time (it is then left to end by itself).
    static void startMailThread();
    static bool stopMailThread(int waitMs);
    // Gives a new Smtp (of the calling thread) a sender in the mail thread, its status texts queued to
    // the Smtp; false when no mail thread runs.
    static bool attach(Smtp *smtp);
    // The Smtp is going: its sender sends what it holds, telling the outcomes to the program's log.
    static void detach(const Smtp *smtp);
    // Runs call on the Smtp's sender in the mail thread, after what was asked before; false when it
    // has none there.
    static bool post(const Smtp *smtp, std::function<void(SmtpSender &)> call);
    // Any thread: the senders of the Smtp objects living in thread (given up) tell the program's log,
    // not their scripts, from now on.
    static void releaseSendersOf(QThread *thread);

signals:
    void status(QString msg);
    // Nothing is left to send (no dialogue runs, no text is collected).
    void drained();
    // A text went nowhere: the script's call (call, "smtp.send") had no address to mail it to, none set
    // with setAddress or given. The text's start names it.
    void unaddressed(QString call, QString textStart);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class MailHost;

    void refuse(const QString &field);
    // Sends body to the stored address; with none, says so (call names what the script called).
    void sendStored(const QString &body, const QString &call);
    void sendTo(const QString &body, const QString &to, const QString &call);
    void noAddress(const QString &body, const QString &call);
    // Its Smtp is gone: outcomes from now on go to the program's log (why: whose the mails were).
    void orphan(const QString &why);
    // The mail thread stops: the collected texts go out now.
    void flush();
    // The mail thread ends: a line for each mail not sent, and every dialogue ends.
    void abandon();
    // "Mail to guard@example.org ("Тревога") through smtp.example.org:465", and whose it was once its
    // Smtp is gone.
    QString mailName(SimpleSmtp *mail) const;

    QString to;
    QString from;
    QString pass;
    QString subject;
    QString host;
    ushort port = 0;
    QString pendingText;
    int pendingTimerId = 0;
    QMap<QString, QString> pendingByRecipient;
    QMap<QString, int> timerByRecipient;
    int timeoutMs = 30000;
    int delayUnitMs = 1000;
    QString orphanedBy; // whose the mails were, once the Smtp is gone
    // The dialogues running, with what names their mail in a line.
    QMap<SimpleSmtp *, QString> running;
};
