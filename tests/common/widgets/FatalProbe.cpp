// torv_fatalprobe <data folder> <message>: a window program that opens its logs in the data folder,
// installs the window message handler and logs the message as fatal. It must end with status 255.

#include "AppPaths.h"
#include "Logging.h"
#include "WindowMessages.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    AppPaths::setDataDir(QString::fromLocal8Bit(argv[1]));
    openProgramLogs();
    installWindowMessageHandler(true);
    qFatal("%s", argv[2]);
    return 0; // never reached
}
