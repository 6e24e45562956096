#include "JournalFlusher.h"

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
        wanted = true;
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

void JournalFlusher::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return wanted || stopping; });
            if (stopping)
                return;
            wanted = false;
        }
        JournalWriteFailure failed;
        const bool ok = syncOnce(failed);
        const std::lock_guard<std::mutex> lock(mutex);
        ++syncs;
        if (!ok) {
            ++failures;
            failure = failed;
        }
    }
}

bool JournalFlusher::syncOnce(JournalWriteFailure &failed)
{
    // Records a request wrote are all in the journals before it asks, so this sync covers them.
    if (!VadazEvent::syncToDisk(journals, &failed))
        return false;
    const VadazEvent::SyncCall call = VadazEvent::currentSyncCall();
    for (FileBase<quint8> *file : std::as_const(files)) {
        if (const int error = file->syncData(call)) {
            failed = {file->fileName(), error};
            return false;
        }
    }
    return true;
}
