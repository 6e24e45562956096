#include "GsmSMSProxy.h"

#include "GsmSMS.h"
#include "Logging.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Lives in the modem thread; everything done to the links there is posted to it, so it runs in the
// order it was asked for.
class ModemHost : public QObject
{
public:
    void start(GsmSMS *link)
    {
        if (!link->isStarted())
            takePort(link, link->currentPort());
        link->start();
    }

    void changePort(GsmSMS *link, const QString &name)
    {
        if (link->isStarted() && name != link->currentPort())
            takePort(link, name);
        link->changePort(name);
    }

    // The link of a script that is gone, or of a given-up script thread (whose, for the lines): it sends
    // what it had queued, then closes.
    void adopt(GsmSMS *link, const QString &whose)
    {
        link->setListing(false);
        const int unsent = link->unsentCount();
        if (unsent > 0 && !link->isStarted())
            sayUnsent(*link, QStringLiteral("its modem link was not started"));
        if (!link->isStarted() || unsent == 0) {
            delete link;
            return;
        }
        qInfo("%s", qUtf8Printable(QStringLiteral("GSM modem %1: %2 SMS queued by %3 still go out")
                                       .arg(link->currentPort())
                                       .arg(unsent)
                                       .arg(whose)));
        orphans.append(link);
        if (!drainTimer)
            drainTimer = startTimer(closing ? closingCheckMs : drainCheckMs);
    }

    // The modem thread stops: the links send what they hold for at most waitMs, and each SMS not sent
    // then is named; then the thread ends.
    void close(const QList<GsmSMS *> &attached, int waitMs)
    {
        closing = true;
        for (GsmSMS *link : attached)
            adopt(link, QStringLiteral("a script thread that did not end"));
        if (orphans.isEmpty()) {
            finish();
            return;
        }
        stopDrainTimer();
        drainTimer = startTimer(closingCheckMs);
        QTimer::singleShot(waitMs, this, [this] {
            for (const GsmSMS *link : std::as_const(orphans))
                sayUnsent(*link, QStringLiteral("the server stopped before the modem took it"));
            finish();
        });
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != drainTimer) {
            QObject::timerEvent(event);
            return;
        }
        // Whatever went out, the results of handed-over SMS included (told to nobody).
        const QList<GsmSMS *> all = orphans;
        for (GsmSMS *link : all) {
            if (link->unsentCount() == 0) {
                orphans.removeOne(link);
                delete link;
            }
        }
        if (!orphans.isEmpty())
            return;
        stopDrainTimer();
        if (closing)
            finish();
    }

private:
    // A link that opens a port an adopted one holds takes over its SMS and the port.
    void takePort(GsmSMS *link, const QString &name)
    {
        if (name.isEmpty())
            return;
        const auto held = std::find_if(orphans.cbegin(), orphans.cend(),
                                       [&name](const GsmSMS *orphan) { return orphan->currentPort() == name; });
        if (held == orphans.cend())
            return;
        GsmSMS *orphan = *held;
        orphans.erase(held);
        orphan->handOverUnsent(*link);
        delete orphan;
        if (orphans.isEmpty())
            stopDrainTimer();
    }

    void stopDrainTimer()
    {
        if (drainTimer)
            killTimer(drainTimer);
        drainTimer = 0;
    }

    // A line for each SMS the link still holds: its number and the start of its text.
    static void sayUnsent(const GsmSMS &link, const QString &why)
    {
        const QString modem = link.currentPort().isEmpty()
                                  ? QStringLiteral("GSM modem")
                                  : QStringLiteral("GSM modem %1").arg(link.currentPort());
        for (const GsmSMS::UnsentSms &sms : link.unsentMessages()) {
            const QString start = quotedStart(sms.text.simplified(), 40);
            const QString outcome =
                sms.awaitingResult
                    ? QStringLiteral("may not have been sent: the modem took it, and the server stopped "
                                     "before it said whether the message went out")
                    : QStringLiteral("was not sent: %1").arg(why);
            qCritical("%s", qUtf8Printable(QStringLiteral("%1: SMS to %2 (\"%3\") %4")
                                               .arg(modem, QString::fromLatin1(sms.phone), start, outcome)));
        }
    }

    void finish()
    {
        if (finished)
            return;
        finished = true;
        stopDrainTimer();
        qDeleteAll(std::exchange(orphans, {}));
        QThread::currentThread()->quit();
    }

    static constexpr int drainCheckMs = 500;
    // While the thread stops, what went out is looked at often: the stop waits for it.
    static constexpr int closingCheckMs = 20;
    QList<GsmSMS *> orphans;
    int drainTimer = 0;
    bool closing = false;
    bool finished = false;
};

struct Links
{
    QThread *thread = nullptr; // the modem thread while it runs
    ModemHost *host = nullptr;
    int users = 0;
    // The modem thread asked to stop, until it is waited for, and when it is to have ended.
    QThread *closingThread = nullptr;
    ModemHost *closingHost = nullptr;
    QDeadlineTimer closingBy;
    struct Link
    {
        GsmSMS *modem = nullptr;
        QThread *owner = nullptr; // the proxy's thread
    };
    QHash<const GsmSMSProxy *, Link> links;
};

// Guards modemLinks(): proxies, the supervisor and the modem thread's owner reach it from their threads.
QMutex modemLinksLock;

Links &modemLinks()
{
    static Links all;
    return all;
}

// With modemLinksLock held: runs call on the proxy's link in the modem thread, when it has one.
void postToLink(const GsmSMSProxy *proxy, std::function<void(ModemHost &, GsmSMS &)> call)
{
    Links &all = modemLinks();
    const auto it = all.links.constFind(proxy);
    if (it == all.links.cend())
        return;
    ModemHost *host = all.host;
    GsmSMS *modem = it->modem;
    QMetaObject::invokeMethod(
        host, [host, modem, call = std::move(call)] { call(*host, *modem); }, Qt::QueuedConnection);
}

} // namespace

GsmSMSProxy::GsmSMSProxy(QObject *parent) : GsmSMSApi(parent)
{
    auto *modem = new GsmSMS;
    connect(modem, &GsmSMS::signalSMSsent, this, &GsmSMSProxy::signalSMSsent, Qt::QueuedConnection);
    connect(modem, &GsmSMS::signalSMSreceived, this, &GsmSMSProxy::signalSMSreceived, Qt::QueuedConnection);
    connect(modem, &GsmSMS::signalUSSDreceived, this, &GsmSMSProxy::signalUSSDreceived,
            Qt::QueuedConnection);
    connect(modem, &GsmSMS::signalLevel, this, &GsmSMSProxy::signalLevel, Qt::QueuedConnection);
    connect(modem, &GsmSMS::signalError, this, &GsmSMSProxy::signalError, Qt::QueuedConnection);
    connect(modem, &GsmSMS::signalOperator, this, &GsmSMSProxy::signalOperator, Qt::QueuedConnection);
    connect(modem, &GsmSMS::signalModel, this, &GsmSMSProxy::signalModel, Qt::QueuedConnection);
    QMutexLocker lock(&modemLinksLock);
    Links &all = modemLinks();
    if (!all.thread) {
        // The modem thread stopped meanwhile (the program ends): this object reaches no modem.
        delete modem;
        return;
    }
    modem->moveToThread(all.thread);
    all.links.insert(this, {modem, QThread::currentThread()});
}

GsmSMSProxy::~GsmSMSProxy()
{
    QMutexLocker lock(&modemLinksLock);
    Links &all = modemLinks();
    const Links::Link link = all.links.take(this);
    if (!link.modem)
        return;
    // Its script is gone: what it had queued still goes out, as its mails do.
    GsmSMS *modem = link.modem;
    ModemHost *host = all.host;
    QMetaObject::invokeMethod(
        host, [host, modem] { host->adopt(modem, QStringLiteral("a script that is gone")); },
        Qt::QueuedConnection);
}

void GsmSMSProxy::startModemThread()
{
    QMutexLocker lock(&modemLinksLock);
    Links &all = modemLinks();
    if (all.users++ > 0)
        return;
    all.thread = new QThread;
    all.thread->setObjectName(QStringLiteral("GsmModems"));
    all.host = new ModemHost;
    all.host->moveToThread(all.thread);
    all.thread->start();
}

void GsmSMSProxy::closeModemThread(int waitMs)
{
    QMutexLocker lock(&modemLinksLock);
    Links &all = modemLinks();
    if (all.users == 0 || --all.users > 0)
        return;
    ModemHost *host = std::exchange(all.host, nullptr);
    all.closingThread = std::exchange(all.thread, nullptr);
    all.closingHost = host;
    // A moment past the wait for the thread to get there.
    all.closingBy = QDeadlineTimer(waitMs + 1000);
    QList<GsmSMS *> modems;
    for (const Links::Link &link : std::as_const(all.links))
        modems.append(link.modem);
    all.links.clear();
    QMetaObject::invokeMethod(
        host, [host, modems, waitMs] { host->close(modems, waitMs); }, Qt::QueuedConnection);
}

bool GsmSMSProxy::waitForModemThread()
{
    QThread *thread = nullptr;
    ModemHost *host = nullptr;
    QDeadlineTimer deadline;
    {
        QMutexLocker lock(&modemLinksLock);
        Links &all = modemLinks();
        thread = std::exchange(all.closingThread, nullptr);
        host = std::exchange(all.closingHost, nullptr);
        deadline = all.closingBy;
    }
    if (!thread)
        return true;
    if (!thread->wait(deadline))
        return false; // left to end by itself, with what it holds
    delete host;
    delete thread;
    return true;
}

bool GsmSMSProxy::stopModemThread(int waitMs)
{
    closeModemThread(waitMs);
    return waitForModemThread();
}

GsmSMSApi *GsmSMSProxy::newScriptModem(QObject *parent)
{
    bool threaded = false;
    {
        QMutexLocker lock(&modemLinksLock);
        threaded = modemLinks().thread != nullptr;
    }
    if (threaded)
        return new GsmSMSProxy(parent);
    return new GsmSMS(parent);
}

void GsmSMSProxy::releaseLinksOf(QThread *thread)
{
    QMutexLocker lock(&modemLinksLock);
    Links &all = modemLinks();
    for (auto it = all.links.begin(); it != all.links.end();) {
        if (it->owner != thread) {
            ++it;
            continue;
        }
        // Whatever the link still says reaches the given-up script no more.
        GsmSMS *modem = it->modem;
        QObject::disconnect(modem, nullptr, it.key(), nullptr);
        ModemHost *host = all.host;
        QMetaObject::invokeMethod(
            host, [host, modem] { host->adopt(modem, QStringLiteral("a script thread that was given up")); },
            Qt::QueuedConnection);
        it = all.links.erase(it);
    }
}

void GsmSMSProxy::changePort(const QString &portName)
{
    QMutexLocker lock(&modemLinksLock);
    postToLink(this, [portName](ModemHost &host, GsmSMS &modem) { host.changePort(&modem, portName); });
}

void GsmSMSProxy::start()
{
    QMutexLocker lock(&modemLinksLock);
    postToLink(this, [](ModemHost &host, GsmSMS &modem) { host.start(&modem); });
}

void GsmSMSProxy::stop()
{
    QMutexLocker lock(&modemLinksLock);
    postToLink(this, [](ModemHost &, GsmSMS &modem) { modem.stop(); });
}

void GsmSMSProxy::sendMsg(const QByteArray &phone, const QString &msg)
{
    QMutexLocker lock(&modemLinksLock);
    postToLink(this, [phone, msg](ModemHost &, GsmSMS &modem) { modem.sendMsg(phone, msg); });
}

void GsmSMSProxy::sendUSSD(const QByteArray &msg)
{
    QMutexLocker lock(&modemLinksLock);
    postToLink(this, [msg](ModemHost &, GsmSMS &modem) { modem.sendUSSD(msg); });
}
