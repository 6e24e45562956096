#pragma once

#include "LocalFrame.h"
#include "SkdMessage.h"

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// A local-channel client for tests, as the configurator and the access-key programmer speak it: the
// frames of every channel, the channel announcement, the connection monitor messages of channel 1 and
// the access-key messages of channel 3. Every wait spins the caller's event loop (the server under test
// usually lives in the same thread) and gives up after a time limit.
class LocalChannelClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 5000;

    // A connection monitor message (channel 1).
    struct Monitor
    {
        qint8 code = 0;
        QMap<qint64, QString> addresses; // codes 1 and 2
        QMap<qint64, QString> armIds;
        QString text; // codes 3 and 4
    };

    // An access-key service message (channel 3).
    struct KeyReply
    {
        qint8 code = 0;
        bool granted = false; // session answer
        qint8 reason = -1;
        QString text; // error
        int progress = -1;
        int address = -1;
        int type = -1;
        int version = -1;
        std::optional<SkdMessage::DeviceKeyList> keys;
        QByteArray keyList; // the list's bytes as they came
    };

    explicit LocalChannelClient(QObject *parent = nullptr);

    bool connectTo(const QString &serverName, int timeoutMs = defaultTimeoutMs);
    void close();
    bool isConnected() const;
    bool waitForDisconnected(int timeoutMs = defaultTimeoutMs);

    void send(quint8 channel, const QByteArray &payload);
    void sendRaw(const QByteArray &bytes);
    // Channel 0: the channels this client speaks.
    void announce(const QSet<quint8> &channels);

    // The next payload of the channel (queued or arriving within the time); nothing on time-out.
    std::optional<QByteArray> waitFor(quint8 channel, int timeoutMs = defaultTimeoutMs);
    // Payloads of the channel received and not yet taken.
    int queued(quint8 channel) const { return int(frames.value(channel).size()); }
    // Spins the event loop for the time and tells whether nothing arrived on the channel meanwhile.
    bool quietFor(quint8 channel, int ms);
    // The stream from the server could not be read as frames.
    bool streamBroken() const { return broken; }

    // The server's channel announcement.
    std::optional<QSet<quint8>> waitForAnnouncement(int timeoutMs = defaultTimeoutMs);
    std::optional<Monitor> waitForMonitor(int timeoutMs = defaultTimeoutMs);

    // Access-key requests and replies.
    void openSession();
    void stopTask();
    void searchControllers();
    void readKeys(quint8 address);
    void writeKeys(quint8 address, const SkdMessage::DeviceKeyTable &table);
    void writeKeys(quint8 address, const QByteArray &table);
    std::optional<KeyReply> waitForKeyReply(int timeoutMs = defaultTimeoutMs);
    // Replies up to and including the first of the codes (the task's end); nothing on time-out.
    std::optional<QList<KeyReply>> waitForKeyReplyOf(const QSet<qint8> &codes,
                                                     int timeoutMs = defaultTimeoutMs);

    QLocalSocket &socket() { return local; }

private slots:
    void readFrames();

private:
    QLocalSocket local;
    LocalFrame reader;
    QMap<quint8, QList<QByteArray>> frames;
    bool broken = false;
};
