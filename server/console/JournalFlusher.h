#pragma once

#include "FileBase.h"
#include "VadazEvent.h"

#include <QList>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

// Puts what the consoles of one polling thread wrote on the disk, in a thread of its own: each commit
// (VadazEvent::syncToDisk) takes every journal file written since the last one, of every console at
// once (a group commit), so a console's acknowledgement waits for the disk while the polling of the
// line goes on. The side files given with addFile (what identifies a console's last stored answer) and
// the staged files given with addStaged (the consoles' saved device codes) join the same commit.
//
// A failed sync is counted and its file and reason kept; the journals hold again what it was to
// confirm (VadazEvent::syncToDisk), and the consoles write it anew before they ask again.
class JournalFlusher
{
public:
    JournalFlusher() = default;
    ~JournalFlusher();
    JournalFlusher(const JournalFlusher &) = delete;
    JournalFlusher &operator=(const JournalFlusher &) = delete;

    // Before start.
    void addJournal(VadazEvent *journal);
    void addFile(SyncedFile *file);
    void addStaged(StagedFile *file);

    void start();
    // Asks the thread to end after the sync in progress, and waits for it.
    void stop();
    // A sync of what was written by now is wanted; returns at once.
    void request();

    // Syncs that failed since start, and the last one's file and reason.
    quint64 failureCount() const;
    JournalWriteFailure lastFailure() const;
    // Syncs run since start.
    quint64 syncCount() const;
    // Waits up to ms for a sync to end; at once when none is in progress or asked for.
    void waitForSync(int ms);
    // For a polling thread that would only wait: a sync in progress is waited for, up to waitMs (it may
    // be all the caller needs), else one runs here, on the caller's thread, counted and failed as the
    // thread's own are, without the two wake-ups of handing it over. One sync at a time either way.
    void syncHere(int waitMs);
    // How long the last sync took, and its commit (what a sync costs whatever it covers), in
    // microseconds.
    qint64 lastSyncMicroseconds() const;
    qint64 lastCommitMicroseconds() const;

private:
    void run();
    // Called with lock held on mutex, running set and wanted cleared: syncs with the mutex released,
    // then counts the sync, keeps its failure, clears running and tells the waiters.
    void syncLocked(std::unique_lock<std::mutex> &lock);

    QList<VadazEvent *> journals;
    QList<SyncedFile *> files;
    QList<StagedFile *> staged;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done; // a sync ended
    bool running = false;         // mutex: a sync is in progress
    bool wanted = false;          // mutex
    bool stopping = false;        // mutex
    quint64 failures = 0;         // mutex
    quint64 syncs = 0;            // mutex
    qint64 lastSyncUs = 0;        // mutex
    qint64 lastCommitUs = 0;      // mutex
    JournalWriteFailure failure;  // mutex
};
