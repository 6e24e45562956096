#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

// What a script sees of a GSM modem (its global "sms"): the same slots and signals whether the link
// runs in the script's own thread (GsmSMS) or in the program's modem thread (GsmSMSProxy).
class GsmSMSApi : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual void changePort(const QString &portName) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void sendMsg(const QByteArray &phone, const QString &msg) = 0;
    virtual void sendUSSD(const QByteArray &msg) = 0;

signals:
    void signalSMSsent(QByteArray phone, bool ok);
    void signalSMSreceived(QByteArray phone, QDateTime dateTime, QString msg);
    void signalUSSDreceived(QString msg);
    void signalLevel(uchar level);
    void signalError(QString err);
    void signalOperator(uchar state, QString name);
    void signalModel(QByteArray manufacturer, QByteArray model, QByteArray imei);
};
