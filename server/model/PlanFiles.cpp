/*
 * Builds the paths of a plan's files and digests their contents. Each function that takes a plan
 * name checks it with isPlanFolderName before a path is built from it, because planFilePath joins
 * the name in unchecked. Digests are read from disk at each call, except that planImageHash first
 * looks in a map its caller owns.
 */
#include "PlanFiles.h"

#include "AppPaths.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

QString planFilePath(const QString &plan, const QString &fileName)
{
    // The three-argument arg() fills its places in one pass, so a plan name that holds "%1" is
    // kept literally.
    return QStringLiteral("%1/%2/%3/").arg(AppPaths::dataDir(), QStringLiteral("Base"), plan) + fileName;
}

} // namespace

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md4);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

bool isPlanFolderName(const QString &plan)
{
    return !plan.isEmpty() && plan != QLatin1String(".") && plan != QLatin1String("..") &&
           !plan.contains(QLatin1Char('/')) && !plan.contains(QLatin1Char('\\')) && !plan.contains(QChar(0));
}

QString sPkuPath(const QString &plan, quint32 console)
{
    if (!isPlanFolderName(plan))
        return QString();
    // Console 5 gives sPKU005.bin, and so does 261 (0x105), whose low byte is 5.
    return planFilePath(plan, QStringLiteral("sPKU%1.bin").arg(console & 0xFF, 3, 10, QLatin1Char('0')));
}

QByteArray planNameHash(const QString &plan)
{
    if (!isPlanFolderName(plan))
        return QByteArray();
    return fileDigest(planNameFile(plan));
}

QByteArray planImageHash(QMap<QString, QByteArray> &cache, const QString &plan)
{
    const auto cached = cache.constFind(plan);
    // A hit does not look at the disk: a changed picture is seen once the caller drops the entry.
    if (cached != cache.constEnd())
        return cached.value();
    if (!isPlanFolderName(plan))
        return QByteArray();
    const QByteArray digest = fileDigest(planImageFile(plan));
    if (!digest.isEmpty())
        cache.insert(plan, digest);
    return digest;
}

QMap<quint8, QByteArray> planPkuHashes(const QString &plan, const QSet<quint8> &consoles)
{
    QMap<quint8, QByteArray> hashes;
    for (const quint8 console : consoles)
        hashes.insert(console, isPlanFolderName(plan) ? fileDigest(sPkuPath(plan, console)) : QByteArray());
    return hashes;
}

bool planExists(const QString &plan)
{
    return isPlanFolderName(plan) && QFile::exists(planNameFile(plan));
}

QString planImageFile(const QString &plan)
{
    return isPlanFolderName(plan) ? planFilePath(plan, QStringLiteral("image.png")) : QString();
}

QString planNameFile(const QString &plan)
{
    return isPlanFolderName(plan) ? planFilePath(plan, QStringLiteral("name.txt")) : QString();
}
