#include "WholeFile.h"

#include "FileErrorText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace WholeFile {

namespace {

// The owner and group a secret file gets: the old file's owner, and the group of its folder, new or
// rewritten alike. So a folder given to the service's group later (an upgrade: "chgrp torv Base" on a
// folder whose files exist) hands every file written there afterwards to that group, as it does new
// ones; keeping the old group would leave a file root's after its next save, closed to the service.
// A change the writer may not make (another account's owner, a group it is not in) is left out: the
// old group where the writer may give that, else the writer's own; never a wider mode than the one
// named.
void keepOwnership(const QSaveFile &file, const QString &fileName)
{
    const int descriptor = file.handle();
    if (descriptor < 0)
        return;
    struct stat folder;
    const bool folderKnown =
        ::stat(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(), &folder) == 0;
    struct stat old;
    const bool existed = ::stat(QFile::encodeName(fileName).constData(), &old) == 0;
    const uid_t keep = uid_t(-1);
    // In order of preference; the first the writer may make is made.
    const std::pair<uid_t, gid_t> choices[] = {
        {existed ? old.st_uid : keep, folderKnown ? folder.st_gid : gid_t(-1)},
        {keep, folderKnown ? folder.st_gid : gid_t(-1)},
        {existed ? old.st_uid : keep, existed ? old.st_gid : gid_t(-1)},
        {keep, existed ? old.st_gid : gid_t(-1)},
    };
    for (const auto &[owner, group] : choices) {
        if (group != gid_t(-1) && ::fchown(descriptor, owner, group) == 0)
            return;
    }
    // None is the writer's to give: the file stays its own.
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
