#include "PlaySound.h"

#include "QtSoundEffect.h"

#include <QThread>

PlaySound::PlaySound(QObject *parent)
    : QObject(parent), factory([](QObject *owner) { return new QtSoundEffect(owner); }), startTimer(this),
      startGuard(this)
{
    startTimer.setSingleShot(true);
    startTimer.setTimerType(Qt::CoarseTimer);
    startTimer.setInterval(startDelayMs);
    connect(&startTimer, &QTimer::timeout, this, &PlaySound::startCurrent);
    startGuard.setSingleShot(true);
    startGuard.setInterval(startTimeoutMs);
    connect(&startGuard, &QTimer::timeout, this, &PlaySound::startTimedOut);
}

PlaySound::~PlaySound()
{
    stopHere();
}

template <typename Work> void PlaySound::inOwnThread(Work work) const
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(const_cast<PlaySound *>(this), work, Qt::BlockingQueuedConnection);
}

void PlaySound::setFolder(const QString &folder)
{
    inOwnThread([this, folder] { folderPath = folder; });
}

QString PlaySound::folder() const
{
    QString path;
    inOwnThread([this, &path] { path = folderPath; });
    return path;
}

void PlaySound::setEffectFactory(EffectFactory effectFactory)
{
    inOwnThread([this, &effectFactory] { factory = std::move(effectFactory); });
}

void PlaySound::setStartTimeout(int ms)
{
    inOwnThread([this, ms] { startGuard.setInterval(ms); });
}

uchar PlaySound::loopCount() const
{
    uchar count = 0;
    inOwnThread([this, &count] { count = loops; });
    return count;
}

bool PlaySound::isBusy() const
{
    bool playing = false;
    inOwnThread([this, &playing] { playing = busy; });
    return playing;
}

QStringList PlaySound::waiting() const
{
    QStringList files;
    inOwnThread([this, &files] { files = queue; });
    return files;
}

void PlaySound::play(const QString &fileName)
{
    inOwnThread([this, &fileName] {
        if (queue.contains(fileName))
            return;
        queue.append(fileName);
        if (!busy)
            playNext();
    });
}

void PlaySound::setLoopCount(uint count)
{
    inOwnThread([this, count] {
        loops = uchar(count);
        for (SoundEffect *effect : std::as_const(effects))
            effect->setLoopCount(loops);
    });
}

void PlaySound::stop()
{
    inOwnThread([this] { stopHere(); });
}

void PlaySound::releaseEffects()
{
    inOwnThread([this] {
        stopHere();
        qDeleteAll(effects);
        effects.clear();
    });
}

void PlaySound::stopHere()
{
    queue.clear();
    startTimer.stop();
    startGuard.stop();
    if (current) {
        SoundEffect *stopped = current;
        current = nullptr;
        busy = false;
        stopped->stop();
    }
}

void PlaySound::playNext()
{
    if (queue.isEmpty())
        return;
    busy = true;
    const QString name = queue.takeFirst();
    current = effects.value(name);
    if (!current) {
        current = factory(this);
        effects.insert(name, current);
        connect(current, &SoundEffect::playingChanged, this, &PlaySound::playingChanged);
        connect(current, &SoundEffect::statusChanged, this, &PlaySound::statusChanged);
        current->setLoopCount(loops);
        current->setSource(QUrl::fromLocalFile(folderPath + name));
    }
    startTimer.start();
}

void PlaySound::startCurrent()
{
    if (!current)
        return;
    startGuard.start();
    current->play();
}

void PlaySound::startTimedOut()
{
    if (current && !current->isPlaying())
        dropEffect(current);
}

void PlaySound::playingChanged()
{
    // A sound stopped or replaced earlier may still report; only the current one moves the queue.
    auto *effect = qobject_cast<SoundEffect *>(sender());
    if (!effect || effect != current)
        return;
    if (effect->isPlaying()) {
        startGuard.stop();
        return;
    }
    current = nullptr;
    busy = false;
    playNext();
}

void PlaySound::statusChanged()
{
    auto *effect = qobject_cast<SoundEffect *>(sender());
    if (effect && effect->status() == QSoundEffect::Error)
        dropEffect(effect);
}

void PlaySound::dropEffect(SoundEffect *effect)
{
    disconnect(effect, nullptr, this, nullptr);
    const QString name = effects.key(effect);
    if (effects.value(name) == effect)
        effects.remove(name);
    effect->deleteLater();
    if (effect != current)
        return;
    current = nullptr;
    startTimer.stop();
    startGuard.stop();
    busy = false;
    playNext();
}
