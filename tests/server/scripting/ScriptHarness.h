#pragma once

#include "ScriptThread.h"

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

#include <time.h>

class QJSEngine;
class QSemaphore;
class QThread;

// Script files in the data folder's script folder, and the script thread's worker that loads them:
// either in the test's own thread (load), or in a thread of its own as the server runs it (start).
// Scripts write what they saw with armTorv.writeFile; the test reads it with logFileLines.
class ScriptHarness
{
public:
    ScriptHarness();
    ~ScriptHarness();
    ScriptHarness(const ScriptHarness &) = delete;
    ScriptHarness &operator=(const ScriptHarness &) = delete;

    // Writes a script file (UTF-8) into the script folder, creating the folder.
    static bool writeScript(const QString &name, const QByteArray &text);

    // Loads the scripts in the calling thread.
    void load(const PkuMap *consoles);
    // Starts the script thread, where the scripts are loaded; with waitForLoad, returns once they are
    // (signals emitted before that reach no script).
    void start(const PkuMap *consoles, bool waitForLoad = true);
    // Finishes the script thread as the server does at shutdown (a bounded wait); true when it has
    // ended.
    bool finish();

    ScriptThread *worker() const { return scripts; }
    VadazScript *script() const;
    // The engine of a script file; null when none.
    QJSEngine *engine(const QString &fileName) const;
    // Evaluates code in the engine of a script file, in the script thread; an error becomes its text.
    QVariant eval(const QString &fileName, const QString &code);

    // The lines of a file in the log folder ("script.log", or what scripts wrote with writeFile).
    static QStringList logFileLines(const QString &name);

    // The processor time the script thread started by start() has had so far; -1 before it runs.
    qint64 threadCpuMs() const;

    // Runs f in the thread of context and waits for it.
    void inScriptThread(QObject *context, const std::function<void()> &f) const;

    // Runs f with the engine of the script file fileName of a running script thread, in that thread,
    // and waits for it; false when the file has no engine there.
    static bool inEngineOf(ScriptThread *worker, const QString &fileName,
                           const std::function<void(QJSEngine *)> &f);
    // Gives the file a Spinner as its global spinner.
    static bool giveSpinner(ScriptThread *worker, const QString &fileName);

private:
    ScriptThread *scripts = nullptr;
    QThread *thread = nullptr;
    clockid_t cpuClock{};
    std::atomic<bool> cpuClockKnown{false};
};

// Spends the calling thread's processor time in C++ without looking at the engine's interruption, as a
// long built-in call does (spin, in a script that has it as a global).
class Spinner : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void spin(int ms);
};

// A built-in call that holds the script thread until the test lets it go (wait), as a call blocked in
// the system does; before that it may spend processor time as Spinner does, long enough for the
// watchdog to give the thread up. Each wait takes one permit of the test's gate, and gives up after
// gateWaitMs, so that a test that fails leaves no thread waiting for good.
class Latch : public QObject
{
    Q_OBJECT
public:
    Latch(std::shared_ptr<QSemaphore> gate, QObject *parent) : QObject(parent), gate(std::move(gate)) {}
    Q_INVOKABLE void wait(int spinMs = 0);

    // Gives the file a Latch on gate as its global latch.
    static bool give(ScriptThread *worker, const QString &fileName, const std::shared_ptr<QSemaphore> &gate);

    static constexpr int gateWaitMs = 120000;

private:
    const std::shared_ptr<QSemaphore> gate;
};
