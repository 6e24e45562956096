/*
 * Plays queued sound files one at a time, in the thread the player object lives in. Calls from
 * other threads are posted there, and queries wait for their answer, so the queue, effect cache
 * and timers need no lock. playNext takes a name and starts a delay timer, startCurrent plays it,
 * and playingChanged at its end takes the next. Two guard timers move the queue on when a sound
 * does not start or does not end.
 */
#include "PlaySound.h"

#include "Logging.h"
#include "QtSoundEffect.h"

#include <QThread>

#include <limits>

PlaySound::PlaySound(QObject *parent)
    : QObject(parent), factory([](QObject *owner) { return new QtSoundEffect(owner); }), startTimer(this),
      startGuard(this), endGuard(this)
{
    startTimer.setSingleShot(true);
    startTimer.setTimerType(Qt::CoarseTimer);
    startTimer.setInterval(startDelayMs);
    connect(&startTimer, &QTimer::timeout, this, &PlaySound::startCurrent);
    startGuard.setSingleShot(true);
    startGuard.setInterval(startTimeoutMs);
    connect(&startGuard, &QTimer::timeout, this, &PlaySound::startTimedOut);
    endGuard.setSingleShot(true);
    connect(&endGuard, &QTimer::timeout, this, &PlaySound::endTimedOut);
}

PlaySound::~PlaySound()
{
    stopHere();
}

// Waits for the work to finish, so callers may capture their locals by reference. The player's
// thread must be running its event loop, or a caller in another thread blocks.
template <typename Work> void PlaySound::inOwnThread(Work work) const
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(const_cast<PlaySound *>(this), work, Qt::BlockingQueuedConnection);
}

// Posted work can outlive the call, so it must capture its arguments by value.
template <typename Work> void PlaySound::handOver(Work work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Effects already cached keep the path they were loaded from.
void PlaySound::setFolder(const QString &folder)
{
    handOver([this, folder] { folderPath = folder; });
}

QString PlaySound::folder() const
{
    QString path;
    inOwnThread([this, &path] { path = folderPath; });
    return path;
}

void PlaySound::setEffectFactory(EffectFactory effectFactory)
{
    handOver([this, made = std::move(effectFactory)]() mutable { factory = std::move(made); });
}

void PlaySound::setStartTimeout(int ms)
{
    handOver([this, ms] { startGuard.setInterval(ms); });
}

void PlaySound::setEndMargin(int ms)
{
    handOver([this, ms] { endMargin = ms; });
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
    handOver([this, fileName] {
        // The sound being played has already left the queue, so three quick calls for one file on
        // an idle player give two plays.
        if (queue.contains(fileName))
            return;
        queue.append(fileName);
        if (!busy)
            playNext();
    });
}

void PlaySound::setLoopCount(uint count)
{
    handOver([this, count] {
        loops = uchar(count);
        for (SoundEffect *effect : std::as_const(effects))
            effect->setLoopCount(loops);
        // The running guard was set for the old count; it restarts with the whole new length from
        // this moment.
        if (endGuard.isActive())
            guardEnd();
    });
}

void PlaySound::stop()
{
    handOver([this] { stopHere(); });
}

void PlaySound::releaseEffects()
{
    inOwnThread([this] {
        stopHere();
        effects.clear();
        // Dropped effects still waiting for their deferred deletion go too: moved with the player, they
        // would be deleted in another thread than the one their devices were opened in.
        qDeleteAll(findChildren<SoundEffect *>(Qt::FindDirectChildrenOnly));
    });
}

void PlaySound::stopHere()
{
    queue.clear();
    startTimer.stop();
    startGuard.stop();
    endGuard.stop();
    replay = false;
    if (current) {
        // Cleared before stop(), so that a playingChanged it emits finds no current effect and
        // does not start another sound.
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
        // Connected and cached before the source is set, so that a load error reported at once
        // reaches dropEffect.
        connect(current, &SoundEffect::playingChanged, this, &PlaySound::playingChanged);
        connect(current, &SoundEffect::statusChanged, this, &PlaySound::statusChanged);
        current->setLoopCount(loops);
        current->setSource(QUrl::fromLocalFile(folderPath + name));
    }
    startTimer.start();
}

void PlaySound::startCurrent()
{
    // The effect may have been dropped during setSource, before playNext started this timer.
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
        guardEnd();
        return;
    }
    endGuard.stop();
    current = nullptr;
    busy = false;
    replay = false;
    playNext();
}

void PlaySound::guardEnd()
{
    // A sound of 2000 ms with 3 loops may take 6000 ms plus the margin.
    const qint64 length = current && current->lengthMs() > 0 ? current->lengthMs() : unknownLengthMs;
    // A loop count of 0 plays once, as Qt Multimedia takes it.
    const qint64 limit = length * qMax<qint64>(loops, 1) + endMargin;
    endGuard.start(int(qMin<qint64>(limit, std::numeric_limits<int>::max())));
}

void PlaySound::endTimedOut()
{
    if (!current || !current->isPlaying())
        return;
    SoundEffect *stalled = current;
    const QString name = effects.key(stalled);
    qCWarning(torvWarnings, "[PlaySound] Звук \"%s\" не закончился в срок и остановлен",
              qUtf8Printable(name));
    // Played once more first, through a new effect; a sound played anew that did not end either goes.
    const bool again = !replay && !queue.contains(name);
    if (again)
        queue.prepend(name);
    // Disconnected first, as the end reported by stop() would otherwise clear current and advance
    // the queue before dropEffect does.
    disconnect(stalled, nullptr, this, nullptr);
    stalled->stop();
    dropEffect(stalled);
    // Set last, because dropEffect clears the flag on its way to starting the prepended name.
    replay = again;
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
    // Deletion is deferred because this can run inside the effect's own status signal.
    effect->deleteLater();
    // An effect that is not current only leaves the cache; its name gets a new one when next
    // played.
    if (effect != current)
        return;
    current = nullptr;
    startTimer.stop();
    startGuard.stop();
    endGuard.stop();
    busy = false;
    replay = false;
    playNext();
}
