#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// A web client that misbehaves on purpose, on a socket of its own: plain, or TLS 1.3 through OpenSSL
// itself, which can do what Qt's TLS socket cannot (ask the server for key updates). It opens a
// WebSocket like any client and may name its workstation, then sends frames again and again and never
// reads what comes back: its receive buffer is kept small, so the server sees at once that nothing is
// read. Every call blocks with a time limit and needs no event loop, so it may run in a thread of its own
// beside the Qt clients of a test.
class WebFloodClient
{
public:
    // WebSocket operation codes of the frames a client sends.
    enum OpCode : quint8
    {
        Continuation = 0x0,
        Text = 0x1,
        Close = 0x8,
        Ping = 0x9
    };

    WebFloodClient() = default;
    ~WebFloodClient();
    WebFloodClient(const WebFloodClient &) = delete;
    WebFloodClient &operator=(const WebFloodClient &) = delete;

    // Connects to 127.0.0.1:port with a receive buffer of about receiveBuffer bytes (0: the system's),
    // over TLS 1.3 when asked (the server's certificate is not checked), and does the WebSocket
    // handshake.
    bool open(quint16 port, bool tls, int receiveBuffer = 4096, int timeoutMs = 5000);
    // Connects as open() does, but stops short of the WebSocket handshake: after the TLS handshake (when
    // asked), having sent only the first bytes given (none: nothing at all).
    bool stall(quint16 port, bool tls, const QByteArray &first, int timeoutMs = 5000);
    void close();

    // Sends the text as one message and returns the next text message the server sends (null on time-out
    // or close): besides the handshake, the only time this client reads.
    QString request(const QString &text, int timeoutMs = 5000);
    // Writes all the bytes; false when the server closed or reset the connection, or on time-out.
    bool send(const QByteArray &bytes, int timeoutMs = 5000);
    // Sends the bytes again and again, never reading, until the server closes the connection (true) or
    // the time is up (false). sent counts the bytes written.
    bool floodUntilClosed(const QByteArray &bytes, int timeoutMs, std::atomic<qint64> *sent = nullptr);
    // How a client sends TLS key updates.
    enum class KeyUpdates
    {
        Requested,          // each asks the server to update its own keys too; nothing is read
        RequestedWithPings, // as Requested, with a ping after each, and what comes back is read
        NotRequested        // each asks for nothing in return; nothing is read
    };
    // Over TLS: sends key updates of the kind again and again, one as soon as the last has gone out,
    // until the server closes the connection (true) or the time is up (false). sent counts the key
    // updates written.
    bool keyUpdatesUntilClosed(int timeoutMs, std::atomic<qint64> *sent = nullptr,
                               KeyUpdates kind = KeyUpdates::Requested);
    // What a hostile client floods the server with.
    enum class Flood
    {
        Pings,                  // pings of the largest payload, many to a write, nothing read
        KeyUpdates,             // KeyUpdates::Requested
        KeyUpdatesWithPings,    // KeyUpdates::RequestedWithPings
        KeyUpdatesAskingNothing // KeyUpdates::NotRequested
    };
    // Floods the server so until it closes the connection (true) or the time is up (false). sent counts
    // the bytes of pings or the key updates written.
    bool floodUntilClosed(Flood flood, int timeoutMs, std::atomic<qint64> *sent = nullptr);
    // Waits until the server closes or resets the connection, throwing away whatever it sends before.
    bool waitClosedByServer(int timeoutMs);
    // Waits until the server resets the connection, reading nothing.
    bool waitResetByServer(int timeoutMs);
    // Ends the connection from any thread: a flood or a wait in another thread returns.
    void shutdown();
    // The client's own port (0 when not connected): the server's socket of the connection is the one
    // whose peer has it.
    quint16 localPort() const;
    // The client's socket (-1 when not connected), for tests that poll many clients at once.
    int descriptor() const { return fd; }

    // Ends the client's connection and joins the thread that runs it, unless that thread has ended:
    // a test that returns early leaves no thread running.
    struct Joiner
    {
        WebFloodClient &client;
        std::thread &thread;
        ~Joiner()
        {
            if (thread.joinable()) {
                client.shutdown();
                thread.join();
            }
        }
    };

    // A frame as a client sends it (masked), with the whole payload.
    static QByteArray frame(OpCode code, const QByteArray &payload, bool final = true);

private:
    enum class Io
    {
        Done,
        Again, // the socket takes or has nothing now
        Closed
    };
    // One write (or read) of at most size bytes, through TLS when it is on; done is what went through,
    // and on Again waitEvents what to wait for. Nothing is written into data by a write.
    Io transfer(bool write, char *data, qsizetype size, qsizetype &done, short &waitEvents);
    bool tlsHandshake(int timeoutMs);
    bool upgrade(int timeoutMs);
    bool fill(qsizetype bytes, int timeoutMs);
    bool closedByServer() const;

    int fd = -1;
    SSL_CTX *context = nullptr;
    SSL *tls = nullptr;
    std::atomic<bool> ended{false};
    QByteArray input;
};
