#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientRig.h"
#include "ConsoleCrc.h"
#include "ConsoleRequests.h"
#include "DisplayLookups.h"
#include "LogCapture.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "PlanTabs.h"
#include "RawServerLink.h"
#include "SimConsole.h"
#include "TcpRelay.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "bmScene.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The plans and key holders' photographs on the operator client: the plan list (40), the file requests
// (17) and chunks (18) and the key events (65). First against a raw peer playing the server, with plan
// tabs that record what the link asks of them; then against ServerTorv with its plan folder and
// photographs.

namespace {

using PlanFixtures::Item;

// The two uids differ in their last character alone. Upper case matters: the lower-case spelling
// of planA serves below as an example of a name the client refuses.
const QString planA = QStringLiteral("S0123456789A");
const QString planB = QStringLiteral("S0123456789B");

// The client's base folder, "<data>/Cache/Base".
QString baseDir()
{
    return AppPaths::dataPath(planBaseFolder());
}

// Gives the same raw digest as fileDigest() does for a file with these bytes, so a test can
// announce a file's digest without writing the file.
QByteArray md4(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md4);
}

// A file that cannot be opened gives an empty array, just like an empty file. A comparison
// therefore proves that the file exists only when the expected bytes are not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders first, since opening a file for writing does not. Existing
// content is truncated, and a failed open or a short write returns false.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Plan tabs that keep real scenes and record every call the link makes.
class RecordingTabs final : public PlanTabs
{
public:
    // The registry is borrowed and passed on to each scene made by show(), so it must outlive this
    // object.
    explicit RecordingTabs(VadazCPKU *consoles = nullptr) : registry(consoles) {}
    // A scene already deleted by removePlan() reads as null through its QPointer, so it is not
    // deleted a second time.
    virtual ~RecordingTabs() { qDeleteAll(owned); }

    // Returned by reference because the link writes the lists it receives into it. A server index
    // with an empty list means "listed nothing", which is different from an index that is absent,
    // "not heard from yet".
    QMap<quint8, QStringList> &serverPlans() override { return plans; }
    QSet<quint8> serverIndexes() const override { return servers; }
    QMap<QString, QPointer<bmScene>> scenes() const override { return shown; }
    // The call is recorded even for a plan that is not shown. In that case take() yields a null
    // pointer and the delete does nothing.
    void removePlan(const QString &uid) override
    {
        calls << QStringLiteral("remove %1").arg(uid);
        delete shown.take(uid).data();
    }
    void updatePlanImage(const QString &uid) override { calls << QStringLiteral("image %1").arg(uid); }
    void updatePlanName(const QString &uid) override { calls << QStringLiteral("name %1").arg(uid); }
    // The key holds the server index in the high byte and the console in the low byte, and is
    // logged as four hex digits: server 3, console 7 gives "0307".
    void updatePlanPKU(const QString &uid, quint16 key) override
    {
        calls << QStringLiteral("items %1 %2").arg(uid).arg(key, 4, 16, QLatin1Char('0'));
        if (bmScene *scene = shown.value(uid))
            scene->loadPKU(key);
    }
    // With useCache the stored digest wins even if the file has changed since. Without it the file
    // is read again and the stored digest replaced. The flag ends the recorded call as 1 or 0,
    // which lets tests tell the two uses apart.
    QByteArray imageHash(const QString &uid, bool useCache) override
    {
        calls << QStringLiteral("hash %1 %2").arg(uid).arg(useCache);
        if (useCache && hashes.contains(uid))
            return hashes.value(uid);
        // An empty digest means there is no picture. It is not stored, so the next call looks at
        // the disk again.
        const QByteArray digest = fileDigest(planImageFile(uid));
        if (!digest.isEmpty())
            hashes.insert(uid, digest);
        return digest;
    }

    // Puts the scene on two lists: "shown" is what the link sees, "owned" is what the destructor
    // frees. A plan that was removed can be shown again under the same uid and gets a new scene.
    bmScene *show(const QString &uid)
    {
        auto *scene = new bmScene;
        scene->init(uid, registry);
        owned << scene;
        shown.insert(uid, scene);
        return scene;
    }
    // The calls other than the digest look-ups.
    QStringList updates() const
    {
        // Digest look-ups happen while a list is merely being compared, so they are left out here.
        // An empty result then means that no plan was changed.
        QStringList out;
        for (const QString &c : calls)
            if (!c.startsWith(QLatin1String("hash")))
                out << c;
        return out;
    }

    QMap<quint8, QStringList> plans;
    QSet<quint8> servers;
    QMap<QString, QPointer<bmScene>> shown;
    QMap<QString, QByteArray> hashes;
    QStringList calls;
    QList<QPointer<bmScene>> owned;
    VadazCPKU *registry = nullptr;
};

// What a server announces for one plan: digests of its files, not their contents. Items are keyed
// by console address without the server index, and an empty digest says the server has no such
// file.
struct PlanRecord
{
    QString uid;
    QByteArray name;
    QByteArray image;
    QMap<quint8, QByteArray> items;
};

// The uids the server lists and the records with digests are separate parts of the message, so a
// test can list a plan without describing its files. No count is written before the records.
QByteArray planList(const QStringList &plans, const QList<PlanRecord> &records)
{
    ClientMessage m(ClientMessage::PlanListReply);
    m << plans;
    for (const PlanRecord &r : records)
        m << r.uid << r.name << r.image << r.items;
    return m.bytes();
}

// Kind 1 is a plan's picture, 2 its name, 3 the item file of one console and 4 a key holder's
// photograph.
QByteArray chunk(qint8 kind, const QString &name, qint32 offset, qint32 total, const QByteArray &data,
                 qint8 console = 0)
{
    ClientMessage m(ClientMessage::FileChunk);
    m << kind << name;
    // Item files and photographs carry a console byte between name and offset. For the other kinds
    // an extra byte here would shift the offset and everything after it.
    if (kind == 3 || kind == 4)
        m << console;
    m << offset << total << data;
    return m.bytes();
}

// The console is an int so that -1 can stand for "no console byte". Address 200 does not fit a
// qint8 as a number but goes out as the right byte, 0xC8.
QByteArray fileRequest(qint8 kind, const QString &name, int console = -1)
{
    ClientMessage m(ClientMessage::FileRequest);
    m << kind << name;
    if (console >= 0)
        m << qint8(console);
    return m.bytes();
}

// The reader holds the device in its high byte and the unit in its low byte: 0x0501 is device 5,
// unit 1. The photograph's digest travels between the holder's name and the other texts, and is
// not among the arguments of signalKey.
QByteArray keyEvent(quint8 console, quint16 reader, const QByteArray &key, const QByteArray &digest)
{
    return RawServerLink::consoleMessage(ConsoleRequest::KeyEvent, console, reader, key,
                                         QStringLiteral("Иванов И. И."), digest, QStringLiteral("Пропуск 7"),
                                         QStringLiteral("Охрана"), QStringLiteral("Инспектор"));
}

// A raw server (index 3) with console 5 (devices 2 and 5) registered, and recording plan tabs.
struct RawPlans
{
    static constexpr quint8 console = 5;
    // Server 3 and console 5 give 3 << 8 | 5 = 0x0305; the shift binds tighter than the OR.
    static constexpr quint16 consoleKey = quint16(RawServerLink::serverIndex) << 8 | console;
    // A command no server knows, sent behind a test's payload: once it is out, so are the answers.
    static constexpr quint8 marker = 0x7F;

    // Declaration order matters: the registry comes before the tabs, whose initializer takes its
    // address, and the folder comes first so that it is removed last.
    QTemporaryDir dir;
    VadazCPKU registry;
    RawServerLink link;
    RecordingTabs tabs{&registry};

    RawPlans()
    {
        // The data folder has to be set before the cache folders are created, otherwise they would
        // not land in this test's temporary directory.
        AppPaths::setDataDir(dir.path());
        ClientCache::ensureCacheDirs();
        VadazPKU *pku = registry.getPKU(consoleKey);
        // Maps device address to type. Key events are accepted for devices found here, so 0x0501
        // passes while 0x0701 is dropped. The indexes are rebuilt because the map was filled
        // directly.
        pku->devType = {{2, 2}, {5, 16}};
        pku->rebuildIndexes();
        pku->setServerLink(&link.client);
        link.client.setRegistry(&registry);
        link.client.setPlanTabs(&tabs);
        // With server 3 as the only configured server, its list alone is enough to have a plan
        // removed.
        tabs.servers = {RawServerLink::serverIndex};
    }

    // What the link sent in answer to the payload (requests up to a marker the test sends after it).
    QList<QByteArray> answer(const QByteArray &payload)
    {
        // Remembering the message count first keeps earlier traffic, including the marker of a
        // previous call, out of this answer. The marker itself is cut off the end, so a payload
        // that asks for nothing yields an empty list. On failure a text is returned that matches
        // no expected request, which makes the caller's comparison fail and show the reason.
        const int before = int(link.peer.messages().size());
        if (!link.deliver(payload))
            return {QByteArray("not delivered")};
        link.client.sendCommand(marker);
        if (!QTest::qWaitFor([&] { return link.sentFrom(before).contains(QByteArray(1, char(marker))); }))
            return {QByteArray("no marker")};
        QList<QByteArray> sent = link.sentFrom(before);
        if (!sent.isEmpty())
            sent.removeLast();
        return sent;
    }
};

} // namespace

class TestPlanSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void listAsksForWhatDiffers();
    void plansGoOnceEveryServerListed();
    void unlistedConsoleLeavesTheScene();
    void emptyDigestMeansNoFile();
    void foreignUidsSkipped();
    void damagedListChangesNothing_data();
    void damagedListChangesNothing();
    void chunksAssembleTheFile();
    void chunksOutsideTheFileDropped_data();
    void chunksOutsideTheFileDropped();
    void fileThatCannotBeWritten();
    void photoChunk();
    void keyEvents();
    void keyEventsThatDoNotCount();
    void disconnectForgetsTheServersList();

    void serverPlansReachTheCache();

private:
    // Declared outside the slots section, because Qt Test would otherwise run it as a test of its
    // own.
    void serverKey(QByteArray *key, QString *text);
};

// Runs once before the first test and sets up process-wide state. The data folder is not part of
// it: each test chooses its own.
void TestPlanSync::initTestCase()
{
    bindata::registerFileVersions();
    initStateColors();
    ClientCache::useCacheFolders();
}

// Name, picture and item files are asked for when their digests differ from the local copies' (a
// missing file differs from every digest), items in ascending console order.
void TestPlanSync::listAsksForWhatDiffers()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Этаж 1"), QSize(20, 10)));
    const QByteArray items = PlanFixtures::payload(PlanFixtures::maps({{0, 0x0201, 0x10, QPolygonF({{5, 5}})}}));
    QVERIFY(PlanFixtures::writeFile(planItemsFile(planA, 3, 7), items));
    // Digests are taken from the files just written, so the first list describes exactly what the
    // client already has and must cause no request.
    const QByteArray nameDigest = fileDigest(planNameFile(planA));
    const QByteArray imageDigest = fileDigest(planImageFile(planA));
    const QByteArray itemDigest = fileDigest(planItemsFile(planA, 3, 7));

    QList<QByteArray> sent = raw.answer(planList({planA}, {{planA, nameDigest, imageDigest, {{7, itemDigest}}}}));
    QCOMPARE(sent, QList<QByteArray>());
    QCOMPARE(raw.tabs.plans.value(3), QStringList{planA});
    QVERIFY(raw.tabs.calls.contains(QStringLiteral("hash %1 1").arg(planA)));

    // Consoles 9 and 7 are given out of order on purpose. The map sorts them, and the requests are
    // expected as name, picture, console 7, console 9.
    sent = raw.answer(planList({planA}, {{planA, md4("other"), md4("other"), {{9, md4("x")}, {7, md4("y")}}}}));
    QCOMPARE(sent, (QList<QByteArray>{fileRequest(2, planA), fileRequest(1, planA), fileRequest(3, planA, 7),
                                      fileRequest(3, planA, 9)}));

    // A plan never seen gets its folder and every file.
    sent = raw.answer(planList({planB}, {{planB, md4("n"), md4("i"), {{200, md4("s")}}}}));
    // The folder must exist before any chunk arrives: the list itself creates it.
    QVERIFY(QFileInfo(planDir(planB)).isDir());
    QCOMPARE(sent, (QList<QByteArray>{fileRequest(2, planB), fileRequest(1, planB),
                                      fileRequest(3, planB, 200)}));
}

// With two configured servers a plan that neither lists goes only once both lists are in; a plan that
// either lists stays.
void TestPlanSync::plansGoOnceEveryServerListed()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    raw.tabs.servers = {3, 4};
    raw.tabs.show(planA);
    raw.tabs.show(planB);
    // Server 4 has no entry yet, so planB stays although server 3 does not list it.
    raw.answer(planList({planA}, {}));
    QCOMPARE(raw.tabs.updates(), QStringList());
    // An empty list counts as an answer from server 4. From now on planB is known to be listed
    // nowhere, and the next list from server 3 removes it.
    raw.tabs.plans.insert(4, {});
    raw.answer(planList({planA}, {}));
    QCOMPARE(raw.tabs.updates(), QStringList{QStringLiteral("remove %1").arg(planB)});
    raw.tabs.calls.clear();
    // The removal deleted planB's scene, so it has to be shown again before the opposite case,
    // where server 4 lists it.
    raw.tabs.show(planB);
    raw.tabs.plans.insert(4, {planB});
    raw.answer(planList({planA}, {}));
    QCOMPARE(raw.tabs.updates(), QStringList());
}

// Console 4's item file on a shown plan that the server no longer lists is deleted with its items;
// another server's console stays.
void TestPlanSync::unlistedConsoleLeavesTheScene()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Этаж 1")));
    const QList<Item> items = {{0, 0x0201, 0x10, QPolygonF({{5, 5}})}};
    // 0x0304 and 0x0305 are consoles 4 and 5 of server 3, and 0x0404 is console 4 of server 4. The
    // shared console address shows whether the deletion respects the server index.
    for (const quint16 key : {0x0304, 0x0305, 0x0404})
        QVERIFY(PlanFixtures::writeItems(planItemsFile(planA, quint8(key >> 8), quint8(key)), items));
    bmScene *scene = raw.tabs.show(planA);
    for (const quint16 key : {0x0304, 0x0305, 0x0404})
        scene->loadPKU(key);
    const QByteArray five = fileDigest(planItemsFile(planA, 3, 5));
    // The record names console 5 with its current digest and leaves out console 4, which is what
    // marks console 4's copy as obsolete.
    const QList<QByteArray> sent = raw.answer(
        planList({planA}, {{planA, fileDigest(planNameFile(planA)), QByteArray(), {{5, five}}}}));
    QCOMPARE(scene->pkuItems().keys(), (QList<quint16>{0x0305, 0x0404}));
    QVERIFY(!QFile::exists(planItemsFile(planA, 3, 4)));
    QVERIFY(QFile::exists(planItemsFile(planA, 4, 4)));
    // No picture here and none on the server: nothing to fetch.
    QCOMPARE(sent, QList<QByteArray>());
}

// The server lists every console of the workstation, with an empty digest where the plan has no file:
// the console leaves the plan, its copy is deleted, and nothing is asked for.
void TestPlanSync::emptyDigestMeansNoFile()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Этаж 1")));
    QVERIFY(PlanFixtures::writePlan(planB, QStringLiteral("Этаж 2")));
    const QList<Item> items = {{0, 0x0201, 0x10, QPolygonF({{5, 5}})}};
    QVERIFY(PlanFixtures::writeItems(planItemsFile(planA, 3, 4), items));
    QVERIFY(PlanFixtures::writeItems(planItemsFile(planB, 3, 4), items));
    bmScene *scene = raw.tabs.show(planA);
    scene->loadPKU(0x0304);
    QCOMPARE(scene->items().size(), 1);
    // The true name digests are sent back so that the names cause no requests and any request seen
    // must come from the item files.
    const QByteArray names[] = {fileDigest(planNameFile(planA)), fileDigest(planNameFile(planB))};
    const QList<QByteArray> sent = raw.answer(planList(
        {planA, planB}, {{planA, names[0], QByteArray(), {{4, QByteArray()}}}, {planB, names[1], QByteArray(), {{4, QByteArray()}}}}));
    QCOMPARE(sent, QList<QByteArray>());
    QVERIFY(scene->pkuItems().isEmpty());
    QCOMPARE(scene->items().size(), 0);
    QVERIFY(!QFile::exists(planItemsFile(planA, 3, 4)));
    // A plan not shown loses the file as well.
    QVERIFY(!QFile::exists(planItemsFile(planB, 3, 4)));
}

void TestPlanSync::foreignUidsSkipped()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    // Taken after the fixture made its folders, so that any later difference comes from the list
    // message.
    const QStringList before = QDir(baseDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    LogCapture log;
    // Starting from "<data>/Cache/Base", two steps up lead to "<data>/x", the path checked below.
    // The second uid has the right shape except for its lower-case letters.
    const QString climbing = QStringLiteral("../../x");
    const QList<QByteArray> sent = raw.answer(planList(
        {climbing, QStringLiteral("s0123456789a")},
        {{climbing, md4("n"), md4("i"), {{1, md4("s")}}}, {QStringLiteral("s0123456789a"), md4("n"), md4("i"), {}}}));
    QCOMPARE(sent, QList<QByteArray>());
    QCOMPARE(QDir(baseDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QVERIFY(!QFileInfo::exists(AppPaths::dataPath(QStringLiteral("x"))));
    QCOMPARE(log.countContaining(QStringLiteral("план с неверным именем")), 2);
}

void TestPlanSync::damagedListChangesNothing_data()
{
    QTest::addColumn<QByteArray>("message");
    const QByteArray whole = planList({planA}, {{planA, md4("n"), md4("i"), {{1, md4("s")}, {2, md4("t")}}}});
    // The missing five bytes belong to the last item digest, so the plan list at the front of the
    // message is still complete.
    QTest::newRow("cut in a record") << whole.left(whole.size() - 5);
    QByteArray huge;
    // Only the type byte and an element count of 0x80000000 with nothing behind it: the count must
    // be refused rather than trusted.
    huge.append(char(ClientMessage::PlanListReply));
    huge.append(QByteArray::fromHex("80000000"));
    QTest::newRow("a list of 2^31 plans") << huge;
    QTest::newRow("cut in the list") << whole.left(10);
}

void TestPlanSync::damagedListChangesNothing()
{
    QFETCH(QByteArray, message);
    RawPlans raw;
    QVERIFY(raw.link.connect());
    // If the undamaged front part of a cut message were acted on, planB would be removed, since
    // server 3 is the only configured server and lists planA alone. The message must therefore be
    // read to its end before any of it takes effect.
    raw.tabs.show(planB);
    LogCapture log;
    QCOMPARE(raw.answer(message), QList<QByteArray>());
    QCOMPARE(raw.tabs.updates(), QStringList());
    QVERIFY(raw.tabs.plans.isEmpty());
    QVERIFY(!QFileInfo::exists(planDir(planA)));
    QCOMPARE(log.countContaining(QStringLiteral("сообщение 40 пульта 0 повреждено")), 1);
}

// Offset 0 truncates; a later chunk lands at its offset; the file takes its place once whole.
void TestPlanSync::chunksAssembleTheFile()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Этаж 1")));
    raw.tabs.show(planA);
    const QString path = planItemsFile(planA, 3, 7);
    QVERIFY(writeBytes(path, "old copy"));
    // A leftover longer than the first chunk. Were it not truncated at offset 0, the size below
    // would be 9000 instead of 4096.
    QVERIFY(writeBytes(path + QStringLiteral(".part"), QByteArray(9000, 'z')));
    QByteArray file = PlanFixtures::payload(PlanFixtures::maps({{0, 0x0201, 0x10, QPolygonF({{5, 5}})}}));
    // The container has to be a real one because the finished file is loaded into the scene. The
    // padding pushes the file past 4096 bytes, so it needs two chunks.
    file = bindata::encodeBinFile(bindata::PlanItemsFile, file);
    file.append(QByteArray(5000, 'p')); // padding after the container is read by nobody
    const qint32 total = qint32(file.size());
    QVERIFY(raw.link.deliver(chunk(3, planA, 0, total, file.left(4096), 7)));
    // Until the last byte is in, the old copy stays readable under the real name, the new bytes
    // collect in the ".part" file and the tabs hear nothing.
    QCOMPARE(fileBytes(path), QByteArray("old copy"));
    QCOMPARE(QFileInfo(path + QStringLiteral(".part")).size(), 4096);
    QCOMPARE(raw.tabs.updates(), QStringList());
    // The offset equals the size received so far, and this chunk reaches the total, which triggers
    // the swap and the update call.
    QVERIFY(raw.link.deliver(chunk(3, planA, 4096, total, file.mid(4096), 7)));
    QCOMPARE(fileBytes(path), file);
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    QCOMPARE(raw.tabs.updates(), QStringList{QStringLiteral("items %1 0307").arg(planA)});
    QCOMPARE(raw.tabs.shown.value(planA)->pkuItems().value(0x0307)->units[0].size(), 1);

    // A picture stores its new digest right away; a name refreshes the plan's name.
    raw.tabs.calls.clear();
    // Offset 0 plus three bytes equals the total, so a single chunk completes the file.
    QVERIFY(raw.link.deliver(chunk(1, planA, 0, 3, "png")));
    // The trailing 0 shows that the digest was computed from the new file and not taken from the
    // store. Otherwise the next list would be compared with the previous picture.
    QCOMPARE(raw.tabs.calls, (QStringList{QStringLiteral("image %1").arg(planA), QStringLiteral("hash %1 0").arg(planA)}));
    QCOMPARE(raw.tabs.hashes.value(planA), md4("png"));
    const QByteArray name = QStringLiteral("Склад").toUtf8();
    // The total counts UTF-8 bytes, not letters: the five Cyrillic letters make 10.
    QVERIFY(raw.link.deliver(chunk(2, planA, 0, qint32(name.size()), name)));
    QCOMPARE(raw.tabs.updates().last(), QStringLiteral("name %1").arg(planA));
    QCOMPARE(fileBytes(planNameFile(planA)), name);
}

void TestPlanSync::chunksOutsideTheFileDropped_data()
{
    QTest::addColumn<QByteArray>("message");
    // Nothing has arrived yet, so the first chunk must start at 0. Offset 10 plus ten bytes would
    // fit the total of 20, which leaves the gap as the only fault.
    QTest::newRow("offset past the file so far") << chunk(2, planA, 10, 20, "0123456789");
    QTest::newRow("negative offset") << chunk(2, planA, -4, 20, "0123");
    QTest::newRow("beyond the total") << chunk(2, planA, 0, 4, "0123456789");
    // One byte above the largest allowed size, to test the limit at its edge.
    QTest::newRow("total past the maximum") << chunk(2, planA, 0, qint32(bindata::maxPayloadSize + 1), "0");
    QTest::newRow("negative total") << chunk(2, planA, 0, -1, "");
    QTest::newRow("foreign uid") << chunk(2, QStringLiteral("../S0123456789A"), 0, 3, "abc");
    QTest::newRow("lower-case uid") << chunk(2, QStringLiteral("s0123456789a"), 0, 3, "abc");
    QTest::newRow("unknown kind") << chunk(5, planA, 0, 3, "abc");
    QTest::newRow("photo of a path") << chunk(4, QStringLiteral("../../name"), 0, 3, "abc", 5);
    // The data length still says 10 while seven bytes remain.
    QTest::newRow("cut") << chunk(2, planA, 0, 10, "0123456789").chopped(3);
}

void TestPlanSync::chunksOutsideTheFileDropped()
{
    QFETCH(QByteArray, message);
    RawPlans raw;
    QVERIFY(raw.link.connect());
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Этаж 1")));
    const QStringList before = QDir(baseDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    LogCapture log;
    QVERIFY(raw.link.deliver(message));
    // The name file written by the fixture ends in a newline and must be untouched. No ".part"
    // file may appear either, so a bad chunk has to be refused before anything is opened.
    QCOMPARE(fileBytes(planNameFile(planA)), QByteArray("Этаж 1\n"));
    QVERIFY(!QFile::exists(planNameFile(planA) + QStringLiteral(".part")));
    QCOMPARE(raw.tabs.updates(), QStringList());
    // Each refused chunk leaves exactly one warning, whichever check stopped it.
    QCOMPARE(log.messages(QtWarningMsg).size(), 1);
    QCOMPARE(QDir(baseDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// The chunk is dropped with a critical line; the program goes on and the next chunk is taken.
void TestPlanSync::fileThatCannotBeWritten()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    // A folder with the ".part" file's name makes opening that file fail. It also creates the
    // plan's own folder, which the name chunk further down needs.
    QVERIFY(QDir().mkpath(planItemsFile(planA, 3, 7) + QStringLiteral(".part")));
    LogCapture log;
    QVERIFY(raw.link.deliver(chunk(3, planA, 0, 3, "abc", 7)));
    QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
    QVERIFY(log.messages(QtCriticalMsg).at(0).startsWith(QStringLiteral("[VadazClient::readyRead]: ")));
    QCOMPARE(raw.tabs.updates(), QStringList());
    QVERIFY(raw.link.deliver(chunk(2, planA, 0, 3, "abc")));
    QCOMPARE(raw.tabs.updates(), QStringList{QStringLiteral("name %1").arg(planA)});
}

void TestPlanSync::photoChunk()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    QSignalSpy photo(&raw.link.client, &VadazClient::signalUpdatePhoto);
    // The photograph folder is not among those made at start-up, so the first photograph has to
    // create it.
    QVERIFY(!QFileInfo::exists(keyPhotoDir()));
    // The file name is lower-cased while the signal carries the key as it was sent.
    QVERIFY(raw.link.deliver(chunk(4, QStringLiteral("AB12"), 0, 4, "jpeg", 9)));
    QCOMPARE(fileBytes(baseDir() + QStringLiteral("/KEYS/ab12.jpg")), QByteArray("jpeg"));
    QCOMPARE(photo.size(), 1);
    QCOMPARE(photo.first().first().toString(), QStringLiteral("AB12"));
}

void TestPlanSync::keyEvents()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    QSignalSpy keys(&raw.link.client, &VadazClient::signalKey);
    const QByteArray key = "00a1b2c3";
    const quint16 reader = 0x0501;
    const quint8 console = RawPlans::console;

    // No digest: nothing asked for, the key still shown.
    QCOMPARE(raw.answer(keyEvent(console, reader, key, QByteArray())), QList<QByteArray>());
    QCOMPARE(keys.size(), 1);
    const QList<QVariant> &args = keys.first();
    QCOMPARE(args.at(0).value<ushort>(), RawPlans::consoleKey);
    QCOMPARE(args.at(1).value<ushort>(), reader);
    QCOMPARE(args.at(2).toByteArray(), key);
    QCOMPARE(args.at(3).toString(), QStringLiteral("Иванов И. И."));
    QCOMPARE(args.at(4).toString(), QStringLiteral("Пропуск 7"));
    QCOMPARE(args.at(5).toString(), QStringLiteral("Охрана"));
    QCOMPARE(args.at(6).toString(), QStringLiteral("Инспектор"));

    // No photograph here: asked for.
    QCOMPARE(raw.answer(keyEvent(console, reader, key, md4("photo"))),
             QList<QByteArray>{fileRequest(4, QString::fromLatin1(key), console)});
    // The same photograph here: its digest is computed once and kept.
    QVERIFY(writeBytes(keyPhotoPath(QString::fromLatin1(key)), "photo"));
    QCOMPARE(raw.answer(keyEvent(console, reader, key, md4("photo"))), QList<QByteArray>());
    // The file no longer matches the announced digest, yet nothing is asked for. This proves that
    // the kept digest was used: reading the file again would have produced a request.
    QVERIFY(writeBytes(keyPhotoPath(QString::fromLatin1(key)), "changed on disk"));
    QCOMPARE(raw.answer(keyEvent(console, reader, key, md4("photo"))), QList<QByteArray>());
    // Another photograph on the server.
    QCOMPARE(raw.answer(keyEvent(console, reader, key, md4("new"))),
             QList<QByteArray>{fileRequest(4, QString::fromLatin1(key), console)});
    // A photograph that arrives drops the kept digest: the file is read again.
    QVERIFY(raw.link.deliver(chunk(4, QString::fromLatin1(key), 0, 3, "new", qint8(console))));
    QCOMPARE(raw.answer(keyEvent(console, reader, key, md4("new"))), QList<QByteArray>());
    // Six events were sent up to here and each raised one signal, whether or not a photograph was
    // asked for.
    QCOMPARE(keys.size(), 6);

    // A key text that is no key code fetches nothing and is still shown.
    QCOMPARE(raw.answer(keyEvent(console, reader, "../../x", md4("x"))), QList<QByteArray>());
    QCOMPARE(keys.size(), 7);
}

void TestPlanSync::keyEventsThatDoNotCount()
{
    RawPlans raw;
    QVERIFY(raw.link.connect());
    // An exclusion puts the console key above the reader: 0x0305 << 16 | 0x0502 = 0x03050502.
    QSet<quint32> excluded = {quint32(RawPlans::consoleKey) << 16 | 0x0502};
    raw.link.client.setReaderExclusions(&excluded);
    QSignalSpy keys(&raw.link.client, &VadazClient::signalKey);
    // A device the record does not list, an excluded reader, a console not registered.
    for (const QByteArray &m : {keyEvent(RawPlans::console, 0x0701, "0a", md4("p")),
                                keyEvent(RawPlans::console, 0x0502, "0a", md4("p")), keyEvent(9, 0x0501, "0a", md4("p"))})
        QCOMPARE(raw.answer(m), QList<QByteArray>());
    QCOMPARE(keys.size(), 0);
    // Same device as the excluded reader but unit 1, so the exclusion is shown to cover a single
    // reader and not the whole device.
    QVERIFY(raw.link.deliver(keyEvent(RawPlans::console, 0x0501, "0a", QByteArray())));
    QCOMPARE(keys.size(), 1);
}

void TestPlanSync::disconnectForgetsTheServersList()
{
    RawPlans raw;
    QVERIFY(raw.link.establish());
    raw.answer(planList({planA}, {}));
    // Stands for a second server that stays connected; its list must survive the loss of server 3.
    raw.tabs.plans.insert(4, {planB});
    QVERIFY(raw.tabs.plans.contains(3));
    // The most recent connection has the highest index. The client notices the closing through its
    // event loop, hence the retrying check.
    raw.link.peer.socket(-1 + raw.link.peer.connections())->close();
    QTRY_VERIFY(!raw.tabs.plans.contains(3));
    // Dropping the entry puts server 3 back to "not heard from", which holds back plan removals
    // until it sends a new list.
    QCOMPARE(raw.tabs.plans.keys(), QList<quint8>{4});
}

// Appends the checksum of the seven bytes and reverses all eight, so the bytes read checksum, 00,
// 55, 44, 33, 22, 7a, 01. The text is their lower-case hex, 16 characters, which also names the
// photograph file.
void TestPlanSync::serverKey(QByteArray *key, QString *text)
{
    // An access key as the server shows it: checksum byte first, so that the wire carries a valid code.
    QByteArray wire = QByteArray::fromHex("017a2233445500");
    wire.append(char(crc8(wire.constData(), 7)));
    std::reverse(wire.begin(), wire.end());
    *key = wire;
    *text = QString::fromLatin1(wire.toHex());
}

// Against ServerTorv: a plan with the item files of consoles 200 and 201 reaches the cache; a file
// changed on the server is the only one fetched after a reconnect; an item file removed on the server
// removes the copy and its items; a key at a reader brings its holder's photograph.
void TestPlanSync::serverPlansReachTheCache()
{
    ClientRig rig;
    // A copy of the first simulated console under address 201, so both have the same devices.
    // Consoles and the workstation's rights are set before prepare().
    SimConsoleSetup second = rig.scenario().consoles.first();
    second.address = 201;
    rig.scenario().consoles.append(second);
    rig.access().workstationConsoles[ClientRig::workstationNumber] = {ClientRig::console, 201};
    rig.access().workstationPlans[ClientRig::workstationNumber] = {planA};
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));

    // The server's plan folder, written as the configurator writes it.
    const QString serverPlan = rig.serverDir() + QStringLiteral("/Base/") + planA;
    QVERIFY(writeBytes(serverPlan + QStringLiteral("/name.txt"), QStringLiteral("Этаж 1\n").toUtf8()));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QVERIFY(QDir().mkpath(serverPlan));
    QVERIFY(picture.save(serverPlan + QStringLiteral("/image.png"), "PNG"));
    // An item's first number selects the list it ends up in: one item goes to units[0] and one to
    // units[1], whose size is checked after loading.
    const QList<Item> items200 = {{0, 0x0201, 0x10, QPolygonF({{50, 50}})}, {1, 0x0201, 0x60, QPolygonF({{90, 50}})}};
    const QList<Item> items201 = {{0, 0x0202, 0x11, QPolygonF({{50, 120}})}};
    QVERIFY(PlanFixtures::writeItems(serverPlan + QStringLiteral("/sPKU200.bin"), items200));
    QVERIFY(PlanFixtures::writeItems(serverPlan + QStringLiteral("/sPKU201.bin"), items201));
    QByteArray key;
    QString keyText;
    serverKey(&key, &keyText);
    const QByteArray photoBytes = QByteArray("JPEG") + QByteArray(40000, 'f');
    QVERIFY(writeBytes(rig.serverDir() + QStringLiteral("/Base/KEYS/") + keyText + QStringLiteral(".jpg"), photoBytes));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));

    QTemporaryDir clientDir;
    // From here on the plan path functions lead into the client's folder; the server's files are
    // reached through rig.serverDir().
    AppPaths::setDataDir(clientDir.path());
    QVERIFY(ClientCache::ensureCacheDirs());
    VadazCPKU registry;
    RecordingTabs tabs(&registry);
    tabs.servers = {ClientRig::serverIndex};
    // Shown before connecting, so that the arriving item files load into a real scene whose
    // contents can be checked.
    tabs.show(planA);
    VadazClient link;
    rig.attach(link);
    // The client connects to the relay instead of the server. It passes the traffic on and keeps
    // the client's messages for counting.
    TcpRelay relay(QHostAddress(QHostAddress::LocalHost), rig.serverPort());
    link.setPeer(QHostAddress(QHostAddress::LocalHost), relay.port());
    link.setRegistry(&registry);
    link.setPlanTabs(&tabs);
    link.authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    link.connection().reConnect();

    const quint16 key200 = quint16(ClientRig::serverIndex) << 8 | ClientRig::console;
    const quint16 key201 = quint16(ClientRig::serverIndex) << 8 | 201;
    const QString cached200 = planItemsFile(planA, ClientRig::serverIndex, ClientRig::console);
    const QString cached201 = planItemsFile(planA, ClientRig::serverIndex, 201);
    // Four updates are name, picture and two item files. Waiting for the number leaves their order
    // open.
    QTRY_COMPARE_WITH_TIMEOUT(tabs.updates().size(), 4, 20000);
    QCOMPARE(fileBytes(cached200), fileBytes(serverPlan + QStringLiteral("/sPKU200.bin")));
    QCOMPARE(fileBytes(cached201), fileBytes(serverPlan + QStringLiteral("/sPKU201.bin")));
    QCOMPARE(fileBytes(planImageFile(planA)), fileBytes(serverPlan + QStringLiteral("/image.png")));
    QCOMPARE(fileBytes(planNameFile(planA)), QStringLiteral("Этаж 1\n").toUtf8());
    bmScene *scene = tabs.shown.value(planA);
    QCOMPARE(scene->pkuItems().keys(), (QList<quint16>{key200, key201}));
    QCOMPARE(scene->pkuItems().value(key200)->units[1].size(), 1);

    // Only the changed file comes again after a reconnect.
    const QList<Item> changed = {{0, 0x0202, 0x12, QPolygonF({{60, 120}})}, {0, 0x0203, 0x30, QPolygonF({{90, 120}})}};
    QVERIFY(PlanFixtures::writeItems(serverPlan + QStringLiteral("/sPKU201.bin"), changed));
    // Both records are emptied before reconnecting, so what follows holds just the traffic caused
    // by the new list.
    tabs.calls.clear();
    relay.clear();
    link.connection().reConnect();
    QTRY_COMPARE_WITH_TIMEOUT(tabs.updates(), QStringList{QStringLiteral("items %1 %2").arg(planA).arg(key201, 4, 16, QLatin1Char('0'))}, 20000);
    QCOMPARE(fileBytes(cached201), fileBytes(serverPlan + QStringLiteral("/sPKU201.bin")));
    QCOMPARE(scene->pkuItems().value(key201)->units[0].size(), 2);
    const QList<QByteArray> requests = relay.clientMessages();
    // The first byte of a message is its type. One file request means that the three unchanged
    // files were recognised by their digests.
    QCOMPARE(std::count_if(requests.cbegin(), requests.cend(),
                           [](const QByteArray &m) { return quint8(m.at(0)) == ClientMessage::FileRequest; }),
             1);

    // The item file of console 201 removed on the server: its copy and its items go.
    QVERIFY(QFile::remove(serverPlan + QStringLiteral("/sPKU201.bin")));
    // Deleting a copy records no update call to wait for. The picture look-up made while a list is
    // compared serves as the sign that a new list was handled.
    const int listsBefore = tabs.calls.count(QStringLiteral("hash %1 1").arg(planA));
    link.connection().reConnect();
    QTRY_VERIFY_WITH_TIMEOUT(tabs.calls.count(QStringLiteral("hash %1 1").arg(planA)) > listsBefore, 20000);
    QVERIFY(!QFile::exists(cached201));
    QCOMPARE(scene->pkuItems().keys(), QList<quint16>{key200});
    QVERIFY(QFile::exists(cached200));

    // A key at reader 5.1 of console 200: message 65 with the photograph's digest, the photograph
    // fetched into KEYS.
    QVERIFY(rig.waitForConsoleLink());
    QSignalSpy keys(&link, &VadazClient::signalKey);
    QSignalSpy photo(&link, &VadazClient::signalUpdatePhoto);
    SimEvent granted;
    granted.console = ClientRig::console;
    granted.device = ClientRig::accessDevice;
    granted.unit = 1;
    granted.code = 26;
    granted.key = key;
    QVERIFY(rig.simulator().raiseEvent(granted));
    // The photograph is requested because of the key event, so once it has arrived the key signal
    // can be checked without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(photo.size(), 1, 20000);
    QCOMPARE(photo.first().first().toString(), keyText);
    QCOMPARE(fileBytes(keyPhotoPath(keyText)), photoBytes);
    QCOMPARE(QFileInfo(keyPhotoPath(keyText)).fileName(), keyText + QStringLiteral(".jpg"));
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys.first().at(0).value<ushort>(), key200);
    QCOMPARE(keys.first().at(1).value<ushort>(), ushort(ClientRig::accessDevice << 8 | 1));
    // The simulator was given raw bytes; the client receives them as lower-case hex text.
    QCOMPARE(keys.first().at(2).toByteArray(), keyText.toLatin1());
}

// The test class is defined in a source file rather than a header, so its generated meta-object
// code has to be included here, after the class.
QTEST_MAIN(TestPlanSync)
#include "tst_plansync.moc"
