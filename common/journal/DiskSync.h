#pragma once

#include <QString>
#include <QtGlobal>

// The system calls that put what was written on the disk, by what their manuals promise after a crash,
// and the seam through which every one of them goes: tests put a hook of their own there to record,
// stall or fail them, then call the system's own. (sync_file_range is none of them: it writes no
// metadata, an appended file's new size among it, and flushes no device cache, so it promises nothing
// after a crash; it only starts write-outs early.)
namespace DiskSync {

enum class Call
{
    // fdatasync: the file's data and the metadata needed to read it back (its size).
    FileData,
    // fsync: the file with all its metadata; of a folder, its entries (a file created or renamed in it).
    File,
    // syncfs: every file and folder of the file system the descriptor lies on, as fsync of each.
    FileSystem
};

const char *callName(Call call);

using Hook = int (*)(Call call, int fd);
// Null puts the system's calls back.
void setHook(Hook hook);
// The call through the hook: 0, or -1 with errno set.
int sync(Call call, int fd);
// The system's own call.
int systemSync(Call call, int fd);

// What one commit covers the files written since the last one with: one syncfs of each file system
// they lie on (the default), or an fdatasync of each of them and an fsync of each folder they lie in.
enum class Scope
{
    FileSystem,
    EachFile
};
void setScope(Scope scope);
Scope scope();

// The file or folder a descriptor names (for a failure's line and for tests).
QString pathOf(int fd);

} // namespace DiskSync
