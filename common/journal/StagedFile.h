#pragma once

#include "DiskSync.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <functional>

// A small file kept whole (a console's saved device codes) whose saves are put on the disk by the
// commit of the journals written with them (VadazEvent::syncToDisk), not by a flush of their own.
//
// The file has a second one beside it ("<name>.tmp"). A save writes the new content there and returns:
// no wait for the disk. The next commit exchanges the two names in one step (the file beside becomes
// the file, the old file stays beside it) and puts both and their folder on the disk with everything
// else it covers; only then does the save count as committed. So whatever a kill or a power cut leaves,
// one of the two holds a whole image: the file committed last, and beside it either the one committed
// before (whole) or a newer save (whole after a kill, perhaps torn by a power cut). At a start, the
// newer of the two whole ones is the content (recover). A save made while a commit is under way is
// only kept until that commit ends (the file beside is then the image committed before the one being
// committed) and written beside the file by the next commit. Exchanging rather than renaming over the file
// also keeps both files' blocks and inodes, so a save costs the commit no more than a rewrite in place.
//
// Thread-safe: saves come from the thread that stores a console's answers, commits from its flusher.
class StagedFile
{
public:
    StagedFile() = default;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // "<path>.tmp".
    static QString besidePath(const QString &path);

    // Writes image beside path for the next commit; false with the reason (in the user's words) when it
    // was not written whole. The file itself stays as it was either way. While a commit is under way the
    // image is only kept, and the next commit writes it beside the file first.
    bool stage(const QString &path, const QByteArray &image, QString *error);
    // The last image staged is in place and on the disk (true when none was staged).
    bool isCommitted() const;
    // The last commit could not put the image in place: true with the reason; the next commit tries
    // again.
    bool moveFailed(QString *error = nullptr) const;

    // --- The commit's side.
    // An image waits for a commit.
    bool isDue() const;
    // Puts the image staged by now in place, by exchanging the file and the one beside it; with
    // dataSync (a commit that syncs each file) the image is synced with it first. True with the folder
    // and the image's generation when it was put in place; false when nothing was (nothing due, a newer
    // image was staged meanwhile, or a failure, which moveFailed then names).
    bool moveIntoPlace(bool dataSync, QString *folder, quint64 *generation);
    // The commit that followed moveIntoPlace worked (the image is committed), or not (the next commit
    // writes it anew: the system reports a failed write-out only once).
    void committed(quint64 generation, bool ok);

    // At a start, before the file is read: version gives a file's version (the larger, the newer), or -1
    // when it is not whole. When the file beside is whole and newer than the file, the two are
    // exchanged. Returns the larger version of the two (-1 when neither is whole), which the next save
    // must pass.
    static qint64 recover(const QString &path, const std::function<qint64(const QString &)> &version);

private:
    bool writeBesideLocked(const QByteArray &image, QString *error);
    // Exchanges the file beside with the file (renames it when the file does not exist yet).
    static int exchange(const QString &path);

    mutable QMutex mutex;
    QString filePath;
    QByteArray last;            // the image staged last (written anew after a failed commit)
    quint64 staged = 0;         // generation of the image staged last
    quint64 moved = 0;          // ... put in place
    quint64 done = 0;           // ... committed
    bool besideWritten = false; // the file beside holds the image staged last
    // Between moveIntoPlace and committed: the file beside holds the image committed before, which a
    // save must not write over until the commit has ended.
    bool exchangePending = false;
    QString moveError;
};
