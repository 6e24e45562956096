/*
 * Turns the console files of the data folder into loaded console objects and sorts them by number
 * and by line. discover() lists the files, drops bad and repeated numbers, has loadConsole() read
 * and set up each remaining one, then enters the object in the maps and, through addToGroup(), in
 * the group of its line. The maps and groups share the same pointers. The consoles map holds every
 * loaded object, so deletion goes by that map alone.
 */
#include "ConsoleDiscovery.h"

#include "AppPaths.h"
#include "OpenFileLimit.h"
#include "ServerSettings.h"
#include "VadazPKU.h"

#include <QDir>

namespace {

const QString baseFolder = QStringLiteral("Base");
// Wider than the accepted range: 000 to 299 match, and consoleNumber() refuses 000 and 256 to 299.
// QDir matches name filters without regard to case, so two spellings of one name can both be
// listed where the file system keeps them apart.
const QString consoleFileFilter = QStringLiteral("PKU[0-2][0-9][0-9].bin");
constexpr int numberOffset = 3; // after "PKU"
constexpr int numberDigits = 3;

QString threeDigits(int number)
{
    return QStringLiteral("%1").arg(number, numberDigits, 10, QLatin1Char('0'));
}

} // namespace

ConsoleDiscovery::~ConsoleDiscovery()
{
    deleteConsoles();
}

QStringList ConsoleDiscovery::consoleFileNames()
{
    const QDir base(AppPaths::dataPath(baseFolder));
    // The names are equally long, so sorting by name also sorts by number, and every group is
    // filled in ascending console number.
    return base.entryList({consoleFileFilter}, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

// "PKU017.bin" gives the digits "017" and so 17, read as decimal despite the leading zero. The
// range check makes the narrowing to quint8 lossless: 256 would otherwise wrap to 0.
std::optional<quint8> ConsoleDiscovery::consoleNumber(const QString &fileName)
{
    bool ok = false;
    const int number = fileName.mid(numberOffset, numberDigits).toInt(&ok);
    if (!ok || number < 1 || number > 255)
        return std::nullopt;
    return quint8(number);
}

QString ConsoleDiscovery::passwordFilePath(quint8 console)
{
    return QStringLiteral("%1/%2/PWD%3.bin").arg(AppPaths::dataDir(), baseFolder, threeDigits(console));
}

bool ConsoleDiscovery::hasAccessControlConsole(const QList<VadazPKU *> &group)
{
    for (const VadazPKU *console : group) {
        if (console->accessControlConsole)
            return true;
    }
    return false;
}

void ConsoleDiscovery::discover(const ServerSettings &settings)
{
    const QStringList names = consoleFileNames();
    // Every console keeps its journals open from here on.
    OpenFileLimit::raiseFor(int(names.size()));

    // A number is entered only after its file has loaded, so when one spelling of a name fails to
    // load, another spelling of the same number still gets its turn.
    QMap<quint8, QString> loadedFrom;
    for (const QString &name : names) {
        const std::optional<quint8> number = consoleNumber(name);
        if (!number) {
            qCritical("[ConsoleDiscovery] Файл пульта %s пропущен: номер пульта должен быть от 001 до 255",
                      qUtf8Printable(name));
            continue;
        }
        // Names differing only in case give the same console.
        if (loadedFrom.contains(*number)) {
            qCritical("[ConsoleDiscovery] Файл пульта %s пропущен: пульт %u уже загружен из %s",
                      qUtf8Printable(name), unsigned(*number), qUtf8Printable(loadedFrom.value(*number)));
            continue;
        }
        VadazPKU *console = loadConsole(name, *number, settings);
        if (!console)
            continue;
        loadedFrom.insert(*number, name);
        polledConsoles.insert(*number, console);
        consoles.insert(*number, console);
        if (console->typeConnect == Exported)
            exportedConsoles.insert(*number, console);
        addToGroup(console);
    }
    qInfo("[ConsoleDiscovery] Загружено пультов: %d", int(consoles.size()));
}

// The caller owns the returned object. On failure the half-loaded object is deleted here and null
// is returned, so nothing of it reaches the maps.
VadazPKU *ConsoleDiscovery::loadConsole(const QString &fileName, quint8 number,
                                        const ServerSettings &settings)
{
    auto *console = new VadazPKU;
    console->accessControlConsole = number == settings.pkuSKUD;
    // The listed name is used as it stands, not rebuilt from the number, so its letter case still
    // fits on a case-sensitive file system.
    const QString path = QStringLiteral("%1/%2/%3").arg(AppPaths::dataDir(), baseFolder, fileName);
    // The loaders log why a file does not load.
    if (!loadVadazData(*console, path) || !loadVadazPaswd(*console, passwordFilePath(number))) {
        qCritical("[ConsoleDiscovery] Пульт %u пропущен: его файлы не загружены", unsigned(number));
        delete console;
        return nullptr;
    }
    console->open(number);
    console->stateFile = VadazPKU::stateFilePath(number);
    console->loadState();
    console->onlyShInPart = settings.onlyShInPart;
    console->nonResponseLimit = settings.nonResponse;
    // The count starts at the limit, not at zero: with a setting of 5 both fields are 5.
    console->unansweredCount = settings.nonResponse;
    console->hysteresisADC = settings.hysteresisADC;
    return console;
}

void ConsoleDiscovery::addToGroup(VadazPKU *console)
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
        // Address and port together form the key, so two ports at one address are two groups. As
        // operator[] creates a group only to append to it, no group is ever empty.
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

void ConsoleDiscovery::deleteConsoles()
{
    serialGroups.clear();
    tcpClientGroups.clear();
    singlePeerGroups.clear();
    udpGroups.clear();
    tcpServerGroups.clear();
    exportedConsoles.clear();
    polledConsoles.clear();
    // The copy keeps the pointers while the member map is emptied, so no map or group refers to an
    // object being deleted. A second call finds nothing and deletes nothing.
    const QMap<quint8, VadazPKUnetS *> all = consoles;
    consoles.clear();
    qDeleteAll(all);
}
