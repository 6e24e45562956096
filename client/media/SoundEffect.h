#pragma once

#include <QObject>
#include <QSoundEffect>
#include <QUrl>

// One sound file as the sound player drives it: what the player needs of QSoundEffect, so that tests
// can play without an audio device. QtSoundEffect is the real one.
class SoundEffect : public QObject
{
    Q_OBJECT
public:
    explicit SoundEffect(QObject *parent = nullptr);
    ~SoundEffect() override;

    virtual void setSource(const QUrl &url) = 0;
    virtual void setLoopCount(int count) = 0;
    virtual bool isPlaying() const = 0;
    virtual QSoundEffect::Status status() const = 0;
    // How long one play of the source lasts, in ms; 0 when that is not known.
    virtual int lengthMs() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;

signals:
    void playingChanged();
    void statusChanged();
};
