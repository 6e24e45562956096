#pragma once

#include "Dialogs.h"
#include "ScriptObject.h"
#include "VadazCPKU.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

class QJSEngine;
class VadazPKU;

// The operator client's script object, the global armTorv of every script engine of the client: the
// shared part of ScriptObject (signals, timers, HTTP GET, files, converters, constants) with every
// console named by its client key (server index << 8) | console number and looked up in the console
// registry; queries read the client's copy of the console, controls and value requests go to the
// server through the console object (the server checks the operator's rights). It adds message boxes,
// sound, speech and the keys the operator presses on the alarm and duty pages.
//
// Every script file runs in an engine of its own, kept under the path text it was run by; the engines
// share this object, its timers and its network manager. Everything runs in the GUI thread.
class VadazScript : public ScriptObject
{
    Q_OBJECT
public:
    explicit VadazScript(QObject *parent = nullptr);
    ~VadazScript() override;

    // "<program folder>/Scripts/ScriptsClientAutoRun/": run at each start and restart of the client.
    static QString autoRunFolder();
    // "<program folder>/Scripts/ScriptsClientMenu": offered to the operator as a tree.
    static QString menuFolder();

    // The console registry the scripts see (not owned; the client start sets it, and a restart sets
    // the new one). Its consoles' state and measured-value signals reach the scripts through this
    // object; every connection is checked and a failed one is logged.
    void setConsoles(VadazCPKU *registry);
    VadazCPKU *consoles() const { return registry.data(); }

    // Runs the file in a fresh engine with the globals armTorv, udpSocket, smtp, sms (the last three
    // its own), scriptPatch (the file's folder) and scriptFileName. A script already running under the
    // same path text is stopped first (as stopScripts stops it), so that the new run can bind the same
    // ports. A file that cannot be read or is empty runs nothing. An error of the file's top-level code
    // is written to the script log with the file name and line; what the script set up before it stays.
    void runScript(const QString &path);
    // Runs every readable "*.js" file of the folder, in name order; none when the folder is missing.
    void runFolder(const QString &folder);
    // Stops every script at once: its JavaScript is interrupted (none of its timers and signal handlers
    // runs another line), its UDP socket and modem port are closed, and its engine is deleted with its
    // timers; while a script's message box is open, the engines go when it closes.
    void stopScripts();

    // The engine of a running script, or null.
    QJSEngine *engine(const QString &path) const { return engineTable.value(path); }
    QStringList runningScripts() const { return engineTable.keys(); }

signals:
    void signalKeyPress(int key, int modifiers);
    void signalKeyRelease(int key, int modifiers);
    void signalPlayWav(QString fileName);
    void signalTextToSpech(QString text);

public slots:
    // --- Message boxes without a parent window; the script waits until the box is closed.
    void messageWarning(QString title, QString text);
    void messageCritical(QString title, QString text);
    void messageInformation(QString title, QString text);
    // True only when Yes was pressed.
    bool messageQuestion(QString title, QString text);

    // --- Queries.
    QList<int> getListPKU();
    QList<int> getListDevices(ushort numPKU);
    QList<int> getListParts(ushort numPKU);
    QList<int> getListGParts(ushort numPKU);
    QList<int> getListPartSh(ushort numPKU, ushort part);
    QList<int> getListPartExit(ushort numPKU, ushort part);
    QList<int> getListPartDev(ushort numPKU, ushort part);
    QList<int> getListGPartParts(ushort numPKU, ushort gpart);
    QList<int> getListSh(ushort numPKU, uchar dev);
    QList<int> getListExit(ushort numPKU, uchar dev);
    QList<int> getListRelay(ushort numPKU, uchar dev);
    QList<int> getListReader(ushort numPKU, uchar dev);
    // The version the console last reported, else the configured one.
    int getPKUVersion(ushort numPKU);
    QString getPKUTypeStr(ushort numPKU);
    QString getPKUDescription(ushort numPKU);
    QString getDeviceDescription(ushort numPKU, uchar dev);
    QString getDeviceTypeStr(ushort numPKU, uchar dev);
    int getDeviceType(ushort numPKU, uchar dev);
    int getDeviceVersion(ushort numPKU, uchar dev);
    int getDevicePart(ushort numPKU, uchar dev);
    int getDeviceTamperState(ushort numPKU, uchar dev);
    int getDevicePowerState(ushort numPKU, uchar dev);
    int getShState(ushort numPKU, ushort fsh);
    int getShPart(ushort numPKU, ushort fsh);
    QString getShDescription(ushort numPKU, ushort fsh);
    void requestShADC(ushort numPKU, ushort fsh);
    int getShState(ushort numPKU, uchar dev, uchar sh);
    int getShPart(ushort numPKU, uchar dev, uchar sh);
    QString getShDescription(ushort numPKU, uchar dev, uchar sh);
    void requestShADC(ushort numPKU, uchar dev, uchar sh);
    void requestDust(ushort numPKU, ushort fsh);
    void requestCount(ushort numPKU, ushort fsh);
    void requestInterval(ushort numPKU, ushort fsh);
    void requestDust(ushort numPKU, uchar dev, uchar sh);
    void requestCount(ushort numPKU, uchar dev, uchar sh);
    void requestInterval(ushort numPKU, uchar dev, uchar sh);
    int getRelayState(ushort numPKU, ushort frl);
    int getExitState(ushort numPKU, ushort frl);
    int getExitPart(ushort numPKU, ushort frl);
    QString getRelayDescription(ushort numPKU, ushort frl);
    int getRelayState(ushort numPKU, uchar dev, uchar rl);
    int getExitState(ushort numPKU, uchar dev, uchar rl);
    int getExitPart(ushort numPKU, uchar dev, uchar rl);
    QString getRelayDescription(ushort numPKU, uchar dev, uchar rl);
    int getReaderState(ushort numPKU, ushort frd);
    int getReaderState(ushort numPKU, uchar dev, uchar rd);
    QString getReaderDescription(ushort numPKU, ushort frd);
    QString getReaderDescription(ushort numPKU, uchar dev, uchar rd);
    int getPartState(ushort numPKU, ushort part);
    QString getPartDescription(ushort numPKU, ushort part);

    // --- Controls: requests to the console's server; the outcome comes back as state signals.
    void controlSh_Arm(ushort numPKU, ushort fsh);
    void controlSh_DisArm(ushort numPKU, ushort fsh);
    void controlSh_Arm(ushort numPKU, uchar dev, uchar sh);
    void controlSh_DisArm(ushort numPKU, uchar dev, uchar sh);
    // One zone request for all zones of the partition.
    void controlPart_Arm(ushort numPKU, ushort part);
    void controlPart_DisArm(ushort numPKU, ushort part);
    void controlRelay(ushort numPKU, ushort frl, controlRL prog);
    void controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog);
    void controlRelay(ushort numPKU, ushort frl, controlRL prog, uchar mask, uchar delay, ushort time);
    void controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog, uchar mask, uchar delay,
                      ushort time);
    void controlReader(ushort numPKU, ushort frd, controlRD prog);
    void controlReader(ushort numPKU, uchar dev, uchar rd, controlRD prog);
    void sendDeviceBeep(ushort numPKU, uchar dev, controlBP prog);
    void sendDeviceText(ushort numPKU, uchar dev, QString text);

    // --- Sound and speech, played by the main window.
    void playWav(QString fileName);
    void textToSpech(QString text);

protected:
    const VadazState *valueConsole(ushort numPKU) const override;
    void scriptsIdle() override;

private slots:
    // Deletes the engines of stopped scripts once none of their JavaScript runs, then drops the timers
    // whose callbacks went with them.
    void clearBadTimers();

private:
    VadazPKU *console(ushort numPKU) const;
    // Takes a running script out of service at once; the engine is deleted by clearBadTimers.
    void retire(QJSEngine *engine);
    QMessageBox::StandardButton messageBox(Dialogs::Kind kind, const QString &title, const QString &text);
    void requestValue(ushort numPKU, ushort fsh, quint8 kind);
    void controlZone(ushort numPKU, ushort fsh, quint8 code);
    void controlPartition(ushort numPKU, ushort part, quint8 code);

    QMap<QString, QJSEngine *> engineTable; // path text as run -> engine, a child of this object
    QList<QPointer<QJSEngine>> retired;     // stopped engines not yet deleted
    QPointer<VadazCPKU> registry;
};
