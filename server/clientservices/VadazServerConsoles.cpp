// The requests of logged-in connections about one console: their dispatch and what they share.

#include "VadazServer.h"

#include "CommandRequester.h"
#include "ConsoleRequests.h"
#include "TcpThread.h"
#include "VadazPKUnetS.h"

// Hands a command of a logged-in connection to the handler for it, and gives the handlers their
// shared access gate, senders and operator lookups. The control and journal handlers take the
// console number from the message through requestedConsole and stop when it gives null. That gate
// rests on checkAccessPKU, as does sendToConsoleViewers, so requests and pushed messages follow
// the same grants. The return value tells only whether the command was known here, not whether its
// handler did what was asked.
bool VadazServer::consoleRequest(qintptr id, quint8 workstation, quint8 command, ClientMessage &in)
{
    using namespace ConsoleRequest;
    // The controls queued while this request runs are this connection's: a refusal is said to it.
    const CommandRequester::Scope asking({CommandRequester::OperatorClient, id, QString()});
    switch (command) {
    case ConsoleList:
        consoleList(id);
        break;
    case Stamps:
        consoleStamps(id, workstation, in);
        break;
    case DescriptionPart:
        descriptionPart(id, in);
        break;
    case DescriptionReply:
        peerConfiguration(id, in);
        break;
    case DeviceTable:
        deviceTable(id, in);
        break;
    case Counts:
        journalCounts(id, in);
        break;
    case JournalBlock:
        journalBlocks(id, workstation, in);
        break;
    case HistorySize:
        historySize(id, in);
        break;
    case OneDevice:
        deviceState(id, in);
        break;
    case AllDevices:
        deviceStates(id, in);
        break;
    // The four kinds share one handler, which gets the command as well so that it can tell them
    // apart.
    case OneZone:
    case OneRelay:
    case OneExit:
    case OneReader:
        objectState(id, command, in);
        break;
    case AllZones:
    case AllRelays:
    case AllExits:
    case AllReaders:
        objectStates(id, command, in);
        break;
    case PollFinished:
        pollFinished(id, in);
        break;
    case InfoItem:
        infoItem(id, in);
        break;
    case Occupancy:
        occupancy(id, in);
        break;
    case MeasurementRequest:
        measurementRequest(id, workstation, in);
        break;
    case ExchangeCounts:
        exchangeCounts(id, in);
        break;
    case ZoneControl:
        zoneControl(id, workstation, in);
        break;
    case RelayControl:
        relayControl(id, workstation, in);
        break;
    case ReaderControl:
        readerControl(id, workstation, in);
        break;
    case DeviceBeep:
        deviceBeep(id, in);
        break;
    case DeviceText:
        deviceText(id, in);
        break;
    case SetReason:
        alarmTreatment(id, workstation, in, false);
        break;
    case SetMeasures:
        alarmTreatment(id, workstation, in, true);
        break;
    case MarkTreated:
        markTreated(id, workstation, in);
        break;
    case WriteNote:
        writeNote(id, workstation, in);
        break;
    case ReadNotes:
        readNotes(id, in);
        break;
    default:
        return false;
    }
    return true;
}

VadazPKUnetS *VadazServer::grantedConsole(qintptr id, quint8 console) const
{
    // The null test comes first because the map is dereferenced below. A refused number and a
    // granted number without a console object both give nullptr.
    if (!consoles || !checkAccessPKU(id, console))
        return nullptr;
    return consoles->value(console, nullptr);
}

// The number is filled in even when the result is null; callers use it only after testing the
// pointer.
VadazPKUnetS *VadazServer::requestedConsole(qintptr id, ClientMessage &in, quint8 &number) const
{
    in >> number;
    return grantedConsole(id, number);
}

void VadazServer::sendToConsoleViewers(quint8 console, const QByteArray &message, bool compress)
{
    // Access is checked per connection, not per workstation, since a peer link is granted by other
    // rules than an operator client.
    for (auto it = tcpLogged.cbegin(); it != tcpLogged.cend(); ++it) {
        if (checkAccessPKU(it.key(), console))
            sendToClient(it.key(), message, compress);
    }
}

void VadazServer::sendToWorkstation(quint8 workstation, const QByteArray &message, bool compress)
{
    // Several connections may share a workstation, and each gets the message. No console access is
    // checked here, so that is left to the caller.
    for (auto it = tcpLogged.cbegin(); it != tcpLogged.cend(); ++it) {
        if (it.value() == workstation)
            sendToClient(it.key(), message, compress);
    }
}

bool VadazServer::connectionAlive(qintptr id) const
{
    return isOpenConnection(id);
}

QString VadazServer::operatorText(quint8 op, quint8 workstation) const
{
    // Both names go into one arg call, so a "%2" inside an operator's name is not taken for a
    // place to fill.
    return QStringLiteral("%1, [АРМ]: %2")
        .arg(base.operatorNames.value(op), base.workstationNames.value(workstation));
}

quint8 VadazServer::connectionOperator(qintptr id) const
{
    // 0 stands for no operator: operatorLogin removes the entry when a login fails.
    return tcpOperator.value(id, 0);
}

quint8 VadazServer::connectionLevel(qintptr id) const
{
    // Level 0 makes the controls refuse, 1 is full control, and from 2 on the rights of the single
    // object decide.
    const quint8 op = connectionOperator(id);
    return op == 0 ? 0 : base.operatorLevel.value(op, 0);
}
