#pragma once

#include "SoundEffect.h"

#include <QList>
#include <QMetaObject>

// A sound effect without an audio device: play() starts playing at once, finish() ends the sound,
// fail() puts the effect into the error status. With deferred set, its signals arrive through the
// event loop, as a real effect's do; with silent set, play() never starts. A sound plays until finish()
// or stop(), whatever its length says.
class FakeSoundEffect : public SoundEffect
{
    Q_OBJECT
public:
    explicit FakeSoundEffect(QObject *parent = nullptr) : SoundEffect(parent) {}

    void setSource(const QUrl &url) override { source = url; }
    void setLoopCount(int count) override { loops = count; }
    bool isPlaying() const override { return playing; }
    QSoundEffect::Status status() const override { return effectStatus; }
    int lengthMs() const override { return length; }
    void play() override
    {
        ++plays;
        if (silent)
            return;
        playing = true;
        notify(&SoundEffect::playingChanged);
    }
    void stop() override
    {
        if (!playing)
            return;
        playing = false;
        notify(&SoundEffect::playingChanged);
    }

    void finish() { stop(); }
    void fail()
    {
        playing = false;
        effectStatus = QSoundEffect::Error;
        notify(&SoundEffect::statusChanged);
    }

    QUrl source;
    int loops = 0;
    int plays = 0;
    int length = 0;
    bool playing = false;
    bool deferred = false;
    bool silent = false;
    QSoundEffect::Status effectStatus = QSoundEffect::Ready;

private:
    void notify(void (SoundEffect::*signal)())
    {
        if (deferred)
            QMetaObject::invokeMethod(this, signal, Qt::QueuedConnection);
        else
            emit(this->*signal)();
    }
};
