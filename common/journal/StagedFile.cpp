#include "StagedFile.h"

#include "FdWrite.h"
#include "FileErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reasonOf(int error)
{
    return fileErrorText(qt_error_string(error));
}

} // namespace

QString StagedFile::besidePath(const QString &path)
{
    return path + QStringLiteral(".tmp");
}

bool StagedFile::stage(const QString &path, const QByteArray &image, QString *error)
{
    QMutexLocker lock(&mutex);
    if (path != filePath) {
        filePath = path;
        moveError.clear();
    }
    last = image;
    ++staged;
    // While a commit is putting the image before on the disk, the file beside is the image committed
    // before that: the one whole image a power cut may leave until the commit ends. The new image is
    // written beside by the next commit instead.
    if (exchangePending) {
        besideWritten = false;
        return true;
    }
    if (!writeBesideLocked(image, error)) {
        // Nothing whole is beside the file: no commit moves anything until a save works (and the file
        // does not count as committed meanwhile).
        moved = staged;
        return false;
    }
    return true;
}

bool StagedFile::writeBesideLocked(const QByteArray &image, QString *error)
{
    besideWritten = false;
    // Written over what is there (the file committed before the last one), not made anew: its block
    // and inode are reused.
    const QByteArray beside = QFile::encodeName(besidePath(filePath));
    const int fd = ::open(beside.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = reasonOf(errno);
        return false;
    }
    // It takes the place of the file: with the file's own mode, as a save in place would leave it.
    struct stat old;
    if (::stat(QFile::encodeName(filePath).constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    errno = 0;
    bool whole = writeToFd(fd, image) == image.size();
    int writeError = errno != 0 ? errno : ENOSPC;
    if (whole && ::ftruncate(fd, off_t(image.size())) != 0) {
        whole = false;
        writeError = errno;
    }
    ::close(fd);
    if (!whole) {
        if (error)
            *error = reasonOf(writeError);
        return false;
    }
    besideWritten = true;
    return true;
}

bool StagedFile::isCommitted() const
{
    QMutexLocker lock(&mutex);
    return done == staged && moveError.isEmpty();
}

bool StagedFile::moveFailed(QString *error) const
{
    QMutexLocker lock(&mutex);
    if (error)
        *error = moveError;
    return !moveError.isEmpty();
}

bool StagedFile::isDue() const
{
    QMutexLocker lock(&mutex);
    return moved < staged;
}

int StagedFile::exchange(const QString &path)
{
    const QByteArray from = QFile::encodeName(besidePath(path));
    const QByteArray to = QFile::encodeName(path);
    // Only a file takes the place of a file (a folder where the file belongs is no file to exchange).
    struct stat status;
    if (::lstat(to.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? EISDIR : EEXIST;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return 0;
    // No file to exchange with yet, or a file system that cannot exchange: the file beside is renamed.
    if (errno != ENOENT && errno != EINVAL)
        return errno;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

bool StagedFile::moveIntoPlace(bool dataSync, QString *folder, quint64 *generation)
{
    QMutexLocker lock(&mutex);
    if (moved >= staged)
        return false;
    // A failed commit left the image's state on the disk unknown: it is written anew.
    QString error;
    if (!besideWritten && !writeBesideLocked(last, &error)) {
        moveError = error;
        return false;
    }
    const quint64 taken = staged;
    const QString path = filePath;
    if (dataSync) {
        const int fd = ::open(QFile::encodeName(besidePath(path)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            moveError = reasonOf(errno);
            return false;
        }
        // The disk waits without the lock: a save goes on meanwhile (and is moved by the next commit).
        lock.unlock();
        errno = 0;
        const int result = DiskSync::sync(DiskSync::Call::FileData, fd);
        const int syncError = result == 0 ? 0 : (errno != 0 ? errno : EIO);
        ::close(fd);
        lock.relock();
        if (staged != taken)
            return false;
        if (syncError != 0) {
            moveError = reasonOf(syncError);
            besideWritten = false;
            return false;
        }
    }
    if (const int failure = exchange(path)) {
        moveError = reasonOf(failure);
        return false;
    }
    besideWritten = false;
    exchangePending = true;
    moved = taken;
    moveError.clear();
    *generation = taken;
    *folder = QFileInfo(path).absolutePath();
    return true;
}

void StagedFile::committed(quint64 generation, bool ok)
{
    QMutexLocker lock(&mutex);
    exchangePending = false;
    if (ok) {
        done = qMax(done, generation);
        return;
    }
    // Put in place again by the next commit; from what is kept when no newer image is beside the file.
    moved = qMin(moved, done);
}

qint64 StagedFile::recover(const QString &path, const std::function<qint64(const QString &)> &version)
{
    const QString beside = besidePath(path);
    const qint64 file = QFileInfo::exists(path) ? version(path) : -1;
    const qint64 besideVersion = QFileInfo::exists(beside) ? version(beside) : -1;
    // A file beside that is not whole stays where it is: the next save writes over it.
    if (besideVersion > file)
        exchange(path);
    return qMax(file, besideVersion);
}
