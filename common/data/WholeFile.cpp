#include "WholeFile.h"

#include "FileErrorText.h"

#include <QSaveFile>

namespace WholeFile {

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
