// The window's share of the consoles' synchronisation: the server's console list makes and removes the
// console objects, and a console's record, saved in the cache, is loaded into its object; a console whose
// record is current asks for its journal stamps and state tables. The copy of the journals, name tables
// and histories is kept by the link's worker (LinkWorker).

#include "VadazClient.h"

#include "ClientCache.h"
#include "ConsoleRequests.h"
#include "LinkWorker.h"
#include "Logging.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"

namespace {

using namespace ConsoleRequest;

// The replies of the synchronisation the window takes.
enum SyncMessage : quint8
{
    ConsoleStamps = ConsoleList + 1 // [QMap<quint8 console, qint64 record stamp>]
};

// What a console whose record is current asks for, in this order: journal stamps, device list, device
// states, zone, exit, relay and reader states, occupancy, notes, poll state.
constexpr quint8 tableRequests[] = {Stamps,    DeviceTable, AllDevices, AllZones,  AllExits,
                                    AllRelays, AllReaders,  Occupancy,  ReadNotes, PollFinished};
// A console the server reaches through another server: its info text names the link.
constexpr quint8 bridgedConsole = 7;

} // namespace

bool VadazClient::syncMessage(ClientMessage &in)
{
    if (in.command() == ConsoleStamps) {
        consoleList(in);
        return true;
    }
    if (in.command() != DescriptionReply)
        return false;
    quint8 number = 0;
    quint8 part = 0;
    in >> number >> part;
    if (part == RecordPart) {
        if (VadazPKU *console = consoleOf(number))
            consoleRecord(*console, in);
    }
    return true;
}

void VadazClient::sendTableRequests(const VadazPKU &console)
{
    const quint8 number = console.consoleNumber();
    for (const quint8 request : tableRequests) {
        // The worker may have asked for the stamps at the login already.
        if (request == Stamps)
            toWorker([worker = worker, number] { worker->askStamps(number); });
        else
            sendPkuCommand(request, number);
    }
    if (console.typeConnect == bridgedConsole)
        sendPkuSubCommand(InfoItem, number, ConsoleRequest::infoTextItem);
}

void VadazClient::consoleList(ClientMessage &in)
{
    QMap<quint8, qint64> stamps;
    in >> stamps;
    if (LinkWorker::damagedMessage(in, index, 0))
        return;
    consoleNumbers.clear();
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        consoleNumbers.append(char(it.key()));
    if (!registry)
        return;
    // Consoles the server no longer lists go, with their records and journals.
    const QByteArray known = registry->consolesOfServers().value(index);
    for (const char number : known) {
        if (stamps.contains(quint8(number)))
            continue;
        registry->removePKU(keyOf(quint8(number)));
        toWorker([worker = worker, number] { worker->forgetConsole(quint8(number)); });
    }
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        const quint16 key = keyOf(it.key());
        VadazPKU *console = registry->getPKU(key);
        console->setServerLink(this);
        // A record read whole carries the stamp it was saved with; any other fetches it again.
        if (it.value() == console->fileStamp)
            sendTableRequests(*console);
        else
            sendPkuSubCommand(DescriptionPart, it.key(), RecordPart);
        emit signalUpdateRS(key, 0, 0);
    }
}

void VadazClient::consoleRecord(VadazPKU &console, ClientMessage &in)
{
    const quint8 number = console.consoleNumber();
    qint64 stamp = 0;
    in >> stamp;
    VadazData record;
    in.stream() >> record;
    // Only a record read whole is saved: its stamp would otherwise stand for a record it is not.
    if (LinkWorker::damagedMessage(in, index, number))
        return;
    if (!in.atEnd()) {
        qCWarning(torvWarnings, "[VadazClient] Сервер %u: конфигурация пульта %u не прочитана целиком",
                  unsigned(index), unsigned(number));
        return;
    }
    if (!saveVadazData(record, ClientCache::recordPath(console.pku), stamp))
        return;
    registry->loadPKU(console.pku);
    sendTableRequests(console);
}
