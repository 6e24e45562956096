#pragma once

#include <QObject>
#include <QString>

#include <functional>

class SmtpSender;

// The mail object of scripts (the global "smtp"): plain-text UTF-8 mails over implicit TLS with
// AUTH PLAIN, sent at once or collected over a delay so that many texts become one mail. Every
// progress and result text of every mail comes out of status(). The mails are carried by a sender
// (SmtpSender): in the program's mail thread when one runs (the server), so that no script thread
// holds them, else in this object's own thread.
class Smtp : public QObject
{
    Q_OBJECT
public:
    explicit Smtp(QObject *parent = nullptr);
    ~Smtp() override;

    static constexpr ushort defaultPort = 465;

    // The connection and dialogue time-out (30000 ms) and the length of one delay step (1000 ms);
    // tests shorten them.
    void setTimeout(int ms);
    void setDelayUnit(int ms);

    // The whole mail as it goes after DATA: header lines, an empty line, and the body with CR LF line
    // ends and every line that begins with a dot given a second one.
    static QByteArray composeMessage(const QString &to, const QString &from, const QString &subject,
                                     const QString &body);

public slots:
    void send(const QString &to, const QString &from, const QString &pass, const QString &subject,
              const QString &body, const QString &host, ushort port = defaultPort);
    void setAddress(const QString &to, const QString &from, const QString &pass, const QString &subject,
                    const QString &host, ushort port = defaultPort);
    void send(const QString &body);
    void sendTo(const QString &body, const QString &to);
    void setDelay(uchar delay);
    uchar getDelay();
    void sendDelay(const QString &body);
    void sendDelayTo(const QString &body, const QString &to);

signals:
    void status(QString msg);
    // A text went nowhere: call ("smtp.send") had no address to mail it to, none set with setAddress
    // or given; textStart is the start of the text. The script object writes it to "script.log".
    void unaddressed(QString call, QString textStart);

private:
    // Runs call on the sender, in its thread, after what was asked before.
    void toSender(std::function<void(SmtpSender &)> call);

    uchar delay = 0;
    SmtpSender *local = nullptr; // the sender when no mail thread runs: a child of this object
};
