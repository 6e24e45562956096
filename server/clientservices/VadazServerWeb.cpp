// The web API: the WebSocket worker, the admission of web connections, the identification of their
// workstation ("armId") and operator ("userId"), and the dispatch of their requests.

#include "VadazServer.h"

#include "AdmissionPolicy.h"
#include "ConnectionTexts.h"
#include "VadazPKUnetS.h"
#include "WebLists.h"
#include "WebReply.h"
#include "WebRequest.h"
#include "WebThread.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

using namespace WebReply;

namespace {

// Failed identifications from one address within one tick that ban it: the failure that finds this
// many before it bans.
constexpr int failuresBeforeBan = 2;

QString funct(WebFunction function)
{
    return jsonText(QStringLiteral("funct"), webFunctionName(function));
}

QString ret(bool value)
{
    return jsonBool(QStringLiteral("ret"), value);
}

} // namespace

void VadazServer::createWebWorker()
{
    threadWeb = new QThread;
    threadWeb->setObjectName(QStringLiteral("WebThread"));
    web = new WebThread;
    web->moveToThread(threadWeb);
    connect(threadWeb, &QThread::started, web, &WebThread::process);
    connect(threadWeb, &QThread::finished, web, &QObject::deleteLater);
    connect(threadWeb, &QThread::finished, threadWeb, &QObject::deleteLater);
    connect(web, &WebThread::newConnection, this, &VadazServer::newWebConnection);
    // A stranger's identification that the login refuses ranks as refused as soon as it is read.
    web->setJudge(
        [this](const QHostAddress &peer, const QString &text) { return refusesWebStranger(peer, text); });
    connect(web, &WebThread::delConnection, this, &VadazServer::delWebConnection);
    connect(web, &WebThread::frameReceivedText, this, &VadazServer::webMessage);
    connect(web, &WebThread::signalListenFailure, this, &VadazServer::slotListenFailure);
    // A web client that sends requests faster than they are answered waits for its own answers, as an
    // operator client does.
    web->setInboundLimit(inboundMessages);
}

void VadazServer::startWebWorker()
{
    if (threadWeb && web) {
        threadWeb->start();
        QTimer::singleShot(startDelayMs, web.data(), &WebThread::startServer);
    }
}

void VadazServer::setWebListenAddress(const QHostAddress &address, quint16 port)
{
    if (web)
        web->setListenAddress(address, port);
}

void VadazServer::setWebTls(bool on, const QString &certificateFolder)
{
    if (web)
        web->setTls(on, certificateFolder);
}

void VadazServer::setWebIdentifyTimeout(int ms)
{
    if (web)
        web->setIdentifyTimeout(ms);
}

WebThread *VadazServer::webWorker() const
{
    return web.data();
}

QHostAddress VadazServer::webPeerAddress(qintptr id) const
{
    return web ? web->peerAddress(id) : QHostAddress();
}

void VadazServer::sendToWeb(qintptr id, const QString &text)
{
    if (web && !text.isEmpty())
        web->queueText(id, text);
}

void VadazServer::dropWeb(qintptr id)
{
    if (web)
        emit web->signalDeleteSocket(id);
}

void VadazServer::webMessage(qintptr id, const QString &text)
{
    frameReceived(id, text);
    if (web)
        web->messageHandled(id);
}

void VadazServer::newWebConnection(qintptr id, const QHostAddress &peer)
{
    QMutexLocker lock(&mutex);
    if (webPending.size() >= floodLimit) {
        // The entries leave the list only as their disconnects arrive.
        for (const qintptr waiting : std::as_const(webPending))
            dropWeb(waiting);
        webLog.write(ConnectionTexts::flood());
    }
    webPending.append(id);
    // (The connection may be gone from the web server already, reset for room: its address is the one
    // taken when it was accepted.)
    webLines.stranger(id, peer, ConnectionTexts::attempt().arg(peer.toString()),
                      StrangerLines::Said::Attempt);
}

void VadazServer::delWebConnection(qintptr id)
{
    QMutexLocker lock(&mutex);
    if (webInfoAddress.remove(id) > 0) {
        webInfoArmId.remove(id);
        sendInfoWeb();
    }
    // The leaving of a connection that named a workstation (a known client's, or a stranger's).
    const auto address = webAddress.constFind(id);
    if (address != webAddress.cend()) {
        const QString line = ConnectionTexts::disconnect().arg(address.value(), webArmId.value(id));
        if (webArm.contains(id))
            webLines.client(id, line);
        else
            webLines.stranger(id, QHostAddress(address.value()), line, StrangerLines::Said::Leaving);
    }
    webLines.ended(id);
    webPending.removeAll(id);
    webArm.remove(id);
    webOperator.remove(id);
    webLiveEvents.remove(id);
    webAddress.remove(id);
    webArmId.remove(id);
}

bool VadazServer::checkAccessPKUWeb(quint8 workstation, quint8 console) const
{
    if (!consoles || !consoles->contains(console) || excludedPKU.contains(console))
        return false;
    const auto set = base.workstationConsoles.constFind(workstation);
    return set != base.workstationConsoles.cend() && set->contains(console);
}

void VadazServer::frameReceived(qintptr id, const QString &text)
{
    // The request of a connection that is already being closed is not handled.
    if (!web || !web->isOpen(id))
        return;
    QMutexLocker lock(&mutex);
    const QHostAddress address = webPeerAddress(id);
    if (webBanned.contains(address))
        return;
    const WebRequest request(text);
    const WebFunction function = request.function();
    if (function == WebFunction::ArmId) {
        sendToWeb(id, webIdentify(id, request, address));
        return;
    }
    const auto arm = webArm.constFind(id);
    if (arm == webArm.cend()) {
        // A connection whose workstation is not identified is a stranger: its line within what strangers
        // may write.
        webLines.stranger(id, address, ConnectionTexts::refused().arg(address.toString()),
                          StrangerLines::Said::Refused);
        dropWeb(id);
        return;
    }
    const quint8 workstation = arm.value();

    QString reply;
    switch (function) {
    case WebFunction::Unknown:
        return;
    case WebFunction::UserId:
        reply = webOperatorLogin(id, request, address);
        break;
    case WebFunction::GetListPKU:
        reply = webListPKU(workstation);
        break;
    default:
        reply = int(function) >= int(WebFunction::GetDeviceDescription)
                    ? webObjectRequest(id, workstation, request)
                    : webConsoleQuery(workstation, request);
        break;
    }
    sendToWeb(id, reply);
}

VadazServer::WebLogin VadazServer::webLoginOf(const WebRequest &request, const QHostAddress &address,
                                              std::optional<quint8> *workstation) const
{
    const std::optional<quint8> known =
        identifiedWorkstation(request.readText(QStringLiteral("id")), address);
    if (workstation)
        *workstation = known;
    if (!known)
        return WebLogin::UnknownWorkstation;
    // Web clients present the stored digest itself, in Base64.
    const QString expected = QString::fromLatin1(base.workstationSecrets.value(*known).toBase64());
    return request.readText(QStringLiteral("pwd")) == expected ? WebLogin::Accepted : WebLogin::WrongPassword;
}

bool VadazServer::refusesWebStranger(const QHostAddress &peer, const QString &text) const
{
    const WebRequest request(text);
    return request.function() == WebFunction::ArmId && webLoginOf(request, peer) != WebLogin::Accepted;
}

QString VadazServer::webIdentify(qintptr id, const WebRequest &request, const QHostAddress &address)
{
    const QString armid = request.readText(QStringLiteral("id"));
    const QString addressText = address.toString();
    webAddress[id] = addressText;
    webArmId[id] = armid;
    // A refusal of a connection not known yet is a stranger's line, and the stranger has shown nothing
    // worth its place.
    const auto refusal = [&](const QString &line, StrangerLines::Said said) {
        if (webArm.contains(id)) {
            webLines.client(id, line);
        } else {
            webLines.stranger(id, address, line, said, armid);
            if (web)
                web->refused(id);
        }
        sendInfoLastErrorWeb(line);
    };

    std::optional<quint8> workstation;
    const WebLogin login = webLoginOf(request, address, &workstation);
    if (login == WebLogin::UnknownWorkstation) {
        refusal(ConnectionTexts::unknownWorkstation().arg(addressText, armid),
                StrangerLines::Said::UnknownWorkstation);
        return reply({funct(WebFunction::ArmId), ret(false)});
    }
    webPending.removeAll(id);

    if (login == WebLogin::WrongPassword) {
        int &failures = webFailures[address];
        if (failures >= failuresBeforeBan)
            webBanned.insert(address);
        ++failures;
        refusal(ConnectionTexts::wrongPassword().arg(addressText, armid), StrangerLines::Said::WrongPassword);
        return reply({funct(WebFunction::ArmId), ret(false)});
    }
    // Its requests may be longer than a login message from now on.
    if (web && !web->admit(id)) {
        const QString line =
            ConnectionTexts::noRoom().arg(addressText, armid).arg(AdmissionPolicy::bounds().known);
        webLines.client(id, line);
        sendInfoLastErrorWeb(line);
        return reply({funct(WebFunction::ArmId), ret(false)});
    }
    webArm[id] = *workstation;
    webLines.client(id, ConnectionTexts::connected().arg(addressText, armid));
    webInfoAddress[id] = addressText;
    webInfoArmId[id] = armid;
    sendInfoWeb();
    return reply({funct(WebFunction::ArmId), ret(true)});
}

QString VadazServer::webOperatorLogin(qintptr id, const WebRequest &request, const QHostAddress &address)
{
    // Characters outside the Base64 alphabet are skipped.
    const QByteArray secret = QByteArray::fromBase64(request.readText(QStringLiteral("pwd")).toUtf8());
    const quint8 op = base.operatorOfDigest(secret);
    const QString pwd = QStringLiteral("pwd");
    if (op == 0) {
        ++webFailures[address];
        webOperator.remove(id);
        return reply({funct(WebFunction::UserId), jsonText(pwd, QString()), ret(false)});
    }
    webOperator[id] = op;
    return reply({funct(WebFunction::UserId), jsonText(pwd, base.operatorNames.value(op)), ret(true)});
}

QString VadazServer::webListPKU(quint8 workstation) const
{
    QList<quint8> visible;
    const QSet<quint8> set = base.workstationConsoles.value(workstation);
    for (const quint8 console : set) {
        if (checkAccessPKUWeb(workstation, console))
            visible.append(console);
    }
    return reply({funct(WebFunction::GetListPKU), jsonByteList(QStringLiteral("ret"), visible)});
}

QString VadazServer::webConsoleQuery(quint8 workstation, const WebRequest &request) const
{
    const WebFunction function = request.function();
    const bool isList =
        int(function) >= int(WebFunction::GetPKUVersion) && int(function) <= int(WebFunction::GetListReader);
    if (!isList)
        return QString();
    const auto console = quint8(request.readInt(QStringLiteral("pku")));
    if (!checkAccessPKUWeb(workstation, console))
        return QString();
    return WebLists::consoleQuery(function, *consoles->value(console), console, request);
}
