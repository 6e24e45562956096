#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class MosquittoClient;

// The MQTT object of a server script (the global "mqtt"): one client with an identifier, user name and
// password; subscriptions, text messages published with quality of service 0, received messages, and
// every failure as an English text.
class Mqtt : public QObject
{
    Q_OBJECT
public:
    explicit Mqtt(QObject *parent = nullptr);
    ~Mqtt() override;

    // The text of a failure number ("Unknown Error" for numbers it does not know).
    static QString errorText(int code);

    static constexpr int keepAliveSeconds = 5;

public slots:
    // The first call creates the client; later calls give it a new host and port. Only the low 16
    // bits of port are used.
    void init(const QString &host, uint port, const QString &clietnId = QString(),
              const QString &username = QString(), const QString &password = QString());
    void connect();
    void disconnect();
    void subscribe(const QString &topic);
    void unsubscribe(const QString &topic);
    void publish(const QString &topic, const QString &payload, bool retain = false);
    void stop();

signals:
    void connected();
    void disconnected();
    void error(QString strErr);
    void received(QString topic, QString payload);

private slots:
    void slotError(int err);
    void slotReceived(const QString &topic, const QByteArray &payload);

private:
    QPointer<MosquittoClient> client;
};
