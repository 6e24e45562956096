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

void JournalFlusher::addFile(FileBase<quint8> *file)
{
    files.append(file);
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
    done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return (!running && !wanted) || stopping; });
}

void JournalFlusher::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return wanted || stopping; });
            if (stopping)
                return;
            wanted = false;
            running = true;
        }
        JournalWriteFailure failed;
        const bool ok = syncOnce(failed);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++syncs;
            running = false;
            if (!ok) {
                ++failures;
                failure = failed;
            }
        }
        done.notify_all();
    }
}

bool JournalFlusher::syncOnce(JournalWriteFailure &failed)
{
    // Records a request wrote are all in the journals before it asks, so this sync covers them.
    return VadazEvent::syncToDisk(journals, &failed, files);
}
