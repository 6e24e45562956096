/*
 * Drives one local socket for a test. Bytes that arrive are cut into frames by the reader and
 * queued by channel, and the waiting methods take payloads from the front of those queues. The
 * typed waits decode what the plain wait hands them, so a payload they reject has already left its
 * queue. Requests are encoded and written without waiting for an answer. Connecting again starts
 * with empty queues and a fresh reader, while closing alone leaves received payloads to be taken.
 */
#include "LocalChannelClient.h"

#include "ChannelControl.h"

#include <QDataStream>
#include <QIODevice>
#include <QTest>

namespace {

constexpr quint8 monitorChannel = 1;
constexpr quint8 keyChannel = 3;

using SkdMessage::message;

// Reads a 32-bit count, then that many pairs of id and text. The status is tested before each
// pair, so a count larger than the data ends the loop after the first failed read. That failed
// read still inserts an entry, which the caller discards by checking the status itself. A negative
// count reads no pairs, and a repeated id keeps its last text.
void readMap(QDataStream &in, QMap<qint64, QString> &map)
{
    qint32 count = 0;
    in >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint64 id = 0;
        QString text;
        in >> id >> text;
        map.insert(id, text);
    }
}

} // namespace

LocalChannelClient::LocalChannelClient(QObject *parent) : QObject(parent)
{
    connect(&local, &QLocalSocket::readyRead, this, &LocalChannelClient::readFrames);
}

bool LocalChannelClient::connectTo(const QString &serverName, int timeoutMs)
{
    // The old connection goes before the reader and queues are emptied, so that nothing of it
    // mixes with the frames of the new one.
    close();
    reader.reset();
    frames.clear();
    broken = false;
    local.connectToServer(serverName);
    return QTest::qWaitFor([this]() { return local.state() == QLocalSocket::ConnectedState; }, timeoutMs);
}

void LocalChannelClient::close()
{
    local.abort();
}

bool LocalChannelClient::isConnected() const
{
    return local.state() == QLocalSocket::ConnectedState;
}

bool LocalChannelClient::waitForDisconnected(int timeoutMs)
{
    return QTest::qWaitFor([this]() { return local.state() == QLocalSocket::UnconnectedState; }, timeoutMs);
}

void LocalChannelClient::send(quint8 channel, const QByteArray &payload)
{
    local.write(LocalFrame::encode(channel, payload));
}

void LocalChannelClient::sendRaw(const QByteArray &bytes)
{
    local.write(bytes);
}

void LocalChannelClient::announce(const QSet<quint8> &channels)
{
    ChannelControl control;
    control.channels = channels;
    send(ChannelControl::controlChannel, control.encode());
}

void LocalChannelClient::readFrames()
{
    // One readyRead may bring several frames or part of one, so the loop runs until the reader
    // reports an incomplete frame. After a bad marker or length nothing more is read until
    // connectTo() clears the flag, but frames queued earlier can still be taken.
    while (!broken) {
        switch (reader.read(local)) {
        case LocalFrame::Result::Incomplete:
            return;
        case LocalFrame::Result::Frame:
            frames[reader.channel()].append(reader.payload());
            break;
        case LocalFrame::Result::BadMarker:
        case LocalFrame::Result::BadLength:
            broken = true;
            break;
        }
    }
}

std::optional<QByteArray> LocalChannelClient::waitFor(quint8 channel, int timeoutMs)
{
    // Polls with value(), which adds no empty list for a channel that has had no frames. The take
    // below needs operator[], since it must change the stored list.
    if (!QTest::qWaitFor([&]() { return !frames.value(channel).isEmpty(); }, timeoutMs))
        return std::nullopt;
    return frames[channel].takeFirst();
}

bool LocalChannelClient::quietFor(quint8 channel, int ms)
{
    // Compares queue lengths, so payloads waiting from before do not count: two before and two
    // after is quiet, three after is not.
    const int before = queued(channel);
    QTest::qWait(ms);
    return queued(channel) == before;
}

std::optional<QSet<quint8>> LocalChannelClient::waitForAnnouncement(int timeoutMs)
{
    const auto payload = waitFor(ChannelControl::controlChannel, timeoutMs);
    if (!payload)
        return std::nullopt;
    const ChannelControl control = ChannelControl::decode(*payload);
    // A message with another code on this channel gives nothing as well, and it has been taken
    // from the queue by then.
    if (control.code != ChannelControl::announcement)
        return std::nullopt;
    return control.channels;
}

std::optional<LocalChannelClient::Monitor> LocalChannelClient::waitForMonitor(int timeoutMs)
{
    const auto payload = waitFor(monitorChannel, timeoutMs);
    if (!payload)
        return std::nullopt;
    Monitor monitor;
    QDataStream in(*payload);
    in >> monitor.code;
    // Codes 1 and 2 carry two maps in this order, addresses and then armIds. Any other code is
    // read as carrying one text.
    if (monitor.code == 1 || monitor.code == 2) {
        readMap(in, monitor.addresses);
        readMap(in, monitor.armIds);
    } else {
        in >> monitor.text;
    }
    // A payload that is too short fails the status, and one with bytes left over fails atEnd(), so
    // the whole message has to match the layout.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return monitor;
}

void LocalChannelClient::openSession()
{
    send(keyChannel, message(SkdMessage::OpenSession, QByteArray()));
}

void LocalChannelClient::stopTask()
{
    send(keyChannel, message(SkdMessage::StopTask));
}

void LocalChannelClient::searchControllers()
{
    send(keyChannel, message(SkdMessage::Search));
}

void LocalChannelClient::readKeys(quint8 address)
{
    // The cast keeps the eight bits: address 200 goes into the message as -56, and
    // waitForKeyReply() turns it back with quint8().
    send(keyChannel, message(SkdMessage::ReadKeys, qint8(address)));
}

void LocalChannelClient::writeKeys(quint8 address, const SkdMessage::DeviceKeyTable &table)
{
    writeKeys(address, table.encode());
}

void LocalChannelClient::writeKeys(quint8 address, const QByteArray &table)
{
    send(keyChannel, message(SkdMessage::WriteKeys, qint8(address), table));
}

std::optional<LocalChannelClient::KeyReply> LocalChannelClient::waitForKeyReply(int timeoutMs)
{
    const auto payload = waitFor(keyChannel, timeoutMs);
    if (!payload)
        return std::nullopt;
    KeyReply reply;
    QDataStream in(*payload);
    in >> reply.code;
    switch (reply.code) {
    case SkdMessage::Error: {
        // Read only to move the stream on to the text behind it; the reply does not keep it.
        bool always = false;
        in >> always >> reply.text;
        break;
    }
    case SkdMessage::SessionAnswer:
        in >> reply.granted >> reply.reason;
        break;
    case SkdMessage::DeviceFound: {
        // The locals have the widths of the message's fields. Streaming straight into the reply's
        // int members would take four bytes for each.
        qint8 progress = 0;
        qint8 address = 0;
        qint8 type = 0;
        qint16 version = 0;
        in >> progress >> address >> type >> version;
        reply.progress = progress;
        // Goes through quint8 so that a byte read as -56 becomes 200. Widening it directly would
        // give -56, and the field's -1 could no longer mean that no address came.
        reply.address = quint8(address);
        reply.type = quint8(type);
        reply.version = quint16(version);
        break;
    }
    case SkdMessage::Progress: {
        qint8 progress = 0;
        in >> progress;
        reply.progress = progress;
        break;
    }
    case SkdMessage::KeyList: {
        qint8 address = 0;
        QByteArray list;
        in >> address >> list;
        reply.address = quint8(address);
        reply.keyList = list;
        // The list has its own decoding, and a failure there rejects the reply even when the outer
        // message reads well.
        reply.keys = SkdMessage::DeviceKeyList::decode(list);
        if (!reply.keys)
            return std::nullopt;
        break;
    }
    case SkdMessage::WriteFinished: {
        qint8 address = 0;
        in >> address;
        reply.address = quint8(address);
        break;
    }
    // A code without a case here is accepted if nothing follows it; a body would be left unread
    // and fail the check below.
    default:
        break;
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return reply;
}

std::optional<QList<LocalChannelClient::KeyReply>>
LocalChannelClient::waitForKeyReplyOf(const QSet<qint8> &codes, int timeoutMs)
{
    QList<KeyReply> replies;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // One deadline covers the whole series: with 5000 ms in all and a first reply after 1200
        // ms, the next wait gets at most 3800. A reply that does not decode also ends the series
        // with nothing, and the replies gathered so far are dropped.
        const auto reply = waitForKeyReply(int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (!reply)
            return std::nullopt;
        replies.append(*reply);
        if (codes.contains(reply->code))
            return replies;
    }
}
