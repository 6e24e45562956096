// torv_instanceholder <lock folder> <key>: claims the key with the lock-file guard, prints "held" or
// "refused" (and, where the guard could not tell, "failure: " and why) and, when it holds the key, waits
// until it is killed. An empty lock folder is the guard's own, the temporary folder.

#include "LockFileInstanceGuard.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    LockFileInstanceGuard guard(QString::fromLocal8Bit(argv[1]));
    if (!guard.claim(QString::fromLocal8Bit(argv[2]))) {
        std::printf("refused\n");
        if (!guard.failure().isEmpty())
            std::printf("failure: %s\n", qUtf8Printable(guard.failure()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    return app.exec();
}
