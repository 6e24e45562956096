/*
 * Plays the modem end of a pseudo-terminal. Bytes arriving in receive() are gathered into a
 * command line, or into a PDU while textEntry is set; execute() logs and echoes a command and
 * respond() picks the answer from its text, while submit() takes the PDU. Replies pass through
 * output() into one timed queue, which flush() empties as entries fall due, so delays and
 * splitting do not reorder bytes. The fault settings act along that path. Nothing is sent until
 * plug() has succeeded.
 */
#include "ModemSimulator.h"

#include "SimPdu.h"
#include "SimPtyTransport.h"

#include <QDateTime>
#include <QStringEncoder>
#include <QTimer>

namespace {

constexpr char escape = 0x1B;
constexpr char ctrlZ = 0x1A;
constexpr qsizetype maxLine = 1024;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

ModemSimulator::ModemSimulator(QObject *parent) : QObject(parent)
{
    // Single shot, because flush() starts it again for the next entry and leaves it at rest when
    // the queue is empty.
    outputTimer = new QTimer(this);
    outputTimer->setSingleShot(true);
    connect(outputTimer, &QTimer::timeout, this, &ModemSimulator::flush);
}

ModemSimulator::~ModemSimulator()
{
    unplug();
}

void ModemSimulator::setBaud(int baud_)
{
    baud = baud_;
}

bool ModemSimulator::plug(const QString &linkPath)
{
    // Dropping the old terminal first also discards output queued for it, so nothing from an
    // earlier session reaches the new one.
    unplug();
    SimLinkSetup setup;
    setup.transport = SimLinkSetup::Pty;
    setup.baud = baud;
    setup.linkPath = linkPath;
    line = new SimPtyTransport(setup, this);
    connect(line, &SimTransport::received, this, &ModemSimulator::receive);
    if (!line->open(nullptr)) {
        // Deletes the transport that failed to open, so that isPlugged() does not report it as a
        // line.
        unplug();
        return false;
    }
    // A new session starts with echo on and plain errors, whatever the last one set; stored
    // messages, the command log and the fault settings carry over.
    lineBuffer.clear();
    textEntry = false;
    echo = true;
    errorMode = 0;
    return true;
}

void ModemSimulator::unplug()
{
    // The queue is emptied and the timer stopped before the line goes, since flush() writes
    // through the line without testing it.
    queue.clear();
    held.clear();
    outputTimer->stop();
    if (line) {
        line->close();
        delete line;
        line = nullptr;
    }
}

QString ModemSimulator::portName() const
{
    return line ? line->where() : QString();
}

void ModemSimulator::setIdentity(const QByteArray &manufacturer_, const QByteArray &model_,
                                 const QByteArray &imei_)
{
    manufacturer = manufacturer_;
    model = model_;
    imei = imei_;
}

void ModemSimulator::setSignal(int rssi_)
{
    rssi = rssi_;
}

void ModemSimulator::setRegistration(int state)
{
    registration = state;
}

void ModemSimulator::setOperator(const QByteArray &name, const QByteArray &numeric)
{
    operatorName = name;
    operatorNumeric = numeric;
}

void ModemSimulator::setNumericOperatorOnly(bool on)
{
    numericOnly = on;
}

int ModemSimulator::storeMessage(const QByteArray &pduHex)
{
    // Takes the lowest free index: with 1 and 3 in use, the next message gets 2. Without a line
    // the message is still stored, but its notice is lost.
    int index = 1;
    while (stored.contains(index))
        ++index;
    stored.insert(index, pduHex);
    unsolicited("\r\n+CMTI: \"SM\"," + QByteArray::number(index) + "\r\n");
    return index;
}

void ModemSimulator::setUssdAnswer(const QString &text, bool ucs2)
{
    ussdAnswer = text;
    ussdUcs2 = ucs2;
}

void ModemSimulator::setAnswerDelay(int ms)
{
    answerDelayMs = ms;
}

void ModemSimulator::setSplit(int bytes, int gapMs)
{
    chunkBytes = bytes;
    chunkGapMs = gapMs;
}

void ModemSimulator::setMerge(bool on)
{
    merge = on;
}

void ModemSimulator::setSilent(bool on)
{
    silent = on;
}

void ModemSimulator::refuse(const QByteArray &prefix, const QByteArray &result, int times)
{
    refusals.append(Rule{prefix, result, times});
}

void ModemSimulator::ignore(const QByteArray &prefix, int times)
{
    ignored.append(Rule{prefix, QByteArray(), times});
}

void ModemSimulator::delay(const QByteArray &prefix, int ms, int times)
{
    delayed.append(Rule{prefix, QByteArray(), times, ms});
}

void ModemSimulator::clearFaults()
{
    // Output already queued keeps its due time, and held text still rides with the next answer.
    // The USSD delay is left as it is.
    answerDelayMs = 0;
    chunkBytes = 0;
    merge = false;
    silent = false;
    submitDelayMs = 0;
    refusals.clear();
    ignored.clear();
    delayed.clear();
}

void ModemSimulator::setSubmitDelay(int ms)
{
    submitDelayMs = ms;
}

void ModemSimulator::setUssdDelay(int ms)
{
    ussdDelayMs = ms;
}

int ModemSimulator::countCommands(const QByteArray &prefix) const
{
    // Unanswered commands count too, as execute() logs before it responds. The match is
    // case-sensitive, and submitted PDUs are not in the log.
    int count = 0;
    for (const QByteArray &line : commandLog)
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

void ModemSimulator::receive(const QByteArray &bytes)
{
    // Input may arrive in pieces of any size, so lineBuffer and textEntry carry over between
    // calls. The mode is tested for each byte because a command in this block can switch it for
    // the bytes right behind.
    for (const char c : bytes) {
        if (textEntry) {
            // Line ends are skipped in a PDU, so the LF of a CR LF after AT+CMGS does not become
            // part of it.
            if (c == ctrlZ) {
                textEntry = false;
                submit(std::exchange(lineBuffer, QByteArray()));
            } else if (c == escape) {
                textEntry = false; // the terminal gave up the message
                lineBuffer.clear();
            } else if (c != '\r' && c != '\n' && lineBuffer.size() < 4 * maxLine) {
                lineBuffer.append(c);
            }
            continue;
        }
        if (c == escape) {
            lineBuffer.clear();
        } else if (c == '\r') {
            // The buffer is emptied before the command runs, so a PDU that follows AT+CMGS starts
            // from nothing.
            const QByteArray command = std::exchange(lineBuffer, QByteArray());
            if (!command.isEmpty())
                execute(command);
            // A slot connected to commandReceived can call unplug(); the rest of the block then
            // belongs to a closed session.
            if (!line)
                return;
        } else if (c != '\n' && lineBuffer.size() < maxLine) {
            lineBuffer.append(c);
        }
    }
}

std::optional<ModemSimulator::Rule> ModemSimulator::takeRule(QList<Rule> &rules, const QByteArray &key)
{
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (key.startsWith(rules[i].prefix)) {
            // Copied before the count goes down, since removal destroys the list entry. A rule
            // with times 2 serves two matching keys and is gone after the second.
            const Rule rule = rules[i];
            if (--rules[i].times <= 0)
                rules.removeAt(i);
            return rule;
        }
    }
    return std::nullopt;
}

bool ModemSimulator::applyRules(const QByteArray &key)
{
    // Ignoring wins over refusing, and a refusal waiting for the same key is then not used up.
    if (takeRule(ignored, key))
        return true;
    if (const std::optional<Rule> refusal = takeRule(refusals, key)) {
        answer("\r\n" + refusal->result + "\r\n");
        return true;
    }
    return false;
}

QByteArray ModemSimulator::errorResult(const QByteArray &text, bool sms) const
{
    if (errorMode == 0)
        return "\r\nERROR\r\n";
    return "\r\n" + QByteArray(sms ? "+CMS ERROR: " : "+CME ERROR: ") + text + "\r\n";
}

void ModemSimulator::execute(const QByteArray &line)
{
    commandLog.append(line);
    emit commandReceived(line);
    // Queued before the command is handled, so ATE0 is itself still echoed.
    if (echo)
        output(line + '\r', 0);
    const std::optional<Rule> late = takeRule(delayed, line);
    // Each answer() made inside respond() adds this delay; clearing it afterwards keeps it off the
    // answer to a PDU that follows.
    commandDelayMs = late ? late->delayMs : 0;
    respond(line);
    commandDelayMs = 0;
}

void ModemSimulator::respond(const QByteArray &line)
{
    // Rules see the line as received, while the comparisons below use an upper-case copy: a rule
    // for "AT+CSQ" misses "at+csq". Silence is tested first, so it uses up no ignore or refuse
    // rule.
    if (silent || applyRules(line))
        return;

    const QByteArray command = line.toUpper();
    static const QByteArray ok("\r\nOK\r\n");
    if (command == "AT" || command == "ATV1" || command == "AT+CMGF=0") {
        answer(ok);
    } else if (command == "ATE0" || command == "ATE1") {
        echo = command == "ATE1";
        answer(ok);
    } else if (command.startsWith("AT+CMEE=")) {
        errorMode = command.mid(8).toInt();
        answer(ok);
    } else if (command == "ATI") {
        answer("\r\nManufacturer: " + manufacturer + "\r\nModel: " + model +
               "\r\nRevision: 1.0\r\nIMEI: " + imei + "\r\n\r\nOK\r\n");
    } else if (command == "AT+CSQ") {
        answer("\r\n+CSQ: " + QByteArray::number(rssi) + ",99\r\n\r\nOK\r\n");
    } else if (command == "AT+CREG?") {
        answer("\r\n+CREG: 0," + QByteArray::number(registration) + "\r\n\r\nOK\r\n");
    } else if (command.startsWith("AT+COPS=3,")) {
        operatorFormat = command.mid(10).toInt();
        answer(ok);
    } else if (command == "AT+COPS?") {
        // A numeric name is reported as format 2, even when another format was asked for.
        const bool numeric = numericOnly || operatorFormat == 2;
        if (registration != 1 && registration != 5)
            answer("\r\n+COPS: 0\r\n\r\nOK\r\n");
        else
            answer("\r\n+COPS: 0," + QByteArray::number(numeric ? 2 : operatorFormat) + ",\"" +
                   (numeric ? operatorNumeric : operatorName) + "\"\r\n\r\nOK\r\n");
    } else if (command.startsWith("AT+CMGS=")) {
        // From here receive() collects a PDU until Ctrl-Z or escape. A refused or ignored AT+CMGS
        // does not get this far, so the input after it is still read as commands.
        textEntry = true;
        expectedLength = command.mid(8).toInt();
        answer("\r\n> ");
    } else if (command == "AT+CMGL=4") {
        listMessages();
    } else if (command.startsWith("AT+CMGD=")) {
        const int index = command.mid(8).split(',').value(0).toInt();
        if (stored.remove(index))
            answer(ok);
        else
            answer(errorResult("invalid memory index", true));
    } else if (command.startsWith("AT+CUSD=1,")) {
        answerUssd(line);
    } else {
        answer(errorResult("unknown", false));
    }
}

void ModemSimulator::submit(const QByteArray &pduHex)
{
    if (silent || applyRules("PDU"))
        return;
    const SimPdu::Submit message = SimPdu::parseSubmit(pduHex);
    // The length announced with AT+CMGS must equal the PDU's own, counted without the service
    // centre part.
    if (!message.ok || message.tpduLength != expectedLength) {
        answer(errorResult("invalid PDU mode parameter", true));
        return;
    }
    sentMessages.append(SentSms{message.number, message.text, pduHex});
    emit messageSent(message.number, message.text);
    // The reference is one octet: the first message gets 1, and 255 is followed by 0.
    messageReference = (messageReference + 1) % 256;
    // Bypasses answer(), so held unsolicited text stays back for a later answer.
    output("\r\n+CMGS: " + QByteArray::number(messageReference) + "\r\n\r\nOK\r\n",
           answerDelayMs + submitDelayMs);
}

void ModemSimulator::listMessages()
{
    QByteArray text;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const QByteArray octets = QByteArray::fromHex(it.value());
        // The leading octet gives the length of the service centre part, and neither counts here:
        // a PDU starting with 07 is 8 octets longer than the reported length.
        const int tpduLength = octets.isEmpty() ? 0 : int(octets.size()) - 1 - quint8(octets[0]);
        text += "\r\n+CMGL: " + QByteArray::number(it.key()) + ",0,," + QByteArray::number(tpduLength) +
                "\r\n" + it.value();
    }
    answer(text.isEmpty() ? QByteArray("\r\nOK\r\n") : text + "\r\n\r\nOK\r\n");
}

void ModemSimulator::answerUssd(const QByteArray &line)
{
    const QList<QByteArray> fields = line.mid(10).split(',');
    const QByteArray quoted = fields.value(0);
    if (quoted.size() < 2 || fields.value(1) != "15") {
        answer(errorResult("invalid parameter", false));
        return;
    }
    requests.append(SimPdu::unpackUssd(QByteArray::fromHex(quoted.mid(1, quoted.size() - 2))));

    QByteArray reply;
    if (ussdUcs2) {
        QStringEncoder encoder(QStringEncoder::Utf16BE);
        reply = "\r\n+CUSD: 0,\"" + QByteArray(encoder.encode(ussdAnswer)).toHex().toUpper() + "\",72\r\n";
    } else {
        reply = "\r\n+CUSD: 0,\"" + SimPdu::packUssd(ussdAnswer.toLatin1()).toHex().toUpper() + "\",15\r\n";
    }
    // With merge, OK and the network's reply go out as one block; otherwise the reply follows OK
    // as a separate, later entry.
    if (merge) {
        answer("\r\nOK\r\n" + reply);
        return;
    }
    answer("\r\nOK\r\n");
    output(reply, answerDelayMs + ussdDelayMs);
}

void ModemSimulator::answer(const QByteArray &text)
{
    // Taking the held text empties it, so each notice goes out once. The prompt of AT+CMGS carries
    // it as well.
    output(text + std::exchange(held, QByteArray()), answerDelayMs + commandDelayMs);
}

void ModemSimulator::unsolicited(const QByteArray &text)
{
    if (merge)
        held += text;
    else if (line)
        output(text, 0);
}

void ModemSimulator::output(const QByteArray &data, int delayMs)
{
    if (!line || data.isEmpty())
        return;
    // Output keeps its order: nothing goes out before what was queued earlier.
    qint64 due = qMax(now() + delayMs, lastDue);
    // With 10 bytes, pieces of 4 and a gap of 10 ms, the pieces fall due at 0, 10 and 20 ms. The
    // loop ends at 30, so one gap is taken back and lastDue is the time of the last piece.
    if (chunkBytes > 0) {
        for (qsizetype i = 0; i < data.size(); i += chunkBytes) {
            queue.append(Pending{due, data.mid(i, chunkBytes)});
            due += chunkGapMs;
        }
        due -= chunkGapMs;
    } else {
        queue.append(Pending{due, data});
    }
    lastDue = due;
    flush();
}

void ModemSimulator::flush()
{
    const qint64 t = now();
    while (!queue.isEmpty() && queue.first().due <= t)
        line->write(queue.takeFirst().data);
    // Only the first entry needs the timer, since later ones may not overtake it.
    if (!queue.isEmpty())
        outputTimer->start(int(qMax<qint64>(0, queue.first().due - t)));
}
