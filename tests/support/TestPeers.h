#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Real peers the tests start on loopback (brokers, mail servers): free ports, the programs, their
// processes and test certificates.

// A loopback TCP port that nobody listens on at this moment, this test process's until it ends: no
// other test process is given it, and it lies below the system's range for outgoing connections and
// port-0 listeners, so nothing else takes it before the program it is meant for binds it.
quint16 freeTcpPort();
// count such ports, all different (empty when they cannot be had).
QList<quint16> freeTcpPorts(int count);
// True once something accepts TCP connections on 127.0.0.1:port.
bool waitForTcpPort(quint16 port, int timeoutMs = 10000);
// Whether this process's TCP socket from local port localPort to peer port peerPort (both ends on
// loopback) sends without delay (TCP_NODELAY): 1 or 0, -1 when this process holds no such socket.
int tcpNoDelay(quint16 localPort, quint16 peerPort);

// The full path of a program from PATH or the system folders; empty when it is not installed.
QString findProgram(const QString &name);
// A child process ends with its parent, also when the parent is killed or crashes.
void endWithParent(QProcess &process);
// The Python that the packaged modules (python3-aiosmtpd, ...) are installed for.
QString systemPython();

enum class TestKeyType
{
    Ec, // P-256
    Rsa // 2048 bits
};

// A CA and a server certificate for 127.0.0.1 and localhost made with openssl in `dir`: "ca.pem",
// "server.pem" and "server.key". Returns false (with the reason in `error`) when openssl fails.
bool makeTestCertificates(const QString &dir, QString *error, TestKeyType keyType = TestKeyType::Ec);

// A peer program started by a test; terminated (then killed) and waited for when the object goes.
class PeerProcess
{
public:
    PeerProcess();
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool start(const QString &program, const QStringList &args);
    void stop();
    // Waits for a line of standard output that begins with prefix and returns it (empty on time-out).
    // Lines read on the way are kept for takeLines().
    QByteArray waitForLine(const QByteArray &prefix, int timeoutMs = 10000);
    // Every complete output line read so far and not yet taken.
    QList<QByteArray> takeLines();
    // What the program wrote to standard error, for failure messages.
    QByteArray errors();

private:
    void readLines();

    QProcess process;
    QByteArray partial;
    QList<QByteArray> lines;
};
