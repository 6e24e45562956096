// The console list, the stamps of each console's journals and side tables, the parts of a console's
// description and its device table: what an operator client needs to keep a copy of the configuration
// of every console it may see and to fetch again only what changed. Also the configuration a peer
// server sends back when this server asked for it.

#include "VadazServer.h"

#include "ConnectionTexts.h"
#include "ConsoleRequests.h"
#include "EventRelayFilter.h"
#include "VadazPKUnetS.h"
#include "VadazPaswd.h"

namespace {

// The received configuration keeps this server's way of reaching the console.
void keepConnectionFields(VadazData &received, const VadazData &own)
{
    received.addrRS = own.addrRS;
    received.typeConnect = own.typeConnect;
    received.baudRate = own.baudRate;
    received.portRS = own.portRS;
    received.addressEth = own.addressEth;
    received.portEth = qint32(quint16(own.portEth));
}

} // namespace

void VadazServer::consoleList(qintptr id)
{
    // Only consoles the connection may see: a console refused to every later request is not listed.
    QMap<quint8, qint64> stamps;
    if (consoles) {
        for (auto it = consoles->cbegin(); it != consoles->cend(); ++it) {
            if (checkAccessPKU(id, it.key()))
                stamps.insert(it.key(), it.value()->fileStamp);
        }
    }
    ClientMessage reply(ConsoleRequest::ConsoleList + 1);
    reply << stamps;
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::consoleStamps(qintptr id, quint8 workstation, ClientMessage &in)
{
    quint8 number = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    VadazEvents &events = console->events;
    VadazAlarms &alarms = console->alarms;
    qint64 users = 0;
    qint64 previousUsers = 0;
    events.nameTable(users, previousUsers);
    qint64 operators = 0;
    qint64 reasons = 0;
    qint64 measures = 0;
    alarms.textTable(VadazAlarms::Table::Operators, &operators);
    alarms.textTable(VadazAlarms::Table::Reasons, &reasons);
    alarms.textTable(VadazAlarms::Table::Measures, &measures);

    // After the nine stamps, what the workstation sees of the console (its event relay group): a copy
    // made under another view is filled again. A client that does not know the field leaves it unread.
    ClientMessage reply(ConsoleRequest::Stamps + 1);
    reply << number << events.timeStamp() << alarms.timeStamp() << users << operators << reasons << measures
          << alarms.timeStampAt(VadazAlarms::reasonStampRecord)
          << alarms.timeStampAt(VadazAlarms::measureStampRecord) << alarms.treatedTime(workstation)
          << EventRelayFilter(base, workstation).viewDigest(number);
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::descriptionPart(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    quint8 part = 0;
    VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> part;
    ClientMessage reply(ConsoleRequest::DescriptionReply);
    reply << number << part;
    qint64 stamp = 0;
    switch (part) {
    case ConsoleRequest::RecordPart:
        reply << console->fileStamp;
        reply.stream() << static_cast<const VadazData &>(*console);
        break;
    case ConsoleRequest::UserNames: {
        qint64 previous = 0;
        const QMap<quint16, QString> table = console->events.nameTable(stamp, previous);
        reply << stamp << table;
        break;
    }
    case ConsoleRequest::OperatorNames:
    case ConsoleRequest::ReasonTexts:
    case ConsoleRequest::MeasureTexts: {
        const VadazAlarms::Table kind = part == ConsoleRequest::OperatorNames ? VadazAlarms::Table::Operators
                                        : part == ConsoleRequest::ReasonTexts ? VadazAlarms::Table::Reasons
                                                                              : VadazAlarms::Table::Measures;
        const QMap<quint16, QString> table = console->alarms.textTable(kind, &stamp);
        reply << stamp << table;
        break;
    }
    default:
        return;
    }
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::deviceTable(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    const VadazStateMaps state = console->snapshot();
    ClientMessage reply(ConsoleRequest::DeviceTable + 1);
    reply << number << quint8(state.pkuVersion & 0xFF) << state.deviceTypes << state.deviceVersions
          << state.pkuVersion;
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::requestPeerConfiguration(qintptr id, quint8 console)
{
    if (!consoles || !consoles->contains(console))
        return;
    peerConfigRequests.insert(id, console);
    ClientMessage request(ConsoleRequest::DescriptionPart);
    request << console << quint8(ConsoleRequest::RecordPart);
    sendToClient(id, request.bytes(), false);
}

void VadazServer::peerConfiguration(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    quint8 part = 0;
    in >> number >> part;
    // Taken only as the answer to this server's own request on that link: from anywhere else it would
    // overwrite the console's files with whatever a client chose to send.
    const auto asked = peerConfigRequests.constFind(id);
    if (asked == peerConfigRequests.cend() || asked.value() != number || part != ConsoleRequest::RecordPart) {
        const QString address = clientAddress(id).toString();
        qCritical("[VadazServer] A console configuration that was not asked for (console %u) from %s is "
                  "refused.",
                  unsigned(number), qUtf8Printable(address));
        logConnection(ConnectionTexts::refused().arg(address));
        dropClient(id);
        return;
    }
    peerConfigRequests.remove(id);
    VadazPKUnetS *console = consoles ? consoles->value(number, nullptr) : nullptr;
    if (!console)
        return;

    qint64 stamp = 0;
    VadazData received;
    VadazPaswd passwords;
    in >> stamp;
    in.stream() >> received >> passwords;
    if (!in.isValid() || !in.atEnd()) {
        qCritical("[VadazServer] The configuration of console %u from the peer server is damaged; it is not "
                  "stored.",
                  unsigned(number));
        return;
    }
    keepConnectionFields(received, *console);

    // The passwords first: a configuration stored under the peer's stamp then always has its passwords.
    const QString pkuPath = pkuFileName(number);
    const QString pwdPath = pwdFileName(number);
    if (!saveVadazPaswd(passwords, pwdPath) || !saveVadazData(received, pkuPath, stamp)) {
        qCritical("[VadazServer] The configuration of console %u from the peer server could not be stored.",
                  unsigned(number));
        return;
    }
    console->takeOverFiles(pkuPath, pwdPath);
    ClientMessage reply(ConsoleRequest::Synchronised);
    sendToClient(id, reply.bytes(), true);
}
