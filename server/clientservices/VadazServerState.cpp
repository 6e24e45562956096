// State queries: the live state of one object or of every object of a kind of one console. The pushes
// of state changes run the same requests, so a pushed change and a query's answer are the same message.

#include "VadazServer.h"

#include "ConsoleRequests.h"
#include "VadazPKUnetS.h"

namespace {

using StateTable = QMap<quint16, quint8> VadazStateMaps::*;

// The state table a zone, relay, exit or reader request reads (one-object and whole-table requests
// alike).
StateTable stateTable(quint8 command)
{
    using namespace ConsoleRequest;
    // Choosing a member pointer here lets objectState and objectStates serve four kinds of object
    // without a branch of their own.
    switch (command) {
    case OneZone:
    case AllZones:
        return &VadazStateMaps::shState;
    case OneRelay:
    case AllRelays:
        return &VadazStateMaps::rlState;
    case OneExit:
    case AllExits:
        return &VadazStateMaps::exState;
    // The reader requests have no case and end up here, as would a new command that is given none.
    default:
        return &VadazStateMaps::rdState;
    }
}

} // namespace

// The console number is taken from the request by requestedConsole, which leaves the address as
// the next field to read. Without a console the request ends with no reply. The reply's command is
// the request's plus one, a rule the other handlers here follow too. An address missing from the
// snapshot is answered with 0.
void VadazServer::deviceState(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    quint8 address = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> address;
    ClientMessage reply(ConsoleRequest::OneDevice + 1);
    reply << number << address << console->snapshot().deviceWord.value(address, 0);
    sendToClient(id, reply.bytes(), false);
}

// The whole table is sent with compression on, whereas the short one-object replies go without it.
void VadazServer::deviceStates(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    ClientMessage reply(ConsoleRequest::AllDevices + 1);
    reply << number << console->snapshot().deviceWord;
    sendToClient(id, reply.bytes(), true);
}

// The command does double duty: it selects the table and, plus one, names the reply, so a wrong
// command would change both.
void VadazServer::objectState(qintptr id, quint8 command, ClientMessage &in)
{
    quint8 number = 0;
    quint16 object = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> object;
    const VadazStateMaps state = console->snapshot();
    ClientMessage reply(command + 1);
    // The parentheses are needed: without them value() would be applied to the member pointer
    // before it is bound to the snapshot.
    reply << number << object << (state.*stateTable(command)).value(object, 0);
    sendToClient(id, reply.bytes(), false);
}

void VadazServer::objectStates(qintptr id, quint8 command, ClientMessage &in)
{
    quint8 number = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    const VadazStateMaps state = console->snapshot();
    ClientMessage reply(command + 1);
    // The member access binds tighter than the stream operator, so this writes the selected map
    // itself.
    reply << number << state.*stateTable(command);
    sendToClient(id, reply.bytes(), true);
}

// Unlike the state tables, this flag is asked of the console directly and not taken from a
// snapshot.
void VadazServer::pollFinished(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    ClientMessage reply(ConsoleRequest::PollFinished + 1);
    reply << number << console->isPollFinished();
    sendToClient(id, reply.bytes(), true);
}

// The item number is echoed in the reply so that the receiver can tell which item the text belongs
// to.
void VadazServer::infoItem(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    quint8 item = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    in >> item;
    ClientMessage reply(ConsoleRequest::InfoItem + 1);
    reply << number << item << console->info(item);
    sendToClient(id, reply.bytes(), false);
}

void VadazServer::occupancy(qintptr id, ClientMessage &in)
{
    quint8 number = 0;
    const VadazPKUnetS *console = requestedConsole(id, in, number);
    if (!console)
        return;
    // Both tables come from a single snapshot, so a passage recorded between two reads cannot make
    // them disagree.
    const VadazStateMaps state = console->snapshot();
    ClientMessage reply(ConsoleRequest::Occupancy + 1);
    reply << number << state.personReader << state.personZone;
    sendToClient(id, reply.bytes(), true);
}
