#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A sound server of the process's own where the machine has no sound device: PulseAudio with a null
// sink (it plays in real time into nothing), its socket in a temporary folder, named to Qt Multimedia
// through PULSE_SERVER. Started before anything in the process touches Qt Multimedia, which connects
// once; stopped (terminated, then killed) when the object goes.
class NullSoundServer
{
public:
    NullSoundServer() = default;
    ~NullSoundServer();
    NullSoundServer(const NullSoundServer &) = delete;
    NullSoundServer &operator=(const NullSoundServer &) = delete;

    // Starts the server and names it to this process; false (with errorText) when it cannot run.
    bool start();
    // True when a sound server runs already for this process (PULSE_SERVER, or the session's socket);
    // otherwise start().
    bool startUnlessRunning();
    // This one was started (not one that ran already).
    bool isOwn() const { return server.state() != QProcess::NotRunning; }
    QString errorText() const { return error; }

private:
    QTemporaryDir folder;
    QProcess server;
    QString error;
};
