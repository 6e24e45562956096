// torv_processlockholder <lock file>: takes the lock, prints "held", "refused <holder's PID>" or "refused
// out of sight" and, when it holds the lock, waits until it is killed.
// torv_processlockholder --held-by <lock file>: prints what ProcessLock::heldBy says, "<PID> <sight>".
// torv_processlockholder --lock-table <lock file>: the same from the kernel's lock table alone.

#include "KernelTables.h"
#include "ProcessLock.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

const char *sightName(KernelTables::Sight sight)
{
    switch (sight) {
    case KernelTables::Sight::Whole:
        return "whole";
    case KernelTables::Sight::Outside:
        return "outside";
    case KernelTables::Sight::Partial:
        return "partial";
    case KernelTables::Sight::Blind:
        return "blind";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        KernelTables::Sight sight = KernelTables::Sight::Blind;
        qint64 pid = 0;
        if (std::strcmp(argv[1], "--held-by") == 0)
            pid = ProcessLock::heldBy(path, &sight);
        else if (std::strcmp(argv[1], "--lock-table") == 0)
            pid = KernelTables::lockHolder(path, &sight);
        else
            return 2;
        std::printf("%lld %s\n", static_cast<long long>(pid), sightName(sight));
        return 0;
    }
    if (argc < 2)
        return 2;
    ProcessLock lock(QString::fromLocal8Bit(argv[1]));
    QString error;
    switch (lock.lock(&error)) {
    case ProcessLock::Result::Locked:
        std::printf("held\n");
        std::fflush(stdout);
        return app.exec();
    case ProcessLock::Result::HeldElsewhere:
        if (lock.holderOutOfSight())
            std::printf("refused out of sight\n");
        else
            std::printf("refused %lld\n", static_cast<long long>(lock.holderPid()));
        return 1;
    case ProcessLock::Result::Failed:
        std::printf("failed %s\n", error.toLocal8Bit().constData());
        return 3;
    }
    return 3;
}
