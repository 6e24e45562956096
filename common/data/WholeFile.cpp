#include "WholeFile.h"

#include "FileErrorText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

namespace WholeFile {

namespace {

// The owner and group the file at fileName should keep: the old file's, else its folder's group. A
// change the writer may not make (another account's owner, a group it is not in) is left out: the file
// is then the writer's own, still with no wider mode than the one named.
void keepOwnership(const QSaveFile &file, const QString &fileName)
{
    const int descriptor = file.handle();
    if (descriptor < 0)
        return;
    struct stat old;
    if (::stat(QFile::encodeName(fileName).constData(), &old) == 0) {
        if (::fchown(descriptor, old.st_uid, old.st_gid) != 0 &&
            ::fchown(descriptor, uid_t(-1), old.st_gid) != 0) {
            // Neither is the writer's to give: the file stays its own.
        }
        return;
    }
    struct stat folder;
    if (::stat(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(), &folder) == 0 &&
        ::fchown(descriptor, uid_t(-1), folder.st_gid) != 0) {
        // A group the writer is not in: the file keeps the writer's own.
    }
}

} // namespace

Outcome write(const QString &fileName, const Writer &writer, QString *error,
              QFileDevice::Permissions permissions)
{
    // QSaveFile makes a new file's temporary copy as open() with 0666 makes any file (less the umask),
    // and gives an existing file's mode to the copy that replaces it.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = fileErrorText(file.errorString());
        return Outcome::NotOpened;
    }
    // Qt's commit does not see a failed flush of the last buffered bytes (a full disk would leave a
    // short file in place of the old one): flush first.
    if (permissions != QFileDevice::Permissions())
        keepOwnership(file, fileName);
    if ((permissions != QFileDevice::Permissions() && !file.setPermissions(permissions)) || !writer(file) ||
        !file.flush()) {
        *error = fileErrorText(file.errorString());
        file.cancelWriting();
        return Outcome::NotWritten;
    }
    if (!file.commit()) {
        *error = fileErrorText(file.errorString());
        return Outcome::NotWritten;
    }
    return Outcome::Saved;
}

Outcome write(const QString &fileName, const QByteArray &bytes, QString *error,
              QFileDevice::Permissions permissions)
{
    return write(
        fileName, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); }, error, permissions);
}

} // namespace WholeFile
