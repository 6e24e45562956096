#include "VadazScript.h"

#include "VadazPKUnetS.h"
#include "VadazStatic.h"

#include <QJSEngine>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimerEvent>
#include <QUrl>

#include <limits>

VadazScript::VadazScript(QObject *parent)
    : ScriptConstants(parent), clock([] { return QDateTime::currentDateTime(); })
{
    // Every engine wraps this object; none of them may ever delete it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    log.open(QStringLiteral("script.log"));
    connect(&network, &QNetworkAccessManager::finished, this, &VadazScript::networkRequestFinished);
}

VadazScript::~VadazScript()
{
    stopScripts();
}

void VadazScript::setConsoleMap(const PkuMap *map)
{
    if (!pkuMap)
        pkuMap = map;
}

void VadazScript::addEngine(QJSEngine *engine)
{
    QMutexLocker lock(&engineLock);
    engineSet.insert(engine);
    if (interrupted)
        engine->setInterrupted(true);
}

QList<QJSEngine *> VadazScript::engines() const
{
    QMutexLocker lock(&engineLock);
    return engineSet.values();
}

void VadazScript::stopScripts()
{
    // Timers first: their callbacks belong to the engines.
    for (const TimerKind kind : {TimerKind::Schedule, TimerKind::Timeout, TimerKind::Interval}) {
        QList<int> ids;
        for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
            if (it->kind == kind)
                ids.append(it.key());
        }
        for (const int id : std::as_const(ids))
            clearTimer(kind, id);
    }
    QSet<QJSEngine *> gone;
    {
        QMutexLocker lock(&engineLock);
        gone.swap(engineSet);
    }
    // Deleting an engine deletes its notifier objects, its QObject children.
    qDeleteAll(gone);
}

void VadazScript::interruptScripts()
{
    QMutexLocker lock(&engineLock);
    interrupted = true;
    for (QJSEngine *engine : std::as_const(engineSet))
        engine->setInterrupted(true);
}

void VadazScript::abortRequests()
{
    const QList<QNetworkReply *> replies = network.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

void VadazScript::setClock(std::function<QDateTime()> source)
{
    clock = std::move(source);
}

qint64 VadazScript::msecsToSchedule(int timerId) const
{
    const auto it = timers.constFind(timerId);
    if (it == timers.cend() || it->kind != TimerKind::Schedule)
        return -1;
    return it->target - clock().toMSecsSinceEpoch();
}

// --- Timers

int VadazScript::nextTimerId()
{
    // Ids are never handed out twice, so clearing a finished timer can never cancel another one; after
    // 2^31 timers the count starts again at 1, past the ids still running.
    do {
        lastTimerId = lastTimerId == std::numeric_limits<int>::max() ? 1 : lastTimerId + 1;
    } while (timers.contains(lastTimerId));
    return lastTimerId;
}

int VadazScript::startScriptTimer(TimerKind kind, const QJSValue &expression, int delay, qint64 target)
{
    if (!expression.isString() && !expression.isCallable())
        return -1;
    const int qtId = startTimer(qMax(delay, 0), Qt::CoarseTimer);
    if (qtId <= 0)
        return -1;
    const int id = nextTimerId();
    ScriptTimer timer;
    timer.kind = kind;
    timer.callback = expression;
    timer.qtId = qtId;
    timer.target = target;
    timers.insert(id, timer);
    timerIds.insert(qtId, id);
    return id;
}

void VadazScript::clearTimer(TimerKind kind, int timerId)
{
    const auto it = timers.find(timerId);
    if (it == timers.end() || it->kind != kind)
        return;
    killTimer(it->qtId);
    timerIds.remove(it->qtId);
    timers.erase(it);
}

int VadazScript::setTimeout(QJSValue expression, int delay)
{
    return startScriptTimer(TimerKind::Timeout, expression, delay, 0);
}

int VadazScript::setInterval(QJSValue expression, int delay)
{
    return startScriptTimer(TimerKind::Interval, expression, delay, 0);
}

int VadazScript::setSheduler(QJSValue expression, QDateTime dateTime)
{
    if (!dateTime.isValid())
        return -1;
    const QDateTime now = clock();
    qint64 ms = now.time().msecsTo(dateTime.toLocalTime().time()) % msecsPerDay;
    if (ms < 0)
        ms += msecsPerDay;
    if (ms < scheduleMinimumMs)
        ms += msecsPerDay;
    return startScriptTimer(TimerKind::Schedule, expression, int(ms), now.toMSecsSinceEpoch() + ms);
}

void VadazScript::clearTimeout(int timerId)
{
    clearTimer(TimerKind::Timeout, timerId);
}

void VadazScript::clearInterval(int timerId)
{
    clearTimer(TimerKind::Interval, timerId);
}

void VadazScript::clearSheduler(int timerId)
{
    clearTimer(TimerKind::Schedule, timerId);
}

void VadazScript::timerEvent(QTimerEvent *event)
{
    const auto idIt = timerIds.constFind(event->timerId());
    if (idIt == timerIds.cend())
        return;
    const int id = *idIt;
    ScriptTimer &timer = timers[id];
    const QJSValue callback = timer.callback;
    switch (timer.kind) {
    case TimerKind::Interval:
        if (callback.isUndefined())
            clearInterval(id);
        break;
    case TimerKind::Timeout:
        clearTimeout(id);
        break;
    case TimerKind::Schedule: {
        // Long coarse timers may fire early: a schedule runs at its moment, not before.
        const qint64 remaining = timer.target - clock().toMSecsSinceEpoch();
        if (remaining > 0) {
            killTimer(timer.qtId);
            timerIds.remove(timer.qtId);
            timer.qtId = startTimer(int(qMin<qint64>(remaining, msecsPerDay)), Qt::PreciseTimer);
            if (timer.qtId > 0) {
                timerIds.insert(timer.qtId, id);
                return;
            }
            timers.remove(id);
            return;
        }
        clearSheduler(id);
        break;
    }
    }
    // The callback's result and any error it throws are dropped.
    if (callback.isCallable())
        callback.call();
}

// --- HTTP

namespace {

// A URL as the script log shows it: without user name, password and query, which may carry secrets.
QString loggedUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

} // namespace

void VadazScript::networkRequestGET(QString data)
{
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(data, QUrl::TolerantMode)));
    // Certificates are checked as Qt does by default; a refused one ends the request without an
    // answer, and the script log says why.
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &error : errors)
            texts.append(error.errorString());
        writeLog(
            QStringLiteral("HTTP GET %1: %2").arg(loggedUrl(reply->url()), texts.join(QStringLiteral("; "))));
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (received > maxAnswerSize) {
            writeLog(QStringLiteral("HTTP GET %1: answer larger than %2 bytes dropped")
                         .arg(loggedUrl(reply->url()), QString::number(maxAnswerSize)));
            reply->setProperty("oversized", true);
            reply->abort();
        }
    });
}

void VadazScript::networkRequestFinished(QNetworkReply *reply)
{
    const QByteArray body = reply->property("oversized").toBool() ? QByteArray() : reply->readAll();
    if (!body.isEmpty())
        emit signalAnswerGET(body);
    reply->deleteLater();
}

// --- Journals and measurements

void VadazScript::slotUpdateEvents(ushort pkuNum)
{
    VadazPKUnetS *pku = pkuNum <= 0xFF ? console(quint8(pkuNum)) : nullptr;
    if (pku)
        emit signalNewEvent(pkuNum, pku->events.count());
}

void VadazScript::slotUpdateADC(ushort numPKU, ushort fsh, uchar adc)
{
    quint8 type = 0;
    quint16 version = 0;
    if (numPKU <= 0xFF) {
        if (VadazPKUnetS *pku = console(quint8(numPKU))) {
            const VadazStateMaps live = pku->snapshot();
            type = live.deviceTypes.value(quint8(fsh >> 8), 255);
            version = live.deviceVersions.value(quint8(fsh >> 8), 0);
        }
    }
    emit signalUpdateADC(numPKU, fsh, adc, VadazStatic::adcValueText(type, quint8(fsh), adc, version));
}

void VadazScript::slotUpdateADCV(ushort numPKU, ushort fsh, QVariant adc, uchar type)
{
    bool ok = false;
    switch (type) {
    case VadazPKUnetS::DustValue: {
        const uint value = adc.toUInt(&ok);
        if (ok)
            emit signalUpdateDust(numPKU, fsh, uchar(value & 0xFF));
        break;
    }
    case VadazPKUnetS::IntervalValue: {
        const uint value = adc.toUInt(&ok);
        if (ok)
            emit signalUpdateInterval(numPKU, fsh, value);
        break;
    }
    case VadazPKUnetS::CounterValue: {
        const qulonglong value = adc.toULongLong(&ok);
        if (ok)
            emit signalUpdateCount(numPKU, fsh, value);
        break;
    }
    default:
        break;
    }
}

VadazPKUnetS *VadazScript::console(uchar numPKU) const
{
    return pkuMap ? pkuMap->value(numPKU, nullptr) : nullptr;
}
