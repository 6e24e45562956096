#pragma once

#include <QString>

// The temporary folder a program makes its passing files in: the window programs their "runs once"
// lock, the server its local channel's socket, which the configurator and the access-key programmer
// look for there. Every program takes it alike, and what keeps this process from making a file in it is
// said alike, each cause with its fix.
namespace TemporaryFolder {

// TMPDIR made absolute, else /tmp. A folder that is not there is named as it was given: Qt's own
// temporary folder is then empty, which would put a file in the working folder or in "/".
QString path();

// What keeps this process from making a file in a folder, every cause it can see.
struct Fault
{
    int missing = 0;         // the folder is not there: ENOENT or ENOTDIR
    bool notAFolder = false; // something else stands in its place
    QString closed;          // the first folder on the way this process may not enter; what lies beyond
                             // it is out of its sight
    bool unwritable = false; // the folder's rights do not let this process make a file in it
    bool readOnly = false;   // its file system is mounted read-only
    int code = 0;            // what the system answered (an errno)

    bool isEmpty() const
    {
        return missing == 0 && !notAFolder && closed.isEmpty() && !unwritable && !readOnly;
    }
};

// Judged as the kernel judges this process's effective ids (access control lists included).
Fault judge(const QString &folder);

// The texts, in the words of the server's local channel lines, for a file described by made (such as
// "сокет локального канала") and what is done with it (verb, "создать" or "найти"):
// why it cannot be done: "временная папка F не существует (No such file or directory), и <made> <verb>
// негде", "учётная запись A не может <verb> <made> в папке F: она не может войти в папку C (Permission
// denied), а что за ней, ей не видно";
QString cause(const Fault &fault, const QString &folder, const QString &made,
              const QString &verb = QStringLiteral("создать"));
// what mends every cause at once: "создайте её (mkdir -p F)", "дайте учётной записи A право входа в C и
// право записи в F", "смонтируйте её для записи"; empty where only another folder helps (something that
// is not a folder stands there);
QString remedy(const Fault &fault, const QString &folder);
// the part of it that opens the way to the folder, where a folder on it is closed: "дайте учётной записи
// A право входа в C и в папки за ней до F"; empty where none is;
QString entering(const Fault &fault, const QString &folder);
// and the folder to run the program with instead: "существующей временной папкой", "временной папкой, в
// которую она может писать", ...
QString otherFolder(const Fault &fault);

} // namespace TemporaryFolder
