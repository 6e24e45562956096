/*
 * Serves every script engine that shares one object: it publishes the globals, runs timers and
 * HTTP GETs, and passes measured values on as signals. A set call stores its callback in timers
 * under a script id and the Qt timer's id in timerIds; timerEvent goes back the same way and calls
 * the callback inside a ScriptCall. The two tables must change together, or a firing timer finds
 * no entry. A GET hangs its checks on the reply, which mark it "refused" before aborting it, and
 * networkRequestFinished reads that mark to decide whether the body goes out as signalAnswerGET.
 */
#include "ScriptObject.h"

#include "AppPaths.h"
#include "GsmSMSProxy.h"
#include "ProgramLogs.h"
#include "Smtp.h"
#include "UdpSocket.h"
#include "VadazState.h"
#include "VadazStatic.h"

#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTextStream>
#include <QTimerEvent>
#include <QUrl>

#include <limits>

ScriptObject::ScriptObject(QObject *parent)
    : ScriptConstants(parent), clock([] { return QDateTime::currentDateTime(); })
{
    // Every engine wraps this object; none of them may ever delete it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    log.open(ProgramLogs::script);
    // One connection on the manager serves all requests, so aborted and failed replies also end in
    // networkRequestFinished, which releases them.
    connect(&network, &QNetworkAccessManager::finished, this, &ScriptObject::networkRequestFinished);
}

ScriptObject::~ScriptObject() = default;

ScriptObject::ScriptCall::ScriptCall(ScriptObject &object_, QJSEngine *engine_, const QString &what)
    : object(object_), engine(engine_)
{
    // Counted before the hook runs, so isRunningScript is already true inside scriptRunStarted.
    ++object.runningCalls;
    if (engine)
        object.scriptRunStarted(engine, what);
}

ScriptObject::ScriptCall::~ScriptCall()
{
    if (engine)
        object.scriptRunEnded(engine);
    // The count drops after scriptRunEnded, so that hook still sees a script running. With one
    // call nested in another the count goes 1, 2, 1, 0, and scriptsIdle runs once, at the outer
    // end.
    if (--object.runningCalls == 0)
        object.scriptsIdle();
}

QString ScriptObject::scriptFolder(const QString &name)
{
    return AppPaths::dataPath(QStringLiteral("Scripts/") + name);
}

QString ScriptObject::readScriptFile(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one look the same to a caller that tests for empty text.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QTextStream stream(&file);
    return stream.readAll();
}

void ScriptObject::publishGlobals(QJSEngine *engine, const QString &path)
{
    QJSValue global = engine->globalObject();
    global.setProperty(QStringLiteral("armTorv"), engine->newQObject(this));
    // The engine as parent ties the object's life to the engine and keeps the JavaScript garbage
    // collector from deleting it; the same holds for smtp below.
    global.setProperty(QStringLiteral("udpSocket"), engine->newQObject(new UdpSocket(engine)));
    const QFileInfo info(path);
    auto *smtp = new Smtp(engine);
    // A mail that has nowhere to go is said where the script's author looks.
    connect(smtp, &Smtp::unaddressed, this,
            [this, file = info.fileName()](const QString &call, const QString &text) {
                scriptLog().write(
                    QStringLiteral("Mail (%1): %2 has no address to mail to, the text is not sent "
                                   "(\"%3\"); set the address first with smtp.setAddress(to, from, "
                                   "password, subject, host, port)")
                        .arg(file, call, text),
                    true);
            });
    global.setProperty(QStringLiteral("smtp"), engine->newQObject(smtp));
    global.setProperty(QStringLiteral("sms"), engine->newQObject(GsmSMSProxy::newScriptModem(engine)));
    global.setProperty(QStringLiteral("scriptPatch"), info.absolutePath());
    global.setProperty(QStringLiteral("scriptFileName"), info.fileName());
}

void ScriptObject::logScriptError(const QJSValue &result, const QString &fileName)
{
    if (!result.isError())
        return;
    const int line = result.property(QStringLiteral("lineNumber")).toInt();
    log.write(QStringLiteral("Script (%1) error at line %2: %3")
                  .arg(fileName, QString::number(line), result.toString()),
              true);
}

void ScriptObject::setClock(std::function<QDateTime()> source)
{
    clock = std::move(source);
}

qint64 ScriptObject::msecsToSchedule(int timerId) const
{
    const auto it = timers.constFind(timerId);
    if (it == timers.cend() || it->kind != TimerKind::Schedule)
        return -1;
    return it->target - clock().toMSecsSinceEpoch();
}

void ScriptObject::abortRequests()
{
    // The list is taken before the first abort, because abort emits finished at once and so runs
    // networkRequestFinished. That slot uses deleteLater, so the pointers still to come stay
    // valid.
    const QList<QNetworkReply *> replies = network.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

// --- Timers

int ScriptObject::nextTimerId()
{
    // Ids are never handed out twice, so clearing a finished timer can never cancel another one; after
    // 2^31 timers the count starts again at 1, past the ids still running.
    do {
        // Going from 2147483647 to 1 avoids a signed overflow. If id 1 is still in timers, the
        // loop moves on to 2.
        lastTimerId = lastTimerId == std::numeric_limits<int>::max() ? 1 : lastTimerId + 1;
    } while (timers.contains(lastTimerId));
    return lastTimerId;
}

int ScriptObject::startScriptTimer(TimerKind kind, const QJSValue &expression, int delay, qint64 target)
{
    if (!expression.isString() && !expression.isCallable())
        return -1;
    // A delay of -5 becomes 0 and fires on the next pass of the event loop. Qt timers repeat until
    // killed, so the one-shot kinds depend on timerEvent to clear them.
    const int qtId = startTimer(qMax(delay, 0), Qt::CoarseTimer);
    // Qt gives 0 when it cannot start a timer. Nothing is stored yet and no id is used up, so
    // there is nothing to undo.
    if (qtId <= 0)
        return -1;
    const int id = nextTimerId();
    ScriptTimer timer;
    timer.kind = kind;
    timer.callback = expression;
    // Null unless the subclass overrides callbackEngine; clearTimersOf does not find such a timer
    // by its engine.
    timer.engine = callbackEngine(expression);
    timer.qtId = qtId;
    timer.target = target;
    timers.insert(id, timer);
    timerIds.insert(qtId, id);
    return id;
}

void ScriptObject::clearTimer(TimerKind kind, int timerId)
{
    // The kind must match as well as the id: clearTimeout with an interval's id does nothing, and
    // neither does an unknown or already finished id.
    const auto it = timers.find(timerId);
    if (it == timers.end() || it->kind != kind)
        return;
    // The entry goes last, since qtId is read from it for both steps before.
    killTimer(it->qtId);
    timerIds.remove(it->qtId);
    timers.erase(it);
}

void ScriptObject::clearTimers(TimerKind kind, bool onlyDead)
{
    // Ids are collected first because clearTimer erases from timers, which must not happen under a
    // running iterator.
    QList<int> ids;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        if (it->kind == kind && (!onlyDead || it->callback.isUndefined()))
            ids.append(it.key());
    }
    for (const int id : std::as_const(ids))
        clearTimer(kind, id);
}

void ScriptObject::clearAllTimers()
{
    for (const TimerKind kind : {TimerKind::Schedule, TimerKind::Timeout, TimerKind::Interval})
        clearTimers(kind, false);
}

// Call this while the engine still lives: the stored QPointer turns null when the engine is
// destroyed and then no longer matches. After that, clearDeadTimers finds the timers by their
// undefined callbacks.
void ScriptObject::clearTimersOf(QJSEngine *engine)
{
    QList<QPair<TimerKind, int>> ids;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it) {
        if (it->engine == engine)
            ids.append({it->kind, it.key()});
    }
    for (const auto &id : std::as_const(ids))
        clearTimer(id.first, id.second);
}

void ScriptObject::clearDeadTimers()
{
    // A callback reads as undefined once the engine that made it is gone.
    for (const TimerKind kind : {TimerKind::Schedule, TimerKind::Timeout, TimerKind::Interval})
        clearTimers(kind, true);
}

int ScriptObject::setTimeout(QJSValue expression, int delay)
{
    return startScriptTimer(TimerKind::Timeout, expression, delay, 0);
}

int ScriptObject::setInterval(QJSValue expression, int delay)
{
    return startScriptTimer(TimerKind::Interval, expression, delay, 0);
}

int ScriptObject::setSheduler(QJSValue expression, QDateTime dateTime)
{
    if (!dateTime.isValid())
        return -1;
    const QDateTime now = clock();
    // Both times are local times of day, so a time already past gives a negative number. At 10:00
    // a schedule for 09:00 gives -3600000, and adding a day makes it 82800000, which is 23 hours.
    qint64 ms = now.time().msecsTo(dateTime.toLocalTime().time()) % msecsPerDay;
    if (ms < 0)
        ms += msecsPerDay;
    // At 10:00:00 a schedule for 10:00:01 is 1000 ms ahead and becomes 86401000. A callback that
    // sets its own time again as it fires therefore waits for tomorrow instead of repeating at
    // once.
    if (ms < scheduleMinimumMs)
        ms += msecsPerDay;
    return startScriptTimer(TimerKind::Schedule, expression, int(ms), now.toMSecsSinceEpoch() + ms);
}

void ScriptObject::clearTimeout(int timerId)
{
    clearTimer(TimerKind::Timeout, timerId);
}

void ScriptObject::clearInterval(int timerId)
{
    clearTimer(TimerKind::Interval, timerId);
}

void ScriptObject::clearSheduler(int timerId)
{
    clearTimer(TimerKind::Schedule, timerId);
}

void ScriptObject::timerEvent(QTimerEvent *event)
{
    const auto idIt = timerIds.constFind(event->timerId());
    // A Qt timer without an entry here is ignored.
    if (idIt == timerIds.cend())
        return;
    const int id = *idIt;
    ScriptTimer &timer = timers[id];
    // Callback, engine and kind are copied because the clear calls below erase the entry that
    // timer refers to; timer must not be used after them.
    const QJSValue callback = timer.callback;
    QJSEngine *const engine = timer.engine;
    const TimerKind kind = timer.kind;
    switch (kind) {
    case TimerKind::Interval:
        // A live interval keeps its entry and its id; one whose engine is gone is cancelled at its
        // next tick.
        if (callback.isUndefined())
            clearInterval(id);
        break;
    case TimerKind::Timeout:
        // Cleared before the callback runs, so a callback that opens a nested event loop cannot be
        // fired again by the same timer.
        clearTimeout(id);
        break;
    case TimerKind::Schedule: {
        // Long coarse timers may fire early: a schedule runs at its moment, not before.
        const qint64 remaining = timer.target - clock().toMSecsSinceEpoch();
        // Fired 1500 ms early, the schedule gets a precise timer for those 1500 ms. Only qtId and
        // its key in timerIds change; the script's id stays valid for clearSheduler.
        if (remaining > 0) {
            killTimer(timer.qtId);
            timerIds.remove(timer.qtId);
            // The cap keeps the value within int if the clock was set far back; any remainder is
            // waited for in further rounds through this branch.
            timer.qtId = startTimer(int(qMin<qint64>(remaining, msecsPerDay)), Qt::PreciseTimer);
            if (timer.qtId > 0) {
                timerIds.insert(timer.qtId, id);
                return;
            }
            // The timerIds key is already gone, so dropping this entry leaves both tables in step.
            timers.remove(id);
            return;
        }
        clearSheduler(id);
        break;
    }
    }
    // The callback's result and any error it throws are dropped.
    if (callback.isCallable()) {
        // Lives until the callback returns, so everything the callback triggers meanwhile counts
        // as running script.
        ScriptCall running(*this, engine, timerRunText(kind));
        callback.call();
    }
}

QString ScriptObject::timerRunText(TimerKind kind)
{
    switch (kind) {
    case TimerKind::Interval:
        return QStringLiteral("in a setInterval callback");
    case TimerKind::Timeout:
        return QStringLiteral("in a setTimeout callback");
    case TimerKind::Schedule:
        break;
    }
    return QStringLiteral("in a setSheduler callback");
}

// --- HTTP

namespace {

// A URL as the script log shows it: without user name, password and query, which may carry secrets.
QString loggedUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

// A URL text as the script log shows it: as a URL when it parses, else as given; shortened either way.
QString shownUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    // A text without a scheme can still parse as a relative URL, so it is shown as given. A result
    // of 250 characters is cut to 200 plus the dots.
    const QString shown = url.isValid() && !url.scheme().isEmpty() ? loggedUrl(url) : text;
    return shown.size() > ScriptObject::maxLoggedUrl
               ? shown.left(ScriptObject::maxLoggedUrl) + QStringLiteral("...")
               : shown;
}

} // namespace

bool ScriptObject::isFetchedScheme(const QUrl &url)
{
    // Other schemes would hand local files (settings, other scripts with their passwords) or resources
    // to every script's answer handler.
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

void ScriptObject::networkRequestGET(QString data)
{
    const QUrl url(data, QUrl::TolerantMode);
    // Tolerant parsing repairs small slips such as unencoded spaces, so only text beyond that is
    // refused here.
    if (!url.isValid()) {
        // Shown as given (shortened): a text that does not parse has no parts to leave out.
        writeLog(QStringLiteral("HTTP GET refused, the URL does not parse: %1").arg(shownUrl(data)));
        return;
    }
    if (!isFetchedScheme(url)) {
        writeLog(
            QStringLiteral("HTTP GET refused, only http and https URLs are fetched: %1").arg(loggedUrl(url)));
        return;
    }
    QNetworkRequest request(url);
    // Each redirect is looked at here: the same schemes only, never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    // The scheme of the last hop, which the next redirect may not leave for a less safe one.
    reply->setProperty("scheme", url.scheme().toLower());
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        const bool downgrade = reply->property("scheme").toString() == QLatin1String("https") &&
                               target.scheme() == QLatin1String("http");
        if (isFetchedScheme(target) && !downgrade) {
            // Storing each hop makes the check follow the chain: after http to https, a further
            // hop to http is refused although the request began as http.
            reply->setProperty("scheme", target.scheme());
            emit reply->redirectAllowed();
            return;
        }
        writeLog(QStringLiteral("HTTP GET %1: redirect to %2 refused, %3")
                     .arg(loggedUrl(reply->request().url()), shownUrl(target.toString()),
                          downgrade ? QStringLiteral("it leaves https for http")
                                    : QStringLiteral("only http and https URLs are fetched")));
        // Set before abort, which emits finished at once: networkRequestFinished must already see
        // the mark, or it would log the redirect a second time.
        reply->setProperty("refused", true);
        reply->abort();
    });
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
        // An answer of exactly maxAnswerSize bytes still passes. The mark set below keeps the part
        // already received from reaching scripts.
        if (received > maxAnswerSize) {
            writeLog(QStringLiteral("HTTP GET %1: answer larger than %2 bytes dropped")
                         .arg(loggedUrl(reply->url()), QString::number(maxAnswerSize)));
            reply->setProperty("refused", true);
            reply->abort();
        }
    });
}

void ScriptObject::networkRequestFinished(QNetworkReply *reply)
{
    // Qt itself ends a redirect to a scheme it cannot fetch (file:, data:, ftp:, qrc:) before asking.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP response the status reads as 0 and fails the range test. The "refused" test
    // leaves out redirects that the handler in networkRequestGET has already logged.
    if (reply->error() != QNetworkReply::NoError && status >= 300 && status < 400 &&
        reply->hasRawHeader("Location") && !reply->property("refused").toBool()) {
        writeLog(
            QStringLiteral("HTTP GET %1: redirect to %2 refused, only http and https URLs are fetched")
                .arg(loggedUrl(reply->url()), shownUrl(QString::fromUtf8(reply->rawHeader("Location")))));
        reply->setProperty("refused", true);
    }
    const QByteArray body = reply->property("refused").toBool() ? QByteArray() : reply->readAll();
    // An empty body sends no signal, so a script gets no notice of a refused request.
    if (!body.isEmpty())
        emit signalAnswerGET(body);
    // The reply is still emitting finished here, so it may only be deleted later.
    reply->deleteLater();
}

// --- Measured values

void ScriptObject::slotUpdateADC(ushort numPKU, ushort fsh, uchar adc)
{
    // Type 255 and version 0 stand in when the console or its device is unknown; the signal goes
    // out all the same.
    quint8 type = 255;
    quint16 version = 0;
    if (const VadazState *console = valueConsole(numPKU)) {
        // One snapshot serves both lookups, so type and version belong to the same state. The high
        // byte of fsh is the device key and the low byte goes to adcValueText: 0x0312 looks up
        // device 3 and passes 0x12.
        const VadazStateMaps live = console->snapshot();
        type = live.deviceTypes.value(quint8(fsh >> 8), 255);
        version = live.deviceVersions.value(quint8(fsh >> 8), 0);
    }
    emit signalUpdateADC(numPKU, fsh, adc, VadazStatic::adcValueText(type, quint8(fsh), adc, version));
}

void ScriptObject::slotUpdateADCV(ushort numPKU, ushort fsh, QVariant adc, uchar type)
{
    bool ok = false;
    // Each case emits only if the variant converts, so a text such as "abc" sends nothing; other
    // kinds are ignored.
    switch (type) {
    case dustValue: {
        const uint value = adc.toUInt(&ok);
        if (ok)
            emit signalUpdateDust(numPKU, fsh, uchar(value & 0xFF));
        break;
    }
    case intervalValue: {
        const uint value = adc.toUInt(&ok);
        if (ok)
            emit signalUpdateInterval(numPKU, fsh, value);
        break;
    }
    case counterValue: {
        // Read as 64 bits, so a counter above 4294967295 arrives whole.
        const qulonglong value = adc.toULongLong(&ok);
        if (ok)
            emit signalUpdateCount(numPKU, fsh, value);
        break;
    }
    default:
        break;
    }
}
