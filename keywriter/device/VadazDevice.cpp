#include "VadazDevice.h"

#include "ControllerBus.h"
#include "LyraFrame.h"
#include "UdpEnvelope.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QUdpSocket>

#include <algorithm>
#include <limits>

namespace {

// An answer holds address, n, code and two bytes at least; a shorter frame is no answer.
constexpr int minimumAnswer = 5;
// Sends of a read request in all before the controller counts as silent.
constexpr quint8 readSends = 5;
// The header's length byte is read as a signed byte.
constexpr quint8 largestDatagramFrame = 0x7F;
// Datagrams looked at once the answer time is over.
constexpr int lastLookDatagrams = 8;
// Address, n and CRC: the least a frame holds.
constexpr int frameOverhead = 3;
// A controller that never left anything owed.
constexpr qint64 neverOwed = std::numeric_limits<qint64>::min() / 2;

bool sameIPv4(const QHostAddress &a, const QHostAddress &b)
{
    bool okA = false;
    bool okB = false;
    const quint32 v4a = a.toIPv4Address(&okA);
    const quint32 v4b = b.toIPv4Address(&okB);
    return okA && okB && v4a == v4b;
}

// Why a serial port failed, in the user's words. The system's own text is left out: it is English,
// and after a read that ended without data it describes an earlier, unrelated call.
QString serialFailure(QSerialPort::SerialPortError error, int failedStep)
{
    // Steps 1 to 5 set the line's parameters on a port that opened.
    if (failedStep >= 1 && failedStep <= 5)
        return QStringLiteral("порт не принимает параметры связи (9600 бод, 8 бит, без чётности, 1 стоп-бит)"
                              " — возможно, это не последовательный порт");
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("порт не найден");
    case QSerialPort::PermissionError:
        return QStringLiteral("нет доступа к порту: он занят другой программой или нет прав на него");
    case QSerialPort::OpenError:
        return QStringLiteral("порт уже открыт");
    case QSerialPort::WriteError:
        return QStringLiteral("не удалось передать данные в порт");
    case QSerialPort::ReadError:
        return QStringLiteral("не удалось прочитать данные из порта: устройство отключено или закрыло связь");
    case QSerialPort::ResourceError:
        return QStringLiteral("порт стал недоступен: устройство отключено или закрыло связь");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("устройство не принимает команды последовательного порта — возможно, это не "
                              "последовательный порт");
    case QSerialPort::NotOpenError:
        return QStringLiteral("порт закрыт");
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnknownError:
        break;
    }
    return QStringLiteral("неизвестная ошибка");
}

// The answer is one the request asks for: its code answers the command, and a count read's names the
// register asked.
bool answersRequest(const QByteArray &request, const QByteArray &answer)
{
    const quint8 command = quint8(request.at(3));
    return ControllerBus::answers(command, quint8(answer.at(2))) &&
           (command != ControllerBus::readCount || answer.at(3) == request.at(4));
}

} // namespace

VadazDevice::VadazDevice(QObject *parent) : QThread(parent)
{
    // The port or converter may still hold answers to requests of the program's previous run.
    linkClock.start();
    linkOwedAt = 0;
    owedAt.fill(neverOwed);
}

VadazDevice::~VadazDevice()
{
    // Asked and waited for: every wait of the run is a short slice, so it ends within one answer time.
    running = false;
    wait();
}

void VadazDevice::setTimings(const Timings &timings)
{
    if (!running)
        configured.timing = timings;
}

void VadazDevice::setSerialPort(const QString &name)
{
    if (running)
        return;
    configured.useSerial = true;
    configured.portName = name;
}

void VadazDevice::setEthernet(const QHostAddress &converter, ushort converterPort)
{
    if (running)
        return;
    configured.useSerial = false;
    configured.host = converter;
    configured.port = converterPort;
}

bool VadazDevice::startSearch()
{
    if (running)
        return false;
    address = 127;
    searchAsked.reset();
    searchFound.reset();
    return launch(Search);
}

bool VadazDevice::startRead(const QList<quint8> &addresses)
{
    if (running || addresses.isEmpty())
        return false;
    addressQueue = addresses;
    keyCount = 0;
    return launch(ReadKeys);
}

bool VadazDevice::startWrite(const QList<quint8> &addresses, const QList<QByteArray> &tables)
{
    if (running || addresses.isEmpty() || tables.size() != addresses.size())
        return false;
    addressQueue = addresses;
    keyTables = tables;
    step = 0;
    return launch(WriteKeys);
}

bool VadazDevice::launch(Mode operation)
{
    // The previous run has emitted its signalStop and is leaving run(): let it finish.
    wait();
    mode = operation;
    if (operation != Search) {
        address = addressQueue.takeFirst();
        version = 0;
        beginController();
    }
    // What a converter has shown, and the answers an earlier operation still has coming, hold for the
    // next operation on the same way: its late answers are dropped there too.
    const bool sameWay = linkUsed && configured.useSerial == link.useSerial &&
                         (link.useSerial ? configured.portName == link.portName
                                         : configured.host == link.host && configured.port == link.port);
    link = configured;
    linkUsed = true;
    if (!sameWay) {
        owedAnswers = 0;
        requestOnLine.clear();
        askedCommands.reset();
        heldTwiceTooOften.reset();
        linkOwedAt = linkClock.elapsed();
    }
    // After a failed operation the converter shows again that it repeats the number: one whose own
    // count only happened to run with ours would otherwise have every answer dropped from then on.
    if (!sameWay || operationFailed) {
        converterEchoes = false;
        echoesInARow = 0;
    }
    // Each operation reports its first port error, serial or UDP alike.
    lastSerialError = 0;
    lastUdpError = 0;
    lastRequest.clear();
    converterHeard = false;
    settleFirst = false;
    operationFailed = false;
    completed = false;
    running = true;
    start();
    return true;
}

void VadazDevice::run()
{
    while (running) {
        if (link.useSerial)
            runSerial();
        else
            runUdp();
        if (!running)
            break;
        // Nothing was left to send while the run is still requested: open the port again later.
        for (int waited = 0; waited < link.timing.reopenMs && running; waited += link.timing.reopenSliceMs)
            msleep(ulong(link.timing.reopenSliceMs));
    }
    // An operation that failed or was stopped may have answers still on their way, of any controller it
    // asked.
    if (operationFailed || (!completed && mode != Search))
        linkOwedAt = linkClock.elapsed();
    emit signalStop();
}

void VadazDevice::runSerial()
{
    QSerialPort port;
    port.setPortName(link.portName);
    serial = &port;
    int failedStep = 0;
    if (!port.open(QIODevice::ReadWrite))
        failedStep = 6;
    else if (!port.setBaudRate(baudRate))
        failedStep = 1;
    else if (!port.setDataBits(QSerialPort::Data8))
        failedStep = 2;
    else if (!port.setParity(QSerialPort::NoParity))
        failedStep = 3;
    else if (!port.setStopBits(QSerialPort::OneStop))
        failedStep = 4;
    else if (!port.setFlowControl(QSerialPort::NoFlowControl))
        failedStep = 5;
    if (failedStep != 0) {
        reportSerialError(failedStep);
    } else {
        failed = false;
        exchange();
        // What came behind the last answer taken is looked at as well: it tells the next operation.
        lineInput.append(port.readAll());
    }
    dropFrames(lineInput);
    serial = nullptr;
}

void VadazDevice::runUdp()
{
    bool isV4 = false;
    link.host.toIPv4Address(&isV4);
    if (!isV4) {
        failed = true;
        fail(QStringLiteral("Адрес %1 не является адресом IPv4.").arg(link.host.toString()));
        return;
    }
    QUdpSocket socket;
    udp = &socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    // The converter answers to its own port number, on whichever address the host has. Shared, as a
    // bind is by default where the programmer comes from, so that a converter simulated on a second
    // loopback address can hold the same port.
    if (socket.bind(QHostAddress::Any, link.port,
                    QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        failed = false;
        exchange();
    } else {
        reportUdpError();
    }
    udp = nullptr;
}

void VadazDevice::beginController()
{
    strays = 0;
    straysSeen = 0;
    lastAnswer.clear();
    explainedCopies = 0;
    answersTaken = 0;
    answersTrailed = 0;
    behindAnswer = false;
    partBehind = false;
}

void VadazDevice::fail(const QString &text)
{
    operationFailed = true;
    emit signalError(text);
    running = false;
}

bool VadazDevice::unchecked() const
{
    return link.useSerial || !converterEchoes || unnumberedTaken;
}

bool VadazDevice::owedWithin(quint8 controller, int owedMs) const
{
    return linkClock.elapsed() - std::max(linkOwedAt, owedAt.at(controller)) < owedMs;
}

bool VadazDevice::inDoubt() const
{
    return unchecked() && owedWithin(address, link.timing.owedAnswerMs);
}

bool VadazDevice::answersInDoubt(quint8 controller) const
{
    return owedWithin(controller, configured.timing.owedAnswerMs);
}

void VadazDevice::exchange()
{
    missCount = 0;
    sendsInVain = 0;
    otherAnswer.clear();
    if (!running || failed)
        return;
    // An earlier operation's requests may still be answered: nothing but their number would tell.
    settleFirst = settleFirst || (owedAnswers > 0 && mode != Search && (link.useSerial || !converterEchoes));
    bool answered = true;
    for (;;) {
        // A send answered by nothing it asks for (a frame of the controller with another code, taken or
        // not) went as unanswered as a silent one: the operation built on it moved nowhere, and the same
        // request would be sent for ever.
        if (mode != Search && (!answered || !otherAnswer.isEmpty())) {
            const int asked = lastRequest.isEmpty() ? 0 : quint8(lastRequest.at(0));
            // A write's own steps change the controller and are not sent twice; what only reads (a read's
            // requests, a write's type query, count reads and read-backs) is sent again, as built from
            // the unchanged state.
            const bool repeatable =
                lastRequest.size() > 3 && ControllerBus::onlyReads(quint8(lastRequest.at(3)));
            if (!repeatable) {
                fail(otherAnswer.isEmpty()
                         ? QStringLiteral("Ошибка при обмене данными с прибором №%1").arg(asked)
                         : unexpectedAnswer(otherAnswer));
                return;
            }
            // (Only sends left unanswered owe an answer still.)
            missCount = answered ? 0 : quint8(missCount + 1);
            if (++sendsInVain >= readSends) {
                // The controller answers, with something else: what it answers is named.
                if (!otherAnswer.isEmpty())
                    fail(unexpectedAnswer(otherAnswer));
                // Only a converter that has not said a word in the whole operation is what is silent.
                else if (!link.useSerial && !converterHeard)
                    fail(QStringLiteral("Преобразователь %1:%2 не отвечает.")
                             .arg(QHostAddress(link.host.toIPv4Address()).toString())
                             .arg(link.port));
                else
                    fail(QStringLiteral("Прибор №%1 не отвечает.").arg(asked));
                return;
            }
        } else {
            missCount = 0;
            sendsInVain = 0;
        }
        if (std::exchange(settleFirst, false)) {
            settle();
            if (!running || failed)
                return;
            settled();
        }
        const QByteArray request = makeRequest();
        if (request.isEmpty())
            return;
        answered = false;
        otherAnswer.clear();
        const bool portOk =
            link.useSerial ? serialTransact(request, &answered) : udpTransact(request, &answered);
        // A request that went unanswered may be answered yet, after the next one went out, for as long as
        // an owed answer can take: its controller's answers are in doubt until then.
        if (!answered && mode != Search) {
            ++owedAnswers;
            owedAt[quint8(request.at(0))] = linkClock.elapsed();
        } else if (answered && link.useSerial) {
            owedAnswers = 0; // the line was drained before the request
        }
        if (!portOk || !running || failed)
            return;
    }
}

bool VadazDevice::serialTransact(const QByteArray &request, bool *answered)
{
    const int timeout = mode == Search ? link.timing.serialSearchAnswerMs : link.timing.answerMs;
    // What the line brought besides the answers taken is looked at, whole, before the request goes out.
    if (!lookAtLine(timeout))
        return false;
    behindAnswer = false;
    requestOnLine = request;
    if (serial->write(request) != request.size() && reportSerialError(7))
        return false;
    if (!serial->waitForBytesWritten(link.timing.serialWrittenMs) && reportSerialError(8))
        return false;

    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Past the answer time, one look more without waiting: a thread held up that long (a loaded
        // machine) still takes an answer that came in time.
        const bool lastLook = clock.elapsed() >= timeout;
        if (serial->bytesAvailable() == 0 &&
            !serial->waitForReadyRead(lastLook ? 0 : link.timing.pollSliceMs) && reportSerialError(11))
            return false;
        if (serial->bytesAvailable() > 0) {
            if (reportSerialError(9))
                return false;
            buffer.append(serial->readAll());
            if (reportSerialError(10))
                return false;
            *answered = scan(buffer, quint8(request.at(0)), quint8(request.at(3)));
        }
        if (*answered || lastLook)
            break;
    }
    askedCommands.set(quint8(request.at(3)));
    if (*answered) {
        // What came behind the answer may be a frame the line is still carrying: it is looked at with
        // the rest of the line before the next request.
        lineInput = buffer;
        msleep(ulong(link.timing.pauseAfterAnswerMs));
    } else {
        dropFrames(buffer);
    }
    return true;
}

bool VadazDevice::lookAtLine(int timeout)
{
    // A frame still on the line (at 9600 Bd a record answer takes 22 ms) is awaited, for an answer time
    // at most, so that it is seen whole, with its sender; bytes that never become one are something
    // besides the answers too.
    QElapsedTimer clock;
    clock.start();
    serial->waitForReadyRead(0);
    for (;;) {
        lineInput.append(serial->readAll());
        passOverFrames(lineInput);
        if (lineInput.isEmpty())
            return true;
        if (clock.elapsed() >= timeout) {
            dropFrames(lineInput);
            return true;
        }
        if (!serial->waitForReadyRead(link.timing.pollSliceMs) && reportSerialError(11))
            return false;
    }
}

bool VadazDevice::udpTransact(const QByteArray &request, bool *answered)
{
    const quint8 asked = quint8(request.at(0));
    const quint8 command = quint8(request.at(3));
    // Datagrams still waiting answer earlier requests.
    while (udp->hasPendingDatagrams()) {
        QByteArray stale = converterFrame(udp->receiveDatagram());
        dropFrames(stale);
    }
    behindAnswer = false;
    requestOnLine = request;
    ++sequence;
    const QByteArray datagram =
        UdpEnvelope::header(int(request.size()), sequence, UdpEnvelope::requestTail) + request;
    if (udp->writeDatagram(datagram, link.host, link.port) < 0) {
        reportUdpError();
        return false;
    }
    udp->waitForBytesWritten(link.timing.udpWrittenMs);

    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    const int timeout = mode == Search ? link.timing.udpSearchAnswerMs : link.timing.answerMs;
    // Past the answer time what had arrived is still looked at, a few datagrams at most: a thread held up
    // that long (a loaded machine) still takes an answer that came in time.
    int lateLooks = 0;
    while (!*answered) {
        if (clock.elapsed() >= timeout && (++lateLooks > lastLookDatagrams || !udp->hasPendingDatagrams()))
            break;
        if (!udp->hasPendingDatagrams()) {
            udp->waitForReadyRead(link.timing.pollSliceMs);
            continue;
        }
        const QNetworkDatagram received = udp->receiveDatagram();
        const QByteArray frame = converterFrame(received);
        if (frame.isEmpty())
            continue;
        answerNumbered = UdpEnvelope::sequence(received.data()) == sequence;
        // A converter that repeats the number answered another request with any other one.
        if (converterEchoes && !answerNumbered) {
            QByteArray stale = frame;
            dropFrames(stale);
            continue;
        }
        buffer.append(frame);
        *answered = scan(buffer, asked, converterEchoes ? std::nullopt : std::optional<quint8>(command));
    }
    dropFrames(buffer);
    askedCommands.set(command);
    // The answers owed to the earlier sends of a repeated request come behind the repeat's.
    if (*answered && owedAnswers > 0) {
        if (!converterEchoes)
            dropOwedAnswers(asked);
        owedAnswers = 0;
    }
    return true;
}

void VadazDevice::noteUdpAnswer()
{
    // Two in a row: a converter numbering its answers its own way meets our number once at most.
    echoesInARow = answerNumbered ? quint8(std::min(echoesInARow + 1, 2)) : quint8(0);
    converterEchoes = converterEchoes || echoesInARow == 2;
    unnumberedTaken = unnumberedTaken || !answerNumbered;
}

void VadazDevice::settle()
{
    // Whatever an earlier request still has coming arrives within an answer time and is dropped, each
    // frame looked at.
    QByteArray buffer = link.useSerial ? std::exchange(lineInput, {}) : QByteArray();
    QElapsedTimer clock;
    clock.start();
    while (running && clock.elapsed() < link.timing.answerMs) {
        if (link.useSerial) {
            passOverFrames(buffer);
            if (serial->bytesAvailable() == 0) {
                if (!serial->waitForReadyRead(link.timing.pollSliceMs) && reportSerialError(11))
                    return;
                continue;
            }
            buffer.append(serial->readAll());
        } else {
            if (!udp->hasPendingDatagrams()) {
                udp->waitForReadyRead(link.timing.pollSliceMs);
                continue;
            }
            QByteArray frame = converterFrame(udp->receiveDatagram());
            dropFrames(frame);
        }
    }
    dropFrames(buffer);
    owedAnswers = 0;
}

void VadazDevice::passOverFrames(QByteArray &bytes)
{
    // Bytes at which no frame checks are dropped one at a time, as a listener on the bus finds the next
    // frame; a frame still incomplete stays at the head.
    QByteArray unframed;
    for (;;) {
        const LyraFrame::Head head = LyraFrame::checkHead(bytes);
        // (A frame shorter than its header and CRC is no frame either.)
        if (head == LyraFrame::Head::Bad ||
            (head == LyraFrame::Head::Valid && LyraFrame::headLength(bytes) < frameOverhead)) {
            unframed.append(bytes.front());
            bytes.remove(0, 1);
            continue;
        }
        passOverPart(std::exchange(unframed, {}));
        if (head == LyraFrame::Head::Incomplete)
            return;
        if (takeEcho(bytes))
            continue;
        const int length = LyraFrame::headLength(bytes);
        passOver(bytes.left(length - 1));
        bytes.remove(0, length);
    }
}

bool VadazDevice::takeEcho(QByteArray &bytes)
{
    // No answer is the request itself: an answer carries its own code where a request has 0. The one
    // answer with code 0, old firmware's to the type query, names the device's type where the query names
    // its command: only a device of type 13 reporting version 0.00 would give the query's own bytes, and
    // nothing could tell it from the echo.
    if (requestOnLine.isEmpty() || !bytes.startsWith(requestOnLine))
        return false;
    bytes.remove(0, requestOnLine.size());
    return true;
}

void VadazDevice::dropFrames(QByteArray &bytes)
{
    passOverFrames(bytes);
    passOverPart(bytes);
    bytes.clear();
}

void VadazDevice::passOverPart(const QByteArray &bytes)
{
    // A part of a frame names no controller for certain: what the link owes may be any controller's, the
    // one asked included. A search asks each address once and is in doubt of nothing.
    if (bytes.isEmpty() || mode == Search)
        return;
    linkOwedAt = linkClock.elapsed();
    ++strays;
    if (behindAnswer && !std::exchange(partBehind, true))
        ++answersTrailed;
}

void VadazDevice::passOver(const QByteArray &frame)
{
    // A search asks each address once, and a late answer of its names its device: nothing is in doubt.
    if (mode != Search && frame.size() > 2) {
        const quint8 from = quint8(frame.at(0));
        const bool copy = from == address && frame == lastAnswer;
        if (copy && explainedCopies > 0) {
            // The answer to an earlier send of the request just answered: it was owed.
            --explainedCopies;
        } else {
            const bool doubtBefore = from == address && inDoubt();
            // Doubled, or late: another may be on its way, and nothing tells which request it answers.
            owedAt[from] = linkClock.elapsed();
            // Outside doubt the answer just taken once more stands for nothing another answer could be;
            // in doubt it may be the answer the link is one behind on.
            if (from == address && (!copy || doubtBefore))
                ++strays;
        }
    }
    takeLateFind(frame);
}

void VadazDevice::takeLateFind(const QByteArray &answer)
{
    // A search answer names the device that gives it: one that comes after its own wait ended (a slow
    // converter, a loaded machine) still finds that device, once.
    if (mode != Search || answer.size() < minimumAnswer)
        return;
    const quint8 from = quint8(answer.at(0));
    const quint8 code = quint8(answer.at(2));
    // The search's own question to the address, come back late on a line that echoes, is no device.
    if (answer == typeQueryTo(from).chopped(1))
        return;
    if ((code == ControllerBus::answerDescribe || code == ControllerBus::answerDescribeOld) &&
        searchAsked.test(from) && !searchFound.test(from))
        parseSearchAnswer(answer);
}

QByteArray VadazDevice::converterFrame(const QNetworkDatagram &received)
{
    const QByteArray data = received.data();
    if (!sameIPv4(received.senderAddress(), link.host))
        return {};
    // The converter sent it: one whose header does not check carries something of the bus all the same.
    const bool valid = UdpEnvelope::valid(data);
    converterHeard = converterHeard || valid;
    if (!valid || quint8(data.at(1)) > largestDatagramFrame) {
        passOverPart(data);
        return {};
    }
    return data.mid(UdpEnvelope::headerSize);
}

void VadazDevice::dropOwedAnswers(quint8 asked)
{
    // Nothing tells an answer to an earlier send of the request just answered from the answer to the
    // next request (a record answer does not name its record): what is owed is awaited, one answer time
    // at most, and dropped.
    QElapsedTimer clock;
    clock.start();
    while (owedAnswers > 0 && running && clock.elapsed() < link.timing.answerMs) {
        if (!udp->hasPendingDatagrams()) {
            udp->waitForReadyRead(link.timing.pollSliceMs);
            continue;
        }
        QByteArray frame = converterFrame(udp->receiveDatagram());
        // The echo of the request owes nothing.
        takeEcho(frame);
        if (!frame.isEmpty() && quint8(frame.at(0)) == asked)
            --owedAnswers;
        dropFrames(frame);
    }
}

bool VadazDevice::answersEarlierCommand(quint8 code, quint8 command) const
{
    if (ControllerBus::answers(command, code))
        return false;
    for (size_t asked = 0; asked < askedCommands.size(); ++asked) {
        if (askedCommands.test(asked) && ControllerBus::answers(quint8(asked), code))
            return true;
    }
    return false;
}

bool VadazDevice::scan(QByteArray &buffer, quint8 asked, std::optional<quint8> command)
{
    // Frames are dropped whole by their length; bytes that never check stay until the wait ends.
    while (LyraFrame::checkHead(buffer) == LyraFrame::Head::Valid) {
        // The request's echo comes back ahead of its answer.
        if (takeEcho(buffer))
            continue;
        const int length = LyraFrame::headLength(buffer);
        const bool fromAsked = quint8(buffer.at(0)) == asked && length - 1 >= minimumAnswer;
        if (fromAsked && !(command && answersEarlierCommand(quint8(buffer.at(2)), *command))) {
            if (!link.useSerial)
                noteUdpAnswer();
            const QByteArray answer = buffer.left(length - 1);
            buffer.remove(0, length);
            // The request's earlier sends that went unanswered still owe this answer once each.
            lastAnswer = answer;
            explainedCopies = missCount;
            // Taken, but not what the request asks for: the operation can do nothing with it.
            otherAnswer = answersRequest(requestOnLine, answer) ? QByteArray() : answer;
            ++answersTaken;
            behindAnswer = true;
            partBehind = false;
            parseAnswer(answer);
            return true;
        }
        // The controller's answer to another command: what it answers this one with, if nothing else comes.
        if (fromAsked)
            otherAnswer = buffer.left(length - 1);
        passOver(buffer.left(length - 1));
        buffer.remove(0, length);
    }
    return false;
}

bool VadazDevice::reportSerialError(int failedStep)
{
    const QSerialPort::SerialPortError error = serial->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return false;
    if (int(error) != lastSerialError) {
        lastSerialError = int(error);
        emit signalError(QStringLiteral("Ошибка при работе с последовательным портом %1: %2.")
                             .arg(link.portName, serialFailure(error, failedStep)));
    }
    operationFailed = true;
    failed = true;
    running = false;
    return true;
}

void VadazDevice::reportUdpError()
{
    const int error = int(udp->error());
    if (error != lastUdpError) {
        lastUdpError = error;
        emit signalError(
            QStringLiteral("Ошибка при работе с UDP портом %1: %2.").arg(link.port).arg(udp->errorString()));
    }
    operationFailed = true;
    failed = true;
    running = false;
}
