/*
 * Finds loopback ports, makes short-lived certificates and runs peer programs for tests. A port is
 * claimed through a lock file shared by the test processes, then probed with a listener that is
 * gone before the port is handed out. A peer's output goes through readLines(), called by the
 * ready-read signal and by the methods that wait for or take lines, and is split into whole lines
 * and an unfinished rest. The waits for a port and for a line poll with QTest::qWait(), so the
 * test's event loop keeps running meanwhile.
 */
#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Test ports come from here up to the system's range for outgoing connections.
constexpr int lowestTestPort = 20000;

// The first port of the system's range for outgoing connections and for listeners on port 0.
quint16 firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        // The file holds two numbers parted by a tab, such as "32768 60999"; simplified() makes
        // the tab a space, so section 0 is "32768".
        const uint first =
            QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toUInt(&ok);
        // Keeps more than 1000 ports between the two bounds: 21000 is turned down, 21001 is taken.
        // It also keeps the span in freeTcpPorts() positive.
        if (ok && first > lowestTestPort + 1000 && first <= 65535)
            return quint16(first);
    }
    return 32768;
}

// Claims port for this process until it ends: an exclusive lock on a file named after the port, in a
// folder every test process on the machine shares. The system drops the lock when the process ends,
// however it ends.
bool claimPort(quint16 port)
{
    static const QString folder = [] {
        const QString path = QDir::temp().filePath(QStringLiteral("torv-test-ports"));
        QDir().mkpath(path);
        return path;
    }();
    const QByteArray file = QFile::encodeName(folder + QLatin1Char('/') + QString::number(port));
    // A lock from flock() belongs to the open file, which a child would share. Without O_CLOEXEC a
    // peer program outliving the test would keep the claim.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Each open() counts as a holder of its own, so a second claim of the same port fails within
    // this process too. That is why later calls never repeat a port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open: the port stays this process's
}

} // namespace

quint16 freeTcpPort()
{
    // 0 when no port could be had.
    return freeTcpPorts(1).value(0);
}

QList<quint16> freeTcpPorts(int count)
{
    // Ports are taken below the system's range for outgoing connections and port-0 listeners, so no
    // connection or listener of another process can take one between the choice and the bind of the
    // program it is meant for, and no client of another process that retries a port it once had finds
    // ours there. Among test processes a port is claimed once; it stays claimed by its taker.
    const quint16 first = lowestTestPort;
    // end itself is not used: with 32768 the span is 12768 and the ports run from 20000 to 32767.
    const quint16 end = firstEphemeralPort();
    const int span = end - first;
    QList<quint16> ports;
    // A random start keeps test processes running side by side from contending for the same ports.
    // The walk wraps at the end, from 32767 back to 20000, and tries each port at most once.
    int at = int(QRandomGenerator::global()->bounded(span));
    for (int tried = 0; tried < span && ports.size() < count; ++tried, at = (at + 1) % span) {
        const quint16 port = quint16(first + at);
        if (!claimPort(port))
            continue;
        // Claimed, but something outside the tests may listen there.
        QTcpServer probe;
        // The probe stops listening at the end of this round, which leaves the port open for its
        // program. A port that fails here stays claimed but is not returned.
        if (probe.listen(QHostAddress::LocalHost, port))
            ports.append(port);
    }
    // All or nothing: a caller never gets a shorter list than it asked for.
    if (ports.size() < count)
        return {};
    return ports;
}

bool waitForTcpPort(quint16 port, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        // The connection that succeeds is dropped at once, so the peer sees one client come and go
        // before the test's own.
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

QString findProgram(const QString &name)
{
    const QString inPath = QStandardPaths::findExecutable(name);
    if (!inPath.isEmpty())
        return inPath;
    // The sbin folders are often not in an ordinary user's PATH.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

void endWithParent(QProcess &process)
{
    // Runs in the child between fork and exec, so it must be set before the process starts, and it
    // replaces a modifier set earlier. Linux sends the signal when the thread that started the
    // child ends, so that thread has to live as long as the peer is needed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

QString systemPython()
{
    // A python3 found first in PATH may be another installation, without the packaged modules.
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFile::exists(system) ? system : findProgram(QStringLiteral("python3"));
}

namespace {

bool runOpenssl(const QString &dir, const QStringList &args, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(findProgram(QStringLiteral("openssl")), args);
    // Also taken when openssl could not be started; the text after the colon is then empty.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

} // namespace

bool makeTestCertificates(const QString &dir, QString *error, TestKeyType keyType)
{
    QFile extensions(QDir(dir).filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0) {
        *error = QStringLiteral("cannot write server.ext");
        return false;
    }
    // Closing flushes the text to disk, where the last openssl call reads it.
    extensions.close();
    const QStringList newKey =
        keyType == TestKeyType::Rsa
            ? QStringList{QStringLiteral("-newkey"), QStringLiteral("rsa:2048")}
            : QStringList{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1")};
    // The order matters: the CA comes first, then the server's key and request, and the third call
    // signs that request with the CA's files. A failure skips the rest. -nodes leaves the keys
    // without a passphrase, so nothing prompts for one.
    return runOpenssl(dir,
                      QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey +
                          QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                      QStringLiteral("ca.key"), QStringLiteral("-out"),
                                      QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=Torv Test CA")},
                      error) &&
           runOpenssl(dir,
                      QStringList{QStringLiteral("req")} + newKey +
                          QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                      QStringLiteral("server.key"), QStringLiteral("-out"),
                                      QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                      QStringLiteral("/CN=localhost")},
                      error) &&
           runOpenssl(dir,
                      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                       QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                       QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                      error);
}

PeerProcess::PeerProcess()
{
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

PeerProcess::~PeerProcess()
{
    // Stops the peer while partial and lines, which the signal's handler uses, still exist.
    stop();
}

bool PeerProcess::start(const QString &program, const QStringList &args)
{
    process.start(program, args);
    return process.waitForStarted(10000);
}

void PeerProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void PeerProcess::readLines()
{
    partial += process.readAllStandardOutput();
    qsizetype lf;
    // "READY\nli" adds "READY" to lines and leaves "li" in partial until its line feed comes.
    while ((lf = partial.indexOf('\n')) >= 0) {
        lines.append(partial.left(lf));
        partial.remove(0, lf + 1);
    }
}

QByteArray PeerProcess::waitForLine(const QByteArray &prefix, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Reading and searching come before the checks, so a line already there is found even with
        // no time left or after the program ended.
        readLines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(prefix))
                return lines.takeAt(i);
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return QByteArray();
        QTest::qWait(20);
    }
}

QList<QByteArray> PeerProcess::takeLines()
{
    readLines();
    return std::exchange(lines, {});
}

QByteArray PeerProcess::errors()
{
    // Each call empties the buffer: a second one returns just what came since.
    return process.readAllStandardError();
}

int tcpNoDelay(quint16 localPort, quint16 peerPort)
{
    // Socket entries are links to names such as "socket:[123]", which are no real paths;
    // QDir::System is what lists them.
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : descriptors) {
        const int fd = name.toInt();
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // Descriptors that are no connected IPv4 socket are passed over. Comparing both ports
        // tells the two ends apart when this process holds both: 40000 to 20000 is one socket,
        // 20000 to 40000 the other.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != localPort ||
            ntohs(peer.sin_port) != peerPort)
            continue;
        int on = 0;
        socklen_t size = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
            return on != 0 ? 1 : 0;
    }
    return -1;
}
