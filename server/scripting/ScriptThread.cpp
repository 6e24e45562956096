#include "ScriptThread.h"

#include "AppPaths.h"
#include "GsmSMS.h"
#include "Mqtt.h"
#include "Smtp.h"
#include "UdpSocket.h"
#include "VadazPKUnetS.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <iterator>

namespace {

// The folder of the script folders under the program folder.
const QString scriptFolderName = QStringLiteral("Scripts");

} // namespace

ScriptThread::ScriptThread() : QObject(nullptr) {}

ScriptThread::~ScriptThread()
{
    stop();
}

void ScriptThread::setConsoleMap(const PkuMap *map)
{
    pkuMap = map;
}

QString ScriptThread::scriptFolder()
{
    return AppPaths::dataPath(scriptFolderName + QStringLiteral("/ScriptsServer"));
}

void ScriptThread::interrupt()
{
    stopping = true;
    QMutexLocker guard(&interruptLock);
    if (interruptible)
        interruptible->interruptScripts();
}

void ScriptThread::finish(QThread *thread, ScriptThread *worker)
{
    if (!thread)
        return;
    if (worker)
        worker->interrupt();
    thread->quit();
    if (!thread->wait(QDeadlineTimer(100))) {
        qInfo("Waiting for the scripts to finish");
        thread->wait();
    }
}

void ScriptThread::process()
{
    QMutexLocker guard(&lock);
    if (script || stopping)
        return;
    script = new VadazScript(nullptr);
    {
        QMutexLocker interruptGuard(&interruptLock);
        interruptible = script.data();
    }

    if (pkuMap && !script->consoleMap()) {
        script->setConsoleMap(pkuMap);
        for (VadazPKUnetS *console : *pkuMap) {
            if (!connectConsole(console))
                qCritical("Scripts: the signals of console %u are not connected", unsigned(console->pku));
        }
    }
    script->stopScripts();
    if (!script->consoleMap())
        return;

    const QString folder = scriptFolder();
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.js")}, QDir::Files | QDir::Readable,
                                                     QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        if (stopping)
            break;
        loadScript(folder, name);
    }
}

bool ScriptThread::connectConsole(VadazPKUnetS *console)
{
    VadazScript *target = script.data();
    VadazState *state = console;
    // Each connection is checked: a signal that does not reach the scripts is logged, not ignored.
    const bool connected[] = {
        bool(connect(state, &VadazState::signalPollFinished, target, &VadazScript::signalPollFinished)),
        bool(connect(state, &VadazState::signalUpdateDeviceState, target,
                     &VadazScript::signalUpdateDeviceState)),
        bool(connect(state, &VadazState::signalUpdateSh, target, &VadazScript::signalUpdateSh)),
        bool(connect(state, &VadazState::signalUpdateEx, target, &VadazScript::signalUpdateExit)),
        bool(connect(state, &VadazState::signalUpdateRl, target, &VadazScript::signalUpdateRelay)),
        bool(connect(state, &VadazState::signalUpdateRd, target, &VadazScript::signalUpdateReader)),
        bool(connect(state, &VadazState::signalUpdatePart, target, &VadazScript::signalUpdatePart)),
        bool(connect(state, &VadazState::signalUpdateGPart, target, &VadazScript::signalUpdateGPart)),
        bool(connect(&console->adc, &VadazADC::signalUpdateADCV, target, &VadazScript::slotUpdateADCV)),
        bool(connect(&console->adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC), target,
                     &VadazScript::slotUpdateADC)),
        bool(connect(&console->events, &VadazIEvents::signalUpdateEvents, target,
                     &VadazScript::slotUpdateEvents)),
    };
    return std::all_of(std::begin(connected), std::end(connected), [](bool ok) { return ok; });
}

void ScriptThread::loadScript(const QString &folder, const QString &fileName)
{
    QFile file(QDir(folder).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // UTF-8 unless a byte-order mark says otherwise.
    QTextStream stream(&file);
    const QString text = stream.readAll();
    file.close();
    if (text.isEmpty())
        return;

    VadazScript *target = script.data();
    auto *engine = new QJSEngine(target);
    target->addEngine(engine);
    QJSValue global = engine->globalObject();
    global.setProperty(QStringLiteral("armTorv"), engine->newQObject(target));
    // Notifier objects of this file's own, deleted with its engine.
    global.setProperty(QStringLiteral("mqtt"), engine->newQObject(new Mqtt(engine)));
    global.setProperty(QStringLiteral("udpSocket"), engine->newQObject(new UdpSocket(engine)));
    global.setProperty(QStringLiteral("smtp"), engine->newQObject(new Smtp(engine)));
    global.setProperty(QStringLiteral("sms"), engine->newQObject(new GsmSMS(engine)));
    global.setProperty(QStringLiteral("scriptPatch"), QFileInfo(file).absolutePath());
    global.setProperty(QStringLiteral("scriptFileName"), fileName);

    const QJSValue result = engine->evaluate(text, fileName, 1);
    // An engine interrupted because the server stops has no error worth a line.
    if (result.isError() && !stopping) {
        const int line = result.property(QStringLiteral("lineNumber")).toInt();
        target->scriptLog().write(QStringLiteral("Script (%1) error at line %2: %3")
                                      .arg(fileName, QString::number(line), result.toString()),
                                  true);
    }
}

void ScriptThread::stop()
{
    QMutexLocker guard(&lock);
    {
        QMutexLocker interruptGuard(&interruptLock);
        interruptible = nullptr;
    }
    delete script.data();
}
