#pragma once

#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

// Holds the files of this process to a size while it lives (RLIMIT_FSIZE, which binds root as well): a
// write past the limit fails with EFBIG, as on a full disk, instead of raising SIGXFSZ, which is ignored
// meanwhile. Writes inside a file's present length are not affected, except under a limit of 0.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(bytes);
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return active; }
    void lift()
    {
        if (!active)
            return;
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        active = false;
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
    bool active = false;
};
