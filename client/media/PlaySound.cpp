#include "PlaySound.h"

#include "QtSoundEffect.h"

PlaySound::PlaySound(QObject *parent)
    : QObject(parent), factory([](QObject *owner) { return new QtSoundEffect(owner); })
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
    stop();
}

void PlaySound::setEffectFactory(EffectFactory effectFactory)
{
    factory = std::move(effectFactory);
}

void PlaySound::play(const QString &fileName)
{
    if (queue.contains(fileName))
        return;
    queue.append(fileName);
    if (!busy)
        playNext();
}

void PlaySound::setLoopCount(uint count)
{
    loops = uchar(count);
    for (SoundEffect *effect : std::as_const(effects))
        effect->setLoopCount(loops);
}

void PlaySound::stop()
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
