#pragma once

#include "GsmSMSApi.h"

class QThread;

// The "sms" of a script in a program whose script thread may be given up while it is stuck in a call
// (the server): the script's GsmSMS lives in the program's modem thread, which no script ever holds,
// and this object, in the script's thread, passes the script's calls to it and its signals back (the
// slots and signals of GsmSMSApi). The modem's port therefore never belongs to a script thread: when
// one is given up, its links are taken from it (releaseLinksOf) and the scripts loaded again in the
// new thread open the same ports at once.
//
// A link taken from a given-up thread goes on sending the SMS it had queued (the alarms of the files
// that are loaded again are not raised again), reads no incoming message and tells nobody; once they
// are out it closes. A link of the new thread that opens the same port takes over whatever is left, at
// the front of its queue.
class GsmSMSProxy : public GsmSMSApi
{
    Q_OBJECT
public:
    explicit GsmSMSProxy(QObject *parent = nullptr);
    ~GsmSMSProxy() override;

    // The modem thread, started by its first user and stopped (asked and waited for at most waitMs) by
    // its last; every link still there is closed first. False when the thread did not end in time: it
    // is then left to end by itself.
    static void startModemThread();
    static bool stopModemThread(int waitMs);
    // A script's "sms": a proxy while the modem thread runs, else a GsmSMS of the calling thread.
    static GsmSMSApi *newScriptModem(QObject *parent);
    // Any thread: the proxies living in thread (given up) lose their links, and whatever they do from
    // now on reaches no modem.
    static void releaseLinksOf(QThread *thread);

    void changePort(const QString &portName) override;
    void start() override;
    void stop() override;
    void sendMsg(const QByteArray &phone, const QString &msg) override;
    void sendUSSD(const QByteArray &msg) override;
};
