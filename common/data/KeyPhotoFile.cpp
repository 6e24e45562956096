/*
 * Turns a key code into the path of its photograph, checking it first so that a text with a slash
 * or dot gives no path.
 */
#include "KeyPhotoFile.h"

#include "AppPaths.h"

bool isKeyCode(const QString &key)
{
    if (key.isEmpty() || key.size() > 16)
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        // ASCII ranges only: digits of other scripts fail.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QString keyPhotoFile(const QString &key)
{
    if (!isKeyCode(key))
        return QString();
    return QStringLiteral("%1/%2/KEYS/").arg(AppPaths::dataDir(), QStringLiteral("Base")) + key.toLower() +
           QStringLiteral(".jpg");
}
