#pragma once

#include <QMap>
#include <QMutex>
#include <QString>

class PlaySound;

// What sounds when an alarm is stored in the client's copy: the alarm sound switch and each event code's
// sound file, as the window's settings hold them, for the server links that store alarms in threads of
// their own. The sound goes to the player without waiting for it, so that an alarm sounds while the
// window's thread is held up (by an X server that does not answer, say).
class AlarmSounds
{
public:
    explicit AlarmSounds(PlaySound *player);
    AlarmSounds(const AlarmSounds &) = delete;
    AlarmSounds &operator=(const AlarmSounds &) = delete;

    void setEnabled(bool on);
    void setFiles(const QMap<uchar, QString> &files);

    // An alarm with the event code was stored: its sound, when the switch is on and the code has one.
    // From any thread.
    void alarmStored(uchar code) const;

private:
    PlaySound *player;
    mutable QMutex mutex;
    bool enabled = true;
    QMap<uchar, QString> files;
};
