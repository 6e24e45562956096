/*
 * Runs script files, each in a QJSEngine of its own, and passes them what the consoles report.
 * Stopping a script has two stages: retire interrupts the engine and closes its ports at once, and
 * clearBadTimers deletes it when no script call is running. ScriptCall marks the time spent inside
 * JavaScript, message boxes included, and scriptsIdle takes up the deletions that had to wait.
 * Console lookups go through console(), which gives null while no registry is set.
 */
#include "VadazScript.h"

#include "GsmSMS.h"
#include "UdpSocket.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>

VadazScript::VadazScript(QObject *parent) : ScriptObject(parent) {}

VadazScript::~VadazScript()
{
    // This can leave engines in the retired list while a script call is open, so the loop below
    // deletes them without that check. Left to the QObject destructor, they would go only after
    // the members of this object.
    stopScripts();
    // Nothing runs any more: what a message box held back goes now.
    for (const QPointer<QJSEngine> &engine : std::as_const(retired))
        delete engine.data();
}

QString VadazScript::autoRunFolder()
{
    return scriptFolder(QStringLiteral("ScriptsClientAutoRun/"));
}

QString VadazScript::menuFolder()
{
    return scriptFolder(QStringLiteral("ScriptsClientMenu"));
}

void VadazScript::setConsoles(VadazCPKU *consoles)
{
    if (registry == consoles)
        return;
    // registry is a QPointer and reads null once the old registry is destroyed; Qt has dropped its
    // connections by then.
    if (registry)
        disconnect(registry, nullptr, this, nullptr);
    registry = consoles;
    if (!consoles)
        return;
    // All the connects run before the check, so one failure does not keep the later ones from
    // being made. The measured values pass through slots; the other signals are forwarded directly
    // to signals of this object.
    const bool connected[] = {
        bool(connect(consoles, &VadazCPKU::signalPollFinished, this, &VadazScript::signalPollFinished)),
        bool(connect(consoles, &VadazCPKU::signalUpdateDeviceState, this,
                     &VadazScript::signalUpdateDeviceState)),
        bool(connect(consoles, &VadazCPKU::signalUpdateSh, this, &VadazScript::signalUpdateSh)),
        bool(connect(consoles, &VadazCPKU::signalUpdateEx, this, &VadazScript::signalUpdateExit)),
        bool(connect(consoles, &VadazCPKU::signalUpdateRl, this, &VadazScript::signalUpdateRelay)),
        bool(connect(consoles, &VadazCPKU::signalUpdateRd, this, &VadazScript::signalUpdateReader)),
        bool(connect(consoles, &VadazCPKU::signalUpdatePart, this, &VadazScript::signalUpdatePart)),
        bool(connect(consoles, &VadazCPKU::signalUpdateGPart, this, &VadazScript::signalUpdateGPart)),
        bool(connect(consoles, qOverload<ushort, ushort, uchar>(&VadazCPKU::signalUpdateADC), this,
                     &VadazScript::slotUpdateADC)),
        bool(connect(consoles, &VadazCPKU::signalUpdateADCV, this, &VadazScript::slotUpdateADCV)),
    };
    if (!std::all_of(std::begin(connected), std::end(connected), [](bool ok) { return ok; }))
        qCritical("Scripts: some console signals are not connected");
}

void VadazScript::runScript(const QString &path)
{
    // The key is the path text as given, so two spellings of one file count as two scripts. The
    // old script stops even if the file turns out to be empty now.
    if (QJSEngine *old = engineTable.take(path)) {
        retire(old);
        clearBadTimers();
    }

    const QString text = readScriptFile(path);
    if (text.isEmpty())
        return;

    auto *engine = new QJSEngine(this);
    // Inserted before evaluate, so that stopScripts finds the engine while its top-level code
    // waits in a message box.
    engineTable.insert(path, engine);
    publishGlobals(engine, path);
    QJSValue result;
    {
        // While this object lives, clearBadTimers deletes no engine, so evaluate keeps the one it
        // runs in. The result is still usable after the block, because scriptsIdle only queues the
        // deletion.
        ScriptCall running(*this);
        result = engine->evaluate(text, path, 1);
    }
    logScriptError(result, QFileInfo(path).fileName());
}

void VadazScript::runFolder(const QString &folder)
{
    // The order is by characters, not by numeric value: "10.js" runs before "2.js". Each file's
    // top-level code ends before the next file starts.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.js")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : names)
        runScript(QDir(folder).filePath(name));
}

void VadazScript::stopScripts()
{
    const QList<QJSEngine *> engines = engineTable.values();
    engineTable.clear();
    for (QJSEngine *engine : engines)
        retire(engine);
    // Timers go before the engines that their callbacks belong to.
    clearAllTimers();
    clearBadTimers();
}

void VadazScript::retire(QJSEngine *engine)
{
    // Its signal handlers and timer callbacks end at their first line from now on.
    engine->setInterrupted(true);
    // What the next run of the same file binds again.
    for (UdpSocket *socket : engine->findChildren<UdpSocket *>(QString(), Qt::FindDirectChildrenOnly))
        socket->close();
    // The port is released here and not left to the engine's deletion, which may have to wait for
    // a message box.
    for (GsmSMS *modem : engine->findChildren<GsmSMS *>(QString(), Qt::FindDirectChildrenOnly))
        modem->stop();
    retired.append(engine);
}

void VadazScript::clearBadTimers()
{
    // An engine whose JavaScript waits in a message box stays until the box is closed.
    if (isRunningScript() || retired.isEmpty())
        return;
    // Emptying the member first means that an engine retired during these deletions joins a new
    // list and does not change the one being walked.
    const QList<QPointer<QJSEngine>> gone = std::exchange(retired, {});
    for (const QPointer<QJSEngine> &engine : gone)
        delete engine.data();
    // Has to follow the deletions: a timer counts as dead once its callback went with its engine.
    clearDeadTimers();
}

void VadazScript::scriptsIdle()
{
    // The JavaScript that opened the last box is still on the stack: the engines go once it returned.
    if (!retired.isEmpty())
        QTimer::singleShot(0, this, &VadazScript::clearBadTimers);
}

// --- Message boxes, sound and speech

QMessageBox::StandardButton VadazScript::messageBox(Dialogs::Kind kind, const QString &title,
                                                    const QString &text)
{
    // The box runs an event loop in which a stop or a rerun can arrive; this mark keeps the
    // waiting script's engine from being deleted under it.
    ScriptCall running(*this);
    switch (kind) {
    case Dialogs::Warning:
        return Dialogs::warning(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    case Dialogs::Critical:
        return Dialogs::critical(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    case Dialogs::Question:
        return Dialogs::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton);
    default:
        return Dialogs::information(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    }
}

void VadazScript::messageWarning(QString title, QString text)
{
    messageBox(Dialogs::Warning, title, text);
}

void VadazScript::messageCritical(QString title, QString text)
{
    messageBox(Dialogs::Critical, title, text);
}

void VadazScript::messageInformation(QString title, QString text)
{
    messageBox(Dialogs::Information, title, text);
}

bool VadazScript::messageQuestion(QString title, QString text)
{
    // Any result other than Yes counts as a refusal.
    return messageBox(Dialogs::Question, title, text) == QMessageBox::Yes;
}

void VadazScript::playWav(QString fileName)
{
    emit signalPlayWav(fileName);
}

void VadazScript::textToSpech(QString text)
{
    emit signalTextToSpech(text);
}

// --- Consoles

VadazPKU *VadazScript::console(ushort numPKU) const
{
    // The null is passed on to the callers, which either test it or hand it to ScriptQueries.
    return registry ? registry->console(numPKU) : nullptr;
}

const VadazState *VadazScript::valueConsole(ushort numPKU) const
{
    return console(numPKU);
}
