/*
 * Finds the sound file of a stored alarm's event code and passes it to the player, with the switch
 * and file map guarded by one mutex.
 */
#include "AlarmSounds.h"

#include "PlaySound.h"

AlarmSounds::AlarmSounds(PlaySound *player) : player(player) {}

void AlarmSounds::setEnabled(bool on)
{
    QMutexLocker locked(&mutex);
    enabled = on;
}

void AlarmSounds::setFiles(const QMap<uchar, QString> &codeFiles)
{
    QMutexLocker locked(&mutex);
    files = codeFiles;
}

void AlarmSounds::alarmStored(uchar code) const
{
    // Copied out so the player is called with the mutex released.
    QString file;
    {
        QMutexLocker locked(&mutex);
        if (!enabled || !files.contains(code))
            return;
        file = files.value(code);
    }
    // Handed to the player's thread, not waited for.
    player->play(file);
}
