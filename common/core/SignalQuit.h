#pragma once

#include <QObject>

class QSocketNotifier;

// Makes SIGINT and SIGTERM quit the application's event loop. The C handler only writes one byte to a
// self-pipe; the quit itself runs on the main thread from a socket notifier, never inside the handler.
class SignalQuit : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers once per process; later calls do nothing. Needs a QCoreApplication.
    static void install();

    // The last signal number received (0 when none), for logging.
    static int lastSignal();

private:
    explicit SignalQuit(QObject *parent);
    void onReadable();

    QSocketNotifier *notifier = nullptr;
};
