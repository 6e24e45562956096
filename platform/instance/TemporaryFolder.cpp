/*
 * Picks the folder for temporary files and, where this process cannot make a file in it, finds out
 * why and words the reason and the cure in Russian. judge() fills a Fault from system calls;
 * cause(), remedy(), entering() and otherFolder() turn it into sentence fragments that the caller
 * joins. Those four do not probe the folder again, so they need the same folder string that was
 * judged. Nothing is kept between calls.
 */
#include "TemporaryFolder.h"

#include "AccountAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString self()
{
    return AccountAccess::accountName(::geteuid());
}

} // namespace

namespace TemporaryFolder {

QString path()
{
    const QString given = qEnvironmentVariable("TMPDIR");
    // A relative TMPDIR is resolved against the working folder, so the result depends on where the
    // process runs: "tmp/../x" in /home/a gives /home/a/x.
    return given.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(QFileInfo(given).absoluteFilePath());
}

Fault judge(const QString &folder)
{
    Fault fault;
    const QByteArray native = QFile::encodeName(folder);
    struct stat st
    {
    };
    // A stat refused for another reason, such as EACCES, goes on with seen false, and st must then
    // not be read.
    const bool seen = ::stat(native.constData(), &st) == 0;
    if (!seen && (errno == ENOENT || errno == ENOTDIR)) {
        fault.missing = errno;
        fault.code = errno;
        return fault;
    }
    // A folder on the way this process may not enter is found below, with its rights.
    if (seen && !S_ISDIR(st.st_mode)) {
        fault.notAFolder = true;
        fault.code = ENOTDIR;
        return fault;
    }
    // Making an entry in a folder takes both write and search permission on it.
    if (::faccessat(AT_FDCWD, native.constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return fault;
    // Saved before statvfs(), which may overwrite errno.
    fault.code = errno;
    struct statvfs mount
    {
    };
    // Asked apart from the refusal code, so that a folder refused with EACCES on a read-only mount
    // reports both obstacles.
    fault.readOnly = seen && ::statvfs(native.constData(), &mount) == 0 && (mount.f_flag & ST_RDONLY);
    if (fault.code == EROFS) {
        // The mount answers before the rights: those are read from the bits.
        fault.readOnly = true;
        fault.unwritable = !AccountAccess::bitsLetThisProcessWrite(folder);
        return fault;
    }
    if (fault.code == EACCES) {
        // Refused on the way rather than in the folder itself: the first folder this process may not
        // enter, behind which it sees nothing.
        QString way = QStringLiteral("/");
        const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Stops before the last part, the folder itself: for /a/b/c it tests /a and then /a/b.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            way = QDir::cleanPath(way + QLatin1Char('/') + parts.at(i));
            if (::faccessat(AT_FDCWD, QFile::encodeName(way).constData(), X_OK, AT_EACCESS) != 0) {
                fault.closed = way;
                return fault;
            }
        }
    }
    // Reached when every folder on the way can be entered, and also for any other errno; code
    // keeps which one it was.
    fault.unwritable = true;
    return fault;
}

QString cause(const Fault &fault, const QString &folder, const QString &made, const QString &verb)
{
    if (fault.missing != 0) {
        return QStringLiteral("временная папка %1 не существует (%2), и %3 %4 негде")
            .arg(folder, systemText(fault.missing), made, verb);
    }
    if (fault.notAFolder)
        return QStringLiteral("временная папка %1 не папка, и %2 %3 негде").arg(folder, made, verb);
    const QString cannot =
        QStringLiteral("учётная запись %1 не может %2 %3 в папке %4").arg(self(), verb, made, folder);
    if (!fault.closed.isEmpty()) {
        // arg() binds to this literal alone, so a percent sign in the folder name already inside
        // cannot is not taken for a placeholder.
        return cannot + QStringLiteral(": она не может войти в папку %1 (%2), а что за ней, ей не видно")
                            .arg(fault.closed, systemText(fault.code));
    }
    return cannot + QStringLiteral(" (%1)").arg(systemText(fault.code));
}

QString remedy(const Fault &fault, const QString &folder)
{
    const QString account = self();
    if (fault.missing != 0) {
        const QString word = AccountAccess::shellWord(folder);
        // A folder made by root for another account would belong to root, hence the chown; when
        // the process itself runs as root, mkdir is enough.
        return QStringLiteral("создайте её (%1)")
            .arg(::geteuid() == 0 ? QStringLiteral("mkdir -p %1").arg(word)
                                  : QStringLiteral("mkdir -p %1 && chown %2 %1").arg(word, account));
    }
    if (fault.notAFolder)
        return QString();
    const QString write = QStringLiteral("право записи в %1").arg(folder);
    // What lies behind a closed folder is out of sight: the folder itself must let it write too.
    if (!fault.closed.isEmpty())
        return entering(fault, folder) + QStringLiteral(" и ") + write;
    if (fault.readOnly && fault.unwritable) {
        return QStringLiteral(
                   "файловая система этой папки смонтирована только для чтения, а права папки не дают "
                   "учётной записи %1 писать в неё: смонтируйте её для записи и дайте учётной записи "
                   "%1 %2")
            .arg(account, write);
    }
    if (fault.readOnly) {
        return QStringLiteral(
            "файловая система этой папки смонтирована только для чтения: смонтируйте её для записи");
    }
    return QStringLiteral("дайте учётной записи %1 %2").arg(account, write);
}

QString entering(const Fault &fault, const QString &folder)
{
    // With /a closed, the folder /a/b needs entry to /a only, while /a/b/c also gets the words
    // about the folders beyond it.
    if (fault.closed.isEmpty())
        return QString();
    // Every folder behind the closed one is out of sight: each must let it in.
    const bool between = QFileInfo(folder).path() != fault.closed;
    return QStringLiteral("дайте учётной записи %1 право входа в %2%3")
        .arg(self(), fault.closed,
             between ? QStringLiteral(" и в папки за ней до %1").arg(folder) : QString());
}

QString otherFolder(const Fault &fault)
{
    if (fault.missing != 0)
        return QStringLiteral("существующей временной папкой");
    if (fault.notAFolder)
        return QStringLiteral("временной папкой, в которую учётная запись %1 может писать").arg(self());
    // Only the mount stands in the way here, so the account's rights are not mentioned.
    if (fault.readOnly && !fault.unwritable && fault.closed.isEmpty())
        return QStringLiteral("временной папкой на файловой системе, доступной для записи");
    // The pronoun stands for the account that cause() has named in these cases; the text for
    // something that is not a folder names it itself.
    return QStringLiteral("временной папкой, в которую она может писать");
}

} // namespace TemporaryFolder
