/*
 * Runs a real server on a loopback port and checks, through a logged-in client, which plan files
 * and key photographs it hands out. The access files are described once, while each test gets a
 * fresh data directory, server and connection. Tests ask for the plan list, whose digests tell a
 * client which copies are out of date, then request single files and reassemble the chunks.
 * Expected values are computed from the files on disk. Since a refused request gets no chunk at
 * all, the fetch helper sends a second request whose reply marks the end of the answer.
 */
#include "AccessFiles.h"
#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "LogCapture.h"
#include "TcpThread.h"
#include "TestClient.h"
#include "VadazServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString armid = QStringLiteral("ARM-PLANS");
const QString password = QStringLiteral("plans");
const QString plan1 = QStringLiteral("S0123456789A");    // title, picture, items of consoles 1 and 7
const QString plan2 = QStringLiteral("S00000000002");    // a picture but no title: not a plan
const QString plan3 = QStringLiteral("S0000000000E");    // an empty title only
const QString unlisted = QStringLiteral("S00000000009"); // a plan of another workstation

// The digest used in the plan list. Of zero bytes it is still a full, non-null digest, which is
// how an empty file differs from a missing one.
QByteArray md4(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md4);
}

// The contents differ on every run, so tests compare with what is on disk and not with constants.
// The bound of 256 is exclusive, giving 0 to 255.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// One plan as the list describes it. A null digest means the server has no such file; items pairs
// a console with the digest of its item file.
struct PlanEntry
{
    QString uid;
    QByteArray title;
    QByteArray picture;
    QList<std::pair<qint8, QByteArray>> items;
};

// plans names every listed folder, while entries holds only those with a title, so the two can
// differ in length and must not be matched by index.
struct PlanListReply
{
    QStringList plans;
    QList<PlanEntry> entries;
    bool valid = false;
};

// Reads the folder names, then entries until the payload ends; there is no entry count to rely on.
// For plan1 the item count is 2, followed by console 1 with a digest and console 4 with a null
// one.
PlanListReply readPlanList(const QByteArray &payload)
{
    PlanListReply reply;
    ClientMessage in(payload);
    in >> reply.plans;
    while (in.isValid() && !in.atEnd()) {
        PlanEntry entry;
        qint32 count = 0;
        in >> entry.uid >> entry.title >> entry.picture >> count;
        // Checking validity in each round ends the loop on a truncated payload, whatever count was
        // read.
        for (qint32 i = 0; i < count && in.isValid(); ++i) {
            qint8 console = 0;
            QByteArray digest;
            in >> console >> digest;
            entry.items.append({console, digest});
        }
        reply.entries.append(entry);
    }
    // A truncated last entry has already been appended by now, so callers check this flag before
    // they trust the entries.
    reply.valid = in.isValid() && in.command() == ClientMessage::PlanListReply;
    return reply;
}

// One piece of a file. size is the length of the whole file, not of data: the last piece of a
// 40000-byte picture has offset 30720, 9280 bytes of data and size 40000.
struct Chunk
{
    qint8 kind = 0;
    QString name;
    qint8 console = 0;
    qint32 offset = 0;
    qint32 size = 0;
    QByteArray data;
};

Chunk readChunk(const QByteArray &payload)
{
    Chunk chunk;
    ClientMessage in(payload);
    in >> chunk.kind >> chunk.name;
    // Only item files (3) and key photographs (4) carry a console. Reading it for a title (2) or
    // picture (1) would eat the first byte of the offset; for those it stays 0.
    if (chunk.kind == 3 || chunk.kind == 4)
        in >> chunk.console;
    in >> chunk.offset >> chunk.size >> chunk.data;
    return chunk;
}

} // namespace

class TestPlanTransfer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void planListCarriesDigests();
    void clientFetchesEveryDifferingFile();
    void pictureDigestKeptForTheServersLife();
    void keyPhotograph();
    void refusedFileRequests_data();
    void refusedFileRequests();

private:
    void writeFile(const QString &relative, const QByteArray &bytes);
    QByteArray fileBytes(const QString &relative) const;
    // Requests the file and collects its chunks until the reply to a following version request.
    QList<Chunk> fetch(const ClientMessage &request);
    PlanListReply planList();

    AccessFiles files;
    // Members are destroyed in reverse order, so the client goes before the server and the server
    // before the directory it works in.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VadazServer> server;
    std::unique_ptr<TestClient> client;
};

void TestPlanTransfer::initTestCase()
{
    bindata::registerFileVersions();
    // Three cases in one list: console 1 has an item file, 4 has none, and 7 has one but is
    // excluded by the server in init().
    files.addWorkstation(1, AccessTables::ByArmid, QString(), armid, password, {1, 4, 7});
    files.workstationPlans[1] = {plan1, plan2, plan3};
    files.addWorkstation(2, AccessTables::ByArmid, QString(), QStringLiteral("ARM-OTHER"),
                         QStringLiteral("x"), {1});
    files.workstationPlans[2] = {unlisted};
}

// Runs before each test and each data row, so a digest the server remembers cannot leak from one
// case into the next.
void TestPlanTransfer::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(files.write(dir->path()));

    writeFile(QStringLiteral("Base/%1/name.txt").arg(plan1), QStringLiteral("План первого этажа").toUtf8());
    writeFile(QStringLiteral("Base/%1/image.png").arg(plan1), randomBytes(40000));
    // Exactly the largest amount of data the tests accept in one chunk.
    writeFile(QStringLiteral("Base/%1/sPKU001.bin").arg(plan1), randomBytes(15360));
    writeFile(QStringLiteral("Base/%1/sPKU007.bin").arg(plan1), randomBytes(100));
    writeFile(QStringLiteral("Base/%1/image.png").arg(plan2), randomBytes(10));
    writeFile(QStringLiteral("Base/%1/name.txt").arg(plan3), QByteArray());
    // The forbidden files really exist, so an empty answer to a request for them cannot be put
    // down to a missing file.
    writeFile(QStringLiteral("Base/%1/name.txt").arg(unlisted), "secret plan");
    writeFile(QStringLiteral("Base/%1/image.png").arg(unlisted), "secret picture");
    // 16000 bytes need two chunks, 15360 and 640.
    writeFile(QStringLiteral("Base/KEYS/0a1b.jpg"), randomBytes(16000));
    writeFile(QStringLiteral("Base/KEYS/keys.csv"), QByteArray());
    // Bait for path climbing: Base/KEYS/../../secret.jpg leads to the first file and
    // Base/./name.txt to the second.
    writeFile(QStringLiteral("secret.jpg"), "outside");
    writeFile(QStringLiteral("Base/name.txt"), "outside");

    server = std::make_unique<VadazServer>();
    // Port 0 lets the system pick a free one, which is why the port is polled below before the
    // client connects.
    server->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    server->setStartDelay(0);
    server->setExcludedConsoles({7});
    server->start();
    QVERIFY(QTest::qWaitFor([this]() { return server->tcpWorker()->serverPort() != 0; }, 5000));
    client = std::make_unique<TestClient>();
    QVERIFY(client->connectTo(server->tcpWorker()->serverPort()));
    QVERIFY(client->login(armid, TestClient::secretOf(password)));
}

void TestPlanTransfer::cleanup()
{
    client.reset();
    server.reset();
}

// Creates missing folders and replaces an existing file. A failed check returns from this helper
// only: the test is marked as failed, but its caller runs on.
void TestPlanTransfer::writeFile(const QString &relative, const QByteArray &bytes)
{
    const QString path = dir->filePath(relative);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray TestPlanTransfer::fileBytes(const QString &relative) const
{
    QFile file(dir->filePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns an empty list both for a refusal and when the version reply never comes, so a test that
// expects a refusal also checks that the connection is alive.
QList<Chunk> TestPlanTransfer::fetch(const ClientMessage &request)
{
    client->send(request);
    // Requests are answered in order: every chunk of the file comes before the version reply.
    client->send(ClientMessage::Version);
    QList<Chunk> chunks;
    if (client->waitFor(ClientMessage::VersionReply).isEmpty())
        return chunks;
    // This pass only looks at the queue; the messages stay in it.
    for (const QByteArray &message : client->queued()) {
        if (quint8(message.at(0)) == ClientMessage::FileChunk)
            chunks.append(readChunk(message));
    }
    // Takes the chunks just read out of the queue without waiting. Otherwise the next fetch would
    // count them again.
    while (!client->waitFor(ClientMessage::FileChunk, 0).isEmpty()) {
    }
    return chunks;
}

PlanListReply TestPlanTransfer::planList()
{
    client->send(ClientMessage::PlanList);
    return readPlanList(client->waitFor(ClientMessage::PlanListReply));
}

void TestPlanTransfer::planListCarriesDigests()
{
    const PlanListReply reply = planList();
    QVERIFY(reply.valid);
    // plan2 is named here although it has no entry below.
    QCOMPARE(reply.plans, (QStringList{plan1, plan2, plan3}));
    // A folder without a title is no plan; consoles are listed in ascending order, a missing item
    // file with a null digest, and the console the workstation may not reach not at all.
    QCOMPARE(reply.entries.size(), 2);
    const PlanEntry &first = reply.entries[0];
    QCOMPARE(first.uid, plan1);
    QCOMPARE(first.title, md4(QStringLiteral("План первого этажа").toUtf8()));
    QCOMPARE(first.picture, md4(fileBytes(QStringLiteral("Base/%1/image.png").arg(plan1))));
    QCOMPARE(first.items.size(), 2);
    QCOMPARE(first.items[0].first, qint8(1));
    QCOMPARE(first.items[0].second, md4(fileBytes(QStringLiteral("Base/%1/sPKU001.bin").arg(plan1))));
    QCOMPARE(first.items[1].first, qint8(4));
    QVERIFY(first.items[1].second.isNull());
    const PlanEntry &third = reply.entries[1];
    QCOMPARE(third.uid, plan3);
    // The title file exists but is empty: a digest of zero bytes, unlike the null digest of the
    // absent picture.
    QCOMPARE(third.title, md4(QByteArray()));
    QVERIFY(third.picture.isNull());
}

// Acts as a client bringing its copies up to date: compare digests, request what differs, rebuild
// the file from its chunks and check it against the digest that was announced.
void TestPlanTransfer::clientFetchesEveryDifferingFile()
{
    // The client's copies: the right title, no picture, a stale item file of console 1.
    QMap<QString, QByteArray> copies;
    copies[QStringLiteral("name:") + plan1] = fileBytes(QStringLiteral("Base/%1/name.txt").arg(plan1));
    copies[QStringLiteral("item1:") + plan1] = "stale";

    QStringList fetched;
    const PlanListReply reply = planList();
    QVERIFY(reply.valid);
    for (const PlanEntry &entry : reply.entries) {
        QList<std::tuple<qint8, qint8, QByteArray, QString>> wanted; // kind, console, digest, copy name
        wanted.append({2, 0, entry.title, QStringLiteral("name:") + entry.uid});
        wanted.append({1, 0, entry.picture, QStringLiteral("image:") + entry.uid});
        for (const auto &[console, digest] : entry.items)
            wanted.append({3, console, digest, QStringLiteral("item%1:").arg(console) + entry.uid});
        for (const auto &[kind, console, digest, copyName] : wanted) {
            // A null digest means there is nothing to fetch, as for the item of console 4. A copy
            // the client lacks hashes as empty bytes, so the empty title of plan3 already counts
            // as equal and is not requested.
            if (digest.isNull() || md4(copies.value(copyName)) == digest)
                continue;
            ClientMessage request(ClientMessage::FileRequest);
            request << kind << entry.uid;
            if (kind == 3)
                request << console;
            const QList<Chunk> chunks = fetch(request);
            QVERIFY(!chunks.isEmpty());
            QByteArray copy;
            for (const Chunk &chunk : chunks) {
                QCOMPARE(chunk.kind, kind);
                QCOMPARE(chunk.name, entry.uid);
                QCOMPARE(chunk.console, kind == 3 ? console : qint8(0));
                // Chunks must follow each other without gap or overlap: each starts where the
                // bytes collected so far end.
                QCOMPARE(chunk.offset, qint32(copy.size()));
                QVERIFY(chunk.data.size() <= 15360);
                if (chunk.offset == 0)
                    copy.clear();
                copy.append(chunk.data);
                QCOMPARE(chunk.size, chunks.first().size);
            }
            QCOMPARE(copy.size(), chunks.first().size);
            QCOMPARE(md4(copy), digest);
            copies[copyName] = copy;
            fetched << copyName;
            if (kind == 1) {
                // The 40000-byte picture: 15360, 15360 and 9280 bytes at 0, 15360 and 30720.
                QCOMPARE(chunks.size(), 3);
                QCOMPARE(chunks[2].offset, 30720);
                QCOMPARE(chunks[2].data.size(), 9280);
                QCOMPARE(chunks[2].size, 40000);
            }
        }
    }
    // The matching title was skipped, and the order is that of the wanted list: picture before
    // items.
    QCOMPARE(fetched, (QStringList{QStringLiteral("image:") + plan1, QStringLiteral("item1:") + plan1}));
    QCOMPARE(copies.value(QStringLiteral("item1:") + plan1),
             fileBytes(QStringLiteral("Base/%1/sPKU001.bin").arg(plan1)));
}

// entries[0] is plan1 and entries[1] is plan3. A digest once computed survives a change of the
// file, whereas a null one is not remembered and is looked up again.
void TestPlanTransfer::pictureDigestKeptForTheServersLife()
{
    const QByteArray first = planList().entries[0].picture;
    writeFile(QStringLiteral("Base/%1/image.png").arg(plan1), "replaced");
    QCOMPARE(planList().entries[0].picture, first);

    // A picture missing at the first list gets its digest once it is there.
    QVERIFY(planList().entries[1].picture.isNull());
    writeFile(QStringLiteral("Base/%1/image.png").arg(plan3), "new picture");
    QCOMPARE(planList().entries[1].picture, md4("new picture"));
}

// The key is asked for in upper case and the file is named in lower case; the reply repeats the
// name as it was requested.
void TestPlanTransfer::keyPhotograph()
{
    ClientMessage request(ClientMessage::FileRequest);
    request << qint8(4) << QStringLiteral("0A1B") << qint8(1);
    const QList<Chunk> chunks = fetch(request);
    QCOMPARE(chunks.size(), 2);
    QCOMPARE(chunks[0].name, QStringLiteral("0A1B"));
    QCOMPARE(chunks[0].console, qint8(1));
    QCOMPARE(chunks[1].offset, 15360);
    QCOMPARE(chunks[0].data + chunks[1].data, fileBytes(QStringLiteral("Base/KEYS/0a1b.jpg")));

    // A photograph that is not there is an open failure, logged.
    LogCapture log;
    // A well-formed key without a file gets no chunk but leaves one log line, whereas the refusals
    // tested below leave none.
    ClientMessage missing(ClientMessage::FileRequest);
    missing << qint8(4) << QStringLiteral("FFFF") << qint8(1);
    QVERIFY(fetch(missing).isEmpty());
    const QStringList lines = log.messages();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].startsWith(QStringLiteral("[VadazServer::readyRead] ")));
    QVERIFY(lines[0].endsWith(QStringLiteral("/Base/KEYS/ffff.jpg")));
}

void TestPlanTransfer::refusedFileRequests_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("console"); // -1: no console field

    QTest::newRow("plan of another workstation") << 2 << unlisted << -1;
    QTest::newRow("its picture") << 1 << unlisted << -1;
    // Starts with a listed plan, yet the path resolves to the picture of the unlisted one, so a
    // check of the beginning alone would let it through.
    QTest::newRow("climbing to another plan") << 1 << QStringLiteral("%1/../%2").arg(plan1, unlisted) << -1;
    QTest::newRow("climbing out of the plans") << 2 << QStringLiteral("..") << -1;
    QTest::newRow("dot") << 2 << QStringLiteral(".") << -1;
    QTest::newRow("absolute path") << 2 << QStringLiteral("/tmp/") + plan1 << -1;
    // The picture exists and the plan is listed; only the missing title stands in the way.
    QTest::newRow("listed folder without a title") << 1 << plan2 << -1;
    // Not a forbidden file: it has no bytes, so there is nothing to put into a chunk.
    QTest::newRow("empty title sends no chunk") << 2 << plan3 << -1;
    QTest::newRow("item of an excluded console") << 3 << plan1 << 7;
    QTest::newRow("item of a console not the workstation's") << 3 << plan1 << 2;
    QTest::newRow("item of an unlisted plan") << 3 << unlisted << 1;
    QTest::newRow("item climbing") << 3 << QStringLiteral("../") + plan1 << 1;
    QTest::newRow("photograph climbing") << 4 << QStringLiteral("../../secret") << 1;
    QTest::newRow("photograph with its extension") << 4 << QStringLiteral("0a1b.jpg") << 1;
    QTest::newRow("photograph of a long key") << 4 << QStringLiteral("0A1B0A1B0A1B0A1B0") << 1;
    QTest::newRow("photograph for an excluded console") << 4 << QStringLiteral("0A1B") << 7;
    QTest::newRow("unknown kind") << 5 << plan1 << 1;
    QTest::newRow("kind zero") << 0 << plan1 << -1;
    // Plan and console 1 would be allowed; the request just ends before the console field.
    QTest::newRow("item without its console") << 3 << plan1 << -1;
}

void TestPlanTransfer::refusedFileRequests()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(int, console);
    LogCapture log;
    ClientMessage request(ClientMessage::FileRequest);
    request << qint8(kind) << name;
    // A negative value leaves the field out of the message altogether instead of sending -1.
    if (console >= 0)
        request << qint8(console);
    QVERIFY(fetch(request).isEmpty());
    QVERIFY(log.messages().isEmpty());
    // Rules out that the list was empty because the server had dropped the client.
    QVERIFY(client->isConnected());
}

QTEST_MAIN(TestPlanTransfer)
#include "tst_plantransfer.moc"
