#pragma once

#include "DiskSync.h"
#include "EventRecord.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <thread>
#include <utility>

#include <sys/types.h>

// Journal records whose every field follows from their index, so a reader can tell a whole record
// from a torn one, and small file helpers for journal tests.
namespace JournalFixtures {

EventData sampleEvent(int i);
// True when image (at least 16 bytes) is the record sampleEvent(i) stored with some non-zero cdate.
bool isSampleRecord(const QByteArray &image, int i);

// Writes the eight record columns of a journal whose file prefix is prefix (a folder and "e" or "a"),
// count records made by record(i), each column in one write: a journal of a million records in a
// moment. The folder must exist; existing columns are replaced.
bool writeColumns(const QString &prefix, int count, const std::function<EventRecord(int)> &record);
// The operator client's event counter beside a copy's columns ("Info.bin" after prefix, a folder and
// "e"): the server's counter and the records of the copy it covers. A copy without it is emptied when
// it opens, as one cut off in its first block.
bool writeEventCounter(const QString &prefix, quint32 counter, quint32 records);

QByteArray readFile(const QString &path);
qint64 fileSize(const QString &path); // -1 when missing
// Creates the file's folder when missing.
bool writeFile(const QString &path, const QByteArray &bytes);
// Moves (or copies) every file of one folder (a journal folder) into another, whose files of the same
// names go first; and empties a folder of its files.
bool moveFiles(const QString &from, const QString &to, bool copy = false);
bool removeFiles(const QString &folder);

// A gate the test closes on the journals' system calls (put in place with setColumnWriteCall or
// DiskSync::setHook): a call that reaches it while it is closed waits inside until it opens, as a
// write or a sync waits on a disk that other writers keep busy.
namespace StallGate {
void close();
void open();
// Calls waiting inside now.
int inside();
ssize_t write(int fd, const void *data, size_t length, off_t offset);
int sync(DiskSync::Call call, int fd);
// Waits while the gate is closed: a test's own stand-in for a call the disk holds up.
void pass();
// A thread that runs work and is joined when this ends; the gate opens first, however the test ends.
class Caller
{
public:
    explicit Caller(std::function<void()> work) : thread(std::move(work)) {}
    ~Caller()
    {
        open();
        thread.join();
    }
    Caller(const Caller &) = delete;
    Caller &operator=(const Caller &) = delete;

private:
    std::thread thread;
};
} // namespace StallGate

} // namespace JournalFixtures
