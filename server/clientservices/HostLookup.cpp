#include "HostLookup.h"

#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace HostLookup {

QHash<QString, QList<QHostAddress>> resolve(const QStringList &names, int timeoutMs)
{
    if (names.isEmpty())
        return {};

    struct Results
    {
        QMutex mutex;
        QHash<QString, QList<QHostAddress>> addresses;
        QSemaphore answered;
    };
    const auto results = std::make_shared<Results>();

    // The answers are delivered to a context object in a thread of our own, so the caller can wait
    // with a deadline without running an event loop of its own.
    QThread thread;
    thread.setObjectName(QStringLiteral("HostLookup"));
    auto *context = new QObject;
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();

    QList<int> lookups;
    for (const QString &name : names) {
        lookups << QHostInfo::lookupHost(name, context, [results, name](const QHostInfo &info) {
            {
                QMutexLocker lock(&results->mutex);
                if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
                    results->addresses.insert(name, info.addresses());
            }
            results->answered.release();
        });
    }
    results->answered.tryAcquire(int(names.size()), timeoutMs);
    for (const int id : std::as_const(lookups))
        QHostInfo::abortHostLookup(id);

    thread.quit();
    thread.wait();
    QMutexLocker lock(&results->mutex);
    return results->addresses;
}

} // namespace HostLookup
