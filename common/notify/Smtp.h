#pragma once

#include <QMap>
#include <QObject>
#include <QString>

// The mail object of scripts (the global "smtp"): plain-text UTF-8 mails over implicit TLS with
// AUTH PLAIN, sent at once or collected over a delay so that many texts become one mail. Every
// progress and result text of every mail comes out of status().
class Smtp : public QObject
{
    Q_OBJECT
public:
    explicit Smtp(QObject *parent = nullptr);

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

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void refuse(const QString &field);

    QString to;
    QString from;
    QString pass;
    QString subject;
    QString host;
    ushort port = 0;
    QString pendingText;
    uchar delay = 0;
    int pendingTimerId = 0;
    QMap<QString, QString> pendingByRecipient;
    QMap<QString, int> timerByRecipient;
    int timeoutMs = 30000;
    int delayUnitMs = 1000;
};
