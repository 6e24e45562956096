#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>

class QIODevice;

// A file written whole or not at all: the bytes go to a temporary file beside it (QSaveFile), which
// takes the file's place only once every byte is written and flushed; until then, and after any
// failure, the old file stays as it was.
//
// Modes: with no permissions named, the file ends up as a plain write would leave it: a new file gets
// 0666 less the umask and a file that existed keeps its own mode. This is what every file the user
// exports gets (PultCfg texts, CSV tables): the user's umask and the user's own changes decide who may
// read them. A program's own file that holds secrets names its permissions instead, which the file then
// has from its first byte, new or not. Such a file also keeps the owner the old file had (where the
// writer may give it: root may, another account gives its own), and takes the group of its folder, new
// or rewritten, as under a set-group-ID folder: the group of the folder decides who reads it beside its
// owner, whoever writes it, also after the folder was given to another group.
namespace WholeFile {

// A file holding secrets that the server's service account reads through its group: its owner reads
// and writes it, its group reads it, nobody else has any access.
constexpr QFileDevice::Permissions groupSecret =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;

enum class Outcome
{
    Saved,
    NotOpened, // the temporary file could not be made
    NotWritten // a write, the permissions, the flush or the final rename failed
};

using Writer = std::function<bool(QIODevice &)>;

// Calls writer on the open temporary file; writer gives false when a write failed. error gets the
// reason of a failure, in Russian where it is a usual one (fileErrorText).
Outcome write(const QString &fileName, const Writer &writer, QString *error,
              QFileDevice::Permissions permissions = {});
Outcome write(const QString &fileName, const QByteArray &bytes, QString *error,
              QFileDevice::Permissions permissions = {});

} // namespace WholeFile
