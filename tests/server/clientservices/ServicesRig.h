#pragma once

#include "AccessFiles.h"
#include "ClientMessage.h"
#include "TestClient.h"
#include "VadazPKU.h"
#include "VadazServer.h"
#include "WebTestClient.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

// A client-services server on a temporary data folder with three console objects: 5, 200 and 7 (handed
// to a peer server), each with the sample configuration, open journals and this server's workstation and
// operator names, and the shipped name tables.
// Nothing polls the consoles: tests set their state and journals directly, and read the commands the
// server queued on them.
//
// Workstation n logs in with the ARMID "ARM-n" and the password "wsn"; operator n with "opn":
//   workstation 1: consoles 5 and 200, relay group 0 (every record)
//   workstation 2: console 5, relay group 5 (withholds what relayGroup5 lists)
//   workstation 3: console 200, relay group 1 (no record)
//   workstation 4: consoles 5, 7 and 9 (9 does not exist, 7 is handed to a peer server)
//   workstation 130: console 200
//   operator 1 "Иванов": level 1 (full control), priority 5
//   operator 2 "Петров": level 3, priority 3, rights on console 200 (see accessFiles())
//   operator 3 "Сидоров": level 0 (no control), priority 7
//   operator 4 "Кузнецов": level 1, priority 7
class ServicesRig : public QObject
{
    Q_OBJECT
public:
    static constexpr quint8 consoleA = 5;
    static constexpr quint8 consoleB = 200;
    static constexpr quint8 peerConsole = 7;
    // Codes workstation 2's relay group withholds: device 7 of console 5, and zone 3 of device 8.
    static const QSet<quint32> relayGroup5;

    ServicesRig();
    ~ServicesRig() override;

    static AccessFiles accessFiles();

    // Writes the data folder, builds the consoles and starts the server listening on loopback; with web
    // the web API listens too (webPort()).
    bool start(const AccessFiles &files = accessFiles(), bool web = false);
    // Connects every console's change signals to the server's push, as the start-up does.
    void connectPushes();

    // The same in steps, for tests that bring consoles of their own: the data folder (access files,
    // name tables, notes folder), the consoles, then the server (with web, the web API too).
    bool prepare(const AccessFiles &files = accessFiles());
    void addSampleConsoles();
    // A console the test owns (and may poll); it must outlive the rig's server.
    void addConsole(quint8 number, VadazPKU *console);
    bool startServer(bool web = false);

    VadazPKU &console(quint8 number) { return *consoles.value(number); }
    VadazServer &server() { return *services; }
    QString dataDir() const { return dir.path(); }
    quint16 port() const;
    quint16 webPort() const;

    // A client logged in as the workstation, and as the operator when op is not 0; null when that failed.
    // id, when given, receives the server's identifier of the connection.
    std::unique_ptr<TestClient> login(quint8 workstation, quint8 op = 0, qintptr *id = nullptr);
    // A web client identified as the workstation, and signed in as the operator when op is not 0; null
    // when that failed.
    std::unique_ptr<WebTestClient> webLogin(quint8 workstation, quint8 op = 0);

    // A request from its bytes in hexadecimal, the command byte first ("1b c8 0102").
    static std::unique_ptr<ClientMessage> message(const QByteArray &hex);
    // A value as the protocol's stream writes it.
    template <typename T> static QByteArray streamed(const T &value)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(ClientMessage::streamVersion);
        out << value;
        return bytes;
    }

    // Sends the request and returns the reply's payload (empty on time-out).
    static QByteArray ask(TestClient &client, const ClientMessage &request, quint8 reply);
    // Sends the request and proves it answered nothing: the answer to a protocol-version request sent
    // after it comes first, with nothing before it.
    static bool silent(TestClient &client, const ClientMessage &request);
    // Waits until the server has handled everything sent so far, and drops what it sent back.
    static bool sync(TestClient &client);
    // True when the server sent the client nothing since the last wait (a protocol-version request is
    // answered first).
    static bool quiet(TestClient &client);
    // Every message the client received until the answer to a request sent behind it (that answer
    // left out); "<time-out>" last when the answer did not come.
    static QList<QByteArray> received(TestClient &client);
    static QStringList received(WebTestClient &client);
    // "code:param1 param2 param3[:data]" of each command queued on the console since the last call,
    // sorted (a zone set has no fixed order).
    static QStringList takeQueued(VadazPKU &console);

private:
    QTemporaryDir dir;
    AccessFiles names;
    QMap<quint8, VadazPKU *> consoles;
    QMap<quint8, VadazPKUnetS *> interfaces; // what the server is handed
    std::vector<std::unique_ptr<VadazPKU>> owned;
    std::unique_ptr<VadazServer> services;
    QList<qintptr> accepted;
};
