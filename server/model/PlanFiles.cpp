#include "PlanFiles.h"

#include <QFile>

QByteArray planNameHash(const QString &plan)
{
    return fileDigest(planNameFile(plan));
}

QByteArray planImageHash(QMap<QString, QByteArray> &cache, const QString &plan)
{
    const auto cached = cache.constFind(plan);
    if (cached != cache.constEnd())
        return cached.value();
    const QByteArray digest = fileDigest(planImageFile(plan));
    if (!digest.isEmpty())
        cache.insert(plan, digest);
    return digest;
}

QMap<quint8, QByteArray> planPkuHashes(const QString &plan, const QSet<quint8> &consoles)
{
    QMap<quint8, QByteArray> hashes;
    for (const quint8 console : consoles)
        hashes.insert(console, fileDigest(planItemsFile(plan, 0, console)));
    return hashes;
}

bool planExists(const QString &plan)
{
    const QString name = planNameFile(plan);
    return !name.isEmpty() && QFile::exists(name);
}
