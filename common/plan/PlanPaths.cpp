/*
 * Builds the paths of plan and photograph files and computes file digests. The path functions
 * check the incoming name first and return an empty string for a bad one, which inPlanDir and
 * fileDigest pass on as empty. They share one base folder, guarded by a mutex.
 */
#include "PlanPaths.h"

#include "AppPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

QMutex folderMutex;
QString baseFolder = QStringLiteral("Base");

constexpr int planUidSize = 12;
constexpr int maxKeyDigits = 16;

bool isUpperHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F');
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return isUpperHexDigit(c) || (u >= 'a' && u <= 'f');
}

QString inPlanDir(const QString &uid, const QString &fileName)
{
    const QString dir = planDir(uid);
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + fileName;
}

} // namespace

QString planBaseFolder()
{
    QMutexLocker lock(&folderMutex);
    // The copy is made while the lock is held, so a caller keeps its text even if the folder is
    // set anew.
    return baseFolder;
}

void setPlanBaseFolder(const QString &folder)
{
    QMutexLocker lock(&folderMutex);
    baseFolder = folder;
}

bool isPlanFolderName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool isPlanUid(const QString &uid)
{
    // The size is tested first, so at(0) is not reached for an empty text.
    if (uid.size() != planUidSize || uid.at(0) != QLatin1Char('S'))
        return false;
    return std::all_of(uid.cbegin() + 1, uid.cend(), isUpperHexDigit);
}

QString planDir(const QString &uid)
{
    if (!isPlanFolderName(uid))
        return QString();
    // The uid is appended rather than passed through arg(), so a percent sign in it stays as it
    // is.
    return QStringLiteral("%1/%2/").arg(AppPaths::dataDir(), planBaseFolder()) + uid;
}

QString planImageFile(const QString &uid)
{
    return inPlanDir(uid, QStringLiteral("image.png"));
}

QString planNameFile(const QString &uid)
{
    return inPlanDir(uid, QStringLiteral("name.txt"));
}

QString planItemsFile(const QString &uid, quint8 server, quint8 console)
{
    // Console 7 gives "sPKU007.bin" for server 0 and "sPKU002-007.bin" for server 2.
    const QString number = QStringLiteral("%1").arg(console, 3, 10, QLatin1Char('0'));
    if (server == 0)
        return inPlanDir(uid, QStringLiteral("sPKU%1.bin").arg(number));
    return inPlanDir(uid, QStringLiteral("sPKU%1-%2.bin").arg(server, 3, 10, QLatin1Char('0')).arg(number));
}

bool isKeyCode(const QString &key)
{
    return !key.isEmpty() && key.size() <= maxKeyDigits && std::all_of(key.cbegin(), key.cend(), isHexDigit);
}

QString keyPhotoDir()
{
    return QStringLiteral("%1/%2/KEYS").arg(AppPaths::dataDir(), planBaseFolder());
}

QString keyPhotoPath(const QString &key)
{
    if (!isKeyCode(key))
        return QString();
    // Lower case makes "AB12" and "ab12" name one file, also where file names are case-sensitive.
    return keyPhotoDir() + QLatin1Char('/') + key.toLower() + QStringLiteral(".jpg");
}

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md4);
    // Reads to the end of the file. An empty file still yields a 16-byte digest, which tells it
    // from a missing one.
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}
