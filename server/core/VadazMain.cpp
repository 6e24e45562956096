#include "VadazMain.h"

#include "AccountAccess.h"
#include "AdmissionPolicy.h"
#include "AppPaths.h"
#include "BinData.h"
#include "DiskSync.h"
#include "Logging.h"
#include "OpenFileLimit.h"
#include "ScriptSupervisor.h"
#include "ServerEntry.h"
#include "ServiceBase.h"
#include "SignalQuit.h"
#include "VadazCOM.h"
#include "VadazPKU.h"
#include "VadazPKUnet.h"
#include "VadazServer.h"
#include "VadazServerPKU.h"
#include "VadazStatic.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {

// Workstation numbers above this one collide with the peer flag of the 16-bit origin words that the
// console bridge carries.
constexpr quint8 lastBridgeWorkstation = 127;

// The event hand-over benchmark runs the server once with the sync each answer cost before the group
// commit, and once with a group commit that syncs each file written rather than their file system, to
// measure them beside the server's own in one run. Not a setting: both only make the acknowledgements
// slower.
void applyBenchmarkSyncPolicy()
{
    const QString policy = qEnvironmentVariable("TORV_BENCH_SYNC");
    if (policy == QLatin1String("filesystem-per-answer")) {
        VadazCOM::setSyncPolicy(VadazCOM::SyncPolicy::FileSystemPerAnswer);
        qWarning("%s", qPrintable(QStringLiteral("Журналы пультов: после каждого ответа синхронизируется вся "
                                                 "файловая система (эталон бенчмарка, TORV_BENCH_SYNC)")));
    } else if (policy == QLatin1String("each-file")) {
        DiskSync::setScope(DiskSync::Scope::EachFile);
        qWarning("%s", qPrintable(QStringLiteral("Журналы пультов: синхронизируется каждый записанный файл "
                                                 "(сравнение бенчмарка, TORV_BENCH_SYNC)")));
    }
}

} // namespace

VadazMain::VadazMain(QObject *parent) : QObject(parent), dataFolderLock(dataFolderLockPath())
{
    qRegisterMetaType<qintptr>("qintptr");

    QCoreApplication::setOrganizationName(QString::fromLatin1(organisation));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(organisation));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(applicationVersion));

    AppPaths::setDataDir(QCoreApplication::applicationDirPath());
    SignalQuit::install();
    // Under a file-size limit a write past it fails like one on a full disk, which the journals report
    // and wait out; the signal that comes with it would end the server instead.
    std::signal(SIGXFSZ, SIG_IGN);
    openProgramLogs();
    bindata::registerFileVersions();
    makeDataFolders();
    lockDataFolder();
    loadStaticTables();

    settings = ServerSettings::read(ServerSettings::filePath());
    consoleSet.discover(settings);
    // Connections not yet known get no more of the descriptor limit, now raised, than the consoles'
    // journals, the server's own files and its known clients leave them.
    AdmissionPolicy::setDescriptorLimit(OpenFileLimit::current(),
                                        OpenFileLimit::needed(int(consoleSet.consoles.size())));
    applyBenchmarkSyncPolicy();
    // What the journals hold before the consoles are polled stays history to the scripts; every record
    // the consoles hand over from now on, the alarms they kept while the server was down among them, is
    // told to them, however long the script thread takes to start.
    const ToldEventCounts history = VadazScript::journalCounts(consoleSet.consoles);
    consoleSet.startPolling(&skd);

    startScripts(history);
    startBridge();
    startClientServices();
    wireConsoles();
    addPeerLinks();
    clientServer->start();
    warnOriginWords(clientServer->tables().workstationNames, consoleSet.usesBridge());

    qInfo("%s", qPrintable(QStringLiteral("Сервер запущен, версия %1, папка данных %2")
                               .arg(QCoreApplication::applicationVersion(), AppPaths::dataDir())));
}

VadazMain::~VadazMain()
{
    // The scripts first: they call into the consoles. The thread is asked and waited for a bounded
    // time; one still inside a built-in call is cut off from the consoles and left behind.
    scripts->finish();

    // The polling threads, then the bridge (its thread asked and waited for, its clients detached
    // from the network consoles they write), then the console objects, then the services that read
    // them (before the access-key service, whose link their local channel holds).
    consoleSet.stopPolling();
    // The peer links' failures go to the bridge's journal: their last summary before the bridge goes.
    if (clientServer)
        clientServer->sumUpPeerFailures();
    delete bridgeServer.data();
    consoleSet.deleteConsoles();
    delete clientServer.data();
    delete scripts;
    // What connections not yet known did since the last period's line (the resets for room, the lines
    // their journals never took, counted as the ports and the journals went) is said before the stop's.
    AdmissionPolicy::sumUpAtStop();

    qInfo("%s", qPrintable(QStringLiteral("Сервер остановлен")));
}

void VadazMain::makeDataFolders()
{
    // A notes folder that cannot be made shows when a note is saved.
    AppPaths::ensurePath(AppPaths::dataPath(QStringLiteral("Base/Note")));
    if (!AppPaths::ensurePath(AppPaths::dataPath(QStringLiteral("Base"))))
        qFatal("Ошибка инициализации инфраструктуры VadazPKU");
}

QString VadazMain::dataFolderLockPath()
{
    return ServiceBase::instanceLockPath(QCoreApplication::applicationFilePath(),
                                         QString::fromLatin1(ServerIdentity::serviceName));
}

QString VadazMain::folderInUseText(const QString &dataFolder, qint64 pid, bool outOfSight)
{
    QString holder;
    if (outOfSight) {
        holder = QStringLiteral(" вне этого контейнера (его процесса отсюда не видно)");
    } else if (pid > 0) {
        // Its command line names it best: "-e" in a console, none as the service.
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray words =
            commandLine.open(QIODevice::ReadOnly) ? commandLine.read(4096) : QByteArray();
        const QString command = QString::fromLocal8Bit(words).replace(QChar(0), QLatin1Char(' ')).trimmed();
        holder = command.isEmpty() ? QStringLiteral(" (PID %1)").arg(pid)
                                   : QStringLiteral(" (PID %1: %2)").arg(QString::number(pid), command);
    }
    return QStringLiteral("С папкой данных %1 уже работает другой сервер%2: второй сервер на той же папке не "
                          "запускается")
        .arg(dataFolder, holder);
}

// Before any journal is opened or any console polled: a second server on the folder ends here, and the
// first one's journals are as it left them.
void VadazMain::lockDataFolder()
{
    QString error;
    switch (dataFolderLock.lock(&error)) {
    case ProcessLock::Result::Locked:
        return;
    case ProcessLock::Result::HeldElsewhere:
        qFatal("%s", qUtf8Printable(folderInUseText(AppPaths::dataDir(), dataFolderLock.holderPid(),
                                                    dataFolderLock.holderOutOfSight())));
    case ProcessLock::Result::Failed:
        qFatal("%s", qUtf8Printable(lockRefusedText(AppPaths::dataDir(), dataFolderLock.path(), error)));
    }
}

QString VadazMain::lockRefusedText(const QString &dataFolder, const QString &lockFile, const QString &error)
{
    QString text = QStringLiteral("Ошибка инициализации инфраструктуры: папка данных %1 не заблокирована для "
                                  "этого сервера, файл %2: %3")
                       .arg(dataFolder, lockFile, error);
    // Another account's file, with nobody holding it (a holder is named as running instead): the file
    // is handed over, never removed, so that no advice can lead to a second server beside a running one.
    struct stat file;
    if (::stat(QFile::encodeName(lockFile).constData(), &file) == 0 && file.st_uid != ::geteuid()) {
        const QString ownerName = AccountAccess::accountName(file.st_uid);
        const QString selfName = AccountAccess::accountName(::geteuid());
        // Said to be idle only where the kernel says nobody holds the file; a container's lock table
        // leaves out the servers outside it.
        KernelTables::Sight sight = KernelTables::Sight::Blind;
        const qint64 holder = ProcessLock::heldBy(lockFile, &sight);
        QString state;
        if (holder == 0 && sight == KernelTables::Sight::Whole)
            state = QStringLiteral("сервер с этой папкой сейчас не работает");
        else if (holder == 0 && sight == KernelTables::Sight::Partial)
            state = QStringLiteral("возможно, с этой папкой работает другой сервер вне этого контейнера: кто "
                                   "держит файл, отсюда не видно; если ни один не работает");
        else
            state = QStringLiteral("не удалось узнать, работает ли сервер с этой папкой; если не работает");
        text += QStringLiteral(" (файл принадлежит учётной записи %1, а сервер запущен от имени %2; %3: "
                               "передайте файл учётной записи сервера, chown %2 %4)")
                    .arg(ownerName, selfName, state, AccountAccess::shellWord(lockFile));
    }
    return text;
}

// The name tables are process-wide: a service restarted within the process keeps those of its first
// start and does not read the files again.
void VadazMain::loadStaticTables()
{
    if (VadazStatic::nameTablesLoaded())
        return;
    QString failedFile;
    if (!VadazStatic::loadNameTables(AppPaths::dataDir(), &failedFile))
        qFatal("%s",
               qUtf8Printable(QStringLiteral("Ошибка инициализации инфраструктуры VadazStatic: файл %1 не "
                                             "прочитан")
                                  .arg(failedFile)));
}

void VadazMain::startScripts(const ToldEventCounts &history)
{
    scripts = new ScriptSupervisor;
    scripts->start(&consoleSet.consoles, history);
}

void VadazMain::startBridge()
{
    // The listener opens after its start delay; a port it cannot bind is retried by its worker.
    bridgeServer = new VadazServerPKU(this);
    bridgeServer->setListenAddress(QHostAddress(QHostAddress::AnyIPv4), settings.serverPortPKU);
    // One bridge client per network console, attached to it.
    bridgeServer->setNetworkConsoles(&consoleSet.networkConsoles);
    bridgeServer->setConsoles(&consoleSet.consoles);
    bridgeServer->start();
}

void VadazMain::startClientServices()
{
    clientServer = new VadazServer(this);
    clientServer->setListenAddress(QHostAddress(QHostAddress::AnyIPv4), settings.serverPort);
    clientServer->setConsoles(&consoleSet.consoles);
    // The peer links' lines go to the bridge's journal; the configurators hear of its port as of the
    // client services' own.
    connect(clientServer, &VadazServer::signalBridgeLog, bridgeServer, &VadazServerPKU::writeLog);
    connect(bridgeServer, &VadazServerPKU::signalListenFailure, clientServer,
            &VadazServer::slotListenFailure);
    QSet<quint8> exported;
    for (auto it = consoleSet.exportedConsoles.cbegin(); it != consoleSet.exportedConsoles.cend(); ++it)
        exported.insert(it.key());
    clientServer->setExcludedConsoles(exported);
    clientServer->setWebListenAddress(QHostAddress(QHostAddress::AnyIPv4), settings.webPort);
    clientServer->setWebTls(settings.webTls, AppPaths::dataPath(QStringLiteral("Certificates")));
    clientServer->setWebIdentifyTimeout(settings.webIdentifySeconds * 1000);
    // Both live in this thread: the access-key programmer reaches the service on its channel.
    clientServer->localChannel().slotReg(skd.localLink(), VadazSKD::localChannel);
}

void VadazMain::wireConsoles()
{
    const AccessTables &tables = clientServer->tables();
    for (VadazPKUnetS *console : std::as_const(consoleSet.consoles)) {
        console->setLocalNames(tables.workstationNames, tables.operatorNames);
        console->setKeyHolders(tables.keyHolders);
        // Every change the console announces is pushed to the clients that may see it.
        clientServer->connectConsole(console);
    }
}

void VadazMain::addPeerLinks()
{
    // Each console offered to a peer server connects to the peer's bridge port, at its configured
    // network address.
    for (auto it = consoleSet.exportedConsoles.cbegin(); it != consoleSet.exportedConsoles.cend(); ++it) {
        const VadazPKUnetS *console = it.value();
        const QHostAddress peer(console->addressEth.trimmed());
        if (peer.isNull() || console->portEth < 1 || console->portEth > 65535) {
            qCritical("[VadazMain] Пульт %u: связь с сервером \"%s\" порт %d не создана, адрес или порт "
                      "неверен",
                      unsigned(it.key()), qUtf8Printable(console->addressEth), int(console->portEth));
            continue;
        }
        clientServer->addPeerLink(it.key(), peer, quint16(console->portEth));
    }
}

QList<quint8> VadazMain::warnOriginWords(const QMap<quint8, QString> &workstations, bool bridged)
{
    QList<quint8> named;
    if (!bridged)
        return named;
    for (auto it = workstations.cbegin(); it != workstations.cend(); ++it) {
        if (it.key() <= lastBridgeWorkstation)
            continue;
        qCritical("[VadazMain] АРМ %u (%s): номер выше %u, на другом сервере через мост его команды "
                  "будут подписаны неверно",
                  unsigned(it.key()), qUtf8Printable(it.value()), unsigned(lastBridgeWorkstation));
        named.append(it.key());
    }
    return named;
}
