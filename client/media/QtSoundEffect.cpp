#include "QtSoundEffect.h"

QtSoundEffect::QtSoundEffect(QObject *parent) : SoundEffect(parent)
{
    connect(&effect, &QSoundEffect::playingChanged, this, &SoundEffect::playingChanged);
    connect(&effect, &QSoundEffect::statusChanged, this, &SoundEffect::statusChanged);
}

QtSoundEffect::~QtSoundEffect() = default;

void QtSoundEffect::setSource(const QUrl &url)
{
    effect.setSource(url);
}

void QtSoundEffect::setLoopCount(int count)
{
    effect.setLoopCount(count);
}

bool QtSoundEffect::isPlaying() const
{
    return effect.isPlaying();
}

QSoundEffect::Status QtSoundEffect::status() const
{
    return effect.status();
}

void QtSoundEffect::play()
{
    effect.play();
}

void QtSoundEffect::stop()
{
    effect.stop();
}
