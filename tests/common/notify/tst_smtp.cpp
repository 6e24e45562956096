/*
 * Runs Smtp against servers on the local host and compares the status signals and the mails
 * received. Real deliveries go to a Python server process that initTestCase() starts;
 * waitForMails() parses its MAIL lines and cleanup() looks for leftovers. ScriptedPeer stands in
 * where the exact reply bytes matter, and plain TCP listeners where a server has to stay silent or
 * be absent. The last three tests start the mail thread of SmtpSender, which carries mails on
 * while the thread of their Smtp is blocked or the Smtp is gone.
 */
#include "LogCapture.h"
#include "SimpleSmtp.h"
#include "Smtp.h"
#include "SmtpSender.h"
#include "TestPeers.h"
#include "TestScript.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

const QString user = QStringLiteral("alarm@torv.test");
// The Cyrillic letters make the login depend on the encoding: the client has to send the password
// as UTF-8.
const QString password = QStringLiteral("пароль-1");
const QString recipient = QStringLiteral("guard@torv.test");
const QString refusedRecipient = QStringLiteral("nobody@torv.test");
// An upper limit, not a pause: the QTRY macros and waitForMails() return as soon as their
// condition holds.
constexpr int waitMs = 10000;

struct Mail
{
    QString from;
    QStringList to;
    QString login;
    QByteArray data;
};

// The line is "MAIL " followed by a JSON object, and mid(5) drops the prefix. The message travels
// as base64, so its line ends and non-ASCII octets come out unchanged. A line that is not JSON
// gives an empty Mail, which then fails the comparisons.
Mail parseMail(const QByteArray &line)
{
    const QJsonObject o = QJsonDocument::fromJson(line.mid(5)).object();
    Mail m;
    m.from = o.value(QStringLiteral("from")).toString();
    for (const QJsonValue &v : o.value(QStringLiteral("to")).toArray())
        m.to.append(v.toString());
    m.login = o.value(QStringLiteral("login")).toString();
    m.data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
    return m;
}

// The whole header in the order Smtp is expected to write it, including the blank line at its end.
// Tests compare complete messages with it, so a header field added to the mails has to be added
// here too. The subject is passed in as base64 of its UTF-8 form.
QByteArray headerFor(const QString &to, const QString &subjectBase64)
{
    return "To: " + to.toUtf8() + "\r\nFrom: " + user.toUtf8() + "\r\nSubject: =?utf-8?B?" +
           subjectBase64.toLatin1() +
           "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n";
}

// A mail server that answers from a script: a list of reply pieces for the greeting, then one list per
// command (and one for the message). Each piece goes out on its own after a pause, as replies arrive
// over a slow link.
class ScriptedPeer : public QObject
{
public:
    // Port 0 lets the system choose a free port, which port() then reports. The key is read as an
    // elliptic curve key, so the test certificates have to be made with one.
    ScriptedPeer(const QString &certificate, const QString &key, const QList<QList<QByteArray>> &script)
        : replies(script)
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QFile certFile(certificate);
        QFile keyFile(key);
        if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
            conf.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
            conf.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        }
        server.setSslConfiguration(conf);
        connect(&server, &QSslServer::pendingConnectionAvailable, this, [this] {
            // Handed over once the handshake is done.
            client = qobject_cast<QSslSocket *>(server.nextPendingConnection());
            connect(client, &QSslSocket::readyRead, this, [this] { read(); });
            // Entry 0 of the script is the greeting, sent before a command is read.
            replyNext();
        });
        server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return server.serverPort(); }

    QList<QByteArray> lines; // commands received
    QByteArray data;         // the message as it came after DATA, up to the final dot

private:
    // Each call uses up one entry, so the script stays in step with the dialogue only while the
    // client sends one command per reply. After the last entry the peer keeps quiet.
    void replyNext()
    {
        if (next >= replies.size())
            return;
        int delay = 0;
        for (const QByteArray &piece : replies[next++]) {
            // The pieces leave at 0, 30, 60 ms and so on, so the client normally sees them as
            // separate reads. piece is captured by value because the timer fires after this loop
            // has ended, and client is checked because the socket may be gone by then.
            QTimer::singleShot(delay, this, [this, piece] {
                if (client)
                    client->write(piece);
            });
            delay += 30;
        }
    }

    // A read may end in the middle of a line or hold several, so the bytes are gathered in buffer.
    // The loop takes out whole commands, or the whole message, and returns once the rest is
    // incomplete.
    void read()
    {
        buffer += client->readAll();
        for (;;) {
            if (inData) {
                // The message ends at a line with a single dot. The five octets of that mark stay
                // in data, so a test can see how the client closed the message.
                const qsizetype end = buffer.indexOf("\r\n.\r\n");
                if (end < 0)
                    return;
                data = buffer.left(end + 5);
                buffer.remove(0, end + 5);
                inData = false;
                replyNext();
                continue;
            }
            const qsizetype lf = buffer.indexOf("\r\n");
            if (lf < 0)
                return;
            const QByteArray line = buffer.left(lf);
            buffer.remove(0, lf + 2);
            lines.append(line);
            // The reply sent next is the one to DATA itself. The entry after it waits until the
            // message has come in.
            inData = line == "DATA";
            replyNext();
        }
    }

    QSslServer server;
    QPointer<QSslSocket> client;
    QList<QList<QByteArray>> replies;
    int next = 0;
    bool inData = false;
    QByteArray buffer;
};

} // namespace

class TestSmtp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void mailArrivesIntact_data();
    void mailArrivesIntact();
    void storedAddressIsUsed();
    void noProxyOnTheWay();
    void refusalsEndWithTheServersWords_data();
    void refusalsEndWithTheServersWords();
    void connectionFailure();
    void timeOut();
    void untrustedCertificate();
    void lineBreakInAddressOrHeaderIsRefused_data();
    void lineBreakInAddressOrHeaderIsRefused();
    void dialogueWaitsForTheLastLineOfAReply_data();
    void dialogueWaitsForTheLastLineOfAReply();
    void unexpectedGreetingEndsTheExchange();
    void delayedTextsGoOutAsOneMail();
    void delayedTextsPerRecipient();
    void textQueuedByAStatusHandlerIsNotLost();
    void scriptSendsMail();
    void mailGoesOutWhileItsThreadIsHeld();
    void mailOutlivesItsSmtp();
    void unsentMailIsNamedAtTheStop();

private:
    QList<Mail> waitForMails(int count);
    QString status(Smtp &smtp, QSignalSpy &spy);

    QTemporaryDir dir;
    PeerProcess peer;
    quint16 port = 0;
    // Mails already parsed in the running test. cleanup() empties the list, so the next test or
    // data row counts from zero.
    QList<Mail> mails;
};

void TestSmtp::initTestCase()
{
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(makeTestCertificates(dir.path(), &error), qPrintable(error));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Has to come before the first connection: sockets take the default configuration when they
    // are created, and without the test CA the handshake with the peer would fail.
    QVERIFY(conf.addCaCertificates(dir.filePath(QStringLiteral("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(conf);

    QVERIFY(peer.start(systemPython(), {QStringLiteral(SMTP_PEER_SCRIPT), QStringLiteral("--cert"),
                                        dir.filePath(QStringLiteral("server.pem")), QStringLiteral("--key"),
                                        dir.filePath(QStringLiteral("server.key")), QStringLiteral("--user"),
                                        user, QStringLiteral("--password"), password,
                                        QStringLiteral("--refuse"), refusedRecipient}));
    // The server announces its port in a PORT line. If none comes, the run stops here and shows
    // what the process wrote as errors.
    const QByteArray line = peer.waitForLine("PORT ");
    QVERIFY2(!line.isEmpty(), peer.errors().constData());
    port = quint16(line.mid(5).toUInt());
}

void TestSmtp::cleanupTestCase()
{
    peer.stop();
}

void TestSmtp::cleanup()
{
    // QTest calls this after each test function and each data row. A MAIL line still unread here,
    // for example from a mail sent twice, fails the test.
    for (const QByteArray &line : peer.takeLines())
        QVERIFY2(!line.startsWith("MAIL "), "a mail no test expected");
    mails.clear();
}

// count is the number of mails since the test began, not of further ones: after waitForMails(1), a
// call with 2 waits for one more. When the time is up it returns what it has, so callers check the
// size.
QList<Mail> TestSmtp::waitForMails(int count)
{
    QElapsedTimer timer;
    timer.start();
    while (mails.size() < count && timer.elapsed() < waitMs) {
        const QByteArray line = peer.waitForLine("MAIL ", 100);
        if (!line.isEmpty())
            mails.append(parseMail(line));
    }
    return mails;
}

void TestSmtp::mailArrivesIntact_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("content"); // after the header, as the server stores it

    QTest::newRow("cyrillic, LF line ends")
        << QStringLiteral("Тревога на объекте")
        << QStringLiteral("Зона 3: тревога\nРаздел «Склад»\nОператор: Иванов")
        << QStringLiteral("Зона 3: тревога\r\nРаздел «Склад»\r\nОператор: Иванов\r\n").toUtf8();
    // The body gets a CR LF at its end even if it has one already. The LF after c turns into CR LF
    // and another follows, so the content ends in an empty line.
    QTest::newRow("CR LF kept, lone CR turned")
        << QStringLiteral("s") << QStringLiteral("a\r\nb\rc\n") << QByteArray("a\r\nb\r\nc\r\n\r\n");
    // Dot-stuffed on the way, so every line comes out as it was written.
    QTest::newRow("dots") << QStringLiteral("Точки") << QStringLiteral(".первая\n.\n..\n.скрытая\nконец\n.")
                          << QStringLiteral(".первая\r\n.\r\n..\r\n.скрытая\r\nконец\r\n.\r\n").toUtf8();
    const QString longSubject = QString(200, QChar(0x0416));
    QTest::newRow("long subject") << longSubject << QStringLiteral("x") << QByteArray("x\r\n");
}

void TestSmtp::mailArrivesIntact()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QByteArray, content);
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(recipient, user, password, subject, body, QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QCOMPARE(statuses.first().at(0).toString(), QStringLiteral("Отправлено: ") + recipient);
    const QList<Mail> got = waitForMails(1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().from, user);
    QCOMPARE(got.first().to, QStringList{recipient});
    QCOMPARE(got.first().login, user);
    QCOMPARE(got.first().data,
             headerFor(recipient, QString::fromLatin1(subject.toUtf8().toBase64())) + content);
    // The dialogue object is gone once it has finished.
    QTRY_VERIFY(smtp.findChildren<SimpleSmtp *>().isEmpty());
}

void TestSmtp::noProxyOnTheWay()
{
    // A program-wide proxy that nothing answers at: the mail goes straight to the server anyway.
    QTcpServer dead;
    // Listening and closing again yields a port at which nothing answers, so a mail sent by way of
    // the proxy would fail.
    QVERIFY(dead.listen(QHostAddress::LocalHost));
    const quint16 deadPort = dead.serverPort();
    dead.close();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), deadPort));
    // The proxy setting is process-wide. The guard resets it also when a check fails and returns
    // early, which would otherwise spoil the tests that follow.
    const auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(recipient, user, password, QStringLiteral("s"), QStringLiteral("x"),
              QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QCOMPARE(statuses.first().at(0).toString(), QStringLiteral("Отправлено: ") + recipient);
    QCOMPARE(waitForMails(1).size(), 1);
}

void TestSmtp::storedAddressIsUsed()
{
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(QStringLiteral("body without address")); // nothing stored: nothing happens
    smtp.sendTo(QStringLiteral("body"), QString());    // no recipient: nothing happens
    smtp.setAddress(recipient, user, password, QStringLiteral("Охрана"), QStringLiteral("127.0.0.1"), port);
    smtp.send(QStringLiteral("первое"));
    // A single status shows that the two calls above reported nothing. Waiting after each mail
    // also fixes the order in which the server lists them, on which got[0] and got[2] rely.
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    // sendTo takes the stored account and subject, not those of a send with every parameter.
    smtp.send(QStringLiteral("other@torv.test"), user, password, QStringLiteral("Другая тема"),
              QStringLiteral("второе"), QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2, waitMs);
    smtp.sendTo(QStringLiteral("третье"), QStringLiteral("third@torv.test"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 3, waitMs);
    const QList<Mail> got = waitForMails(3);
    QCOMPARE(got.size(), 3);
    const QString stored = QString::fromLatin1(QStringLiteral("Охрана").toUtf8().toBase64());
    QCOMPARE(got[0].data, headerFor(recipient, stored) + QStringLiteral("первое\r\n").toUtf8());
    QCOMPARE(got[2].to, QStringList{QStringLiteral("third@torv.test")});
    QCOMPARE(got[2].data,
             headerFor(QStringLiteral("third@torv.test"), stored) + QStringLiteral("третье\r\n").toUtf8());
    QCOMPARE(statuses.at(2).at(0).toString(), QStringLiteral("Отправлено: third@torv.test"));
}

void TestSmtp::refusalsEndWithTheServersWords_data()
{
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("status");
    QTest::newRow("wrong password") << QStringLiteral("wrong") << recipient
                                    << QStringLiteral("535 5.7.8 Authentication credentials invalid");
    QTest::newRow("refused recipient")
        << password << refusedRecipient << QStringLiteral("550 5.1.1 Mailbox unavailable");
}

void TestSmtp::refusalsEndWithTheServersWords()
{
    QFETCH(QString, pass);
    QFETCH(QString, to);
    QFETCH(QString, status);
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(to, user, pass, QStringLiteral("s"), QStringLiteral("body"), QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QCOMPARE(statuses.first().at(0).toString(), status);
    // The count is checked again once the dialogue object is gone, so a second status while the
    // connection closes would be noticed.
    QTRY_VERIFY(smtp.findChildren<SimpleSmtp *>().isEmpty());
    QCOMPARE(statuses.size(), 1);
}

void TestSmtp::connectionFailure()
{
    const quint16 closed = freeTcpPort();
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(recipient, user, password, QStringLiteral("s"), QStringLiteral("b"),
              QStringLiteral("127.0.0.1"), closed);
    QCOMPARE(statuses.size(), 0); // the call does not wait for the connection
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QCOMPARE(statuses.first().at(0).toString(),
             QStringLiteral("Connection refused (127.0.0.1:%1)").arg(closed));
    QTRY_VERIFY(smtp.findChildren<SimpleSmtp *>().isEmpty());
}

void TestSmtp::timeOut()
{
    // A server that accepts and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Smtp smtp;
    smtp.setTimeout(300);
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(QStringLiteral("Guard <guard@torv.test>"), user, password, QStringLiteral("s"),
              QStringLiteral("b"), QStringLiteral("127.0.0.1"), silent.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QCOMPARE(statuses.first().at(0).toString(),
             QStringLiteral("Истекло время ожидания. Guard <guard@torv.test>"));
    QTRY_VERIFY(smtp.findChildren<SimpleSmtp *>().isEmpty());
    // Longer than the 300 ms limit, so a timer that kept running would fire again and add a second
    // status.
    QTest::qWait(400);
    QCOMPARE(statuses.size(), 1);
}

void TestSmtp::untrustedCertificate()
{
    // The CA's own certificate does not name 127.0.0.1: the handshake fails and is not ignored.
    ScriptedPeer server(dir.filePath(QStringLiteral("ca.pem")), dir.filePath(QStringLiteral("ca.key")),
                        {{"220 mail\r\n"}});
    Smtp smtp;
    smtp.setTimeout(500);
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(recipient, user, password, QStringLiteral("s"), QStringLiteral("b"),
              QStringLiteral("127.0.0.1"), server.port());
    // The handshake error is reported but does not end the exchange. The 500 ms time-out does,
    // hence two statuses.
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2, waitMs);
    const QString error = statuses.at(0).at(0).toString();
    // 13 is QAbstractSocket::SslHandshakeFailedError. The text between the prefix and the final
    // dot depends on the TLS library, so it is not compared.
    QVERIFY2(error.startsWith(QStringLiteral("Ошибка (13): ")) && error.endsWith(QLatin1Char('.')),
             qPrintable(error));
    QCOMPARE(statuses.at(1).at(0).toString(), QStringLiteral("Истекло время ожидания. ") + recipient);
    // No command reached the server, so neither the login nor the mail went out over this
    // connection.
    QVERIFY(server.lines.isEmpty());
}

void TestSmtp::lineBreakInAddressOrHeaderIsRefused_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("field");
    // Each row spoils one field and leaves the other two valid, so the field named in the status
    // is known. Written out as given, these values would add a command or a header line. The
    // second uses a lone LF, the others CR LF.
    QTest::newRow("to") << QStringLiteral("guard@torv.test>\r\nRCPT TO:<spy@evil.test") << user
                        << QStringLiteral("s") << QStringLiteral("To");
    QTest::newRow("from") << recipient << QStringLiteral("alarm@torv.test\nBcc: spy@evil.test")
                          << QStringLiteral("s") << QStringLiteral("From");
    QTest::newRow("subject") << recipient << user << QStringLiteral("Тема\r\nBcc: spy@evil.test")
                             << QStringLiteral("Subject");
}

void TestSmtp::lineBreakInAddressOrHeaderIsRefused()
{
    QFETCH(QString, to);
    QFETCH(QString, from);
    QFETCH(QString, subject);
    QFETCH(QString, field);
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(to, from, password, subject, QStringLiteral("b"), QStringLiteral("127.0.0.1"), port);
    // Checked at once, without a wait: the refusal comes before a dialogue object exists. The port
    // is the real server's, so a mail that got through would turn up there.
    QVERIFY(smtp.findChildren<SimpleSmtp *>().isEmpty());
    QTRY_COMPARE(statuses.size(), 1);
    QCOMPARE(statuses.first().at(0).toString(),
             QStringLiteral("Ошибка: недопустимое значение поля %1.").arg(field));
}

void TestSmtp::dialogueWaitsForTheLastLineOfAReply_data()
{
    QTest::addColumn<QList<QByteArray>>("ehloReply");
    // In a reply of several lines, a hyphen after the code announces more. A space, or the bare
    // code as in the next row, marks the last line.
    QTest::newRow("lines one by one")
        << QList<QByteArray>{"250-mail.torv.test\r\n", "250-AUTH PLAIN\r\n", "250 8BITMIME\r\n"};
    QTest::newRow("code alone ends it") << QList<QByteArray>{"250-mail.torv.test\r\n", "250\r\n"};
    // The client first sees 25, then the rest of that line and another 25, so the code itself is
    // split twice. Only the last piece brings the line that ends the reply.
    QTest::newRow("cut inside lines")
        << QList<QByteArray>{"25", "0-mail.torv.test\r\n25", "0-AUTH", " PLAIN\r\n250 OK\r\n"};
    QTest::newRow("all together") << QList<QByteArray>{"250-mail.torv.test\r\n250-AUTH PLAIN\r\n250 OK\r\n"};
}

void TestSmtp::dialogueWaitsForTheLastLineOfAReply()
{
    QFETCH(QList<QByteArray>, ehloReply);
    // The entries answer in turn the connection, EHLO, AUTH, MAIL, RCPT, DATA and the message. If
    // the client took an early line of the EHLO reply for its end, a later 250 line would be read
    // as the answer to AUTH, where 235 is expected.
    ScriptedPeer server(dir.filePath(QStringLiteral("server.pem")),
                        dir.filePath(QStringLiteral("server.key")),
                        {{"220 mail.torv.test\r\n"},
                         ehloReply,
                         {"235 2.7.0 Authentication successful\r\n"},
                         {"250 OK\r\n"},
                         {"250 OK\r\n"},
                         {"354 End data with <CR><LF>.<CR><LF>\r\n"},
                         {"250 2.0.0 Queued\r\n", "250 one more\r\n", "221 Bye\r\n"}});
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(recipient, user, password, QStringLiteral("Тема"), QStringLiteral("строка\n.\nещё"),
              QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QCOMPARE(statuses.first().at(0).toString(), QStringLiteral("Отправлено: ") + recipient);
    // AUTH PLAIN carries a zero octet, the user, another zero octet and the password in one base64
    // string. The first zero is built with a count because a string literal would end at it.
    const QByteArray plain = QByteArray(1, '\0') + user.toUtf8() + '\0' + password.toUtf8();
    QCOMPARE(server.lines,
             (QList<QByteArray>{"EHLO localhost", "AUTH PLAIN " + plain.toBase64(),
                                "MAIL FROM:<alarm@torv.test>", "RCPT TO:<guard@torv.test>", "DATA"}));
    // On the wire the body line with one dot has two, so it does not end the message. The last
    // single dot is the real end mark.
    QVERIFY(server.data.endsWith(QStringLiteral("\r\n\r\nстрока\r\n..\r\nещё\r\n.\r\n").toUtf8()));
    // Replies after the success change nothing.
    QTest::qWait(200);
    // The two extra replies leave after 30 and 60 ms, well within the 200 ms waited.
    QCOMPARE(statuses.size(), 1);
}

void TestSmtp::unexpectedGreetingEndsTheExchange()
{
    // EHLO is answered with 220 where 250 is needed. The status is the first line of that reply
    // with its three spaces reduced to one; the indented second line does not appear.
    ScriptedPeer server(dir.filePath(QStringLiteral("server.pem")),
                        dir.filePath(QStringLiteral("server.key")),
                        {{"220 mail.torv.test\r\n"}, {"220   mail.torv.test\r\n  again\r\n"}});
    Smtp smtp;
    QSignalSpy statuses(&smtp, &Smtp::status);
    smtp.send(recipient, user, password, QStringLiteral("s"), QStringLiteral("b"),
              QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QCOMPARE(statuses.first().at(0).toString(), QStringLiteral("220 mail.torv.test"));
    QCOMPARE(server.lines, QList<QByteArray>{"EHLO localhost"});
    QTRY_VERIFY(smtp.findChildren<SimpleSmtp *>().isEmpty());
}

void TestSmtp::delayedTextsGoOutAsOneMail()
{
    Smtp smtp;
    // A unit of 100 ms and a delay of 3 make the batch leave after 300 ms. The check below asks
    // for 280 to allow for timer tolerance.
    smtp.setDelayUnit(100);
    smtp.setDelay(3);
    QCOMPARE(smtp.getDelay(), uchar(3));
    smtp.setAddress(recipient, user, password, QStringLiteral("Сводка"), QStringLiteral("127.0.0.1"), port);
    QSignalSpy statuses(&smtp, &Smtp::status);
    QElapsedTimer timer;
    timer.start();
    smtp.sendDelay(QStringLiteral("Тревога зона 1"));
    smtp.sendDelay(QStringLiteral("Тревога зона 2"));
    QTest::qWait(100);
    smtp.sendDelay(QStringLiteral("Тревога зона 3"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, waitMs);
    QVERIFY(timer.elapsed() >= 280); // the first text fixes when the batch goes
    smtp.sendDelay(QStringLiteral("Новая пачка"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2, waitMs);
    const QList<Mail> got = waitForMails(2);
    QCOMPARE(got.size(), 2);
    const QString subject = QString::fromLatin1(QStringLiteral("Сводка").toUtf8().toBase64());
    QCOMPARE(got[0].data,
             headerFor(recipient, subject) +
                 QStringLiteral("Тревога зона 1\r\nТревога зона 2\r\nТревога зона 3\r\n").toUtf8());
    QCOMPARE(got[1].data, headerFor(recipient, subject) + QStringLiteral("Новая пачка\r\n").toUtf8());
}

void TestSmtp::delayedTextsPerRecipient()
{
    Smtp smtp;
    smtp.setDelayUnit(100);
    smtp.setDelay(2);
    smtp.setAddress(recipient, user, password, QStringLiteral("s"), QStringLiteral("127.0.0.1"), port);
    QSignalSpy statuses(&smtp, &Smtp::status);
    // a2 is queued after b1 and still joins a1, since texts are collected per recipient. Three
    // texts therefore give two mails.
    smtp.sendDelayTo(QStringLiteral("a1"), QStringLiteral("a@torv.test"));
    smtp.sendDelayTo(QStringLiteral("b1"), QStringLiteral("b@torv.test"));
    smtp.sendDelayTo(QStringLiteral("a2"), QStringLiteral("a@torv.test"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2, waitMs);
    QList<Mail> got = waitForMails(2);
    QCOMPARE(got.size(), 2);
    // The two batches go out as separate mails and either may arrive first. Sorting by recipient
    // makes the checks independent of that.
    std::sort(got.begin(), got.end(), [](const Mail &x, const Mail &y) { return x.to < y.to; });
    QCOMPARE(got[0].to, QStringList{QStringLiteral("a@torv.test")});
    QVERIFY(got[0].data.endsWith("\r\n\r\na1\r\na2\r\n"));
    QCOMPARE(got[1].to, QStringList{QStringLiteral("b@torv.test")});
    QVERIFY(got[1].data.endsWith("\r\n\r\nb1\r\n"));
}

void TestSmtp::textQueuedByAStatusHandlerIsNotLost()
{
    // The first batch fails to connect; its status handler queues a text, which starts a new batch.
    const quint16 closed = freeTcpPort();
    Smtp smtp;
    smtp.setDelayUnit(50);
    smtp.setDelay(1);
    smtp.setAddress(recipient, user, password, QStringLiteral("s"), QStringLiteral("127.0.0.1"), closed);
    QSignalSpy statuses(&smtp, &Smtp::status);
    bool queued = false;
    connect(&smtp, &Smtp::status, this, [&] {
        // The handler also runs for the status of the second mail. Without the flag it would queue
        // another text after each delivery.
        if (!queued) {
            queued = true;
            smtp.setAddress(recipient, user, password, QStringLiteral("s"), QStringLiteral("127.0.0.1"),
                            port);
            smtp.sendDelay(QStringLiteral("queued from the handler"));
        }
    });
    smtp.sendDelay(QStringLiteral("first"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2, waitMs);
    QCOMPARE(statuses.at(1).at(0).toString(), QStringLiteral("Отправлено: ") + recipient);
    const QList<Mail> got = waitForMails(1);
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].data.endsWith("\r\n\r\nqueued from the handler\r\n"));
}

void TestSmtp::scriptSendsMail()
{
    TestScript script;
    Smtp smtp;
    script.publish(QStringLiteral("smtp"), &smtp);
    script.set(QStringLiteral("port"), port);
    script.set(QStringLiteral("user"), user);
    script.set(QStringLiteral("password"), password);
    const QString error = script.run(QStringLiteral(
        "smtp.status.connect(function (text) { log.push(text); });\n"
        "smtp.setAddress('guard@torv.test', user, password, 'Из скрипта', '127.0.0.1', port);\n"
        "smtp.send('Текст из скрипта');\n"
        "smtp.sendTo('Второй', 'second@torv.test');\n"
        "smtp.setDelay(0);\n"
        "smtp.sendDelay('Пачка');\n"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(script.log().size(), 3, waitMs);
    // The plain send and the batch both go to the stored recipient, so its address appears twice.
    // The order of the three mails is left open, which is why the bodies are sorted before they
    // are compared.
    QCOMPARE(script.log().count(QStringLiteral("Отправлено: guard@torv.test")), 2);
    QVERIFY(script.log().contains(QStringLiteral("Отправлено: second@torv.test")));
    QList<Mail> got = waitForMails(3);
    QCOMPARE(got.size(), 3);
    QByteArrayList bodies;
    for (const Mail &mail : std::as_const(got))
        bodies.append(mail.data.mid(mail.data.indexOf("\r\n\r\n") + 4));
    std::sort(bodies.begin(), bodies.end());
    QByteArrayList expected{QStringLiteral("Текст из скрипта\r\n").toUtf8(),
                            QStringLiteral("Второй\r\n").toUtf8(), QStringLiteral("Пачка\r\n").toUtf8()};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(bodies, expected);
}

void TestSmtp::mailGoesOutWhileItsThreadIsHeld()
{
    // The mail thread runs, as in the server; the Smtp lives in a thread of its own, which a script holds
    // right after handing the mail over.
    SmtpSender::startMailThread();
    const auto stopMails = qScopeGuard([] { QVERIFY(SmtpSender::stopMailThread(waitMs)); });
    QThread scriptThread;
    scriptThread.start();
    // Guards run in reverse order: letGo releases the semaphore first, then this one ends the
    // thread. Without that release, a check that fails early would leave wait() blocked for good.
    const auto endThread = qScopeGuard([&scriptThread] {
        scriptThread.quit();
        scriptThread.wait();
    });
    QObject inScriptThread;
    inScriptThread.moveToThread(&scriptThread);
    Smtp *smtp = nullptr;
    QSemaphore held;
    const auto letGo = qScopeGuard([&held] { held.release(); });
    QStringList statuses;
    QMutex statusLock;
    // Has to be queued: the lambda blocks in acquire(), and a call that waited for it would never
    // reach the release further down. inScriptThread serves only to have the lambda run in its
    // thread.
    QMetaObject::invokeMethod(
        &inScriptThread,
        [&] {
            // Created here so that the Smtp belongs to the script thread and the handler below
            // runs there.
            smtp = new Smtp;
            connect(smtp, &Smtp::status, smtp, [&](const QString &text) {
                // The test reads the list from its own thread, hence the lock on both sides.
                QMutexLocker lock(&statusLock);
                statuses.append(text);
            });
            smtp->send(recipient, user, password, QStringLiteral("Тревога"), QStringLiteral("Зона 3"),
                       QStringLiteral("127.0.0.1"), port);
            // Blocks the event loop of this thread, so nothing queued to the Smtp can run until
            // the release.
            held.acquire();
        },
        Qt::QueuedConnection);

    // The mail arrives while the script's thread is held.
    const QList<Mail> got = waitForMails(1);
    QCOMPARE(got.size(), 1);
    QVERIFY(got.first().data.endsWith(QStringLiteral("Зона 3\r\n").toUtf8()));
    held.release();
    // Its status reaches the script once the thread is back.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&statusLock);
            return statuses == QStringList{QStringLiteral("Отправлено: ") + recipient};
        }(),
        waitMs);
    // The Smtp is deleted in the thread it lives in, and the blocking call makes sure this is done
    // before the guard ends that thread.
    QMetaObject::invokeMethod(
        &inScriptThread, [smtp] { delete smtp; }, Qt::BlockingQueuedConnection);
}

void TestSmtp::mailOutlivesItsSmtp()
{
    SmtpSender::startMailThread();
    const auto stopMails = qScopeGuard([] { QVERIFY(SmtpSender::stopMailThread(waitMs)); });
    LogCapture log;
    {
        // A script hands over a mail and a text to collect, and is stopped at once.
        Smtp smtp;
        smtp.setDelayUnit(100);
        smtp.setDelay(2);
        smtp.setAddress(recipient, user, password, QStringLiteral("Сводка"), QStringLiteral("127.0.0.1"),
                        port);
        smtp.send(QStringLiteral("сразу"));
        smtp.sendDelay(QStringLiteral("собрано"));
    }
    // The Smtp is gone by now, with one mail just handed over and one text due only 200 ms after
    // it was queued. Both have to arrive.
    QList<Mail> got = waitForMails(2);
    QCOMPARE(got.size(), 2);
    QByteArrayList bodies;
    for (const Mail &mail : std::as_const(got))
        bodies.append(mail.data.mid(mail.data.indexOf("\r\n\r\n") + 4));
    std::sort(bodies.begin(), bodies.end());
    QByteArrayList expected{QStringLiteral("сразу\r\n").toUtf8(), QStringLiteral("собрано\r\n").toUtf8()};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(bodies, expected);
    // The program's log says they go out, and how each went.
    QVERIFY(log.waitFor(QStringLiteral("Mail: 2 mails of a script that is gone still go out"), waitMs,
                        QtInfoMsg));
    // arg() puts the recipient in both places marked %1. The two mails share recipient, subject
    // and server, so the same line is expected twice.
    const QString sent =
        QStringLiteral("Mail to %1 (\"Сводка\") through 127.0.0.1:%2 of a script that is gone: "
                       "Отправлено: %1")
            .arg(recipient)
            .arg(port);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(sent, QtInfoMsg), 2, waitMs);
    QVERIFY(log.messages(QtCriticalMsg).isEmpty());
}

void TestSmtp::unsentMailIsNamedAtTheStop()
{
    // A server that accepts and never says a word, and the real one.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    SmtpSender::startMailThread();
    bool stopped = false;
    // Stops the thread only if the test returned before its own stop. The flag is set ahead of
    // that stop, so a failed one is not repeated.
    const auto stopMails = qScopeGuard([&stopped] {
        if (!stopped)
            SmtpSender::stopMailThread(waitMs);
    });
    LogCapture log;
    Smtp smtp;
    smtp.send(recipient, user, password, QStringLiteral("Тревога"), QStringLiteral("b"),
              QStringLiteral("127.0.0.1"), silent.serverPort());
    // A batch collected for a minute goes out at the stop.
    smtp.setAddress(recipient, user, password, QStringLiteral("Сводка"), QStringLiteral("127.0.0.1"), port);
    smtp.setDelay(60);
    smtp.sendDelay(QStringLiteral("собрано"));
    // Waits until the silent server has a connection, so that the stop meets a dialogue that has
    // begun.
    QTRY_VERIFY(silent.hasPendingConnections());

    QElapsedTimer stop;
    stop.start();
    stopped = true;
    // Given a few seconds, not the 30 s of the silent server's time-out.
    QVERIFY(SmtpSender::stopMailThread(4000));
    QVERIFY(stop.elapsed() < 15000);
    // The stop cuts the long delay short: the collected text is sent although its time has not
    // come.
    const QList<Mail> got = waitForMails(1);
    QCOMPARE(got.size(), 1);
    QVERIFY(got.first().data.endsWith(QStringLiteral("собрано\r\n").toUtf8()));
    // Exactly one critical line, for the mail to the silent server. The collected one was
    // delivered and must not be listed.
    QCOMPARE(
        log.messages(QtCriticalMsg),
        QStringList{QStringLiteral("Mail to %1 (\"Тревога\") through 127.0.0.1:%2 of a script thread that "
                                   "did not end was not sent: the server stopped before the mail server "
                                   "took it")
                        .arg(recipient)
                        .arg(silent.serverPort())});
    // An Smtp of a thread left running reaches no mail thread any more.
    smtp.send(QStringLiteral("поздно"));
}

QTEST_GUILESS_MAIN(TestSmtp)
#include "tst_smtp.moc"
