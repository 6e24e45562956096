// torv_processlockholder <lock file>: takes the lock, prints "held" or "refused <holder's PID>" and, when
// it holds the lock, waits until it is killed.

#include "ProcessLock.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
        std::printf("refused %lld\n", static_cast<long long>(lock.holderPid()));
        return 1;
    case ProcessLock::Result::Failed:
        std::printf("failed %s\n", error.toLocal8Bit().constData());
        return 3;
    }
    return 3;
}
