// Operator controls: zone, relay and reader commands, a device's beeper and display text, requests for
// measured values and the exchange statistics. A control is checked against the operator's access
// level and rights and queued on the console object; nothing is answered, the effect comes back as a
// pushed state change. A refusal for want of rights is silent. A control whose message ends before its
// last field is refused too: the fields it lacks would read as 0, a command on unit 0 or with code 0 that
// nobody sent. A control the console refuses because it would wait behind an answer the disk does not
// take is said to the client that gave it (ControlRefused, or a web reply with "ret" false and "text").

#include "VadazServer.h"

#include "ConsoleRequests.h"
#include "VadazPKUnetS.h"
#include "WebReply.h"
#include "WebThread.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>

namespace {

// Rights bits of a zone (bit 0 arming, bit 1 disarming) and of a relay or reader (bit 0 control).
constexpr quint8 armRight = 0x01;
constexpr quint8 disarmRight = 0x02;
constexpr quint8 controlRight = 0x01;

// Full control without per-object rights.
constexpr quint8 fullAccessLevel = 1;

// The zone right a zone code needs at an access level of 2 or more; 0: never allowed there.
quint8 zoneRightFor(quint8 code)
{
    switch (code) {
    case 0:
    case 1:
    case 4:
    case 9:
    case 10:
        return disarmRight;
    case 2:
    case 3:
        return armRight;
    default:
        return 0;
    }
}

// Who issued a command: this server's workstation and operator.
CommandOrigin originOf(quint8 workstation, quint8 op)
{
    return CommandOrigin(quint16(quint16(workstation) << 8 | op));
}

} // namespace

QMap<quint8, QSet<quint32>> *VadazServer::measurementRequests(quint8 kind)
{
    switch (kind) {
    case VadazPKUnetS::AdcValue:
        return &adcRequests;
    case VadazPKUnetS::CounterValue:
        return &countRequests;
    case VadazPKUnetS::IntervalValue:
        return &intervalRequests;
    case VadazPKUnetS::DustValue:
        return &dustRequests;
    default:
        return nullptr;
    }
}

void VadazServer::measurementRequest(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    QSet<quint16> objects;
    quint8 kind = 0;
    in >> objects >> kind;
    QMap<quint8, QSet<quint32>> *requests = measurementRequests(kind);
    if (!requests)
        return;
    QList<quint16> sorted = objects.values();
    std::sort(sorted.begin(), sorted.end());
    for (const quint16 object : std::as_const(sorted)) {
        (*requests)[workstation].insert(quint32(number) << 16 | object);
        console->requestParam(object, kind);
    }
}

void VadazServer::exchangeCounts(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    if (!requestedConsole(id, in, number))
        return;
    ClientMessage reply(ConsoleRequest::ExchangeCounts + 1);
    reply << number << qint32(exchangesLastSecond(number)) << qint32(exchangesLastMinute(number));
    sendToClient(id, reply.bytes(), false);
}

void VadazServer::zoneControl(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    quint8 code = 0;
    QSet<quint16> zones;
    in >> code >> zones;
    const quint8 level = connectionLevel(id);
    if (!in.isValid() || code > ConsoleRequest::lastZoneCode || level == 0)
        return;
    const quint8 op = connectionOperator(id);
    const CommandOrigin origin = originOf(workstation, op);
    if (level == fullAccessLevel) {
        console->setShOrigins(zones, origin);
        console->controlShs(zones, code);
        return;
    }
    const quint8 needed = zoneRightFor(code);
    for (const quint16 zone : std::as_const(zones)) {
        if (needed == 0 || !(base.rightsByte(AccessTables::RightsKind::Zone, op, number, zone) & needed))
            continue;
        console->setShOrigin(zone, origin);
        console->controlSh(zone, code);
    }
}

bool VadazServer::mayControl(qintptr id, quint8 console, AccessTables::RightsKind kind, quint16 object,
                             quint8 code, quint8 lastCode) const
{
    const quint8 level = connectionLevel(id);
    if (code > lastCode || level == 0)
        return false;
    return level == fullAccessLevel ||
           (base.rightsByte(kind, connectionOperator(id), console, object) & controlRight) != 0;
}

void VadazServer::relayControl(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    quint8 code = 0;
    quint16 relay = 0;
    quint8 program = 0;
    quint16 time1 = 0;
    quint16 time2 = 0;
    in >> code >> relay >> program >> time1 >> time2;
    if (!in.isValid() ||
        !mayControl(id, number, AccessTables::RightsKind::Relay, relay, code, ConsoleRequest::lastRelayCode))
        return;
    console->setRlOrigin(relay, originOf(workstation, connectionOperator(id)));
    console->controlRelay(relay, code, program, time1, time2);
}

void VadazServer::readerControl(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    quint8 code = 0;
    quint16 reader = 0;
    in >> code >> reader;
    if (!in.isValid() ||
        !mayControl(id, number, AccessTables::RightsKind::Reader, reader, code,
                    ConsoleRequest::lastReaderCode))
        return;
    console->setRdOrigin(reader, originOf(workstation, connectionOperator(id)));
    console->controlReader(reader, code);
}

void VadazServer::deviceBeep(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    quint8 address = 0;
    quint8 code = 0;
    in >> address >> code;
    if (!in.isValid() || connectionLevel(id) == 0 || code > ConsoleRequest::lastBeepCode)
        return;
    console->sendDeviceBeep(address, code);
}

void VadazServer::deviceText(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    quint8 address = 0;
    QString text;
    in >> address >> text;
    if (!in.isValid() || connectionLevel(id) == 0)
        return;
    console->sendDeviceText(address, text);
}

struct VadazServer::RefusalRelay
{
    std::mutex lock;
    VadazServer *server = nullptr; // guarded by lock; null once the server goes
};

void VadazServer::watchRefusals(VadazPKUnetS *console)
{
    if (!refusalRelay) {
        refusalRelay = std::make_shared<RefusalRelay>();
        refusalRelay->server = this;
    }
    // Called on the console's thread with its lock held: only posted here.
    console->setRefusalHandler([relay = refusalRelay](const CommandRequester &requester, quint16 number,
                                                      const QString &text) {
        const std::lock_guard<std::mutex> lock(relay->lock);
        if (VadazServer *server = relay->server)
            QMetaObject::invokeMethod(
                server, [server, requester, number, text] { server->commandRefused(requester, number, text); },
                Qt::QueuedConnection);
    });
}

void VadazServer::forgetRefusals()
{
    if (!refusalRelay)
        return;
    const std::lock_guard<std::mutex> lock(refusalRelay->lock);
    refusalRelay->server = nullptr;
}

void VadazServer::commandRefused(const CommandRequester &requester, quint16 console, const QString &text)
{
    if (requester.kind == CommandRequester::OperatorClient) {
        {
            QMutexLocker lock(&mutex);
            if (!tcpLogged.contains(requester.connection))
                return;
        }
        ClientMessage refused(ConsoleRequest::ControlRefused);
        refused << quint8(console) << text;
        sendToClient(requester.connection, refused.bytes(), true);
    } else if (requester.kind == CommandRequester::WebClient) {
        {
            QMutexLocker lock(&mutex);
            if (!webArm.contains(requester.connection))
                return;
        }
        using namespace WebReply;
        sendToWebClients({requester.connection},
                         reply({jsonText(QStringLiteral("funct"), requester.webFunction),
                                jsonInt(QStringLiteral("pku"), console), jsonBool(QStringLiteral("ret"), false),
                                jsonText(QStringLiteral("text"), text)}));
    }
}
