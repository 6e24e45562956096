/*
 * Runs one search, read or write at a time over a SocketLink and turns the peer's replies into
 * signals. A start method passes begin(), which sets busy, and sends the first request; reads and
 * writes then go on from readyRead(), where the reply for one controller triggers the request for
 * the next. When the queue is empty, or on an error, a stop or a disconnect, finish() clears the
 * shared state and emits signalStop. The session flags set by connected(), disconnected() and
 * sessionAnswer() decide through canSend() whether a request may go out.
 */
#include "VadazCSKD.h"

#include "SkdMessage.h"

#include <QDataStream>
#include <QRegularExpression>

using SkdMessage::message;

namespace {

QString noConnectionText()
{
    return QStringLiteral("Нет связи с сервером.");
}

QString reasonText(qint8 reason)
{
    switch (reason) {
    case SkdMessage::WrongPassword:
        return QStringLiteral("Не верный пароль.");
    case SkdMessage::AuthorisationRequired:
        return QStringLiteral("Требуется авторизация.");
    case SkdMessage::SessionHeld:
        return QStringLiteral("К серверу можно подключиться только одним приложением.");
    default:
        // A refusal with an unlisted reason has no text, so it ends a running operation with
        // signalStop alone, without signalError.
        return QString();
    }
}

// The peer's texts of a controller's task need not say which controller failed (the server's time-out
// does not): the controller asked is named, as the direct link names it, unless the text names it.
QString namingController(quint8 address, const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Ошибка прибора №%1.").arg(address);
    // The lookahead keeps a longer number from passing for this one: for address 1, "Прибор №12"
    // does not match and the text still gets its prefix.
    const QRegularExpression named(QStringLiteral("[Пп]рибор\\w*\\s+№?\\s*%1(?!\\d)").arg(address),
                                   QRegularExpression::UseUnicodePropertiesOption);
    if (named.match(text).hasMatch())
        return text;
    // The text goes on after a colon: a sentence's capital becomes small, an abbreviation's stays.
    QString rest = text;
    if (rest.size() > 1 && rest.at(0).isUpper() && rest.at(1).isLower())
        rest[0] = rest.at(0).toLower();
    return QStringLiteral("Прибор №%1: %2").arg(address).arg(rest);
}

} // namespace

VadazCSKD::VadazCSKD(QObject *parent) : QObject(parent)
{
    connect(&link, &SocketLink::connected, this, &VadazCSKD::connected);
    connect(&link, &SocketLink::disconnected, this, &VadazCSKD::disconnected);
    connect(&link, &SocketLink::readyRead, this, &VadazCSKD::readyRead);
}

VadazCSKD::~VadazCSKD() = default;

bool VadazCSKD::canSend() const
{
    // The local server refuses only while another program holds the session and grants it to the
    // next request once that program has gone.
    return isConnected && (isAuthorised || (local && heldElsewhere));
}

void VadazCSKD::send(const QByteArray &bytes)
{
    emit link.sendData(bytes);
}

// The two refusals differ: a busy client returns false silently and leaves the running operation
// alone, while a missing connection also gives signalError and signalStop.
bool VadazCSKD::begin()
{
    if (busy)
        return false;
    if (!canSend()) {
        noConnection();
        return false;
    }
    busy = true;
    return true;
}

bool VadazCSKD::startSearch()
{
    if (!begin())
        return false;
    send(message(SkdMessage::Search));
    return true;
}

bool VadazCSKD::startRead(const QList<quint8> &addresses)
{
    if (!begin())
        return false;
    // The first address goes out at once, the others follow from readyRead(). An empty list still
    // returns true, after signalStop has already been emitted.
    readAddresses = addresses;
    sendNextRead();
    return true;
}

bool VadazCSKD::startWrite(const QList<quint8> &addresses, const QList<QByteArray> &tables)
{
    if (!begin())
        return false;
    writeAddresses = addresses;
    writeTables = tables;
    sendNextWrite();
    return true;
}

void VadazCSKD::stop()
{
    sendStop();
    finish();
}

void VadazCSKD::sendNextRead()
{
    if (readAddresses.isEmpty()) {
        sendStop();
        finish();
        return;
    }
    emit signalProgtess2(0);
    const quint8 address = readAddresses.takeFirst();
    if (!canSend()) {
        noConnection();
        return;
    }
    inFlight = address;
    awaitedReply = SkdMessage::KeyList;
    send(message(SkdMessage::ReadKeys, qint8(address)));
}

void VadazCSKD::sendNextWrite()
{
    if (writeAddresses.isEmpty() || writeTables.isEmpty()) {
        sendStop();
        finish();
        return;
    }
    emit signalProgtess2(0);
    const quint8 address = writeAddresses.takeFirst();
    const QByteArray table = writeTables.takeFirst();
    if (!canSend()) {
        noConnection();
        return;
    }
    inFlight = address;
    awaitedReply = SkdMessage::WriteFinished;
    send(message(SkdMessage::WriteKeys, qint8(address), table));
}

void VadazCSKD::sendStop()
{
    // Needs busy, so callers run it before finish(), which clears that flag. After a refused
    // session isAuthorised is already false and no stop message is sent.
    if (busy && isConnected && isAuthorised)
        send(message(SkdMessage::StopTask));
}

// signalStop comes last, when the state is already cleared, so that a slot may start the next
// operation at once. It is emitted even when nothing ran, as on a disconnect while idle.
void VadazCSKD::finish()
{
    busy = false;
    inFlight = -1;
    awaitedReply = 0;
    readAddresses.clear();
    writeAddresses.clear();
    writeTables.clear();
    emit signalStop();
}

void VadazCSKD::noConnection()
{
    emit signalError(noConnectionText());
    finish();
}

void VadazCSKD::endWithError(const QString &text)
{
    sendStop();
    if (!text.isEmpty())
        emit signalError(text);
    finish();
}

void VadazCSKD::connected()
{
    isConnected = true;
    heldElsewhere = false;
    if (local) {
        isAuthorised = true;
        emit changeConnectionState(true);
        return;
    }
    emit changeConnectionState(true, QStringLiteral("Ожидается авторизация."));
    // A slot of the signal may have lost the connection meanwhile.
    if (isConnected)
        send(message(SkdMessage::OpenSession, password));
}

void VadazCSKD::disconnected()
{
    // An operation is not resumed after a reconnect.
    finish();
    isConnected = false;
    isAuthorised = false;
    heldElsewhere = false;
    emit changeConnectionState(false);
}

void VadazCSKD::sessionAnswer(bool granted, qint8 reason)
{
    isAuthorised = granted;
    // Only this reason keeps canSend() true on a local link after a refusal; any other blocks
    // operations until the session is granted.
    heldElsewhere = !granted && reason == SkdMessage::SessionHeld;
    const QString text = reasonText(reason);
    emit changeConnectionState(true, text);
    // A refused request is not carried out: the operation it belonged to has ended.
    if (!granted && busy)
        endWithError(text);
}

void VadazCSKD::readyRead(const QByteArray &payload)
{
    QDataStream in(payload);
    qint8 code = 0;
    in >> code;
    // An empty payload ends here. The cases that read fields check the status the same way, so a
    // message cut short is dropped before it has any effect.
    if (in.status() != QDataStream::Ok)
        return;
    switch (code) {
    case SkdMessage::Error: {
        bool last = false;
        QString text;
        in >> last >> text;
        if (in.status() != QDataStream::Ok)
            return;
        // inFlight is -1 during a search, so its errors pass on unchanged. With last false the
        // operation stays open and waits for further replies.
        emit signalError(inFlight >= 0 ? namingController(quint8(inFlight), text) : text);
        if (last)
            finish();
        break;
    }
    case SkdMessage::SessionAnswer: {
        bool granted = false;
        qint8 reason = 0;
        in >> granted >> reason;
        if (in.status() == QDataStream::Ok)
            sessionAnswer(granted, reason);
        break;
    }
    case SkdMessage::SearchFinished:
        finish();
        break;
    case SkdMessage::DeviceFound: {
        qint8 progress = 0;
        qint8 address = 0;
        qint8 type = 0;
        qint16 version = 0;
        in >> progress >> address >> type >> version;
        if (in.status() != QDataStream::Ok)
            return;
        // The stream carries signed numbers: address 200 arrives as -56, and the cast gives 200
        // back.
        emit signalFoundDev(uchar(address), uchar(type), ushort(version));
        emit signalProgtess1(progress);
        break;
    }
    case SkdMessage::Progress: {
        qint8 progress = 0;
        in >> progress;
        if (in.status() == QDataStream::Ok)
            emit signalProgtess2(progress);
        break;
    }
    case SkdMessage::KeyList: {
        qint8 address = 0;
        QByteArray keys;
        in >> address >> keys;
        if (in.status() != QDataStream::Ok || !isAwaited(SkdMessage::KeyList, quint8(address)))
            return;
        // The list becomes the controller's device key file: one that does not decode is not kept.
        if (!SkdMessage::DeviceKeyList::decode(keys)) {
            endWithError(
                QStringLiteral("Прибор %1: получен повреждённый список ключей.").arg(quint8(address)));
            return;
        }
        // Cleared before the signal, so that a second copy of this list no longer passes
        // isAwaited().
        inFlight = -1;
        emit signalKeys(uchar(address), keys);
        // A slot of signalKeys may have called stop(), which clears busy; the next read then stays
        // unsent.
        if (busy)
            sendNextRead();
        break;
    }
    case SkdMessage::WriteFinished: {
        qint8 address = 0;
        in >> address;
        if (in.status() != QDataStream::Ok || !isAwaited(SkdMessage::WriteFinished, quint8(address)))
            return;
        inFlight = -1;
        emit signalKeysProgrammed(uchar(address));
        if (busy)
            sendNextWrite();
        break;
    }
    default:
        break;
    }
}

// Nothing matches while idle, as inFlight is then -1 and an address is 0 to 255. Once a read has
// moved from controller 5 to 7, a late list from 5 is ignored.
bool VadazCSKD::isAwaited(qint8 reply, quint8 address) const
{
    return busy && awaitedReply == reply && inFlight == int(address);
}
