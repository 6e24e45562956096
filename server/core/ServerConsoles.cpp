/*
 * Builds the server's consoles from their files, runs the polling threads over them and takes both
 * down again. discover() loads each file and either puts the console in a polling group or
 * replaces it with a network console. startPolling() then makes one poller per group, and the
 * pollers work on the very objects that the maps hold. That sharing fixes the order: discover,
 * start, stop, delete.
 */
#include "ServerConsoles.h"

#include "AppPaths.h"
#include "ConsoleNotes.h"
#include "OpenFileLimit.h"
#include "ServerSettings.h"
#include "VadazNotes.h"
#include "VadazPKU.h"
#include "VadazPKUnet.h"
#include "VadazPaswd.h"

#include <QDir>
#include <QHash>
#include <QHostAddress>

#include <utility>

namespace {

const QString baseFolder = QStringLiteral("Base");

// Loads a console's configuration and password files; the loaders log why a file does not load.
bool loadFiles(VadazData &record, VadazPaswd &passwords, const QString &fileName, quint8 number)
{
    const QString path = QStringLiteral("%1/%2/%3").arg(AppPaths::dataDir(), baseFolder, fileName);
    // The password file is found by number, not by fileName, and is read only after the
    // configuration has loaded.
    if (loadVadazData(record, path) && loadVadazPaswd(passwords, pwdFileName(number)))
        return true;
    qCritical("[ServerConsoles] Пульт %u пропущен: его файлы не загружены", unsigned(number));
    return false;
}

} // namespace

ServerConsoles::~ServerConsoles()
{
    // The pollers hold pointers to the consoles, so their threads must have ended before the
    // objects are deleted.
    stopPolling();
    deleteConsoles();
}

bool ServerConsoles::hasAccessControlConsole(const QList<VadazPKU *> &group)
{
    for (const VadazPKU *console : group) {
        if (console->accessControlConsole)
            return true;
    }
    return false;
}

bool ServerConsoles::usesBridge() const
{
    return !exportedConsoles.isEmpty() || !networkConsoles.isEmpty();
}

void ServerConsoles::discover(const ServerSettings &settings)
{
    const QStringList names = consoleFileNames();
    // Every console keeps its journals open from here on.
    OpenFileLimit::raiseFor(int(names.size()));

    // A number is entered only once its console has loaded, so a file that fails does not block
    // another spelling of the same number.
    QMap<quint8, QString> loadedFrom;
    for (const QString &name : names) {
        const std::optional<quint8> number = consoleFileNumber(name);
        if (!number) {
            qCritical("[ServerConsoles] Файл пульта %s пропущен: номер пульта должен быть от 001 до 255",
                      qUtf8Printable(name));
            continue;
        }
        // Names differing only in case give the same console.
        if (loadedFrom.contains(*number)) {
            qCritical("[ServerConsoles] Файл пульта %s пропущен: пульт %u уже загружен из %s",
                      qUtf8Printable(name), unsigned(*number), qUtf8Printable(loadedFrom.value(*number)));
            continue;
        }
        VadazPKU *console = loadConsole(name, *number, settings);
        if (!console)
            continue;
        // The type is known only after the configuration record is read, which is why a polled
        // object is made first for every file.
        if (console->typeConnect == Network) {
            // Its state comes from the peer server: a network console replaces the polled object.
            VadazPKUnet *network = networkConsole(*console, *number);
            // The network console has its own copy of the records, so the loaded object is no
            // longer needed.
            delete console;
            loadedFrom.insert(*number, name);
            // It is left out of polledConsoles and of every group, so startPolling() makes no
            // poller for it.
            networkConsoles.insert(*number, network);
            consoles.insert(*number, network);
            continue;
        }
        loadedFrom.insert(*number, name);
        polledConsoles.insert(*number, console);
        consoles.insert(*number, console);
        // An exported console is still polled here: it is in three maps and in a serial group, all
        // pointing to one object.
        if (console->typeConnect == Exported)
            exportedConsoles.insert(*number, console);
        addToGroup(console);
    }
    qInfo("[ServerConsoles] Загружено пультов: %d", int(consoles.size()));
}

VadazPKU *ServerConsoles::loadConsole(const QString &fileName, quint8 number, const ServerSettings &settings)
{
    auto *console = new VadazPKU;
    console->accessControlConsole = number == settings.pkuSKUD;
    // The console is passed twice because it is both the configuration record and the password
    // record.
    if (!loadFiles(*console, *console, fileName, number)) {
        delete console;
        return nullptr;
    }
    // Returning before open() keeps this short-lived object from opening the journals that its
    // replacement opens under the same number.
    if (console->typeConnect == Network)
        return console;
    console->open(number);
    // loadState() takes no path, so the state file name is set first.
    console->stateFile = VadazPKU::stateFilePath(number);
    console->loadState();
    console->onlyShInPart = settings.onlyShInPart;
    console->nonResponseLimit = settings.nonResponse;
    // The count starts at the limit, not at zero: with a setting of 3 both fields are 3.
    console->unansweredCount = settings.nonResponse;
    console->hysteresisADC = settings.hysteresisADC;
    // A console without a readable notes file starts without notes.
    console->notes.load(notePath(*console));
    return console;
}

VadazPKUnet *ServerConsoles::networkConsole(const VadazPKU &loaded, quint8 number)
{
    auto *console = new VadazPKUnet;
    // The configuration and passwords loaded a moment ago are taken over, not read again.
    static_cast<VadazData &>(*console) = loaded;
    // The casts select the assignment of one base class each, so just the two records are copied
    // and nothing else of the polled object. The caller keeps ownership of the loaded object and
    // gets ownership of the new one.
    static_cast<VadazPaswd &>(*console) = loaded;
    console->open(number);
    return console;
}

// The key decides which consoles share a polling thread: those on one serial port, or on one
// listening or local port, end up together. A group is created by its first append and so always
// has at least one console, which startPolling() relies on when it calls first().
void ServerConsoles::addToGroup(VadazPKU *console)
{
    switch (console->typeConnect) {
    case Serial:
    case Exported:
        serialGroups[console->portRS].append(console);
        break;
    case UdpConverter:
    case UdpPlain:
        udpGroups[console->portEth].append(console);
        break;
    case TcpClient:
        tcpClientGroups[QStringLiteral("%1:%2").arg(console->addressEth).arg(console->portEth)].append(
            console);
        break;
    case TcpServer:
        tcpServerGroups[console->portEth].append(console);
        break;
    case TcpServerSinglePeer:
        singlePeerGroups[console->portEth].append(console);
        break;
    default:
        // Kept among the consoles, but no line polls it.
        break;
    }
}

VadazCOM *ServerConsoles::newPoller(const QList<VadazPKU *> &group, AccessKeyChannel *keyChannel,
                                    const VadazCOM::Timings &timings) const
{
    auto *poller = new VadazCOM;
    poller->setTimings(timings);
    // Wherever the access-control console stands in its group, its line serves the key tasks.
    if (keyChannel && hasAccessControlConsole(group))
        poller->setKeyChannel(keyChannel);
    return poller;
}

void ServerConsoles::startPolling(AccessKeyChannel *keyChannel, const VadazCOM::Timings &timings)
{
    for (auto it = serialGroups.cbegin(); it != serialGroups.cend(); ++it) {
        VadazCOM *poller = newPoller(it.value(), keyChannel, timings);
        poller->setPKUList(it.value(), 0);
        // One port runs at one speed, that of the first console in the group, which is the one
        // with the lowest number. The speeds of the others are not consulted.
        poller->setSerialLine(it.key(), it.value().first()->baudRate);
        poller->startPolling();
        serialPollers.insert(it.key(), poller);
    }
    for (auto it = tcpClientGroups.cbegin(); it != tcpClientGroups.cend(); ++it) {
        VadazCOM *poller = newPoller(it.value(), keyChannel, timings);
        // Any console of the group would give the same port, since the port is part of the group
        // key.
        poller->setPKUList(it.value(), quint16(it.value().first()->portEth));
        poller->startPolling();
        tcpClientPollers.insert(it.key(), poller);
    }
    for (auto it = singlePeerGroups.cbegin(); it != singlePeerGroups.cend(); ++it) {
        VadazCOM *poller = newPoller(it.value(), keyChannel, timings);
        poller->setPKUList(it.value(), quint16(it.value().first()->portEth));
        poller->startPolling();
        singlePeerPollers.insert(it.key(), poller);
    }
    // Consoles of these two kinds share a local port and are told apart by network address. With
    // consoles 3 and 4 at one address and 9 at another, all on port 5000, one poller gets a hash
    // of two entries, the first listing 3 and 4. The lambda fills whichever poller map it is
    // given, so both kinds run through the same steps.
    const auto startHashed = [&](const QMap<int, QList<VadazPKU *>> &groups, QMap<int, VadazCOM *> &pollers) {
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            QHash<QHostAddress, QList<VadazPKU *>> byAddress;
            for (VadazPKU *console : it.value())
                byAddress[QHostAddress(console->addressEth)].append(console);
            VadazCOM *poller = newPoller(it.value(), keyChannel, timings);
            poller->setPKUHash(byAddress, quint16(it.key()));
            poller->startPolling();
            pollers.insert(it.key(), poller);
        }
    };
    startHashed(udpGroups, udpPollers);
    startHashed(tcpServerGroups, tcpServerPollers);
}

void ServerConsoles::stopPolling()
{
    // Every thread is asked at once, so they end side by side; each deletion then waits for its thread.
    for (const auto *pollers : {&serialPollers, &tcpClientPollers}) {
        for (VadazCOM *poller : *pollers)
            poller->Stop();
    }
    // A second loop is needed because these maps are keyed by int and the ones above by QString,
    // and one initializer list cannot mix the two pointer types.
    for (const auto *pollers : {&singlePeerPollers, &udpPollers, &tcpServerPollers}) {
        for (VadazCOM *poller : *pollers)
            poller->Stop();
    }
    // exchange() empties the member map before the pollers are deleted, so a later call, such as
    // the destructor's after an explicit stop, finds no poller to stop or delete twice.
    qDeleteAll(std::exchange(tcpServerPollers, {}));
    qDeleteAll(std::exchange(udpPollers, {}));
    qDeleteAll(std::exchange(singlePeerPollers, {}));
    qDeleteAll(std::exchange(tcpClientPollers, {}));
    qDeleteAll(std::exchange(serialPollers, {}));
}

void ServerConsoles::deleteConsoles()
{
    serialGroups.clear();
    tcpClientGroups.clear();
    singlePeerGroups.clear();
    udpGroups.clear();
    tcpServerGroups.clear();
    exportedConsoles.clear();
    networkConsoles.clear();
    polledConsoles.clear();
    // This map holds polled, exported and network consoles alike, each once, so deleting through
    // it frees every object exactly once. The copy keeps the pointers after the member map is
    // cleared.
    const QMap<quint8, VadazPKUnetS *> all = consoles;
    consoles.clear();
    qDeleteAll(all);
}
