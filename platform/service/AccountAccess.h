#pragma once

#include <QString>

// Whether an account could write a folder, judged as the kernel judges it from the permission bits
// along the path, without running anything as that account: the service manager will run the service
// under it, and a service that cannot write its data folder ends at once and is restarted for ever.
namespace AccountAccess {

// An account "user" or "user:group" split into user and group; a missing group is the user's primary
// group. False, with the reason in error, when a name is not a legal account name or the host does not
// know it.
bool resolve(const QString &account, QString *user, QString *group, QString *error);

// A path as a word a shell takes whole, for the commands a refusal suggests.
QString shellWord(const QString &path);

// The name of the account with this user id, or the number where the host has no name for it.
QString accountName(unsigned userId);

// True when user, with group as its primary group and the user's other groups, may create and write
// files in folder, or create folder where it does not exist yet: every folder on the way searchable,
// the deepest existing one writable. root may write anywhere; a folder with an access control list is
// not judged by its bits and counts as writable. False with the reason in error, and in blocking the
// folder that stops it: folder itself, or one on the way the account may not enter.
bool canWrite(const QString &user, const QString &group, const QString &folder, QString *error,
              QString *blocking = nullptr);
// The same but for the folder itself, where it exists, which need only be searchable (what may be
// written in it is judged with refusedBelow).
bool canEnter(const QString &user, const QString &group, const QString &folder, QString *error);

// Whether the permission bits of folder, an existing one, let this process (its effective user, its
// effective and other groups) make files in it, judged as canWrite judges an account's: for a folder on
// a read-only mount, whose rights the kernel no longer judges.
bool bitsLetThisProcessWrite(const QString &folder);

// Every folder on the way to folder that user (group, the user's other groups) may not enter, judged as
// canWrite judges, in closed; and in writable whether it may write folder itself. Where folder is not
// there, the folders above it are judged, which its maker must let it enter, and writable stays true
// (the folder is made the account's own). False with the reason in error when the account is unknown.
bool wayTo(const QString &user, const QString &group, const QString &folder, QStringList *closed,
           bool *writable, QString *error);

// What the service does with what is already there below a path: reads it, or also writes it.
enum class Use
{
    Read, // every folder listable and searchable, every file readable
    Write // also every folder and every file writable
};

// What user (group, the user's other groups) could not use as asked at path and, for a folder, below it,
// judged from the permission bits as canWrite judges them (root may do anything; a path with an access
// control list is not judged): each as "<path> (<owner>:<group>, <mode>)", up to limit of them in found,
// the rest counted in more. A path that is not there is not judged (the service makes what it needs
// where it may write). False with the reason in error when the account is unknown.
bool refusedBelow(const QString &user, const QString &group, const QString &path, Use use, int limit,
                  QStringList *found, int *more, QString *error);

// Whether user (group, the user's other groups) could remove the file at path, judged as refusedBelow
// judges: its folder writable and searchable, and where that folder has the sticky bit (the temporary
// folder) the file or the folder the account's own. A file that is not there passes; one that may not
// be removed is added to found as "<path> (<owner>:<group>, <mode>)". False with the reason in error
// when the account is unknown.
bool refusedRemoval(const QString &user, const QString &group, const QString &path, QStringList *found,
                    QString *error);

} // namespace AccountAccess
