// The web functions about single objects of one console: the object queries, the zone measurement
// request, the controls (arm, disarm, invert, relays, readers, beeper, display text) and the event
// journal window with its live mode. Each runs inside frameReceived with the mutex held.

#include "VadazServer.h"

#include "ConnectionTexts.h"
#include "ConsoleRequests.h"
#include "EventRelayFilter.h"
#include "PackedDateTime.h"
#include "VadazPKUnetS.h"
#include "WebObjects.h"
#include "WebReply.h"
#include "WebRequest.h"

#include <limits>

using namespace WebReply;

namespace {

// Zone and partition control codes of the web functions.
constexpr quint8 disarmCode = 0;
constexpr quint8 armCode = 2;
// Relay codes of the relay inversion.
constexpr quint8 relayOnCode = 1;
constexpr quint8 relayOffCode = 2;
// The largest event window.
constexpr int maxEventWindow = 1000;
// The fields the numbers of a control go to: console, zone, partition, relay, reader, device address.
constexpr int maxConsoleNumber = 255;
constexpr int maxObjectNumber = 65535;
constexpr int maxDeviceAddress = 255;
// A relay's delay and time are 16-bit fields.
constexpr int maxRelayTime = 65535;

// A zone or partition in one of these states is disarmed by an inverting control, any other armed.
bool isArmedState(quint8 state)
{
    return state == 24 || state == 80;
}

quint32 objectKey(quint8 console, quint16 object)
{
    return quint32(console) << 16 | object;
}

} // namespace

QString VadazServer::webObjectRequest(qintptr id, quint8 workstation, const WebRequest &request)
{
    const WebFunction function = request.function();
    const auto pku = quint8(request.readInt(QStringLiteral("pku")));
    if (WebObjects::isObjectFunction(function)) {
        if (!checkAccessPKUWeb(workstation, pku))
            return QString();
        const QList<int> numbers = WebObjects::requestedNumbers(request);
        if (function == WebFunction::GetShADC) {
            requestZoneValuesWeb(workstation, pku, numbers);
            return QString();
        }
        return WebObjects::objectQuery(function, *consoles->value(pku), pku, numbers);
    }
    if (function == WebFunction::GetEvents)
        return webEvents(id, workstation, request);
    webControl(id, workstation, request);
    return QString();
}

void VadazServer::requestZoneValuesWeb(quint8 workstation, quint8 pku, const QList<int> &zones)
{
    VadazPKUnetS *console = consoles->value(pku);
    QSet<quint32> &requested = webAdcRequests[workstation];
    for (const int n : zones) {
        const auto zone = quint16(n);
        requested.insert(objectKey(pku, zone));
        console->requestParam(zone, VadazPKUnetS::AdcValue);
    }
}

bool VadazServer::checkOperatorWeb(qintptr id) const
{
    const quint8 op = webOperator.value(id);
    return op != 0 && base.operatorLevel.value(op) != 0;
}

void VadazServer::webControl(qintptr id, quint8 workstation, const WebRequest &request)
{
    const WebFunction function = request.function();
    // Every number a control acts on must be given and fit its field: one that is missing or cannot be
    // read would otherwise read as 0, a command on console 0, zone 0 or relay 0 (and code 0 resets a
    // relay) that nobody asked for. The first number that does not fit says why.
    QString why;
    const auto read = [&request, &why](const char *key, int max) {
        if (!why.isEmpty())
            return 0;
        return request.readNumber(QString::fromLatin1(key), 0, max, &why).value_or(0);
    };
    const int pkuNumber = read("pku", maxConsoleNumber);
    int object = 0;
    int prog = 0;
    // A relay's program byte and its two times: all three, or (without "mask") none.
    quint8 program = 0;
    quint16 time1 = 0;
    quint16 time2 = 0;
    QString text;
    switch (function) {
    case WebFunction::ControlShArm:
    case WebFunction::ControlShDisArm:
    case WebFunction::ControlShInv:
        object = read("sh", maxObjectNumber);
        break;
    case WebFunction::ControlPartArm:
    case WebFunction::ControlPartDisArm:
    case WebFunction::ControlPartInv:
        object = read("part", maxObjectNumber);
        break;
    case WebFunction::ControlRelay:
        prog = read("prog", ConsoleRequest::lastRelayCode);
        object = read("rl", maxObjectNumber);
        // A "mask" of any value asks for a program: an unreadable one must not turn a timed command
        // into a plain one. The program byte is the mask's low 8 bits (257 gives 1), as the request
        // format has it; a time is refused beyond its 16 bits rather than cut (65536 would be 0).
        if (request.isGiven(QStringLiteral("mask"))) {
            program = quint8(read("mask", std::numeric_limits<int>::max()));
            time1 = quint16(read("delay", maxRelayTime));
            time2 = quint16(read("time", maxRelayTime));
        }
        break;
    case WebFunction::ControlRelayInv:
        object = read("rl", maxObjectNumber);
        break;
    case WebFunction::ControlReader:
        prog = read("prog", ConsoleRequest::lastReaderCode);
        object = read("rd", maxObjectNumber);
        break;
    case WebFunction::SendDeviceBeep:
        prog = read("prog", ConsoleRequest::lastBeepCode);
        object = read("dev", maxDeviceAddress);
        break;
    case WebFunction::SendDeviceText:
        object = read("dev", maxDeviceAddress);
        // A missing text must not clear the display; a text with commas goes whole (the console sends
        // as much of it as the display takes).
        if (why.isEmpty())
            text = request.readWholeText(QStringLiteral("text"), &why).value_or(QString());
        break;
    default:
        return;
    }
    if (!why.isEmpty()) {
        webLog.write(ConnectionTexts::controlRefused().arg(webAddress.value(id), webArmId.value(id),
                                                           webFunctionName(function), why));
        return;
    }

    const auto pku = quint8(pkuNumber);
    // Controls obey the same rule as the queries and the operator clients' controls: a console the
    // workstation may not see is not commanded from it.
    if (!checkAccessPKUWeb(workstation, pku))
        return;
    VadazPKUnetS *console = consoles->value(pku);
    // The controls queued here are this connection's: a refusal is answered to it.
    const CommandRequester::Scope asking({CommandRequester::WebClient, id, webFunctionName(function)});

    switch (function) {
    case WebFunction::ControlShArm:
    case WebFunction::ControlShDisArm:
    case WebFunction::ControlShInv: {
        const auto zone = quint16(object);
        quint8 code = function == WebFunction::ControlShArm ? armCode : disarmCode;
        if (function == WebFunction::ControlShInv)
            code = isArmedState(console->snapshot().shState.value(zone)) ? disarmCode : armCode;
        controlZonesWeb(workstation, id, pku, {zone}, code);
        break;
    }
    case WebFunction::ControlPartArm:
    case WebFunction::ControlPartDisArm:
    case WebFunction::ControlPartInv: {
        const auto part = quint16(object);
        quint8 code = function == WebFunction::ControlPartArm ? armCode : disarmCode;
        if (function == WebFunction::ControlPartInv)
            code = isArmedState(console->snapshot().partState.value(part)) ? disarmCode : armCode;
        controlZonesWeb(workstation, id, pku, console->partZones(part), code);
        break;
    }
    case WebFunction::ControlRelay:
        controlRelayWeb(workstation, id, pku, quint16(object), quint8(prog), program, time1, time2);
        break;
    case WebFunction::ControlRelayInv: {
        const auto relay = quint16(object);
        const quint8 state = console->snapshot().rlState.value(relay);
        const quint32 key = objectKey(pku, relay);
        // A relay without a state of its own is switched by what this server last did to it. The memory
        // moves only with a command that was actually given.
        if (state == 0) {
            const bool on = webRelayOn.contains(key);
            if (controlRelayWeb(workstation, id, pku, relay, on ? relayOffCode : relayOnCode, 0, 0, 0)) {
                if (on)
                    webRelayOn.remove(key);
                else
                    webRelayOn.insert(key);
            }
        } else {
            controlRelayWeb(workstation, id, pku, relay, state == relayOffCode ? relayOnCode : relayOffCode,
                            0, 0, 0);
        }
        break;
    }
    case WebFunction::ControlReader:
        controlReaderWeb(workstation, id, pku, quint16(object), quint8(prog));
        break;
    case WebFunction::SendDeviceBeep:
        if (checkOperatorWeb(id))
            console->sendDeviceBeep(quint8(object), quint8(prog));
        break;
    case WebFunction::SendDeviceText:
        if (checkOperatorWeb(id))
            console->sendDeviceText(quint8(object), text);
        break;
    default:
        break;
    }
}

void VadazServer::controlZonesWeb(quint8 workstation, qintptr id, quint8 pku, const QSet<quint16> &zones,
                                  quint8 code)
{
    const quint8 op = webOperator.value(id);
    const quint8 level = op != 0 ? base.operatorLevel.value(op) : 0;
    if (level == 0 || zones.isEmpty())
        return;
    VadazPKUnetS *console = consoles->value(pku);
    const CommandOrigin origin(quint16(quint16(workstation) << 8 | op));
    if (level == 1) {
        console->setShOrigins(zones, origin);
        console->controlShs(zones, code);
        return;
    }
    // Arming needs bit 0 of the zone's rights, disarming bit 1.
    const quint8 right = code == armCode ? 0x01 : 0x02;
    for (const quint16 zone : zones) {
        if ((base.rightsByte(AccessTables::RightsKind::Zone, op, pku, zone) & right) == 0)
            continue;
        console->setShOrigin(zone, origin);
        console->controlSh(zone, code);
    }
}

bool VadazServer::controlRelayWeb(quint8 workstation, qintptr id, quint8 pku, quint16 relay, quint8 code,
                                  quint8 program, quint16 time1, quint16 time2)
{
    const quint8 op = webOperator.value(id);
    const quint8 level = op != 0 ? base.operatorLevel.value(op) : 0;
    if (level == 0 ||
        (level >= 2 && (base.rightsByte(AccessTables::RightsKind::Relay, op, pku, relay) & 0x01) == 0))
        return false;
    VadazPKUnetS *console = consoles->value(pku);
    console->setRlOrigin(relay, CommandOrigin(quint16(quint16(workstation) << 8 | op)));
    console->controlRelay(relay, code, program, time1, time2);
    return true;
}

void VadazServer::controlReaderWeb(quint8 workstation, qintptr id, quint8 pku, quint16 reader, quint8 code)
{
    const quint8 op = webOperator.value(id);
    const quint8 level = op != 0 ? base.operatorLevel.value(op) : 0;
    if (level == 0 ||
        (level >= 2 && (base.rightsByte(AccessTables::RightsKind::Reader, op, pku, reader) & 0x01) == 0))
        return;
    VadazPKUnetS *console = consoles->value(pku);
    console->setRdOrigin(reader, CommandOrigin(quint16(quint16(workstation) << 8 | op)));
    console->controlReader(reader, code);
}

QString VadazServer::webEvents(qintptr id, quint8 workstation, const WebRequest &request)
{
    const auto pku = quint8(request.readInt(QStringLiteral("pku")));
    if (!checkAccessPKUWeb(workstation, pku))
        return QString();
    int first = request.readInt(QStringLiteral("first"));
    const int count = std::clamp(request.readInt(QStringLiteral("count")), 1, maxEventWindow);
    const int total = consoles->value(pku)->events.count();
    if (first < 0 || first >= total) {
        webLiveEvents.insert(id, quint16(count));
        return eventWindow(pku, workstation, -1, count);
    }
    webLiveEvents.remove(id);
    return eventWindow(pku, workstation, first, count);
}

QString VadazServer::eventWindow(quint8 pku, quint8 workstation, int first, int count)
{
    VadazEvents &events = consoles->value(pku)->events;
    const int total = events.count();
    if (first < 0) {
        first = std::max(total - count, 0);
        count = std::min(count, total);
    }
    const int n = first + count <= total ? count : total - first;
    if (n <= 0)
        return QString();

    // Records the workstation's event relay group withholds are left out, as in the journal blocks.
    const EventRelayFilter filter(base, workstation);
    if (filter.forwardsNone())
        return QString();
    QStringList records;
    records.reserve(n);
    for (int i = first; i < first + n; ++i) {
        if (!filter.forwards(pku, events.recordBytes(i)))
            continue;
        const QString text = events.eventText(i);
        records.append(
            reply({jsonTime(QStringLiteral("date"), unpackDateTime(events.date(i))),
                   jsonInt(QStringLiteral("evnt"), events.event(i)),
                   jsonText(QStringLiteral("rvnt"), text.startsWith(QLatin1Char('*')) ? text : QString()),
                   jsonText(QStringLiteral("part"), events.partText(i)),
                   jsonText(QStringLiteral("zone"), events.zoneText(i)),
                   jsonText(QStringLiteral("dscr"), events.eventDescription(i)),
                   jsonText(QStringLiteral("addr"), events.eventAddress(i)),
                   jsonText(QStringLiteral("user"), events.eventUser(i))}));
    }
    if (records.isEmpty())
        return QString();
    return reply({jsonText(QStringLiteral("funct"), webFunctionName(WebFunction::GetEvents)),
                  jsonInt(QStringLiteral("pku"), pku), jsonInt(QStringLiteral("first"), first),
                  jsonInt(QStringLiteral("count"), int(records.size())),
                  jsonInt(QStringLiteral("total"), total), jsonRawList(QStringLiteral("ret"), records)});
}
