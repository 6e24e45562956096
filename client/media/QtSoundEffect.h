#pragma once

#include "SoundEffect.h"

#include <QSoundEffect>

// A sound file played through Qt Multimedia on the default audio output.
class QtSoundEffect : public SoundEffect
{
    Q_OBJECT
public:
    explicit QtSoundEffect(QObject *parent = nullptr);
    ~QtSoundEffect() override;

    void setSource(const QUrl &url) override;
    void setLoopCount(int count) override;
    bool isPlaying() const override;
    QSoundEffect::Status status() const override;
    void play() override;
    void stop() override;

private:
    QSoundEffect effect;
};
