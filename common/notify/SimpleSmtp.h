#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslSocket>
#include <QString>

// Carries one mail to one recipient over one implicit-TLS connection (as on port 465) and then ends:
// greeting, EHLO, AUTH PLAIN, MAIL FROM, RCPT TO, DATA, the message. The outcome is one status text
// and then finished(). The server's certificate is verified with the default settings.
class SimpleSmtp : public QObject
{
    Q_OBJECT
public:
    explicit SimpleSmtp(QObject *parent = nullptr);

    // description ends the success and time-out texts; message is the whole mail as it goes after
    // DATA, dot-stuffed, with CR LF line ends.
    void setMail(const QString &description, const QByteArray &recipient, const QByteArray &sender,
                 const QByteArray &password, const QByteArray &message);
    // Connects without blocking. The connection must stand within timeoutMs, and the dialogue must
    // end within timeoutMs after that.
    void start(const QString &host, quint16 port, int timeoutMs);

    static constexpr qint64 maxReplySize = 64 * 1024;

signals:
    void status(QString msg);
    void finished();

private slots:
    void readyRead();
    void socketError(QAbstractSocket::SocketError err);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void connected();
    void connectFailed(const QString &reason);
    void handleReply(const QString &reply);
    void end(const QString &text);

    QSslSocket socket;
    QString description;
    QByteArray recipient;
    QByteArray sender;
    QByteArray password;
    QByteArray message;
    int state = 0;
    int timerId = 0;
    int connectTimerId = 0;
    int timeoutMs = 30000;
    QString host;
    quint16 port = 0;
    QString reply; // lines of a multi-line reply read so far
    QMetaObject::Connection connectErrorConnection;
};
