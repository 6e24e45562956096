// The requests a link sends: short commands and the device commands of VadazClientA. Each is one
// uncompressed frame, dropped while the link is down or its login has not ended.

#include "VadazClient.h"

#include "ConsoleRequests.h"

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

void VadazClient::setAlarmReason(quint8 console, qint32 alarm, const QString &text)
{
    ClientMessage request(ConsoleRequest::SetReason);
    request << console << alarm << text;
    send(request);
}

void VadazClient::setAlarmMeasures(quint8 console, qint32 alarm, const QString &text)
{
    ClientMessage request(ConsoleRequest::SetMeasures);
    request << console << alarm << text;
    send(request);
}

void VadazClient::markAlarmTreated(quint8 console, qint32 alarm)
{
    ClientMessage request(ConsoleRequest::MarkTreated);
    request << console << alarm;
    send(request);
}
