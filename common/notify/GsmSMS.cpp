#include "GsmSMS.h"

#include "SerialPorts.h"

#include <QDateTime>
#include <QSignalBlocker>
#include <QTimerEvent>

#include <utility>

namespace {

constexpr char escape = 0x1B;
constexpr char ctrlZ = 0x1A;
// No answer line of the dialogue comes near this; a modem that sends more without a line end is
// sending noise, which is dropped.
constexpr qsizetype maxLineLength = 4096;
constexpr qsizetype maxWaitingForPoll = 3;
// An identity answer is a handful of lines; a modem that sends more without a result is babbling.
constexpr qsizetype maxAnswerLines = 32;

const QByteArray probeText("\x1b\r\nAT\r\n");
const QByteArray probeLine("AT\r\n");

// Queries whose answer carries a label of its own, to tell where late results end.
struct SyncQuery
{
    QByteArray line;
    QByteArray label;
};
const QList<SyncQuery> syncQueries{
    {QByteArrayLiteral("AT+CSQ\r\n"), QByteArrayLiteral("+CSQ:")},
    {QByteArrayLiteral("AT+CREG?\r\n"), QByteArrayLiteral("+CREG:")},
    {QByteArrayLiteral("AT+COPS?\r\n"), QByteArrayLiteral("+COPS:")},
};

QString modemSilenceSeconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

const QList<QByteArray> initCommands{
    QByteArrayLiteral("ATE0\r\n"),        QByteArrayLiteral("ATV1\r\n"),
    QByteArrayLiteral("AT+CMEE=2\r\n"),   QByteArrayLiteral("ATI\r\n"),
    QByteArrayLiteral("AT+CSQ\r\n"),      QByteArrayLiteral("AT+CREG?\r\n"),
    QByteArrayLiteral("AT+COPS=3,1\r\n"), QByteArrayLiteral("AT+COPS?\r\n"),
    QByteArrayLiteral("AT+CMGF=0\r\n"),
};

const QList<QByteArray> pollCommands{
    QByteArrayLiteral("AT+CSQ\r\n"),
    QByteArrayLiteral("AT+CREG?\r\n"),
    QByteArrayLiteral("AT+COPS?\r\n"),
    QByteArrayLiteral("AT+CMGL=4\r\n"),
};

QByteArray deletionCommand(uint index)
{
    return "AT+CMGD=" + QByteArray::number(index) + ",0\r\n";
}

// Line ends, blanks and the control bytes a modem may echo (ESC, Ctrl-Z) are not part of an answer.
QByteArray cleanLine(const QByteArray &raw)
{
    qsizetype begin = 0;
    qsizetype end = raw.size();
    while (begin < end && quint8(raw[begin]) <= ' ')
        ++begin;
    while (end > begin && quint8(raw[end - 1]) <= ' ')
        --end;
    return raw.mid(begin, end - begin);
}

} // namespace

GsmSMS::GsmSMS(QObject *parent) : GsmSMSApi(parent), port(this)
{
    connect(&port, &QSerialPort::readyRead, this, &GsmSMS::readyRead);
    connect(&port, &QSerialPort::errorOccurred, this, &GsmSMS::errorOccurred);
}

GsmSMS::~GsmSMS()
{
    // The scripts that listened are going away with this object: close without telling them.
    const QSignalBlocker blocker(this);
    if (started)
        closePort();
}

void GsmSMS::setPollInterval(int ms)
{
    pollMs = qMax(1, ms);
    // A period that runs is started again at the new length; what the modem said in it still counts.
    if (timerId) {
        killTimer(timerId);
        timerId = startTimer(pollMs, Qt::CoarseTimer);
    }
}

void GsmSMS::setSubmitTimeout(int ms)
{
    submitTimeoutMs = qMax(1, ms);
}

void GsmSMS::changePort(const QString &name)
{
    if (!started) {
        portName = name;
        return;
    }
    if (name == portName)
        return;
    started = false;
    closePort();
    portName = name;
    started = true;
    openPort();
}

void GsmSMS::start()
{
    if (started)
        return;
    started = true;
    openPort();
}

void GsmSMS::stop()
{
    if (!started)
        return;
    started = false;
    closePort();
}

void GsmSMS::sendMsg(const QByteArray &phone, const QString &msg)
{
    if (msg.isEmpty())
        return;
    const QByteArray pdu = buildSubmitPdu(phone, msg);
    if (pdu.isEmpty()) {
        // Nothing reaches the modem for a number that is not 1-16 digits; the script hears of it
        // from the event loop, never from inside its own call.
        qInfo("GSM modem: SMS refused, the number is not 1-16 digits");
        QMetaObject::invokeMethod(
            this, [this, phone] { emit signalSMSsent(phone, false); }, Qt::QueuedConnection);
        return;
    }
    submissions.append(Submission{phone, pdu, msg, 0, false});
    sendNext();
}

void GsmSMS::sendUSSD(const QByteArray &msg)
{
    if (msg.isEmpty())
        return;
    commands.append(ussdCommand(msg));
    sendNext();
}

void GsmSMS::openPort()
{
    if (portName.isEmpty())
        return;
    closePort();
    receiveBuffer.clear();
    lastHeard.start();
    if (SerialPorts::exists(portName)) {
        port.setPortName(portName);
        if (port.open(QIODevice::ReadWrite) && port.setBaudRate(QSerialPort::Baud9600) &&
            port.setDataBits(QSerialPort::Data8) && port.setParity(QSerialPort::NoParity) &&
            port.setStopBits(QSerialPort::OneStop) && port.setFlowControl(QSerialPort::NoFlowControl)) {
            clearError();
            commands = initCommands;
            // Deletions that did not complete before the link went down go out again, so no message
            // stays on the modem to be delivered twice.
            QList<uint> indexes = outstandingDeletions.values();
            std::sort(indexes.begin(), indexes.end());
            for (const uint index : std::as_const(indexes))
                commands.append(deletionCommand(index));
            sendNext();
        }
    }
    if (!timerId)
        timerId = startTimer(pollMs, Qt::CoarseTimer);
}

void GsmSMS::closePort()
{
    stopTimer();
    // A PDU whose result was already read is not reported a second time.
    const bool submissionLost = current == Command::SubmitResult && !submitCredited;
    alive = false;
    probeOutstanding = false;
    resyncNeeded = false;
    heard = false;
    stalled = false; // a port that closes ends the stall with its own report
    current = Command::None;
    answerLines.clear();
    lateCommands.clear();
    listedPduExpected = false;
    commands.clear();
    if (port.isOpen())
        port.close();

    if (level != 0) {
        level = 0;
        emit signalLevel(0);
    }
    if (!manufacturer.isEmpty()) {
        manufacturer.clear();
        model.clear();
        imei.clear();
        emit signalModel(QByteArray(), QByteArray(), QByteArray());
    }
    if (registration != 0 || !operatorName.isEmpty()) {
        registration = 0;
        operatorName.clear();
        emit signalOperator(0, QString());
    }
    // The PDU went out but its result will never be read: the message counts as not sent.
    if (submissionLost)
        submissionFailed();
}

void GsmSMS::sendNext()
{
    if (!port.isOpen())
        return;
    if (!alive) {
        // One probe per poll period until the modem answers; a stalled modem answers every one of them
        // when it wakes, so the link gets in step again before anything else goes out.
        if (!probeOutstanding) {
            probeOutstanding = true;
            rememberLate(probeLine);
            port.write(probeText);
        }
        return;
    }
    if (current != Command::None)
        return;
    if (resyncNeeded) {
        writeSync();
        return;
    }
    if (!commands.isEmpty()) {
        const QByteArray line = commands.takeFirst();
        if (line.startsWith("AT+CMGL="))
            current = Command::Listing;
        else if (line.startsWith("AT+CMGD="))
            current = Command::Deletion;
        else
            current = Command::Plain;
        writeCommand(line);
        return;
    }
    if (!submissions.isEmpty()) {
        // The length counts the octets of the TPDU: the leading "00" service-centre field is not part
        // of it.
        const QByteArray &pdu = submissions.first().pdu;
        current = Command::SubmitPrompt;
        submitDeadline.setRemainingTime(submitTimeoutMs);
        writeCommand("AT+CMGS=" + QByteArray::number(pdu.size() / 2 - 1) + '\r');
    }
}

void GsmSMS::writeSync()
{
    // A query that none of the late results can answer, so its label is its own. When every label is
    // owed (the modem lost one sync query after another), the oldest late commands are forgotten.
    for (;;) {
        for (const SyncQuery &query : syncQueries) {
            if (!lateCommands.contains(query.line)) {
                current = Command::Sync;
                syncLabel = query.label;
                syncAnswered = false;
                syncTicks = 0;
                writeCommand(query.line);
                return;
            }
        }
        lateCommands.removeFirst();
    }
}

void GsmSMS::rememberLate(const QByteArray &line)
{
    // A long silence adds a probe every period. Probes answer OK alone, so forgetting the oldest of them
    // costs nothing but the count; a labelled command is forgotten only when there is no probe left.
    lateCommands.append(line);
    if (lateCommands.size() > maxLateCommands) {
        const qsizetype probe = lateCommands.indexOf(probeLine);
        lateCommands.removeAt(probe >= 0 ? probe : 0);
    }
    resyncNeeded = true;
}

void GsmSMS::writeCommand(const QByteArray &line)
{
    currentLine = line;
    port.write(line);
}

void GsmSMS::restartTimer()
{
    // A new poll period: what the modem says from now on counts for it.
    heard = false;
    stopTimer();
    timerId = startTimer(pollMs, Qt::CoarseTimer);
}

void GsmSMS::stopTimer()
{
    if (timerId) {
        killTimer(timerId);
        timerId = 0;
    }
}

void GsmSMS::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timerId) {
        QObject::timerEvent(event);
        return;
    }
    if (!port.isOpen()) {
        openPort();
        return;
    }
    if (alive && commands.size() <= maxWaitingForPoll) {
        for (const QByteArray &command : pollCommands) {
            if (listing || !command.startsWith("AT+CMGL="))
                commands.append(command);
        }
        operatorRequeried = false;
    }
    const bool silent = !heard;
    noteSilence();
    heard = false;
    probeOutstanding = false;
    switch (current) {
    case Command::None:
        break;
    case Command::Sync:
        // Its answer comes after every late one. A modem that keeps talking without giving it lost
        // the query; one that says nothing still owes it.
        if (silent)
            giveUpSilent();
        else if (++syncTicks >= maxSyncTicks)
            abandonCommand();
        break;
    case Command::SubmitPrompt:
        // A modem that said nothing all along never refused the message: it stays first in line.
        if (submitDeadline.hasExpired()) {
            if (silent)
                giveUpSilent();
            else
                abandonCommand();
        }
        break;
    case Command::SubmitResult:
        // The network may take far longer than a poll period to carry the message.
        if (submitDeadline.hasExpired())
            abandonCommand();
        break;
    default:
        abandonCommand();
        break;
    }
    sendNext();
}

void GsmSMS::noteSilence()
{
    // Owed: an answer to the command in flight (a submission's result excepted: the network takes its
    // time), or to a probe.
    const bool owed =
        (current != Command::None && current != Command::SubmitResult) || (!alive && probeOutstanding);
    if (!owed || heard || stalled)
        return;
    stalled = true;
    qInfo("GSM modem %s: no answer for %s s", qPrintable(portName),
          qPrintable(modemSilenceSeconds(lastHeard.elapsed())));
}

void GsmSMS::heardModem()
{
    heard = true;
    alive = true;
    if (stalled) {
        stalled = false;
        qInfo("GSM modem %s: answering again after %s s of silence", qPrintable(portName),
              qPrintable(modemSilenceSeconds(lastHeard.elapsed())));
    }
    lastHeard.restart();
}

void GsmSMS::giveUpSilent()
{
    // A whole poll period without a word: the command is owed still (a stalled modem answers it when it
    // wakes, after everything written before), and the link probes until the modem speaks again. A
    // submission waiting for its prompt stays first in line: the modem never refused it.
    if (current == Command::SubmitPrompt)
        port.write(QByteArray(1, escape)); // leave a text entry the modem may begin when it wakes
    rememberLate(currentLine);
    current = Command::None;
    alive = false;
}

void GsmSMS::abandonCommand()
{
    switch (current) {
    case Command::SubmitPrompt: {
        port.write(QByteArray(1, escape)); // leave a text entry the modem may have begun
        if (!submissions.isEmpty() && ++submissions.first().refusals >= maxSubmitRefusals) {
            inFlight = submissions.takeFirst();
            current = Command::None;
            submissionFailed();
        }
        break;
    }
    case Command::SubmitResult:
        current = Command::None;
        submissionFailed();
        break;
    case Command::Deletion:
        // Still outstanding: asked for again when the message is listed again, or when the port is
        // opened again, without holding up the commands behind it.
        break;
    default:
        break;
    }
    // Given up, yet the modem may still answer it; a listing's lines keep their meaning, so a PDU whose
    // header was read is still taken.
    rememberLate(currentLine);
    current = Command::None;
}

void GsmSMS::queueDeletion(uint index)
{
    const QByteArray line = deletionCommand(index);
    if (current == Command::Deletion && currentLine == line)
        return;
    if (!commands.contains(line))
        commands.prepend(line);
}

void GsmSMS::submissionFailed()
{
    creditSubmission(false);
}

void GsmSMS::creditSubmission(bool ok)
{
    if (!inFlight.silent)
        emit signalSMSsent(inFlight.phone, ok);
}

int GsmSMS::unsentCount() const
{
    return int(submissions.size()) + (current == Command::SubmitResult && !submitCredited ? 1 : 0);
}

QList<GsmSMS::UnsentSms> GsmSMS::unsentMessages() const
{
    QList<UnsentSms> unsent;
    if (current == Command::SubmitResult && !submitCredited)
        unsent.append({inFlight.phone, inFlight.text, true});
    for (const Submission &submission : submissions)
        unsent.append({submission.phone, submission.text, false});
    return unsent;
}

void GsmSMS::setListing(bool on)
{
    listing = on;
    if (!listing)
        commands.removeIf([](const QByteArray &line) { return line.startsWith("AT+CMGL="); });
}

void GsmSMS::handOverUnsent(GsmSMS &to)
{
    if (current == Command::SubmitPrompt && port.isOpen()) {
        // Leave a text entry the modem may have begun, before the port goes to the other link.
        port.write(QByteArray(1, escape));
        port.flush();
    }
    QList<Submission> moved = std::exchange(submissions, {});
    for (Submission &submission : moved) {
        submission.silent = true;
        submission.refusals = 0;
    }
    to.submissions = moved + to.submissions;
    to.sendNext();
}

bool GsmSMS::answerValue(const QByteArray &buffer, const QByteArray &label, QByteArray &value)
{
    const qsizetype at = buffer.indexOf(label);
    if (at < 0)
        return false;
    const qsizetype from = at + label.size();
    const qsizetype end = buffer.indexOf("\r\n", from);
    if (end < 0)
        return false;
    value = buffer.mid(from, end - from).simplified();
    return !value.isEmpty();
}

void GsmSMS::readyRead()
{
    receiveBuffer += port.readAll();
    qsizetype lf;
    while ((lf = receiveBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = receiveBuffer.left(lf);
        receiveBuffer.remove(0, lf + 1);
        handleLine(line);
        if (!port.isOpen())
            return; // a handler closed the link
    }
    if (cleanLine(receiveBuffer) == ">") {
        receiveBuffer.clear();
        handlePrompt();
        return;
    }
    if (receiveBuffer.size() > maxLineLength) {
        qInfo("GSM modem: %lld bytes without a line end dropped", qlonglong(receiveBuffer.size()));
        receiveBuffer.clear();
    }
}

void GsmSMS::handlePrompt()
{
    heardModem();
    if (current != Command::SubmitPrompt || submissions.isEmpty()) {
        port.write(QByteArray(1, escape)); // a prompt nobody asked for is cancelled
        return;
    }
    inFlight = submissions.takeFirst();
    port.write(inFlight.pdu + ctrlZ);
    current = Command::SubmitResult;
    submitCredited = false;
    restartTimer();
}

void GsmSMS::handleLine(const QByteArray &raw)
{
    const QByteArray line = cleanLine(raw);
    if (line.isEmpty())
        return;
    heardModem();
    if (line.size() >= 2 && line.left(2).toUpper() == "AT")
        return; // the modem's echo of a command

    if (line == "OK") {
        finishCommand(true, QByteArray());
        return;
    }
    if (line == "ERROR") {
        finishCommand(false, QByteArray());
        return;
    }
    if (line.startsWith("+CME ERROR:") || line.startsWith("+CMS ERROR:")) {
        // Verbose texts, since "AT+CMEE=2".
        finishCommand(false, line.mid(11).simplified());
        return;
    }

    if (listedPduExpected && !line.startsWith('+')) {
        listedPduExpected = false;
        handleListedPdu(line);
        return;
    }
    if (line.startsWith('+')) {
        const qsizetype colon = line.indexOf(':', 3 < line.size() ? 3 : line.size());
        if (colon > 0) {
            handleResultLine(line.left(colon + 1), line.mid(colon + 1).simplified());
            return;
        }
    }
    if (answerLines.size() >= maxAnswerLines)
        answerLines.removeFirst();
    answerLines.append(line);
}

void GsmSMS::finishCommand(bool ok, const QByteArray &errorText)
{
    probeOutstanding = false;
    if (!errorText.isEmpty())
        reportError(QString::fromLatin1(errorText));
    else if (ok)
        clearError();
    const QList<QByteArray> lines = std::exchange(answerLines, {});
    listedPduExpected = false;
    if (!port.isOpen())
        return; // a script handler closed the link
    // The identity is told by its lines, whichever command the answer ends: it may come late.
    if (ok && readIdentity(lines) && !port.isOpen())
        return;

    if (current == Command::None || (current == Command::Sync && !syncAnswered)) {
        // The result of a command given up earlier, or of a probe; the command in flight still waits
        // for its own.
        if (!lateCommands.isEmpty())
            finishLate(lateCommands.takeFirst(), ok);
        restartTimer();
        sendNext();
        return;
    }

    const Command finished = current;
    current = Command::None;
    switch (finished) {
    case Command::Sync:
        // In step again: a given-up command that has not answered by now never will.
        lateCommands.clear();
        resyncNeeded = false;
        break;
    case Command::SubmitPrompt:
        // Refused before the prompt: offered again, but not without end.
        if (!submissions.isEmpty() && ++submissions.first().refusals >= maxSubmitRefusals) {
            inFlight = submissions.takeFirst();
            qInfo("GSM modem: SMS given up after %d refusals", maxSubmitRefusals);
            submissionFailed();
        }
        break;
    case Command::SubmitResult:
        if (!submitCredited) {
            submitCredited = true;
            creditSubmission(ok);
        }
        break;
    case Command::Deletion:
        finishDeletion(currentLine, ok);
        break;
    default:
        break;
    }
    if (!port.isOpen())
        return; // a script handler closed the link
    restartTimer();
    sendNext();
}

void GsmSMS::finishLate(const QByteArray &line, bool ok)
{
    // Of the commands given up, only a deletion still waits for its result.
    if (line.startsWith("AT+CMGD="))
        finishDeletion(line, ok);
}

void GsmSMS::finishDeletion(const QByteArray &line, bool ok)
{
    const uint index = line.mid(8).split(',').value(0).toUInt();
    outstandingDeletions.remove(index);
    if (!ok)
        qInfo("GSM modem: the modem refused to delete stored message %u", index);
}

bool GsmSMS::readIdentity(const QList<QByteArray> &lines)
{
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + "\r\n";
    QByteArray newManufacturer, newModel, newImei;
    if (answerValue(text, "Manufacturer:", newManufacturer) && answerValue(text, "Model:", newModel) &&
        answerValue(text, "IMEI:", newImei) &&
        (newManufacturer != manufacturer || newModel != model || newImei != imei)) {
        manufacturer = newManufacturer;
        model = newModel;
        imei = newImei;
        emit signalModel(manufacturer, model, imei);
        return true;
    }
    return false;
}

void GsmSMS::reportError(const QString &text)
{
    if (text == lastError)
        return;
    lastError = text;
    emit signalError(text);
}

void GsmSMS::clearError()
{
    if (lastError.isEmpty())
        return;
    lastError.clear();
    emit signalError(QString());
}

void GsmSMS::handleResultLine(const QByteArray &label, const QByteArray &value)
{
    if (current == Command::Sync && label == syncLabel)
        syncAnswered = true;
    if (label == "+CSQ:") {
        uchar newLevel = 0;
        if (!value.isEmpty()) {
            bool ok = false;
            const uint rssi = value.split(',').value(0).trimmed().toUInt(&ok);
            if (!ok)
                return;
            newLevel = rssi > 98 ? 0 : uchar(qMin(100u, (rssi + 1) * 100 / 32));
        }
        if (newLevel != level) {
            level = newLevel;
            emit signalLevel(level);
        }
    } else if (label == "+CREG:") {
        if (value.isEmpty())
            return;
        bool ok = false;
        uint state = value.split(',').value(1).trimmed().toUInt(&ok);
        if (!ok)
            return;
        if (state >= 6)
            state = 0;
        if (state != registration) {
            registration = uchar(state);
            emit signalOperator(registration, operatorName);
        }
    } else if (label == "+COPS:") {
        if (value.isEmpty())
            return;
        const QList<QByteArray> fields = value.split(',');
        // A numeric operator code: ask once per poll for the name, since some modems keep answering
        // numerically whatever the format.
        if (fields.value(1).trimmed() == "2" && !operatorRequeried) {
            operatorRequeried = true;
            commands.append("AT+COPS=3,1\r\n");
            commands.append("AT+COPS?\r\n");
        }
        QByteArray name = fields.value(2);
        name.replace('"', QByteArray());
        const QString newName = QString::fromLatin1(name);
        if (newName != operatorName) {
            operatorName = newName;
            emit signalOperator(registration, operatorName);
        }
    } else if (label == "+CMGS:") {
        // Credited only to the submission whose result this is.
        if (current == Command::SubmitResult && !submitCredited) {
            submitCredited = true;
            creditSubmission(true);
        }
    } else if (label == "+CMGL:") {
        listedPduExpected = true;
        bool ok = false;
        const uint index = value.split(',').value(0).trimmed().toUInt(&ok);
        listedIndex = ok ? qint64(index) : -1;
    } else if (label == "+CUSD:") {
        const QList<QByteArray> fields = value.split(',');
        const QByteArray coding = fields.value(2).trimmed();
        if (coding != "15" && coding != "72")
            return;
        const QByteArray quoted = fields.value(1).trimmed();
        if (quoted.size() < 3)
            return;
        emit signalUSSDreceived(decodeUssd(quoted.mid(1, quoted.size() - 2), coding.toInt()));
    }
}

void GsmSMS::handleListedPdu(const QByteArray &hex)
{
    if (listedIndex < 0)
        return;
    const uint index = uint(listedIndex);
    listedIndex = -1;
    if (!listing)
        return; // left on the modem for the link that reads them
    if (outstandingDeletions.contains(index)) {
        // Delivered already; its deletion has not gone through yet.
        queueDeletion(index);
        return;
    }
    outstandingDeletions.insert(index);
    commands.prepend(deletionCommand(index));

    QByteArray sender;
    QDateTime dateTime;
    QString text;
    QString whyNot;
    if (decodePdu(QByteArray::fromHex(hex), sender, dateTime, text, partial, &whyNot))
        emit signalSMSreceived(sender, dateTime, text);
    else if (!whyNot.isEmpty())
        qInfo("GSM modem: stored message %u deleted unread (%s)", index, qPrintable(whyNot));
}

void GsmSMS::errorOccurred(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    reportError(port.errorString());
    if (port.isOpen()) {
        closePort();
        if (!timerId)
            timerId = startTimer(pollMs, Qt::CoarseTimer);
    }
}
