// The connection monitor: what the configurators connected on channel 1 of the local channel are told
// about logged-in clients and refused logins. The slots run in this object's thread; the request
// handlers call them with the mutex held, the local connection slots without it.

#include "ConnectionMonitorMessage.h"
#include "VadazServer.h"

#include <QTime>

using namespace ConnectionMonitorMessage;

void VadazServer::newLocalConnection(qintptr id)
{
    localLinks.insert(id);
    sendInfo(id);
    sendInfoWeb(id);
    if (!listenFailures.isEmpty())
        emit serverLink.sendData(id, ConnectionMonitorMessage::listenFailures(listenFailures));
}

void VadazServer::delLocalConnection(qintptr id)
{
    localLinks.remove(id);
}

void VadazServer::sendInfo(qintptr id)
{
    emit serverLink.sendData(id, clientList(OperatorClients, tcpInfoAddress, tcpInfoArmId));
}

void VadazServer::sendInfo()
{
    const QList<qintptr> ids = localLinks.values();
    for (const qintptr id : ids)
        sendInfo(id);
}

void VadazServer::sendInfoWeb(qintptr id)
{
    emit serverLink.sendData(id, clientList(WebClients, webInfoAddress, webInfoArmId));
}

void VadazServer::sendInfoWeb()
{
    const QList<qintptr> ids = localLinks.values();
    for (const qintptr id : ids)
        sendInfoWeb(id);
}

void VadazServer::sendInfoLastError(const QString &text)
{
    sendLoginError(OperatorLoginError, text);
}

void VadazServer::sendInfoLastErrorWeb(const QString &text)
{
    sendLoginError(WebLoginError, text);
}

void VadazServer::sendLoginError(qint8 code, const QString &text)
{
    const QByteArray payload = loginError(Code(code), text, QTime::currentTime());
    const QList<qintptr> ids = localLinks.values();
    for (const qintptr id : ids)
        emit serverLink.sendData(id, payload);
}

void VadazServer::slotListenFailure(const QString &setting, const QString &failure)
{
    if (failure.isEmpty())
        listenFailures.remove(setting);
    else
        listenFailures.insert(setting, failure);
    const QByteArray payload = ConnectionMonitorMessage::listenFailures(listenFailures);
    const QList<qintptr> ids = localLinks.values();
    for (const qintptr id : ids)
        emit serverLink.sendData(id, payload);
}
