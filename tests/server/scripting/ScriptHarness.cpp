/*
 * Runs script files for tests, either in the calling thread or in a QThread of their own, and lets
 * a test reach into the engines that hold them. Script files go into the script folder first, then
 * the worker gets its console map and loads them. From then on engines are touched in the worker's
 * thread: calls are posted there and block until done, so results can be passed back through
 * captured locals. Ending the thread clears both pointers, after which lookups find nothing.
 */
#include "ScriptHarness.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QSemaphore>
#include <QThread>

#include <pthread.h>

ScriptHarness::ScriptHarness() : scripts(new ScriptThread) {}

ScriptHarness::~ScriptHarness()
{
    // Without a thread the worker still belongs to the harness; after an earlier finish both
    // pointers are null and the delete does nothing.
    if (thread)
        finish();
    else
        delete scripts;
}

bool ScriptHarness::writeScript(const QString &name, const QByteArray &text)
{
    const QString folder = ScriptThread::scriptFolder();
    if (!QDir().mkpath(folder))
        return false;
    QFile file(QDir(folder).filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

void ScriptHarness::load(const PkuMap *consoles)
{
    scripts->setConsoleMap(consoles);
    scripts->process();
}

void ScriptHarness::start(const PkuMap *consoles, bool waitForLoad)
{
    thread = new QThread;
    scripts->setConsoleMap(consoles);
    scripts->moveToThread(thread);
    // In the new thread, before the scripts load.
    QObject::connect(
        thread, &QThread::started, thread,
        [this] { cpuClockKnown = pthread_getcpuclockid(pthread_self(), &cpuClock) == 0; },
        Qt::DirectConnection);
    // The signal comes from the new thread, where the worker now lives, so process runs there
    // directly, after the clock lambda because slots run in connection order.
    QObject::connect(thread, &QThread::started, scripts, &ScriptThread::process);
    QObject::connect(thread, &QThread::finished, scripts, &QObject::deleteLater);
    thread->start();
    // The empty call is served only by the event loop, which begins once process has returned.
    if (waitForLoad)
        inScriptThread(scripts, [] {});
}

bool ScriptHarness::finish()
{
    // A second call returns true even if the first timed out, so only the first result tells
    // whether the thread ended.
    if (!thread)
        return true;
    const bool ended = ScriptThread::finish(thread, scripts);
    // A thread still inside a long call is left to end by itself, as the server leaves it.
    if (ended)
        delete thread;
    thread = nullptr;
    // Not deleted here: the thread's finished signal does that through deleteLater.
    scripts = nullptr;
    return ended;
}

VadazScript *ScriptHarness::script() const
{
    if (!scripts)
        return nullptr;
    VadazScript *object = nullptr;
    // Runs after process(), which the thread runs first.
    inScriptThread(scripts, [&] { object = scripts->scriptObject(); });
    return object;
}

QJSEngine *ScriptHarness::engine(const QString &fileName) const
{
    VadazScript *object = script();
    if (!object)
        return nullptr;
    QJSEngine *found = nullptr;
    inScriptThread(object, [&] {
        const QList<QJSEngine *> engines = object->engines();
        // There is no break, so if several engines carry the same name the last one is returned.
        for (QJSEngine *engine : engines) {
            if (engine->globalObject().property(QStringLiteral("scriptFileName")).toString() == fileName)
                found = engine;
        }
    });
    return found;
}

QVariant ScriptHarness::eval(const QString &fileName, const QString &code)
{
    QJSEngine *target = engine(fileName);
    if (!target)
        return QVariant();
    QVariant result;
    inScriptThread(target, [&] {
        const QJSValue value = target->evaluate(code);
        // Converted while still in the script thread, since a QJSValue is tied to its engine. A
        // script that yields undefined gives the same invalid QVariant as a file without an
        // engine.
        result = value.isError() ? QVariant(value.toString()) : value.toVariant();
    });
    return result;
}

qint64 ScriptHarness::threadCpuMs() const
{
    timespec spent{};
    // The flag is set after the clock id is written, so reading true here guarantees a complete
    // id.
    if (!cpuClockKnown || clock_gettime(cpuClock, &spent) != 0)
        return -1;
    return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
}

void ScriptHarness::inScriptThread(QObject *context, const std::function<void()> &f) const
{
    // A blocking queued call to the current thread would deadlock, so after load f runs directly.
    if (context->thread() != QThread::currentThread())
        QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
    else
        f();
}

bool ScriptHarness::inEngineOf(ScriptThread *worker, const QString &fileName,
                               const std::function<void(QJSEngine *)> &f)
{
    bool found = false;
    // Unlike inScriptThread this always queues, so it must be called from outside the worker's
    // thread.
    QMetaObject::invokeMethod(
        worker,
        [&] {
            const QList<QJSEngine *> engines = worker->scriptObject()->engines();
            for (QJSEngine *engine : engines) {
                if (engine->globalObject().property(QStringLiteral("scriptFileName")).toString() != fileName)
                    continue;
                f(engine);
                found = true;
            }
        },
        Qt::BlockingQueuedConnection);
    return found;
}

bool ScriptHarness::giveSpinner(ScriptThread *worker, const QString &fileName)
{
    return inEngineOf(worker, fileName, [](QJSEngine *engine) {
        // Created in the engine's thread with the engine as parent, so garbage collection does not
        // delete it.
        engine->globalObject().setProperty(QStringLiteral("spinner"),
                                           engine->newQObject(new Spinner(engine)));
    });
}

QStringList ScriptHarness::logFileLines(const QString &name)
{
    QFile file(QDir(logDirPath()).filePath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringList();
    // "a\nb\n" gives two lines; blank lines vanish too.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

namespace {

// Spends ms of the calling thread's processor time without looking at anything else.
void spendProcessorTime(int ms)
{
    const auto cpuMs = [] {
        timespec spent{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
    };
    const qint64 end = cpuMs() + ms;
    // Volatile keeps the compiler from removing the counting loop.
    volatile quint64 n = 0;
    while (cpuMs() < end) {
        for (int i = 0; i < 100000; ++i)
            n = n + 1;
    }
}

} // namespace

void Spinner::spin(int ms)
{
    spendProcessorTime(ms);
}

void Latch::wait(int spinMs)
{
    spendProcessorTime(spinMs);
    // A permit released earlier counts as well; on a timeout the script simply goes on.
    gate->tryAcquire(1, gateWaitMs);
}

bool Latch::give(ScriptThread *worker, const QString &fileName, const std::shared_ptr<QSemaphore> &gate)
{
    // Each Latch keeps its own share of the gate, so the semaphore outlives a test that returns
    // while the thread still waits.
    return ScriptHarness::inEngineOf(worker, fileName, [&gate](QJSEngine *engine) {
        engine->globalObject().setProperty(QStringLiteral("latch"),
                                           engine->newQObject(new Latch(gate, engine)));
    });
}
