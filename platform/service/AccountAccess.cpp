/*
 * Works out from user ids, group ids and mode bits what an account may do with folders and files,
 * without switching to that account. resolve turns the account text into a user and a group name;
 * the checks take those names, and lookUp turns them into ids. bitsFor then picks the permission
 * class that applies, and allows or mayUse compares it with the bits needed. Except in
 * bitsLetThisProcessWrite, an unknown name is refused before root is waved through. Nothing is
 * kept between calls, so each check sees the file system as it is then.
 */
#include "AccountAccess.h"

#include "ServiceTexts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using ServiceTexts::Text;

// The first character is a letter or underscore, so a numeric id such as "1000" is refused; with
// up to 31 more the name has 1 to 32 characters.
bool legalAccountName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]{0,31}$"));
    return form.match(name).hasMatch();
}

struct Account
{
    uid_t uid = 0;
    QList<gid_t> groups; // the primary group first
};

bool lookUp(const QString &user, const QString &group, Account *account, QString *error)
{
    const QByteArray userName = user.toLocal8Bit();
    // The passwd and group functions return storage that a later lookup may overwrite, so the ids
    // are copied out before more is asked.
    const passwd *entry = ::getpwnam(userName.constData());
    const struct group *primary = ::getgrnam(group.toLocal8Bit().constData());
    if (!entry || !primary) {
        *error = ServiceTexts::text(Text::NoAccount).arg(user, group);
        return false;
    }
    account->uid = entry->pw_uid;
    const gid_t gid = primary->gr_gid;
    // getgrouplist returns a negative value when 64 places are too few and puts the number needed
    // in count, so the next round fits. On success count is the number filled in, and the list is
    // cut to it.
    int count = 64;
    QList<gid_t> groups(count);
    while (::getgrouplist(userName.constData(), gid, groups.data(), &count) < 0)
        groups.resize(count);
    groups.resize(count);
    // The list may hold the primary group already; removing it first leaves it there once, at the
    // front.
    groups.removeAll(gid);
    groups.prepend(gid);
    account->groups = groups;
    return true;
}

// The permission bits of st that the account is judged by, moved to the owner's place (0700).
mode_t bitsFor(const Account &account, const struct stat &st)
{
    // Just one class counts, as in the kernel: an owner with mode 0570 gets 0500 and may not
    // write, even if its group could. Group bits 0050 shifted by 3, or other bits 0005 shifted by
    // 6, both become 0500, so callers compare with owner bits alone.
    if (st.st_uid == account.uid)
        return st.st_mode & S_IRWXU;
    if (account.groups.contains(st.st_gid))
        return (st.st_mode & S_IRWXG) << 3;
    return (st.st_mode & S_IRWXO) << 6;
}

// The permission bits that apply to the account: the owner's, else the group's, else the others'.
bool allows(const Account &account, const QString &path, mode_t ownerBits, QString *missing)
{
    struct stat st
    {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *missing = ServiceTexts::text(Text::NotAFolder);
        return false;
    }
    // An access control list may grant what the bits do not show: not ours to judge.
    if (::getxattr(native.constData(), "system.posix_acl_access", nullptr, 0) > 0)
        return true;
    // Every bit asked for must be there: with write and search wanted (0300), 0500 is refused.
    if ((bitsFor(account, st) & ownerBits) == ownerBits)
        return true;
    *missing = ServiceTexts::text(ownerBits & S_IWUSR ? Text::FolderNotWritable : Text::FolderNotEnterable);
    return false;
}

QString groupName(gid_t gid)
{
    const struct group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(qulonglong(gid));
}

// "<path> (<owner>:<group>, <mode>)".
QString ownedAs(const QString &path, const struct stat &st)
{
    // The mode is printed as four octal digits with the special bits kept, such as 0644 or 1777.
    return ServiceTexts::text(Text::PathOwnedAs)
        .arg(QDir::cleanPath(path), AccountAccess::accountName(st.st_uid), groupName(st.st_gid))
        .arg(qulonglong(st.st_mode & 07777), 4, 8, QLatin1Char('0'));
}

// Whether the account may use the path as asked; a path that is gone or has an access control list
// passes.
bool mayUse(const Account &account, const QString &path, AccountAccess::Use use, struct stat *st)
{
    const QByteArray native = QFile::encodeName(path);
    // A failed stat leaves st unfilled, so the caller may read it only after a false result. stat
    // follows links: a link is judged by its target, and a dangling one passes.
    if (::stat(native.constData(), st) != 0)
        return true;
    if (::getxattr(native.constData(), "system.posix_acl_access", nullptr, 0) > 0)
        return true;
    // For reading, a file needs 0400 and a folder 0500; for writing, 0600 and 0700.
    mode_t needed = S_IRUSR;
    if (S_ISDIR(st->st_mode))
        needed |= S_IXUSR;
    if (use == AccountAccess::Use::Write)
        needed |= S_IWUSR;
    return (bitsFor(account, *st) & needed) == needed;
}

// The folders from "/" down to the deepest one on the way to folder that exists, its links resolved: the
// service makes the rest below it.
QStringList existingWay(const QString &folder)
{
    // With /srv/data present and no links, /srv/data/new gives "/", "/srv" and "/srv/data". The
    // path is made absolute and cleaned first, so that stepping to the parent ends at "/" at the
    // latest.
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    existing = QFileInfo(existing).canonicalFilePath();
    QStringList way{QStringLiteral("/")};
    for (const QString &part : existing.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        way << QDir::cleanPath(way.constLast() + QLatin1Char('/') + part);
    return way;
}

// Every folder down to the deepest existing one of folder searchable, and that one allowing lastBits
// (owner bits: S_IWUSR | S_IXUSR to write in it).
bool alongTheWay(const QString &user, const QString &group, const QString &folder, mode_t lastBits,
                 QString *error, QString *blocking = nullptr)
{
    Account account;
    if (!lookUp(user, group, &account, error))
        return false;
    if (account.uid == 0)
        return true;
    const QStringList way = existingWay(folder);
    for (const QString &path : way) {
        QString missing;
        // Each path in the list is longer than the one before, so only the last is held to
        // lastBits. The first folder that refuses ends the walk and is the one reported.
        if (!allows(account, path, path == way.constLast() ? lastBits : S_IXUSR, &missing)) {
            *error = ServiceTexts::text(Text::AccountCannotWrite)
                         .arg(user, group, QDir::cleanPath(folder), path, missing);
            if (blocking)
                *blocking = path;
            return false;
        }
    }
    return true;
}

} // namespace

namespace AccountAccess {

QString shellWord(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    // Inside single quotes a shell takes all but the quote itself literally, so each quote closes
    // the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. An empty path
    // fails the pattern and becomes ''.
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

QString accountName(unsigned userId)
{
    const passwd *entry = ::getpwuid(uid_t(userId));
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(qulonglong(userId));
}

bool resolve(const QString &account, QString *user, QString *group, QString *error)
{
    const QStringList parts = account.split(QLatin1Char(':'));
    // "a:b:c" has too many parts, and "a:" fails on its empty group. user and group are set only
    // on success.
    if (parts.size() > 2 || !legalAccountName(parts.first()) ||
        (parts.size() == 2 && !legalAccountName(parts.at(1)))) {
        *error = ServiceTexts::text(Text::NotAccountName).arg(account);
        return false;
    }
    const QByteArray userName = parts.first().toLocal8Bit();
    const passwd *entry = ::getpwnam(userName.constData());
    if (!entry) {
        *error = ServiceTexts::text(Text::NoUser).arg(parts.first());
        return false;
    }
    QString groupName;
    if (parts.size() == 2) {
        if (!::getgrnam(parts.at(1).toLocal8Bit().constData())) {
            *error = ServiceTexts::text(Text::NoGroup).arg(parts.at(1));
            return false;
        }
        groupName = parts.at(1);
    } else {
        // The checks look the group up by name, so a primary group id without a name cannot be
        // used.
        const struct group *primary = ::getgrgid(entry->pw_gid);
        if (!primary) {
            *error = ServiceTexts::text(Text::PrimaryGroupUnnamed).arg(parts.first());
            return false;
        }
        groupName = QString::fromLocal8Bit(primary->gr_name);
    }
    *user = parts.first();
    *group = groupName;
    return true;
}

bool canWrite(const QString &user, const QString &group, const QString &folder, QString *error,
              QString *blocking)
{
    return alongTheWay(user, group, folder, S_IWUSR | S_IXUSR, error, blocking);
}

bool canEnter(const QString &user, const QString &group, const QString &folder, QString *error)
{
    return alongTheWay(user, group, folder, S_IXUSR, error);
}

bool bitsLetThisProcessWrite(const QString &folder)
{
    Account self;
    self.uid = ::geteuid();
    if (self.uid == 0)
        return true;
    // The first getgroups call only asks for the number, the second fills the list; a failure
    // counts as no groups. The effective group may be absent from that list, so it is put in
    // separately.
    self.groups.resize(qMax(0, ::getgroups(0, nullptr)));
    self.groups.resize(qMax(0, ::getgroups(int(self.groups.size()), self.groups.data())));
    self.groups.removeAll(::getegid());
    self.groups.prepend(::getegid());
    QString missing;
    // Only the folder itself is judged here, not those above it.
    return allows(self, folder, S_IWUSR | S_IXUSR, &missing);
}

bool wayTo(const QString &user, const QString &group, const QString &folder, QStringList *closed,
           bool *writable, QString *error)
{
    // Both results are set before the lookup, so they hold defined values even when it fails.
    closed->clear();
    *writable = true;
    Account account;
    if (!lookUp(user, group, &account, error))
        return false;
    if (account.uid == 0)
        return true;
    // The list holds resolved paths, so the folder must be resolved too before comparing. For a
    // folder that does not exist this is empty and matches none of them, which leaves writable
    // true.
    const QString asked = QFileInfo(folder).canonicalFilePath();
    const QStringList way = existingWay(folder);
    for (const QString &path : way) {
        QString missing;
        // The folder itself is written; every one above it, and above where it is to be made, entered.
        if (path == asked)
            *writable = allows(account, path, S_IWUSR | S_IXUSR, &missing);
        else if (!allows(account, path, S_IXUSR, &missing))
            *closed << path;
    }
    return true;
}

bool refusedBelow(const QString &user, const QString &group, const QString &path, Use use, int limit,
                  QStringList *found, int *more, QString *error)
{
    Account account;
    if (!lookUp(user, group, &account, error))
        return false;
    if (account.uid == 0)
        return true;
    const auto judge = [&](const QString &entry) {
        struct stat st;
        if (mayUse(account, entry, use, &st))
            return;
        // found and more are added to, never reset, so the caller sets their start and several
        // calls can share one limit. From an empty list and zero, 13 refusals with a limit of 10
        // give 10 entries and a count of 3.
        if (found->size() >= limit) {
            ++*more;
            return;
        }
        *found << ownedAs(entry, st);
    };
    judge(path);
    // A file has nothing below it, and a link to a folder is judged itself but not descended into.
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return true;
    // Links are not followed: what they lead to is judged where it stands, if it is one of the paths.
    QDirIterator entries(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        judge(entries.next());
    return true;
}

bool refusedRemoval(const QString &user, const QString &group, const QString &path, QStringList *found,
                    QString *error)
{
    Account account;
    if (!lookUp(user, group, &account, error))
        return false;
    struct stat file;
    // lstat looks at the link itself, since removing a link leaves its target alone.
    if (account.uid == 0 || ::lstat(QFile::encodeName(path).constData(), &file) != 0)
        return true;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat holder;
    if (::stat(folder.constData(), &holder) != 0 ||
        ::getxattr(folder.constData(), "system.posix_acl_access", nullptr, 0) > 0)
        return true;
    // Removing changes the folder, not the file, so the file's own mode plays no part.
    const bool writable = (bitsFor(account, holder) & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
    // In a root-owned folder with mode 1777, another user's file is refused although the folder's
    // bits allow writing; the account's own file passes.
    const bool sticky =
        (holder.st_mode & S_ISVTX) && file.st_uid != account.uid && holder.st_uid != account.uid;
    if (!writable || sticky)
        *found << ownedAs(path, file);
    return true;
}

} // namespace AccountAccess
