#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

quint16 freeTcpPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QList<quint16> freeTcpPorts(int count)
{
    // Every listener stays open until all are taken, so no port comes twice.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        servers.push_back(std::make_unique<QTcpServer>());
        if (!servers.back()->listen(QHostAddress::LocalHost, 0))
            return {};
        ports.append(servers.back()->serverPort());
    }
    return ports;
}

bool waitForTcpPort(quint16 port, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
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
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

QString systemPython()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFile::exists(system) ? system : findProgram(QStringLiteral("python3"));
}

namespace {

bool runOpenssl(const QString &dir, const QStringList &args, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(findProgram(QStringLiteral("openssl")), args);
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
    extensions.close();
    const QStringList newKey =
        keyType == TestKeyType::Rsa
            ? QStringList{QStringLiteral("-newkey"), QStringLiteral("rsa:2048")}
            : QStringList{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1")};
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
    while ((lf = partial.indexOf('\n')) >= 0) {
        lines.append(partial.left(lf));
        partial.remove(0, lf + 1);
    }
}

QByteArray PeerProcess::waitForLine(const QByteArray &prefix, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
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
    return process.readAllStandardError();
}
