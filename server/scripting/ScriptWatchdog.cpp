#include "ScriptWatchdog.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJSEngine>
#include <QThread>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

const QEvent::Type watchdogOverrunEvent = QEvent::Type(QEvent::registerEventType());

// The source name of the code below, so that the wrapper's own frames are told from the script's.
const QString handlerWatchSourceName = QStringLiteral("(handler-watch)");

// Run in each script engine before its file: every function the file connects to a signal (connect is
// the one on Function.prototype for every signal) is connected through a wrapper that tells the gate
// when the handler starts and ends, and where it was connected. A handler that is interrupted never
// reaches its finally: the watchdog forgets that run with the engine. A method of a QObject (a C++
// slot, the one kind of function without properties of its own) runs no script and keeps its own
// connection, which disconnecting it must find.
const QString handlerWatchSource = QStringLiteral(R"JS((function (gate) {
    var connect = Function.prototype.connect, disconnect = Function.prototype.disconnect;
    if (typeof connect !== 'function' || typeof disconnect !== 'function')
        return;
    var wrappers = new WeakMap();
    function watched(handler) {
        return typeof handler === 'function' && Object.getOwnPropertyNames(handler).length > 0;
    }
    function connectedAt() {
        var frames = String(new Error().stack).split('\n');
        for (var i = 0; i < frames.length; ++i) {
            if (frames[i].indexOf('(handler-watch)') < 0) {
                var line = /:(\d+)$/.exec(frames[i]);
                return line ? Number(line[1]) : 0;
            }
        }
        return 0;
    }
    function through(original, make) {
        return function () {
            var args = Array.prototype.slice.call(arguments);
            var last = args.length - 1;
            if (last >= 0 && watched(args[last])) {
                var handler = args[last];
                var wrapper = wrappers.get(handler);
                if (!wrapper && make) {
                    var line = connectedAt();
                    wrapper = function () {
                        gate.enter(line);
                        try {
                            return handler.apply(this, arguments);
                        } finally {
                            gate.leave();
                        }
                    };
                    wrappers.set(handler, wrapper);
                }
                if (wrapper)
                    args[last] = wrapper;
            }
            return original.apply(this, args);
        };
    }
    Function.prototype.connect = through(connect, true);
    Function.prototype.disconnect = through(disconnect, false);
}))JS");

const QString handlerRunText = QStringLiteral("in a signal handler");

// The program's resident memory in bytes; -1 where it cannot be read.
qint64 watchdogResidentBytes()
{
#ifdef Q_OS_LINUX
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long long size = 0;
    long long resident = 0;
    const int read = std::fscanf(statm, "%lld %lld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? qint64(resident) * qint64(sysconf(_SC_PAGESIZE)) : -1;
#else
    return -1;
#endif
}

QString watchdogMegabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

} // namespace

ScriptWatchdog::ScriptWatchdog(LogFile &scriptLog, QObject *parent) : QObject(parent), log(scriptLog)
{
    clock.start();
    watcher = QThread::create([this] { watch(); });
    watcher->setObjectName(QStringLiteral("ScriptWatchdog"));
    watcher->start();
}

ScriptWatchdog::~ScriptWatchdog()
{
    stop();
}

void ScriptWatchdog::stop()
{
    if (!watcher)
        return;
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        wake.wakeAll();
    }
    watcher->wait();
    delete watcher;
    watcher = nullptr;
}

void ScriptWatchdog::setMemoryLevel(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    memoryLevel = qMax<qint64>(1, bytes);
}

void ScriptWatchdog::addEngine(QJSEngine *engine, const QString &fileName)
{
    {
        QMutexLocker lock(&mutex);
        files.insert(engine, fileName);
    }
    QJSValue install = engine->evaluate(handlerWatchSource, handlerWatchSourceName);
    install.call({engine->newQObject(new ScriptHandlerGate(*this, engine))});
}

void ScriptWatchdog::removeEngine(QJSEngine *engine)
{
    QMutexLocker lock(&mutex);
    files.remove(engine);
    overran.remove(engine);
    toStop.removeAll(engine);
    ranSinceSample.remove(engine);
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [engine](const RunEntry &run) { return run.engine == engine; }),
               runs.end());
}

void ScriptWatchdog::runStarted(QJSEngine *engine, const QString &what, int line)
{
    const qint64 now = clock.elapsed();
    QMutexLocker lock(&mutex);
    runs.append(RunEntry{engine, what, line, now});
    ranSinceSample.insert(engine);
}

void ScriptWatchdog::runEnded(QJSEngine *engine)
{
    QMutexLocker lock(&mutex);
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        if (runs.at(i).engine == engine) {
            runs.remove(i);
            return;
        }
    }
}

ScriptWatchdog::Run::Run(ScriptWatchdog &watchdog_, QJSEngine *engine_, const QString &what)
    : watchdog(watchdog_), engine(engine_)
{
    watchdog.runStarted(engine, what);
}

ScriptWatchdog::Run::~Run()
{
    watchdog.runEnded(engine);
}

bool ScriptWatchdog::event(QEvent *event)
{
    if (event->type() != watchdogOverrunEvent)
        return QObject::event(event);
    QList<QJSEngine *> engines;
    {
        QMutexLocker lock(&mutex);
        engines.swap(toStop);
    }
    for (QJSEngine *engine : std::as_const(engines))
        emit signalOverran(engine);
    return true;
}

QString ScriptWatchdog::fileOf(QJSEngine *engine) const
{
    return files.value(engine);
}

void ScriptWatchdog::watch()
{
    QMutexLocker lock(&mutex);
    lastResident = watchdogResidentBytes();
    // Only what grows after the start is the scripts' doing.
    while (lastResident >= memoryLevel)
        memoryLevel *= 2;
    while (!stopping) {
        wake.wait(&mutex, QDeadlineTimer(tickMs));
        if (stopping)
            break;
        checkRuns(clock.elapsed());
        checkMemory();
    }
}

void ScriptWatchdog::checkRuns(qint64 nowMs)
{
    // The innermost run is the one the script thread is in. Runs of an engine already interrupted
    // (by this watchdog, or by the shutdown) are left behind by its handlers and end with the engine.
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const RunEntry &run = runs.at(i);
        if (overran.contains(run.engine) || run.engine->isInterrupted())
            continue;
        if (nowMs - run.startMs < runLimitMs)
            return;
        run.engine->setInterrupted(true);
        overran.insert(run.engine);
        toStop.append(run.engine);
        QString what = run.what;
        if (run.line > 0)
            what += QStringLiteral(" connected at line %1").arg(run.line);
        const QString line =
            QStringLiteral("Script (%1) ran longer than %2 s %3: interrupted, the script is stopped")
                .arg(fileOf(run.engine), QString::number(runLimitMs / 1000), what);
        qCritical("%s", qUtf8Printable(line));
        log.write(line, true);
        // Ahead of whatever the stall has queued up for the scripts.
        QCoreApplication::postEvent(this, new QEvent(watchdogOverrunEvent), Qt::HighEventPriority);
        return;
    }
}

void ScriptWatchdog::checkMemory()
{
    const qint64 resident = watchdogResidentBytes();
    if (resident < 0)
        return;
    const qint64 grown = resident - lastResident;
    lastResident = resident;
    if (grown > 0) {
        QSet<QJSEngine *> ran = ranSinceSample;
        for (const RunEntry &run : std::as_const(runs))
            ran.insert(run.engine);
        for (QJSEngine *engine : std::as_const(ran)) {
            const QString file = fileOf(engine);
            if (!file.isEmpty())
                growth[file] += grown;
        }
    }
    ranSinceSample.clear();
    if (resident < memoryLevel)
        return;

    QList<QPair<qint64, QString>> culprits;
    for (auto it = growth.cbegin(); it != growth.cend(); ++it)
        culprits.append({it.value(), it.key()});
    std::sort(culprits.begin(), culprits.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList named;
    for (const auto &culprit : std::as_const(culprits))
        named.append(QStringLiteral("%1 (+%2 MB)").arg(culprit.second, watchdogMegabytes(culprit.first)));
    const QString who = named.isEmpty() ? QStringLiteral("no script file ran while it grew")
                                        : QStringLiteral("it grew while these script files ran: %1")
                                              .arg(named.join(QStringLiteral(", ")));
    const QString line = QStringLiteral("Scripts: the program's memory passed %1 MB (%2 MB now); %3")
                             .arg(watchdogMegabytes(memoryLevel), watchdogMegabytes(resident), who);
    qCritical("%s", qUtf8Printable(line));
    log.write(line, true);
    growth.clear();
    while (resident >= memoryLevel)
        memoryLevel *= 2;
}

ScriptHandlerGate::ScriptHandlerGate(ScriptWatchdog &watchdog_, QJSEngine *engine_)
    : QObject(engine_), watchdog(watchdog_), engine(engine_)
{}

void ScriptHandlerGate::enter(int line)
{
    watchdog.runStarted(engine, handlerRunText, line);
}

void ScriptHandlerGate::leave()
{
    watchdog.runEnded(engine);
}
