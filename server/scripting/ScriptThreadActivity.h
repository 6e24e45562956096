#pragma once

#include <atomic>
#include <memory>

// What a script thread does besides running scripts, for whoever waits for it to end: freeing the
// engines of script files, which for a large heap may take seconds and is no call stuck in a script.
// Shared by the thread's objects and the waiter, as it is read when the worker may be gone.
class ScriptThreadActivity
{
public:
    // Any thread: the script files whose engines the thread frees now, or freed as its scripts ended
    // (until they run again); 0 while it runs scripts.
    int freeingFiles() const
    {
        const int now = freeing.load();
        return now > 0 ? now : endingFiles.load();
    }

    // Script thread: the scripts end, and the engines of files script files are freed; they run
    // again.
    void ending(int files) { endingFiles = files; }
    void running() { endingFiles = 0; }

    // Script thread: the engines of files script files (a stopped file's) are freed for the object's
    // life, while the thread goes on. Nothing is noted without an activity.
    class Freeing
    {
    public:
        Freeing(std::shared_ptr<ScriptThreadActivity> activity_, int files_)
            : activity(std::move(activity_)), files(files_)
        {
            if (activity)
                activity->freeing += files;
        }
        ~Freeing()
        {
            if (activity)
                activity->freeing -= files;
        }
        Freeing(const Freeing &) = delete;
        Freeing &operator=(const Freeing &) = delete;

    private:
        std::shared_ptr<ScriptThreadActivity> activity;
        int files;
    };

private:
    std::atomic<int> freeing{0};
    std::atomic<int> endingFiles{0};
};
