// A console's configuration and passwords arriving with 0x0E: stored only as the answer that a peer
// link gives to this server's own request for that console, never from anywhere else.

#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "ServicesRig.h"

#include <QDir>
#include <QTest>

namespace {

// Differs from the stamp init() gives the file, 1700000000005, so finding it in the stored file
// shows that the stamp came with the message.
constexpr qint64 peerStamp = 1730000000000;

// The configuration as the peer server holds it: its own description and devices, other address pairs.
VadazData peerRecord()
{
    // Starting from the sample keeps every field not set below equal to the server's own file, so
    // a difference after storing points to one of these fields.
    VadazData record = DataFixtures::sampleConsole();
    record.namePKU = QStringLiteral("Пульт проходной (с сервера Б)");
    record.devType.insert(9, 4);
    record.devDescr.insert(9, QStringLiteral("Новый контроллер"));
    // These six connection fields are the ones storedWhenAsked() expects not to be taken over.
    record.addrRS = 17;
    record.typeConnect = 6;
    record.baudRate = 9600;
    record.portRS = QStringLiteral("/dev/ttyUSB7");
    record.addressEth = QStringLiteral("10.0.0.99");
    record.portEth = 7777;
    // Has to follow the changes to the device maps, so that the indexes take in device 9.
    record.rebuildIndexes();
    return record;
}

VadazPaswd peerPasswords()
{
    VadazPaswd passwords = DataFixtures::samplePasswords();
    passwords.pwdName.insert(77, QStringLiteral("Новый владелец"));
    return passwords;
}

// Writes the fields in the order the server reads them: console, part, stamp, record, passwords.
// The caller owns the returned message; each use below puts it into a unique_ptr.
ClientMessage *configuration(quint8 console, quint8 part, const VadazData &record,
                             const VadazPaswd &passwords)
{
    auto *message = new ClientMessage(ConsoleRequest::DescriptionReply);
    *message << console << part << peerStamp;
    message->stream() << record << passwords;
    return message;
}

QString refusedLine()
{
    return QStringLiteral("[06] Ошибка!     IP: 127.0.0.1").simplified();
}

// QTest::ignoreMessage compares the whole text, so this has to match the server's wording to the
// letter.
QString unaskedMessage(quint8 console)
{
    return QStringLiteral("[VadazServer] A console configuration that was not asked for (console %1) from "
                          "127.0.0.1 is refused.")
        .arg(console);
}

} // namespace

// Unlike a shared rig, init() builds a new server and new files for each test and each data row,
// because the tests replace the files, break them or lose the connection.
class TestPeerConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refusedUnasked_data();
    void refusedUnasked();
    void storedWhenAsked();
    void damagedNotStored_data();
    void damagedNotStored();
    void failedSaveNotAcknowledged();

private:
    // The files of console 5 as they are now.
    QByteArray files() const;

    std::unique_ptr<ServicesRig> rig;
    QString pkuFile;
    QString pwdFile;
};

// The files are written after the server has started, so the running console does not have its
// configuration from them. The last two checks make sure that the server's own file names lead to
// these very files.
void TestPeerConfiguration::init()
{
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->start());
    pkuFile = DataFixtures::writeConsole(rig->dataDir(), 5, DataFixtures::sampleConsole(), 1700000000005);
    pwdFile = DataFixtures::writePasswords(rig->dataDir(), 5, DataFixtures::samplePasswords());
    QVERIFY(!pkuFile.isEmpty() && !pwdFile.isEmpty());
    QCOMPARE(pkuFileName(5), pkuFile);
    QCOMPARE(pwdFileName(5), pwdFile);
}

void TestPeerConfiguration::cleanup()
{
    rig.reset();
}

// Both files in one byte array: a single comparison before and after shows a change in either.
QByteArray TestPeerConfiguration::files() const
{
    return JournalFixtures::readFile(pkuFile) + JournalFixtures::readFile(pwdFile);
}

// asked is the console this server requests first, -1 for no request at all; console and part are
// what the message then claims. The request is for part 0, so the last row differs from it in the
// part alone.
void TestPeerConfiguration::refusedUnasked_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("console");
    QTest::addColumn<int>("part");

    QTest::newRow("from an operator client") << -1 << 5 << 0;
    QTest::newRow("for another console than asked") << 200 << 5 << 0;
    QTest::newRow("another part than asked") << 5 << 5 << 1;
}

void TestPeerConfiguration::refusedUnasked()
{
    QFETCH(int, asked);
    QFETCH(int, console);
    QFETCH(int, part);
    const QByteArray before = files();
    qintptr id = 0;
    // login() also hands back the connection's identifier, which requestPeerConfiguration() needs
    // to address this one link.
    const auto client = rig->login(1, 1, &id);
    QVERIFY(client);
    if (asked >= 0) {
        rig->server().requestPeerConfiguration(id, quint8(asked));
        // Waiting until the request has reached the client makes sure it is outstanding before the
        // unfitting message goes out.
        QVERIFY(!client->waitFor(ConsoleRequest::DescriptionPart).isEmpty());
    }
    // Has to be set before the message is sent. It also works as a check: if the line is not
    // logged, the test fails.
    QTest::ignoreMessage(QtCriticalMsg, qUtf8Printable(unaskedMessage(quint8(console))));
    const std::unique_ptr<ClientMessage> message(
        configuration(quint8(console), quint8(part), peerRecord(), peerPasswords()));
    client->send(*message);
    // Refusal costs the sender its connection, and no answer is queued before that.
    QVERIFY(client->waitForDisconnected());
    QVERIFY(waitForJournal(QStringLiteral("Connections.log"), refusedLine()));
    QVERIFY(client->queued().isEmpty());
    QCOMPARE(files(), before);
}

void TestPeerConfiguration::storedWhenAsked()
{
    qintptr id = 0;
    const auto client = rig->login(1, 0, &id);
    QVERIFY(client);
    rig->server().requestPeerConfiguration(id, 5);
    // 0d is the request, 05 the console and 00 the part, which the answer has to repeat.
    QCOMPARE(client->waitFor(ConsoleRequest::DescriptionPart).toHex(), QByteArray("0d0500"));

    const std::unique_ptr<ClientMessage> answer(configuration(5, 0, peerRecord(), peerPasswords()));
    QCOMPARE(ServicesRig::ask(*client, *answer, ConsoleRequest::Synchronised).toHex(), QByteArray("89"));

    // The peer's description and devices, this server's way of reaching the console.
    VadazData stored;
    QVERIFY(loadVadazData(stored, pkuFile));
    QCOMPARE(stored.fileStamp, peerStamp);
    // The expected file is the peer's record with the six connection fields put back from the
    // sample that init() wrote.
    VadazData expected = peerRecord();
    const VadazData own = DataFixtures::sampleConsole();
    expected.addrRS = own.addrRS;
    expected.typeConnect = own.typeConnect;
    expected.baudRate = own.baudRate;
    expected.portRS = own.portRS;
    expected.addressEth = own.addressEth;
    expected.portEth = own.portEth;
    QCOMPARE(ServicesRig::streamed(stored), ServicesRig::streamed(expected));
    QCOMPARE(stored.namePKU, QStringLiteral("Пульт проходной (с сервера Б)"));
    QCOMPARE(stored.addressEth, QStringLiteral("192.168.1.50"));
    VadazPaswd passwords;
    QVERIFY(loadVadazPaswd(passwords, pwdFile));
    QCOMPARE(ServicesRig::streamed(passwords), ServicesRig::streamed(peerPasswords()));
    // The running console keeps the configuration it started with.
    QCOMPARE(rig->console(5).namePKU, own.namePKU);

    // One request, one answer: the same message again is refused.
    const QByteArray after = files();
    QTest::ignoreMessage(QtCriticalMsg, qUtf8Printable(unaskedMessage(5)));
    client->send(*answer);
    QVERIFY(client->waitForDisconnected());
    QCOMPARE(files(), after);
}

void TestPeerConfiguration::damagedNotStored_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<QByteArray>("extra");

    // cut: bytes taken off the end; -1 half of the message.
    QTest::newRow("cut in the passwords") << 6 << QByteArray();
    QTest::newRow("cut in the record") << -1 << QByteArray();
    QTest::newRow("bytes after the passwords") << 0 << QByteArray("\x01\x02", 2);
}

// The request is really outstanding here, so the content is the sole reason not to store the
// message.
void TestPeerConfiguration::damagedNotStored()
{
    QFETCH(int, cut);
    QFETCH(QByteArray, extra);
    const QByteArray before = files();
    qintptr id = 0;
    const auto client = rig->login(1, 0, &id);
    QVERIFY(client);
    rig->server().requestPeerConfiguration(id, 5);
    QVERIFY(!client->waitFor(ConsoleRequest::DescriptionPart).isEmpty());

    const std::unique_ptr<ClientMessage> whole(configuration(5, 0, peerRecord(), peerPasswords()));
    QByteArray payload = whole->bytes();
    // With -1 a payload of 1000 bytes would keep its first 500; with 0 nothing is cut and the
    // extra bytes are simply added.
    payload.chop(cut < 0 ? payload.size() / 2 : cut);
    payload += extra;
    QTest::ignoreMessage(
        QtCriticalMsg,
        "[VadazServer] The configuration of console 5 from the peer server is damaged; it is not stored.");
    // The frame is built around the damaged payload, so the framing itself is intact and the fault
    // is met when the record is read.
    client->sendRaw(TcpFrame::encode(payload, true));
    QVERIFY(ServicesRig::quiet(*client));
    QCOMPARE(files(), before);
}

void TestPeerConfiguration::failedSaveNotAcknowledged()
{
    // A folder under the file's name makes the save fail whatever rights the test runs with.
    QVERIFY(QFile::remove(pkuFile) && QDir().mkpath(pkuFile));
    qintptr id = 0;
    const auto client = rig->login(1, 0, &id);
    QVERIFY(client);
    rig->server().requestPeerConfiguration(id, 5);
    QVERIFY(!client->waitFor(ConsoleRequest::DescriptionPart).isEmpty());
    QTest::ignoreMessage(
        QtCriticalMsg,
        qUtf8Printable(QStringLiteral("[bindata::saveBinFile] Файл не сохранён (на месте файла папка): %1")
                           .arg(pkuFile)));
    QTest::ignoreMessage(
        QtCriticalMsg,
        "[VadazServer] The configuration of console 5 from the peer server could not be stored.");
    const std::unique_ptr<ClientMessage> answer(configuration(5, 0, peerRecord(), peerPasswords()));
    client->send(*answer);
    // The peer gets no 89 for a configuration that did not reach the disk.
    QVERIFY(ServicesRig::quiet(*client));
}

QTEST_GUILESS_MAIN(TestPeerConfiguration)
#include "tst_peerconfiguration.moc"
