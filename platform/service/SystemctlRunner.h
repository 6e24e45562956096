#pragma once

#include <QByteArray>
#include <QStringList>

// Runs systemctl with an argument list (never through a shell) and hands back what it answered, and
// journalctl alike for what a service said. The kit reaches systemd only through this interface; the
// process uses the host's programs, tests a FakeSystemctlRunner.
class SystemctlRunner
{
public:
    struct Answer
    {
        int exitCode = -1; // -1: systemctl did not run or did not end
        QByteArray out;
        QByteArray err;
        bool ok() const { return exitCode == 0; }
        // What systemctl said, for a person, on one line: its error output, else its output.
        QString text() const;
    };

    SystemctlRunner() = default;
    virtual ~SystemctlRunner();
    SystemctlRunner(const SystemctlRunner &) = delete;
    SystemctlRunner &operator=(const SystemctlRunner &) = delete;

    // Waits for systemctl up to timeoutMs, less when the calling thread is asked to end (systemd goes on
    // with a job it has been given).
    virtual Answer run(const QStringList &arguments, int timeoutMs) = 0;
    // journalctl with these arguments, as run waits for systemctl.
    virtual Answer journal(const QStringList &arguments, int timeoutMs) = 0;

    // The runner of this process (the host's systemctl).
    static SystemctlRunner &system();
};
