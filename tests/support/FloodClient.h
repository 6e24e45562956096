#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// An operator client that misbehaves on purpose, on a plain socket: it logs in like any client, then
// sends requests and never reads what comes back (its receive buffer is kept small, so the server sees
// at once that nothing is read), or holds half a frame, or sends what the protocol forbids. Every call
// blocks with a time limit and needs no event loop, so it may run in a thread of its own beside the
// Qt clients of a test.
class FloodClient
{
public:
    FloodClient() = default;
    ~FloodClient();
    FloodClient(const FloodClient &) = delete;
    FloodClient &operator=(const FloodClient &) = delete;

    // Connects to 127.0.0.1:port with a receive buffer of about receiveBuffer bytes (0: the system's).
    bool connectTo(quint16 port, int receiveBuffer = 4096, int timeoutMs = 5000);
    void close();
    bool isOpen() const { return fd >= 0; }
    // Hands the socket (non-blocking) over to the caller, with the bytes read past the login.
    int release(QByteArray &unread);

    // Identifies with the ARMID, answers the challenge with the secret and waits for the acceptance; the
    // only time this client reads.
    bool login(const QString &armid, const QByteArray &secret, int timeoutMs = 5000);

    // Writes all the bytes; false when the server closed or reset the connection, or on time-out.
    bool send(const QByteArray &bytes, int timeoutMs = 5000);
    // Sends the frame again and again, never reading, until the server closes the connection (true) or
    // the time is up (false). sent counts the frames written whole.
    bool floodUntilClosed(const QByteArray &frame, int timeoutMs, std::atomic<int> *sent = nullptr);
    // Waits until the server closes or resets the connection, throwing away whatever it sends before.
    bool waitClosedByServer(int timeoutMs);
    // Waits until the server resets the connection, reading nothing.
    bool waitResetByServer(int timeoutMs);
    // The client's socket (-1 when not connected), for tests that poll many clients at once.
    int descriptor() const { return fd; }
    // Ends the connection from any thread: a flood or a wait in another thread returns.
    void shutdown();

    // Ends the client's connection and joins the thread that runs it, unless that thread has ended:
    // a test that returns early leaves no thread running.
    struct Joiner
    {
        FloodClient &client;
        std::thread &thread;
        ~Joiner()
        {
            if (thread.joinable()) {
                client.shutdown();
                thread.join();
            }
        }
    };

private:
    // Reads one whole frame's payload during the login (keep-alives skipped).
    bool readPayload(QByteArray &payload, int timeoutMs);
    bool closedByServer() const;

    int fd = -1;
    QByteArray input;
};
