#include "JournalFlusher.h"

#include <chrono>
#include <utility>

JournalFlusher::~JournalFlusher()
{
    stop();
}

void JournalFlusher::addJournal(VadazEvent *journal)
{
    journals.append(journal);
}

void JournalFlusher::addFile(SyncedFile *file)
{
    files.append(file);
}

void JournalFlusher::addStaged(StagedFile *file)
{
    staged.append(file);
}

void JournalFlusher::start()
{
    if (thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
    }
    thread = std::thread([this] { run(); });
}

void JournalFlusher::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void JournalFlusher::request()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // A thread that syncs or was asked already looks at the wish again before it sleeps.
        if (std::exchange(wanted, true) || running)
            return;
    }
    wake.notify_one();
}

quint64 JournalFlusher::failureCount() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return failures;
}

JournalWriteFailure JournalFlusher::lastFailure() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return failure;
}

quint64 JournalFlusher::syncCount() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return syncs;
}

void JournalFlusher::waitForSync(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Any sync that ends may be the one the caller waits for: the thread may start the next before the
    // caller wakes.
    const quint64 seen = syncs;
    done.wait_for(lock, std::chrono::milliseconds(ms),
                  [this, seen] { return (!running && !wanted) || syncs != seen || stopping; });
}

void JournalFlusher::syncHere(int waitMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (running) {
        // Started before the caller asked, maybe after its records were written: the caller looks
        // again once it has ended rather than syncing a second time at once. Its end is told by the
        // count, since the thread may start the next one before this wakes. A sync that a busy disk
        // holds up is waited for a little while only, like the thread's.
        const quint64 seen = syncs;
        done.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [this, seen] { return syncs != seen || stopping; });
        return;
    }
    if (stopping)
        return;
    wanted = false;
    running = true;
    syncLocked(lock);
    // A wish made meanwhile is the thread's again.
    if (wanted) {
        lock.unlock();
        wake.notify_one();
    }
}

qint64 JournalFlusher::lastSyncMicroseconds() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return lastSyncUs;
}

qint64 JournalFlusher::lastCommitMicroseconds() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return lastCommitUs;
}

void JournalFlusher::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A sync the polling thread runs itself is left to end first.
        wake.wait(lock, [this] { return (wanted && !running) || stopping; });
        if (stopping)
            return;
        wanted = false;
        running = true;
        syncLocked(lock);
    }
}

void JournalFlusher::syncLocked(std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    JournalWriteFailure failed;
    // Records a request wrote are all in the journals before it asks, so this sync covers them.
    qint64 commitUs = 0;
    const bool ok = VadazEvent::syncToDisk(journals, &failed, files, &commitUs, staged);
    const auto took = std::chrono::steady_clock::now() - started;
    lock.lock();
    ++syncs;
    lastSyncUs = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    // A sync with nothing to commit says nothing of what one costs.
    if (commitUs > 0)
        lastCommitUs = commitUs;
    running = false;
    if (!ok) {
        ++failures;
        failure = failed;
    }
    done.notify_all();
}
