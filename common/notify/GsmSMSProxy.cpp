#include "GsmSMSProxy.h"

#include "GsmSMS.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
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

    // The link of a given-up script thread: it sends what it had queued, then closes.
    void adopt(GsmSMS *link)
    {
        link->setListing(false);
        const int unsent = link->unsentCount();
        if (!link->isStarted() || unsent == 0) {
            delete link;
            return;
        }
        qInfo("GSM modem %s: %d SMS queued by a script thread that was given up still go out",
              qPrintable(link->currentPort()), unsent);
        orphans.append(link);
        if (!drainTimer)
            drainTimer = startTimer(drainCheckMs);
    }

    void closeAll()
    {
        stopDrainTimer();
        qDeleteAll(std::exchange(orphans, {}));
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
        if (orphans.isEmpty())
            stopDrainTimer();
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

    static constexpr int drainCheckMs = 500;
    QList<GsmSMS *> orphans;
    int drainTimer = 0;
};

struct Links
{
    QThread *thread = nullptr; // the modem thread while it runs
    ModemHost *host = nullptr;
    int users = 0;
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
    // Gone with its script, as a script's own GsmSMS goes: what it had queued goes with it.
    GsmSMS *modem = link.modem;
    QMetaObject::invokeMethod(all.host, [modem] { delete modem; }, Qt::QueuedConnection);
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

bool GsmSMSProxy::stopModemThread(int waitMs)
{
    QThread *thread = nullptr;
    ModemHost *host = nullptr;
    QList<GsmSMS *> modems;
    {
        QMutexLocker lock(&modemLinksLock);
        Links &all = modemLinks();
        if (all.users == 0 || --all.users > 0)
            return true;
        thread = std::exchange(all.thread, nullptr);
        host = std::exchange(all.host, nullptr);
        for (const Links::Link &link : std::as_const(all.links))
            modems.append(link.modem);
        all.links.clear();
    }
    // Asked to quit only once every link is closed, in the modem thread.
    QMetaObject::invokeMethod(
        host,
        [host, modems] {
            qDeleteAll(modems);
            host->closeAll();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (!thread->wait(QDeadlineTimer(waitMs)))
        return false; // left to end by itself, with what it holds
    delete host;
    delete thread;
    return true;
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
        QMetaObject::invokeMethod(host, [host, modem] { host->adopt(modem); }, Qt::QueuedConnection);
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
