#include "LockFileInstanceGuard.h"

#include "AccountAccess.h"
#include "TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const QString lockWords = QStringLiteral("файл блокировки программы");

QString couldNotTell(const QString &why)
{
    return QStringLiteral("Не удалось проверить, не выполняется ли программа уже: ") + why;
}

// Whether a process of that PID runs, whoever's it is.
bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

LockFileInstanceGuard::LockFileInstanceGuard(const QString &lockFolder)
    : folder(lockFolder.isEmpty() ? TemporaryFolder::path() : lockFolder)
{}

LockFileInstanceGuard::~LockFileInstanceGuard()
{
    release();
}

QString LockFileInstanceGuard::lockFilePath(const QString &key) const
{
    return QDir(folder).filePath(key + QStringLiteral(".lock"));
}

bool LockFileInstanceGuard::claim(const QString &key)
{
    release();
    lastFailure.clear();
    const QString path = lockFilePath(key);
    // A second round where the holder ended between the refusal and the look at its file.
    for (int round = 0; round < 2; ++round) {
        auto file = std::make_unique<QLockFile>(path);
        // Only a lock whose process is gone is stale: a live instance holds its lock however long it runs.
        file->setStaleLockTime(0);
        if (file->tryLock(0)) {
            lock = std::move(file);
            return true;
        }
        const int code = errno;
        if (file->error() != QLockFile::LockFailedError) {
            lastFailure = folderText(path, code);
            return false;
        }
        // Refused: a running instance holds it, or a stale one could not be taken over.
        qint64 pid = 0;
        if (file->getLockInfo(&pid, nullptr, nullptr)) {
            if (!processRuns(pid))
                lastFailure = leftoverLockText(path);
            return false;
        }
        // A file that cannot be read is left to its holder.
        if (QFileInfo::exists(path))
            return false;
    }
    return false;
}

QString LockFileInstanceGuard::folderText(const QString &path, int code) const
{
    const TemporaryFolder::Fault fault = TemporaryFolder::judge(folder);
    if (fault.isEmpty()) {
        return couldNotTell(QStringLiteral("%1 %2 не создать (%3)")
                                .arg(lockWords, path, QString::fromLocal8Bit(std::strerror(code))));
    }
    const QString remedy = TemporaryFolder::remedy(fault, folder);
    return couldNotTell(TemporaryFolder::cause(fault, folder, lockWords) + QStringLiteral(": ") +
                        (remedy.isEmpty() ? QString() : remedy + QStringLiteral(" или ")) +
                        QStringLiteral("запустите программу с %1 (например, TMPDIR=/tmp)")
                            .arg(TemporaryFolder::otherFolder(fault)));
}

QString LockFileInstanceGuard::leftoverLockText(const QString &path) const
{
    // A folder this account may no longer write is what to mend first.
    if (!TemporaryFolder::judge(folder).isEmpty())
        return folderText(path, EACCES);
    struct stat file
    {
    };
    const unsigned owner = ::stat(QFile::encodeName(path).constData(), &file) == 0 ? file.st_uid : 0;
    return couldNotTell(
        QStringLiteral(
            "%1 %2 остался от её экземпляра, который уже не работает, и учётная запись %3 не может "
            "его удалить; он принадлежит учётной записи %4: удалите его от её имени (rm -f %5)")
            .arg(lockWords, path, AccountAccess::accountName(::geteuid()), AccountAccess::accountName(owner),
                 AccountAccess::shellWord(path)));
}

void LockFileInstanceGuard::release()
{
    if (lock)
        lock->unlock();
    lock.reset();
    lastFailure.clear();
}

bool LockFileInstanceGuard::holds() const
{
    return lock && lock->isLocked();
}
