// Framed TCP transport: frames read per second by the frame reader alone (a stream of frames read in
// 1460-byte pieces, as they arrive from the network), and frames delivered per second by the TCP
// server in its own thread from one loopback client.

#include "TcpFrame.h"
#include "TcpThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

// Both runs use this count: the reader run compares its total with it, and the server run waits
// until this many frames are delivered.
constexpr int framesPerStream = 20000;

// The received bytes of a connection: a stream of which the first `limit` bytes have arrived.
class ArrivingBytes : public QIODevice
{
public:
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, whose bytes
    // bytesAvailable() below would not count.
    explicit ArrivingBytes(const QByteArray &stream) : stream(stream) { open(ReadOnly | Unbuffered); }
    // The cap matters for the last piece: a stream of 3000 bytes arrives up to 1460, then 2920,
    // then 3000.
    void arrive(qint64 bytes) { limit = qMin<qint64>(limit + bytes, stream.size()); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return limit - at; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Once all arrived bytes are read this gives 0, which on a sequential device means
        // "nothing yet", not the end.
        const qint64 n = qMin(maxSize, limit - at);
        std::memcpy(data, stream.constData() + at, size_t(n));
        at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray stream;
    qint64 at = 0;
    qint64 limit = 0;
};

// Text-like payloads: compressible, as the protocol's lists and records are.
QByteArray payloadOf(int size)
{
    // Seeding with the size makes the plain and compressed runs of one size carry the same bytes.
    QRandomGenerator random{quint32(size)};
    QByteArray out(size, Qt::Uninitialized);
    for (char &b : out)
        b = char('a' + random.bounded(12));
    return out;
}

void readerRun(int size, bool compress)
{
    const QByteArray frame = TcpFrame::encode(payloadOf(size), compress);
    QByteArray stream;
    stream.reserve(frame.size() * framesPerStream);
    for (int i = 0; i < framesPerStream; ++i)
        stream += frame;

    ArrivingBytes device(stream);
    TcpFrame reader;
    qint64 frames = 0;
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < stream.size(); at += 1460) {
        device.arrive(1460);
        QByteArray payload;
        // One piece can complete many small frames or none of a large one, so the reader is
        // drained before more bytes arrive.
        while (reader.read(device, payload) == TcpFrame::Result::Message)
            ++frames;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("reader   %-10s payload %6d B: %10.0f frames/s  %8.1f MB/s on the wire%s\n",
                compress ? "compressed" : "plain", size, double(frames) / seconds,
                double(stream.size()) / seconds / 1e6, frames == framesPerStream ? "" : "  (frames lost!)");
}

void serverRun(int size, bool compress)
{
    QThread thread;
    auto *tcp = new TcpThread;
    // Port 0 lets the system pick a free port, which serverPort() reports once the server listens.
    tcp->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    tcp->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, tcp, &TcpThread::process);
    QObject::connect(&thread, &QThread::finished, tcp, &QObject::deleteLater);
    thread.start();
    while (!tcp->hasServer())
        QThread::msleep(1);
    tcp->startServer();
    while (tcp->serverPort() == 0)
        QThread::msleep(1);

    qint64 delivered = 0;
    // As the connection's context object, this ties the lambda to the main thread: signals from
    // the server's thread are queued and run in processEvents() below, so the plain counter needs
    // no lock.
    QObject counter;
    QObject::connect(tcp, &TcpThread::readyRead, &counter,
                     [&delivered](qintptr, const QByteArray &) { ++delivered; });

    const QByteArray frame = TcpFrame::encode(payloadOf(size), compress);
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), tcp->serverPort());
    client.waitForConnected(5000);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < framesPerStream; ++i) {
        client.write(frame);
        // Holds the unsent backlog near 1 MiB; waiting also moves the data out, since no event
        // loop runs here.
        if (client.bytesToWrite() > 1 << 20)
            client.waitForBytesWritten(1000);
    }
    // The 60 seconds include the sending above; on a timeout the rate is computed from the frames
    // that did arrive.
    while (delivered < framesPerStream && timer.elapsed() < 60000) {
        client.waitForBytesWritten(1);
        QCoreApplication::processEvents();
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("server   %-10s payload %6d B: %10.0f frames/s delivered\n",
                compress ? "compressed" : "plain", size, double(delivered) / seconds);
    client.abort();
    thread.quit();
    // The thread must have ended before its QThread goes out of scope; its finished signal also
    // triggers the deletion of tcp.
    thread.wait();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const int size : {16, 200, 15360}) {
        readerRun(size, false);
        readerRun(size, true);
    }
    for (const int size : {16, 200, 15360}) {
        serverRun(size, false);
        serverRun(size, true);
    }
    return 0;
}
