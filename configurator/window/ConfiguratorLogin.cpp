/*
 * Loops over a modal prompt, comparing SHA-1 digests, until a match or a cancel decides.
 */
#include "ConfiguratorLogin.h"

#include "Dialogs.h"

#include <QCryptographicHash>

bool configuratorLogin(QWidget *parent, const QByteArray &passwordHash)
{
    if (passwordHash.isEmpty())
        return true;
    for (;;) {
        bool ok = false;
        const QString text =
            Dialogs::password(parent, QStringLiteral("АРМ \"Торв\""), QStringLiteral("Введите пароль:"), &ok);
        // Tested before the text, so that cancelling an empty prompt ends the loop instead of
        // asking again.
        if (!ok)
            return false;
        if (text.isEmpty())
            continue;
        if (QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1) == passwordHash)
            return true;
    }
}
