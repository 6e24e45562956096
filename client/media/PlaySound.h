#pragma once

#include "SoundEffect.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// The client's sound player: sound files wait in a first-in first-out queue and play one after
// another, never two at once, each file through an effect of its own that is kept for the next time
// (an effect that fails is dropped and loaded anew when its file is asked for again). A file already
// waiting is not queued twice; the one playing may be. Each sound starts 10 ms after it was chosen,
// so that its effect can load; one that has not started playing 3 s later counts as failed, so that
// a sound that never plays cannot hold up the queue. Nor can one that started and never reports its
// end (a sound output that stalls): 5 s past its length, loops counted, it is stopped, its effect
// dropped, and the file played once more through a new effect (an alarm whose sound never played is
// the worse fault); the queue then moves on.
//
// Lives in a thread of its own where the window runs one, so that sounds do not wait for a window that
// is held up. Calls from another thread are carried out in the player's thread: orders (play, stop, the
// settings) are handed over in order and not waited for, so that the caller never waits on a sound
// output that is slow to open a stream; questions (and releaseEffects) are waited for, after the
// caller's earlier orders.
class PlaySound : public QObject
{
    Q_OBJECT
public:
    // Makes the effect of one file; the default plays through Qt Multimedia.
    using EffectFactory = std::function<SoundEffect *(QObject *parent)>;

    static constexpr int startDelayMs = 10;
    static constexpr int startTimeoutMs = 3000;
    // How long past its length a sound may still report playing; the length taken for a file whose
    // length is not known.
    static constexpr int endMarginMs = 5000;
    static constexpr int unknownLengthMs = 30000;

    explicit PlaySound(QObject *parent = nullptr);
    ~PlaySound() override;

    // Joined before every file name: "<program folder>/Sound/".
    void setFolder(const QString &folder);
    QString folder() const;
    void setEffectFactory(EffectFactory factory);
    // How long a sound may take to start playing (default startTimeoutMs); tests shorten it.
    void setStartTimeout(int ms);
    // How long past its length a sound may report playing (default endMarginMs); tests shorten it.
    void setEndMargin(int ms);

    uchar loopCount() const;
    // A file is being prepared or played.
    bool isBusy() const;
    QStringList waiting() const;

public slots:
    void play(const QString &fileName);
    // The low byte of count, applied at once to every effect kept.
    void setLoopCount(uint count);
    // Empties the queue and stops the sound playing.
    void stop();
    // Stops and deletes every effect, kept or dropped, in the player's thread (where their devices were
    // opened), before the player leaves that thread.
    void releaseEffects();

private slots:
    void playingChanged();
    void statusChanged();

private:
    // Runs work in the player's thread, waiting for it when called from another.
    template <typename Work> void inOwnThread(Work work) const;
    // Runs work in the player's thread: at once from there, else queued after the orders before.
    template <typename Work> void handOver(Work work);
    void stopHere();
    void playNext();
    void startCurrent();
    void startTimedOut();
    // The current sound started: how long it may play.
    void guardEnd();
    void endTimedOut();
    // Forgets a failed effect; when it was the current one, the queue moves on.
    void dropEffect(SoundEffect *effect);

    bool busy = false;
    bool replay = false; // the current sound plays once more a file whose sound never ended
    uchar loops = 1;
    int endMargin = endMarginMs;
    QString folderPath;
    QStringList queue;
    SoundEffect *current = nullptr;
    QMap<QString, SoundEffect *> effects; // children of the player
    EffectFactory factory;
    QTimer startTimer; // restarted, never doubled: a stop and a new play within 10 ms start one sound
    QTimer startGuard;
    QTimer endGuard;
};
