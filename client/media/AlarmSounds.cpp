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
    QString file;
    {
        QMutexLocker locked(&mutex);
        if (!enabled || !files.contains(code))
            return;
        file = files.value(code);
    }
    PlaySound *target = player;
    QMetaObject::invokeMethod(
        target, [target, file] { target->play(file); }, Qt::QueuedConnection);
}
