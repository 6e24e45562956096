/*
 * Reads and changes permission bits, owners and the umask through direct system calls, and undoes
 * scoped changes on destruction. The read-only scope records each folder's mode before stripping
 * it, gives up root's override power where needed, and then tests the result with a real write.
 * Leaving the constructor early keeps the scope invalid, but what was changed so far is recorded
 * and still gets undone.
 */
#include "FileModes.h"

#include <QFile>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FileModes {

namespace {

// Raises or drops CAP_DAC_OVERRIDE in the calling thread's effective set (the permitted set keeps it,
// so it can come back).
bool setDacOverride(bool on)
{
    // Pid 0 in the header means the calling thread, so other threads keep their power.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const __u32 bit = 1u << CAP_DAC_OVERRIDE;
    data[0].effective = on ? (data[0].effective | bit) : (data[0].effective & ~bit);
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ScopedReadOnlyFolders::ScopedReadOnlyFolders(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const int mode = of(folder);
        // Clears the write bit for owner, group and others: 0755 becomes 0555.
        if (mode < 0 || !set(folder, mode & ~0222))
            return;
        modes.append({folder, mode});
    }
    if (::geteuid() == 0) {
        if (!setDacOverride(false))
            return;
        powerDropped = true;
    }
    // Checked as the writes will be made: a file this thread can make there proves it wrong.
    for (const auto &[folder, mode] : std::as_const(modes)) {
        QFile probe(folder + QStringLiteral("/.read-only-probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return;
        }
    }
    valid = true;
}

ScopedReadOnlyFolders::~ScopedReadOnlyFolders()
{
    if (powerDropped)
        setDacOverride(true);
    // Also runs for a scope that never became valid, since modes holds just the folders whose bits
    // were really changed.
    for (const auto &[folder, mode] : std::as_const(modes))
        set(folder, mode);
}

int of(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The file type and the set-id and sticky bits are masked off. Mode 0 is a valid answer, which
    // is why failure is -1.
    return int(status.st_mode & 0777);
}

bool set(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

qint64 ownerOf(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return qint64(status.st_uid);
}

qint64 groupOf(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return qint64(status.st_gid);
}

bool setOwnership(const QString &path, qint64 owner, qint64 group)
{
    // The cast turns -1 into the all-ones id, which chown() takes as leaving that id unchanged;
    // this works for the group too.
    return ::chown(QFile::encodeName(path).constData(), uid_t(owner), gid_t(group)) == 0;
}

// umask() returns the mask it replaces, so one call both sets the new one and saves the old. The
// mask belongs to the whole process, other threads included.
ScopedUmask::ScopedUmask(mode_t mask) : old(::umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    ::umask(old);
}

} // namespace FileModes
