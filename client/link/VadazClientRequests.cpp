// The requests a link sends: short commands and the device commands of VadazClientA. Each is one
// uncompressed frame, dropped while the link is down or its login has not ended. An operator's treatments
// of alarms (reason, measures, the move to the treated list) go through the worker, which holds each until
// the console's alarm copy is the server's; the operator is told of every one that could not be sent,
// with the alarm it named.

#include "VadazClient.h"

#include "ConsoleRequests.h"
#include "EventRecord.h"
#include "VadazPKU.h"

#include <QTimer>

void VadazClient::sendCommand(quint8 command)
{
    send(ClientMessage(command));
}

void VadazClient::sendPkuCommand(quint8 command, quint8 console)
{
    sendBytes(LinkWorker::consoleRequest(command, console), false);
}

void VadazClient::sendPkuSubCommand(quint8 command, quint8 console, quint8 sub)
{
    sendBytes(LinkWorker::consoleRequest(command, console, sub), false);
}

// The action byte travels before the relay or reader number.
void VadazClient::controlRelay(quint8 console, quint16 relay, quint8 action, quint8 program, quint16 time1,
                               quint16 time2)
{
    ClientMessage request(ConsoleRequest::RelayControl);
    request << console << action << relay << program << time1 << time2;
    send(request);
}

void VadazClient::controlReader(quint8 console, quint16 reader, quint8 action)
{
    ClientMessage request(ConsoleRequest::ReaderControl);
    request << console << action << reader;
    send(request);
}

void VadazClient::controlObjectSet(quint8 console, const QSet<quint16> &zones, quint8 code)
{
    ClientMessage request(ConsoleRequest::ZoneControl);
    request << console << code << zones;
    send(request);
}

// Console, then the zone's device address and element number.
void VadazClient::requestAdcHistorySize(quint8 console, quint16 zone)
{
    ClientMessage request(ConsoleRequest::HistorySize);
    request << console << quint8(zone >> 8) << quint8(zone & 0xFF);
    send(request);
}

void VadazClient::requestValues(quint8 console, const QSet<quint16> &zones, quint8 kind)
{
    ClientMessage request(ConsoleRequest::MeasurementRequest);
    request << console << zones << kind;
    send(request);
}

void VadazClient::sendDeviceBeep(quint8 console, quint8 device, quint8 action)
{
    ClientMessage request(ConsoleRequest::DeviceBeep);
    request << console << device << action;
    send(request);
}

void VadazClient::sendDeviceText(quint8 console, quint8 device, const QString &text)
{
    ClientMessage request(ConsoleRequest::DeviceText);
    request << console << device << text;
    send(request);
}

void VadazClient::addNote(quint8 console, quint16 partition, const QString &text)
{
    ClientMessage request(ConsoleRequest::WriteNote);
    request << console << partition << text;
    send(request);
}

bool VadazClient::setAlarmReason(quint8 console, qint32 alarm, const QString &text, const QByteArray &chosen)
{
    ClientMessage request(ConsoleRequest::SetReason);
    request << console << alarm << text;
    return sendTreatment(request, console, alarm, chosen);
}

bool VadazClient::setAlarmMeasures(quint8 console, qint32 alarm, const QString &text,
                                   const QByteArray &chosen)
{
    ClientMessage request(ConsoleRequest::SetMeasures);
    request << console << alarm << text;
    return sendTreatment(request, console, alarm, chosen);
}

bool VadazClient::markAlarmTreated(quint8 console, qint32 alarm, const QByteArray &chosen)
{
    ClientMessage request(ConsoleRequest::MarkTreated);
    request << console << alarm;
    return sendTreatment(request, console, alarm, chosen);
}

bool VadazClient::sendTreatment(const ClientMessage &request, quint8 console, qint32 alarm,
                                const QByteArray &chosen)
{
    // The alarm as the operator chose it: the record the window showed, or its record in the copy now, by
    // which the worker finds it again should the copy be filled anew before it can go.
    QByteArray record = chosen.size() == EventRecord::size ? chosen : QByteArray();
    if (VadazPKU *copy = consoleOf(console);
        record.isEmpty() && copy && alarm >= 0 && alarm < copy->alarms.count())
        record = copy->alarms.recordBytes(alarm).left(EventRecord::size);
    const QByteArray payload = request.bytes();
    if (!established) {
        treatmentsRefused({payload}, {record}, LinkWorker::LinkDown);
        return false;
    }
    toWorker([worker = worker, payload, record] { worker->treat(payload, record); });
    return true;
}

void VadazClient::treatmentsRefused(const QByteArrayList &payloads, const QByteArrayList &records, int why)
{
    // Those refused together (a link lost with several waiting, several rows sent to the archive) are said
    // in one text, after the work that refuses them.
    if (refusals.isEmpty())
        QTimer::singleShot(0, this, &VadazClient::tellRefusals);
    Refusal &refusal = refusals[why];
    refusal.payloads += payloads;
    refusal.records += records;
}

void VadazClient::tellRefusals()
{
    const QMap<int, Refusal> told = std::exchange(refusals, {});
    // A server the list gives no name is named by its number.
    const QString server =
        name.isEmpty() ? QStringLiteral("№%1").arg(index) : QStringLiteral("«%1»").arg(name);
    for (auto it = told.cbegin(); it != told.cend(); ++it) {
        QString head;
        QString tail;
        switch (it.key()) {
        case LinkWorker::LinkDown:
            head = QStringLiteral("Нет связи с сервером %1. Не отправлено:").arg(server);
            tail = QStringLiteral("Повторите, когда связь восстановится.");
            break;
        case LinkWorker::NotOnServer:
            head = QStringLiteral("В журнале тревог сервера %1 выбранной тревоги больше нет: журнал заменён "
                                  "(например, восстановлен из резервной копии). Не отправлено:")
                       .arg(server);
            break;
        case LinkWorker::NotChecked:
            head =
                QStringLiteral("Копия журнала тревог не сверена с сервером %1. Не отправлено:").arg(server);
            tail = QStringLiteral("Повторите позже.");
            break;
        case LinkWorker::TooMany:
            head = QStringLiteral(
                       "Слишком много команд ждут сверки журнала тревог с сервером %1. Не отправлено:")
                       .arg(server);
            tail = QStringLiteral("Повторите позже.");
            break;
        case LinkWorker::ConsoleGone:
            head = QStringLiteral("Сервер %1 больше не передаёт этот пульт. Не отправлено:").arg(server);
            break;
        default:
            head = QStringLiteral(
                       "Журнал тревог сервера %1 заполняется заново, выбранной тревоги в нём ещё нет. "
                       "Не отправлено:")
                       .arg(server);
            tail = QStringLiteral("Выберите тревогу снова.");
            break;
        }
        QStringList lines{head};
        const Refusal &refusal = it.value();
        for (int i = 0; i < refusal.payloads.size(); ++i) {
            if (i == namedRefusals) {
                lines << QStringLiteral("и ещё %1").arg(refusal.payloads.size() - i);
                break;
            }
            lines << QStringLiteral("— ") + treatmentText(refusal.payloads.at(i), refusal.records.value(i));
        }
        if (!tail.isEmpty())
            lines << tail;
        emit signalCommandRefused(index, lines.join(QLatin1Char('\n')));
    }
}

QString VadazClient::treatmentText(const QByteArray &payload, const QByteArray &record) const
{
    ClientMessage in(payload);
    quint8 console = 0;
    qint32 alarm = 0;
    QString text;
    in >> console >> alarm;
    if (in.command() != ConsoleRequest::MarkTreated)
        in >> text;
    // The alarm as its row named it when it was chosen: by its record, else by its place in the journal,
    // as the row's number shows it.
    QString what = QStringLiteral("№%1 пульта %2").arg(alarm).arg(console);
    VadazPKU *copy = consoleOf(console);
    if (copy && record.size() >= EventRecord::size && record.count('\0') != record.size()) {
        const EventRecord r = EventRecord::fromBytes(record);
        QString when;
        VadazEvent::appendDateText(when, r);
        when += QLatin1Char(' ');
        VadazEvent::appendTimeText(when, r);
        what = QStringLiteral("«%1» %2, %3, пульт %4")
                   .arg(copy->alarms.eventTextOf(r), when, VadazEvent::addressOf(r))
                   .arg(console);
    }
    switch (in.command()) {
    case ConsoleRequest::SetReason:
        return QStringLiteral("причина «%1» тревоги %2").arg(text, what);
    case ConsoleRequest::SetMeasures:
        return QStringLiteral("принятые меры «%1» тревоги %2").arg(text, what);
    default:
        return QStringLiteral("перенос в архив тревоги %1").arg(what);
    }
}
