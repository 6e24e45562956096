#pragma once

#include "SoundEffect.h"

#include <QSoundEffect>

// A sound file played through Qt Multimedia on the default audio output.
//
// Each play after the first goes through a Qt effect made anew (the decoded sound stays in Qt's sample
// cache, shared with the effect it replaces): Qt 6.4's PulseAudio output asks each new stream of a kept
// effect for the buffer the previous stream was granted, which the sound server trims each time; after
// a few plays the stream is handed one period, waits for more before it starts, and the sound neither
// plays nor ends.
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
    int lengthMs() const override { return length; }
    void play() override;
    void stop() override;

    // The length of the PCM WAV file at path, in ms; 0 when its header does not read.
    static int wavLengthMs(const QString &path);

private:
    void makeEffect();

    QSoundEffect *effect = nullptr; // a child, so that it moves with this one
    QUrl source;
    int loops = 1;
    int length = 0;
    bool played = false;
};
