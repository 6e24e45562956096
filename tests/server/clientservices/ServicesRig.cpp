/*
 * Runs a real server on the loopback address for tests, with sample consoles and access tables in
 * a temporary data directory, and gives them logged-in clients and ways to see what arrived.
 * start() does the whole set-up; a test that needs other consoles calls prepare(), addConsole()
 * and startServer() itself, in that order, because consoles take their names from the prepared
 * tables and are handed to the server at its start. The helpers that check for silence or collect
 * pushes use a request with a known answer as an end mark instead of waiting a fixed time.
 */
#include "ServicesRig.h"

#include "AppPaths.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "TcpThread.h"
#include "TestPeers.h"
#include "VadazStatic.h"
#include "WebThread.h"

#include <QTest>

// Each code packs the console number above bit 16, then two bytes. With console 5 the entries are
// 0x00050700 and 0x00050803; the first leaves its lowest byte 0.
const QSet<quint32> ServicesRig::relayGroup5 = {quint32(consoleA) << 16 | 7 << 8,
                                                quint32(consoleA) << 16 | 8 << 8 | 3};

namespace {

// Takes the messages off by asking for the command byte of the first one until none is left. The
// loop ends only because waitFor() removes the message it returns.
void drain(TestClient &client)
{
    while (!client.queued().isEmpty())
        client.waitFor(quint8(client.queued().first().at(0)), 0);
}

} // namespace

ServicesRig::ServicesRig() = default;

ServicesRig::~ServicesRig()
{
    // The server holds the consoles; it goes first.
    services.reset();
}

AccessFiles ServicesRig::accessFiles()
{
    AccessFiles files;
    // The texts "ARM-n" and "wsn" are a convention shared with login() and webLogin(), which
    // rebuild them from the number alone. The operators' "opn" below follow the same scheme.
    const auto workstation = [&files](quint8 n, const QSet<quint8> &consoles, quint8 group) {
        files.addWorkstation(n, AccessTables::ByArmid, QString(), QStringLiteral("ARM-%1").arg(n),
                             QStringLiteral("ws%1").arg(n), consoles);
        files.workstationRelayGroup[n] = group;
    };
    workstation(1, {consoleA, consoleB}, 0);
    workstation(2, {consoleA}, 5);
    workstation(3, {consoleB}, 1);
    workstation(4, {consoleA, peerConsole, 9}, 0);
    workstation(130, {consoleB}, 0);
    files.relayGroupCodes[5] = relayGroup5;

    files.addOperator(1, QStringLiteral("Иванов"), QStringLiteral("op1"), 1, 5);
    files.addOperator(2, QStringLiteral("Петров"), QStringLiteral("op2"), 3, 3);
    files.addOperator(3, QStringLiteral("Сидоров"), QStringLiteral("op3"), 0, 7);
    files.addOperator(4, QStringLiteral("Кузнецов"), QStringLiteral("op4"), 1, 7);
    // Level 3 on console 200: zone 0x0101 may be armed only, zone 0x0102 armed and disarmed, zone
    // 0x0103 disarmed only; relay 0x0101 and reader 0x0201 may be controlled, relay 0x0102 not.
    files.levelZoneRights[AccessTables::rightsKey(3, consoleB)] = {{0x0101, 1}, {0x0102, 3}, {0x0103, 2}};
    files.levelRelayRights[AccessTables::rightsKey(3, consoleB)] = {{0x0101, 1}, {0x0102, 2}};
    files.levelReaderRights[AccessTables::rightsKey(3, consoleB)] = {{0x0201, 1}};
    // The same rights under console 5's key do not reach console 200.
    files.levelZoneRights[AccessTables::rightsKey(3, consoleA)] = {{0x0104, 3}};
    return files;
}

// Returns false without starting a server when the preparation fails, so a test can check this one
// result.
bool ServicesRig::start(const AccessFiles &files, bool web)
{
    if (!prepare(files))
        return false;
    addSampleConsoles();
    return startServer(web);
}

bool ServicesRig::prepare(const AccessFiles &files)
{
    if (!dir.isValid())
        return false;
    // Must come before the dataPath() call below, which builds its path from this directory.
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    // The start-up makes the notes folder.
    if (!DataFixtures::copyShippedNameTables(dir.path()) || !VadazStatic::loadNameTables(dir.path()) ||
        !files.write(dir.path()) || !AppPaths::ensurePath(AppPaths::dataPath(QStringLiteral("Base/Note"))))
        return false;
    // Kept only once everything is written; addConsole() reads the workstation and operator names
    // from here.
    names = files;
    return true;
}

void ServicesRig::addSampleConsoles()
{
    for (const quint8 number : {consoleA, peerConsole, consoleB}) {
        auto console = std::make_unique<VadazPKU>();
        // Assigns only the VadazData part of the console, leaving the rest of the object as it was
        // constructed.
        static_cast<VadazData &>(*console) = DataFixtures::sampleConsole();
        // Gives every console a different stamp, for example 1700000000005 for console 5, so that
        // their otherwise identical sample data can be told apart.
        static_cast<VadazData &>(*console).fileStamp = 1700000000000 + number;
        console->open(number);
        addConsole(number, console.get());
        // Moving the unique_ptr does not move the console, so the raw pointer registered just
        // before stays valid for as long as the rig owns it.
        owned.push_back(std::move(console));
    }
}

// Takes no ownership: a console passed in by a test has to outlive the server. A second console
// under the same number replaces the first in the map.
void ServicesRig::addConsole(quint8 number, VadazPKU *console)
{
    console->setLocalNames(names.workstationNames, names.operatorNames);
    consoles.insert(number, console);
}

bool ServicesRig::startServer(bool web)
{
    services = std::make_unique<VadazServer>();
    // Port 0 lets the system pick a free one, so tests can run side by side; port() reads the real
    // number back once the server listens.
    services->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    services->setStartDelay(0);
    if (web)
        services->setWebListenAddress(QHostAddress(QHostAddress::LocalHost), freeTcpPort());
    services->setExcludedConsoles({peerConsole});
    // Copies the pointers into the map that is handed over by address, so a console added after
    // this point is not in it.
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it)
        interfaces.insert(it.key(), it.value());
    services->setConsoles(&interfaces);
    // Connected before the start, so that no connection can be missed; login() finds a client's id
    // through this list.
    connect(services->tcpWorker(), &TcpThread::newConnection, this, [this](qintptr id) { accepted << id; });
    services->start();
    // The ports are polled because listening begins some time after start(); the web port counts
    // only when it was asked for. False after five seconds.
    return QTest::qWaitFor([this, web]() { return port() != 0 && (!web || webPort() != 0); }, 5000);
}

// A separate step, so that a test can run the server without the consoles' changes being pushed to
// the clients.
void ServicesRig::connectPushes()
{
    for (VadazPKU *console : std::as_const(consoles))
        services->connectConsole(console);
}

quint16 ServicesRig::webPort() const
{
    return services && services->webWorker() ? services->webWorker()->serverPort() : 0;
}

quint16 ServicesRig::port() const
{
    return services && services->tcpWorker() ? services->tcpWorker()->serverPort() : 0;
}

std::unique_ptr<TestClient> ServicesRig::login(quint8 workstation, quint8 op, qintptr *id)
{
    auto client = std::make_unique<TestClient>();
    // The number of connections so far is also the index of the next one, which is how the id is
    // found at the end. This holds only while no other client connects at the same time.
    const qsizetype before = accepted.size();
    if (!client->connectTo(port()) || !QTest::qWaitFor([&]() { return accepted.size() > before; }, 5000))
        return nullptr;
    if (!client->login(QStringLiteral("ARM-%1").arg(workstation),
                       TestClient::secretOf(QStringLiteral("ws%1").arg(workstation))))
        return nullptr;
    // Operator 0 means that only the workstation logs in.
    if (op != 0 && !client->loginOperator(TestClient::secretOf(QStringLiteral("op%1").arg(op))))
        return nullptr;
    if (id)
        *id = accepted.at(before);
    return client;
}

std::unique_ptr<WebTestClient> ServicesRig::webLogin(quint8 workstation, quint8 op)
{
    const auto secret = [](const QString &password) {
        return QString::fromLatin1(TestClient::secretOf(password).toBase64());
    };
    // The answer to the function; changes pushed meanwhile (once the workstation is known) are passed.
    const auto accepted = [](WebTestClient &client, const QString &function, const QString &request) {
        client.send(request);
        // The answer is recognised by its beginning, so it must have "funct" as its first key and
        // no spaces. A null text means that nothing more came in time, and counts as a refusal.
        const QString answer = QStringLiteral("{\"funct\":\"%1\"").arg(function);
        for (QString text = client.waitForText(); !text.isNull(); text = client.waitForText()) {
            if (text.startsWith(answer))
                return WebTestClient::json(text).value(QStringLiteral("ret")).toBool();
        }
        return false;
    };
    auto client = std::make_unique<WebTestClient>();
    if (!client->open(webPort()) ||
        !accepted(*client, QStringLiteral("armId"),
                  QStringLiteral("{\"funct\":\"armId\",\"id\":\"ARM-%1\",\"pwd\":\"%2\"}")
                      .arg(workstation)
                      .arg(secret(QStringLiteral("ws%1").arg(workstation)))))
        return nullptr;
    if (op != 0 && !accepted(*client, QStringLiteral("userId"),
                             QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"%1\"}")
                                 .arg(secret(QStringLiteral("op%1").arg(op)))))
        return nullptr;
    return client;
}

// The first byte of the hex text becomes the command and the rest goes in raw, without a length in
// front, so a test can send truncated or malformed bodies. For example "2d09" is command 0x2D with
// the single body byte 9. The text must hold at least one byte.
std::unique_ptr<ClientMessage> ServicesRig::message(const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    auto request = std::make_unique<ClientMessage>(quint8(bytes.at(0)));
    request->stream().writeRawData(bytes.constData() + 1, int(bytes.size() - 1));
    return request;
}

QByteArray ServicesRig::ask(TestClient &client, const ClientMessage &request, quint8 reply)
{
    client.send(request);
    return client.waitFor(reply);
}

// Waits until the server has answered a version request, then drops everything that arrived before
// the answer, so the next check starts with an empty queue.
bool ServicesRig::sync(TestClient &client)
{
    client.send(ClientMessage::Version);
    const bool answered = !client.waitFor(ClientMessage::VersionReply).isEmpty();
    drain(client);
    return answered;
}

// True only when the request brought neither an answer nor a disconnect. Earlier messages are
// dropped first, or they would be taken for a reaction to it.
bool ServicesRig::silent(TestClient &client, const ClientMessage &request)
{
    drain(client);
    client.send(request);
    return quiet(client) && client.isConnected();
}

// Does not empty the queue beforehand, so messages left from earlier steps make it false too.
bool ServicesRig::quiet(TestClient &client)
{
    client.send(ClientMessage::Version);
    return !client.waitFor(ClientMessage::VersionReply).isEmpty() && client.queued().isEmpty();
}

QList<QByteArray> ServicesRig::received(TestClient &client)
{
    client.send(ClientMessage::Version);
    // A lost answer gives a marker text instead of an empty list, which would read as "nothing was
    // pushed".
    if (client.waitFor(ClientMessage::VersionReply).isEmpty())
        return {QByteArray("<time-out>")};
    const QList<QByteArray> messages = client.queued();
    drain(client);
    return messages;
}

QStringList ServicesRig::received(WebTestClient &client)
{
    // The list request serves as the end mark here: texts that come before its answer are
    // returned, and the answer itself is left out.
    client.send(QStringLiteral("{\"funct\":\"getListPKU\"}"));
    QStringList texts;
    for (QString text = client.waitForText(); !text.isNull(); text = client.waitForText()) {
        if (text.startsWith(QLatin1String("{\"funct\":\"getListPKU\"")))
            return texts;
        texts << text;
    }
    texts << QStringLiteral("<time-out>");
    return texts;
}

QStringList ServicesRig::takeQueued(VadazPKU &console)
{
    QList<PkuCommand> queued;
    {
        // The swap empties the console's queue under its lock in one step, and the slower
        // formatting then works on a private copy.
        const std::lock_guard<std::recursive_mutex> lock(console.mutex);
        queued.swap(console.commandQueue);
    }
    QStringList texts;
    for (const PkuCommand &c : queued) {
        // Fixed-width hex, so the texts compare and sort evenly: code 0x12 with parameters 1, 2
        // and 3 becomes "0012:010203", and data bytes, if present, follow after another colon.
        QString text = QStringLiteral("%1:%2%3%4")
                           .arg(c.code, 4, 16, QLatin1Char('0'))
                           .arg(c.param1, 2, 16, QLatin1Char('0'))
                           .arg(c.param2, 2, 16, QLatin1Char('0'))
                           .arg(c.param3, 2, 16, QLatin1Char('0'));
        if (!c.data.isEmpty())
            text += QLatin1Char(':') + QString::fromLatin1(c.data.toHex());
        texts << text;
    }
    // Sorted so that tests need not depend on the order of queueing; a command queued twice still
    // appears twice.
    texts.sort();
    return texts;
}
