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

// True when user, with group as its primary group and the user's other groups, may create and write
// files in folder, or create folder where it does not exist yet: every folder on the way searchable,
// the deepest existing one writable. root may write anywhere; a folder with an access control list is
// not judged by its bits and counts as writable. False with the reason in error.
bool canWrite(const QString &user, const QString &group, const QString &folder, QString *error);

} // namespace AccountAccess
