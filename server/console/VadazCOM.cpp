#include "VadazCOM.h"

#include "JournalFlusher.h"
#include "SerialPorts.h"
#include "UdpEnvelope.h"
#include "UdpPortSharers.h"
#include "VadazPKU.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <utility>

#include <sys/prctl.h>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int maxPendingPeers = 16;

// Serial set-up and I/O steps, as the error log names them.
enum SerialStep : int
{
    StepRate = 1,
    StepDataBits = 2,
    StepParity = 3,
    StepStopBits = 4,
    StepFlowControl = 5,
    StepOpen = 6,
    StepWrite = 7,
    StepWriteWait = 8,
    StepReadWait = 9,
    StepRead = 10
};

// A peer's address as the lines are keyed: an IPv4-mapped IPv6 address becomes the plain IPv4 one.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

bool addressLess(const QHostAddress &a, const QHostAddress &b)
{
    const Q_IPV6ADDR x = a.toIPv6Address();
    const Q_IPV6ADDR y = b.toIPv6Address();
    return std::lexicographical_compare(x.c, x.c + 16, y.c, y.c + 16);
}

// Waits up to ms through wait(slice), in slices short enough for a stop to be seen between them; true
// as soon as one slice's wait succeeds.
template <typename Wait> bool waitInSlices(const std::atomic<bool> &running, int ms, Wait wait)
{
    const QDeadlineTimer deadline(std::max(0, ms));
    for (;;) {
        if (wait(int(std::clamp<qint64>(deadline.remainingTime(), 0, VadazCOM::stopCheckMs))))
            return true;
        if (!running || deadline.hasExpired())
            return false;
    }
}

QString peerText(const QTcpSocket *socket)
{
    return QStringLiteral("%1:%2")
        .arg(plainAddress(socket->peerAddress()).toString())
        .arg(socket->peerPort());
}

std::atomic<VadazCOM::SyncPolicy> currentSyncPolicy{VadazCOM::SyncPolicy::GroupCommit};

} // namespace

void VadazCOM::setSyncPolicy(SyncPolicy policy)
{
    currentSyncPolicy.store(policy);
}

VadazCOM::SyncPolicy VadazCOM::syncPolicy()
{
    return currentSyncPolicy.load();
}

VadazCOM::VadazCOM() = default;

VadazCOM::~VadazCOM()
{
    // Every wait of the loop is short or checks the flag, so the thread ends by itself.
    running = false;
    wait();
}

void VadazCOM::setPKUList(const QList<VadazPKU *> &consoles, quint16 networkPort)
{
    port = networkPort;
    link.consoles = consoles;
    link.current = 0;
    link.skd = nullptr;
    for (VadazPKU *console : consoles) {
        console->moveToThread(this);
        if (console->accessControlConsole)
            link.skd = skd;
    }
    transportMode = consoles.isEmpty() ? quint8(SerialLine) : consoles.first()->typeConnect;
}

void VadazCOM::setPKUHash(const QHash<QHostAddress, QList<VadazPKU *>> &consolesByAddress,
                          quint16 networkPort)
{
    port = networkPort;
    QList<QHostAddress> addresses = consolesByAddress.keys();
    std::sort(addresses.begin(), addresses.end(), addressLess);
    for (const QHostAddress &key : addresses) {
        const QList<VadazPKU *> consoles = consolesByAddress.value(key);
        if (consoles.isEmpty())
            continue;
        // An address given in its IPv4-mapped form joins the line of the plain one.
        PollLink *line = links.value(plainAddress(key));
        if (!line) {
            hashed.push_back(std::make_unique<PollLink>());
            line = hashed.back().get();
            line->address = plainAddress(key);
            line->udpHeader = consoles.first()->typeConnect == UdpWithHeader;
            links.insert(line->address, line);
        }
        line->consoles += consoles;
        for (VadazPKU *console : consoles) {
            console->moveToThread(this);
            if (console->accessControlConsole)
                line->skd = skd;
        }
        transportMode = consoles.first()->typeConnect;
    }
}

void VadazCOM::setSerialLine(const QString &name, qint32 rate)
{
    portName = name;
    baudRate = rate;
    transportMode = SerialLine;
}

void VadazCOM::startPolling()
{
    running = true;
    start();
}

void VadazCOM::Stop()
{
    running = false;
    stopRequested = true;
}

quint16 VadazCOM::serialPauseUs(qint32 rate)
{
    return rate > 0 ? quint16(19200000 / rate) : 0;
}

QByteArray VadazCOM::udpRequestHeader(int frameLength, quint16 sequence)
{
    return UdpEnvelope::header(frameLength, sequence, UdpEnvelope::requestTail);
}

VadazCOM::Lines VadazCOM::lines()
{
    Lines result;
    switch (transportMode) {
    case SerialLine:
    case TcpClient:
    case TcpServerSinglePeer:
        result.append(&link);
        break;
    case UdpWithHeader:
    case UdpPlain:
    case TcpServerByAddress:
        for (const auto &line : hashed)
            result.append(line.get());
        break;
    default:
        break;
    }
    return result;
}

PollLink *VadazCOM::lineOf(const QHostAddress &address)
{
    return links.value(plainAddress(address));
}

// --- The transport cycle ----------------------------------------------------------------------------

void VadazCOM::run()
{
    // The pauses between exchanges are a fraction of a millisecond at high line rates: this thread's
    // sleeps end when asked, not up to the system's default 50 microseconds later.
    ::prctl(PR_SET_TIMERSLACK, 1000UL);
    // The consoles' records are synced in the background, for all of them at once, while the lines are
    // polled; an answer is acknowledged once the sync has covered its records. Without a flusher each
    // answer is synced where it is handled (the reference policy).
    QList<VadazPKU *> consoles;
    for (PollLink *line : lines())
        consoles += line->consoles;
    polledConsoles = int(consoles.size());
    // This thread writes what its consoles hand over; the client services' round only asks for it.
    for (VadazPKU *console : std::as_const(consoles))
        console->setPolled(true);
    if (syncPolicy() == SyncPolicy::GroupCommit) {
        flusher = std::make_unique<JournalFlusher>();
        for (VadazPKU *console : std::as_const(consoles)) {
            flusher->addJournal(&console->events);
            flusher->addJournal(&console->alarms);
            flusher->addFile(&console->answerMarkFile());
            flusher->addStaged(&console->stateSaveFile());
        }
        flusher->start();
        for (VadazPKU *console : std::as_const(consoles))
            console->setFlusher(flusher.get());
    }
    while (running) {
        if (setUpTransport()) {
            linkFailed = false;
            pollLoop();
        }
        tearDownTransport();
        // What a retry asked for is written while the transport is away as well.
        for (VadazPKU *console : std::as_const(consoles))
            console->storeDue();
        if (!running || !pauseWhileRunning(waits.retryPauseMs))
            break;
    }
    if (flusher) {
        for (VadazPKU *console : std::as_const(consoles))
            console->setFlusher(nullptr);
        flusher->stop();
        flusher.reset();
    }
    for (VadazPKU *console : std::as_const(consoles))
        console->setPolled(false);
}

bool VadazCOM::setUpTransport()
{
    consoleFellSilent = false;
    for (PollLink *line : lines())
        line->datagramSequence = 0;
    switch (transportMode) {
    case SerialLine:
        return setUpSerial();
    case UdpWithHeader:
    case UdpPlain:
        return setUpUdp();
    case TcpClient:
        return setUpTcpClient();
    case TcpServerByAddress:
    case TcpServerSinglePeer:
        return setUpTcpServer();
    default:
        return true; // nothing to set up: the thread only idles
    }
}

bool VadazCOM::setUpSerial()
{
    serialPort = new QSerialPort;
    serialPort->setPortName(portName);
    const auto fail = [this](int step) {
        if (!checkPortError(step))
            linkFailed = true;
        return false;
    };
    if (!SerialPorts::exists(portName)) {
        // A vanished adapter: reported as the port would report it, without touching the device.
        reportSerialError(QSerialPort::DeviceNotFoundError, QStringLiteral("No such file or directory"),
                          StepOpen);
        return false;
    }
    if (!serialPort->open(QIODevice::ReadWrite))
        return fail(StepOpen);
    if (!serialPort->setBaudRate(baudRate))
        return fail(StepRate);
    if (!serialPort->setDataBits(QSerialPort::Data8))
        return fail(StepDataBits);
    if (!serialPort->setParity(QSerialPort::NoParity))
        return fail(StepParity);
    if (!serialPort->setStopBits(QSerialPort::OneStop))
        return fail(StepStopBits);
    if (!serialPort->setFlowControl(QSerialPort::NoFlowControl))
        return fail(StepFlowControl);
    return true;
}

bool VadazCOM::setUpUdp()
{
    udpSocket = new QUdpSocket;
    udpSocket->setProxy(QNetworkProxy::NoProxy);
    // Shared, so that a console simulated on a second loopback address can hold the same port.
    if (!udpSocket->bind(QHostAddress::Any, port,
                         QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        logUdpError();
        return false;
    }
    udpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    noteUdpPortSharers();
    return true;
}

bool VadazCOM::setUpTcpClient()
{
    tcpSocket = new QTcpSocket;
    tcpSocket->setProxy(QNetworkProxy::NoProxy);
    tcpSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const VadazPKU *console = link.currentConsole();
    tcpSocket->connectToHost(console ? console->addressEth : QString(), port, QIODevice::ReadWrite,
                             QAbstractSocket::AnyIPProtocol);
    if (waitConnected(tcpSocket, waits.connectTimeoutMs))
        return true;
    if (running)
        logTcpError(tcpSocket);
    linkFailed = true;
    return false;
}

bool VadazCOM::setUpTcpServer()
{
    tcpServer = new QTcpServer;
    tcpServer->setMaxPendingConnections(maxPendingPeers);
    if (!tcpServer->listen(QHostAddress::AnyIPv4, port)) {
        logServerError();
        return false;
    }
    return true;
}

void VadazCOM::tearDownTransport()
{
    delete serialPort;
    serialPort = nullptr;
    delete udpSocket;
    udpSocket = nullptr;
    delete tcpSocket;
    tcpSocket = nullptr;
    qDeleteAll(peers);
    peers.clear();
    if (tcpServer)
        tcpServer->close();
    delete tcpServer;
    tcpServer = nullptr;
}

bool VadazCOM::pauseWhileRunning(int ms)
{
    QDeadlineTimer deadline(ms);
    while (running && !deadline.hasExpired())
        QThread::msleep(ulong(std::clamp<qint64>(deadline.remainingTime(), 1, stopCheckMs)));
    return running;
}

// --- The exchange loop ------------------------------------------------------------------------------

void VadazCOM::pollLoop()
{
    const Lines all = lines();
    for (PollLink *line : all) {
        line->awaitingAnswer = false;
        for (VadazPKU *console : std::as_const(line->consoles))
            console->startPoll();
    }

    while (running && !linkFailed) {
        switch (transportMode) {
        case SerialLine:
            serialPass();
            break;
        case UdpWithHeader:
        case UdpPlain:
            udpPass();
            break;
        case TcpClient:
            tcpClientPass();
            break;
        case TcpServerByAddress:
            tcpServerPass();
            break;
        case TcpServerSinglePeer:
            singlePeerPass();
            break;
        default:
            idlePass();
            break;
        }
    }

    // Deleting the object (running cleared without Stop) leaves the consoles as they are.
    if (!running && !stopRequested)
        return;
    const bool outage = linkFailed && running;
    for (PollLink *line : all)
        resetLine(*line, outage);
}

void VadazCOM::idlePass()
{
    QThread::msleep(stopCheckMs);
}

void VadazCOM::resetLine(PollLink &line, bool outage)
{
    line.awaitingAnswer = false;
    for (VadazPKU *console : std::as_const(line.consoles)) {
        {
            const Lock lock(console->mutex);
            if (outage && !console->linkLost) {
                console->logLinkEvent(true);
                // Counted as silent from here: the missed requests that follow do not journal it again.
                console->unansweredCount = console->nonResponseLimit;
            }
            console->resetState();
        }
        console->storeDue();
    }
}

VadazCOM::WriteResult VadazCOM::writeAll(QIODevice *device, const QByteArray &bytes)
{
    if (device->write(bytes) != bytes.size())
        return WriteFailed;
    // Done once the device has nothing left to write.
    const bool written = waitInSlices(running, waits.writeTimeoutMs, [device](int slice) {
        return device->bytesToWrite() == 0 ||
               (device->waitForBytesWritten(slice) && device->bytesToWrite() == 0);
    });
    return written || device->bytesToWrite() == 0 ? Written : WriteTimedOut;
}

void VadazCOM::takeInput(PollLink &line, QIODevice *device, int waitMs)
{
    if (device->bytesAvailable() > 0 || waitForInput(device, waitMs))
        receiveFrame(line, device->readAll());
}

bool VadazCOM::waitForInputOrSync(QIODevice *device, int ms)
{
    if (!std::exchange(syncHeld, false) || !flusher)
        return waitForInput(device, ms);
    // Nothing is due before the sync ends: wait for it, then look for input without waiting.
    flusher->waitForSync(ms);
    return device->bytesAvailable() > 0 || device->waitForReadyRead(0);
}

bool VadazCOM::waitForInput(QIODevice *device, int ms)
{
    return waitInSlices(running, ms, [device](int slice) { return device->waitForReadyRead(slice); });
}

void VadazCOM::waitForPeer(int ms)
{
    waitInSlices(running, ms, [this](int slice) { return tcpServer->waitForNewConnection(slice); });
}

void VadazCOM::serialPass()
{
    if (isDue(link)) {
        // Bytes that came since the last read still belong to the exchange in progress.
        if (serialPort->bytesAvailable() > 0 || serialPort->waitForReadyRead(0))
            receiveFrame(link, serialPort->readAll());
        const QByteArray request = buildRequest(link);
        if (!request.isEmpty()) {
            switch (writeAll(serialPort, request)) {
            case Written:
                link.pendingAck.clear();
                break;
            case WriteFailed:
                if (checkPortError(StepWrite))
                    return;
                break;
            case WriteTimedOut:
                if (checkPortError(StepWriteWait))
                    return;
                break;
            }
        }
    }

    if (serialPort->bytesAvailable() > 0 || waitForInputOrSync(serialPort, waits.readWaitMs)) {
        if (checkPortError(StepReadWait))
            return;
        const QByteArray bytes = serialPort->readAll();
        if (checkPortError(StepRead))
            return;
        receiveFrame(link, bytes);
        // The pause is the console's quiet time after its answer, before the next request. While the
        // answer is still coming in the loop reads on as its bytes arrive: pausing there only makes the
        // line wait for the server.
        if (!link.awaitingAnswer)
            QThread::usleep(serialPauseUs(baudRate));
    } else {
        // A port that failed (an adapter pulled out) is noticed while the line waits, too.
        checkPortError(StepReadWait);
    }
}

void VadazCOM::udpPass()
{
    readDatagrams();
    for (PollLink *line : lines()) {
        if (!isDue(*line))
            continue;
        const QByteArray request = buildRequest(*line);
        if (request.isEmpty())
            continue;
        if (!sendDatagrams(*line, request)) {
            logUdpError();
            break;
        }
        line->pendingAck.clear();
    }
    // A program that bound the port after this thread may be getting the answers of the console that
    // has just gone silent: looked at again, and said when it is news.
    if (std::exchange(consoleFellSilent, false))
        noteUdpPortSharers();
    if (udpSocket->hasPendingDatagrams() || waitForInputOrSync(udpSocket, waits.readWaitMs))
        readDatagrams();
}

bool VadazCOM::sendDatagrams(PollLink &line, const QByteArray &bytes)
{
    if (!line.udpHeader)
        return udpSocket->writeDatagram(bytes, line.address, port) != -1;
    for (qsizetype at = 0; at < bytes.size(); at += maxDatagramFrameBytes) {
        const QByteArray piece = bytes.mid(at, maxDatagramFrameBytes);
        const QByteArray datagram = udpRequestHeader(int(piece.size()), line.datagramSequence++) + piece;
        if (udpSocket->writeDatagram(datagram, line.address, port) == -1)
            return false;
    }
    return true;
}

void VadazCOM::readDatagrams()
{
    while (udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udpSocket->receiveDatagram();
        if (!datagram.isValid())
            break;
        dispatchDatagram(datagram.senderAddress(), datagram.data());
    }
}

void VadazCOM::dispatchDatagram(const QHostAddress &sender, const QByteArray &datagram)
{
    PollLink *line = lineOf(sender);
    if (!line)
        return;
    if (!line->udpHeader) {
        receiveFrame(*line, datagram);
        return;
    }
    receiveFrame(*line, UdpEnvelope::valid(datagram)
                            ? QByteArrayView(datagram).sliced(UdpEnvelope::headerSize)
                            : QByteArrayView());
}

bool VadazCOM::socketExchange()
{
    if (tcpSocket->state() != QAbstractSocket::ConnectedState) {
        logTcpError(tcpSocket); // the console's side closed the connection
        return false;
    }
    if (isDue(link)) {
        takeInput(link, tcpSocket, 0);
        const QByteArray request = buildRequest(link);
        if (!request.isEmpty()) {
            if (tcpSocket->state() != QAbstractSocket::ConnectedState ||
                writeAll(tcpSocket, request) != Written) {
                logTcpError(tcpSocket);
                return false;
            }
            link.pendingAck.clear();
        }
    }
    if (tcpSocket->bytesAvailable() > 0 || waitForInputOrSync(tcpSocket, waits.readWaitMs))
        receiveFrame(link, tcpSocket->readAll());
    return true;
}

void VadazCOM::tcpClientPass()
{
    socketExchange();
}

void VadazCOM::tcpServerPass()
{
    if (peers.isEmpty()) {
        waitForPeer(waits.firstPeerWaitMs);
        acceptPending();
        return;
    }
    for (PollLink *line : lines()) {
        QTcpSocket *peer = peers.value(line->address);
        if (!peer)
            continue;
        if (peer->state() == QAbstractSocket::ConnectedState)
            takeInput(*line, peer, 0);
        if (peer->state() != QAbstractSocket::ConnectedState) {
            dropPeer(*line);
            continue;
        }
        if (!isDue(*line))
            continue;
        const QByteArray request = buildRequest(*line);
        if (request.isEmpty())
            continue;
        if (writeAll(peer, request) != Written) {
            dropPeer(*line);
            continue;
        }
        line->pendingAck.clear();
    }
    waitForPeer(waits.nextPeerWaitMs);
    acceptPending();
}

void VadazCOM::singlePeerPass()
{
    if (!tcpSocket) {
        waitForPeer(waits.firstPeerWaitMs);
        acceptPending();
        return;
    }
    if (!socketExchange())
        return;
    waitForPeer(waits.nextPeerWaitMs);
    acceptPending();
}

// --- TCP peers --------------------------------------------------------------------------------------

void VadazCOM::acceptPending()
{
    while (tcpServer->hasPendingConnections())
        acceptPeer(tcpServer->nextPendingConnection());
}

void VadazCOM::acceptPeer(QTcpSocket *socket)
{
    if (!socket)
        return;
    socket->setParent(nullptr);
    socket->setProxy(QNetworkProxy::NoProxy);

    if (transportMode == TcpServerSinglePeer) {
        // The converter's address is not known: any peer is taken, and every change is logged.
        const QString previous = tcpSocket ? peerText(tcpSocket) : QString();
        // The old peer's end is the line's outage, whether or not this thread has seen it close yet:
        // a converter that reconnects at once must not hide the loss of every link behind it.
        if (tcpSocket) {
            delete tcpSocket;
            tcpSocket = nullptr;
            for (PollLink *line : lines())
                restartLine(*line);
        }
        if (!waitConnected(socket, waits.peerConnectTimeoutMs)) {
            delete socket;
            return;
        }
        tcpSocket = socket;
        const QString now = peerText(socket);
        if (previous.isEmpty())
            qInfo("%s",
                  qUtf8Printable(
                      QStringLiteral("[VadazCOM] Порт %1: подключение с адреса %2.").arg(port).arg(now)));
        else
            qInfo("%s",
                  qUtf8Printable(
                      QStringLiteral(
                          "[VadazCOM] Порт %1: подключение с адреса %2 заменяет подключение с адреса %3.")
                          .arg(port)
                          .arg(now, previous)));
        return;
    }

    if (!waitConnected(socket, waits.peerConnectTimeoutMs)) {
        delete socket;
        return;
    }
    const QHostAddress address = plainAddress(socket->peerAddress());
    if (!links.contains(address)) {
        delete socket;
        return;
    }
    // A second connection from the console's address ends the first one, and so its link.
    if (peers.contains(address))
        dropPeer(*links.value(address));
    peers.insert(address, socket);
}

void VadazCOM::dropPeer(PollLink &line)
{
    delete peers.take(line.address);
    restartLine(line);
}

void VadazCOM::restartLine(PollLink &line)
{
    resetLine(line, true);
    for (VadazPKU *console : std::as_const(line.consoles))
        console->startPoll();
}

bool VadazCOM::waitConnected(QAbstractSocket *socket, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer slice;
    slice.setSingleShot(true);
    QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    const auto connecting = [socket] {
        const auto state = socket->state();
        return state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState;
    };
    while (connecting() && running && !deadline.hasExpired()) {
        slice.start(int(std::clamp<qint64>(deadline.remainingTime(), 1, stopCheckMs)));
        loop.exec();
    }
    return socket->state() == QAbstractSocket::ConnectedState;
}

// --- Errors -----------------------------------------------------------------------------------------

bool VadazCOM::checkPortError(int stepCode)
{
    const QSerialPort::SerialPortError error = serialPort->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return false;
    reportSerialError(quint32(error), serialPort->errorString(), stepCode);
    return true;
}

void VadazCOM::reportSerialError(quint32 code, const QString &text, int stepCode)
{
    if (code != lastSerialError) {
        lastSerialError = code;
        qCritical("%s", qUtf8Printable(QStringLiteral("[VadazCOM] Ошибка при работе с COM портом %1: %2 (%3)")
                                           .arg(portName, text)
                                           .arg(stepCode)));
    }
    linkFailed = true;
}

void VadazCOM::logUdpError()
{
    const quint32 error = quint32(udpSocket->error());
    if (error != lastSocketError) {
        lastSocketError = error;
        qCritical("%s", qUtf8Printable(QStringLiteral("[VadazCOM] Ошибка при работе с UDP портом %1: %2.")
                                           .arg(port)
                                           .arg(udpSocket->errorString())));
    }
    linkFailed = true;
}

void VadazCOM::noteUdpPortSharers()
{
    // The port is bound shared (a simulated console stands on it at its own address): another server
    // bound to it as well would take the answers without either saying so.
    const QList<UdpPortSharers::Sharer> sharers =
        UdpPortSharers::find(port, udpSocket->socketDescriptor(), links.keys());
    QStringList holders;
    for (const UdpPortSharers::Sharer &sharer : sharers) {
        const QString address =
            sharer.address.isEqual(QHostAddress::AnyIPv6) || sharer.address.isEqual(QHostAddress::AnyIPv4)
                ? QStringLiteral("все адреса")
                : sharer.address.toString();
        holders << (sharer.pid > 0
                        ? QStringLiteral("%1, PID %2: %3").arg(address).arg(sharer.pid).arg(sharer.command)
                        : address);
    }
    const QString said = holders.join(QStringLiteral("; "));
    if (said == lastUdpSharers)
        return;
    lastUdpSharers = said;
    if (sharers.isEmpty())
        return;
    QStringList consoles;
    for (const PollLink *line : std::as_const(links)) {
        for (const VadazPKU *console : line->consoles)
            consoles << QString::number(console->pku);
    }
    std::sort(consoles.begin(), consoles.end(),
              [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    qCritical("%s",
              qUtf8Printable(QStringLiteral("[VadazCOM] UDP порт %1 пультов %2 (настройка «Порт» в связи "
                                            "пульта, portEth) занят также другой программой (%3): ответы "
                                            "пультов на этот порт может получать она, а не этот сервер.")
                                 .arg(port)
                                 .arg(consoles.join(QStringLiteral(", ")), said)));
}

void VadazCOM::logTcpError(QAbstractSocket *socket)
{
    // A connection attempt cut short by the wait reports no error of its own.
    const bool timedOut = socket->error() == QAbstractSocket::UnknownSocketError &&
                          socket->state() != QAbstractSocket::ConnectedState;
    const quint32 error = timedOut ? quint32(QAbstractSocket::SocketTimeoutError) : quint32(socket->error());
    if (error != lastSocketError) {
        lastSocketError = error;
        const QString text = timedOut ? QStringLiteral("Socket operation timed out") : socket->errorString();
        qCritical("%s",
                  qUtf8Printable(
                      QStringLiteral("[VadazCOM] Ошибка при установлении TCP подключения: %1.").arg(text)));
    }
    linkFailed = true;
}

void VadazCOM::logServerError()
{
    const QString error = tcpServer->errorString();
    if (error != lastServerError) {
        lastServerError = error;
        qCritical(
            "%s",
            qUtf8Printable(
                QStringLiteral("[VadazCOM] Не удается создать сервер сетевых подключений: %1.").arg(error)));
    }
    linkFailed = true;
}
