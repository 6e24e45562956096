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
// A link taken from a given-up thread, or left by a script that is gone (a file stopped, every file at
// the server's stop), goes on sending the SMS it had queued (the alarms of the files that are loaded
// again are not raised again), reads no incoming message and tells nobody; once they are out it closes.
// A link of the new thread that opens the same port takes over whatever is left, at the front of its
// queue.
class GsmSMSProxy : public GsmSMSApi
{
    Q_OBJECT
public:
    explicit GsmSMSProxy(QObject *parent = nullptr);
    ~GsmSMSProxy() override;

    // The modem thread, started by its first user and stopped by its last. At the stop the links of
    // scripts still there and of scripts gone are given at most waitMs to send the SMS they hold; each
    // one not sent then is named in a line (its number and the start of its text), and the thread ends.
    // closeModemThread asks and returns at once (so the wait runs beside the mails'), waitForModemThread
    // waits for the thread asked to stop until a moment past that wait; stopModemThread does both.
    // False when the thread did not end in time: it is then left to end by itself.
    static void startModemThread();
    static void closeModemThread(int waitMs);
    static bool waitForModemThread();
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
