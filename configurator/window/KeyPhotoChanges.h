#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The photographs of the key list follow its edits only once the list is saved: a removed or re-coded
// key records what must happen to its photograph, and the key list's save carries the record out after
// keys.csv is written, so that discarding the edits (undo, closing without saving) leaves every
// photograph where the saved list expects it. Until then a re-coded key's photograph is still found
// under its old code.
//
// Photographs are "Base/KEYS/<code in lower case>.jpg" (keyPhotoPath); a code that is not 1 to 16
// hexadecimal digits names no file and its operations touch nothing.
class KeyPhotoChanges
{
public:
    // The key's photograph is to be deleted.
    void recordRemoval(const QByteArray &key);
    // The photograph of oldKey is to become newKey's; as a file rename, nothing happens when oldKey has
    // no photograph or newKey already has one at that point.
    void recordRename(const QByteArray &oldKey, const QByteArray &newKey);

    // A new file, in a folder of the record's own, for a picture imported as a key's photograph; empty
    // when that folder cannot be made.
    QString importFile();
    // The picture written to a file from importFile is to replace the key's photograph. It joins the
    // record in order: a rename recorded before it still takes the key's old photograph along.
    void recordImport(const QByteArray &key, const QString &picture);

    bool isEmpty() const { return operations.isEmpty(); }

    // The file that shows the key's photograph now: its own file, or the file its photograph will come
    // from once the record is carried out; empty when it will have none.
    QString photoFile(const QByteArray &key) const;

    // Carries out the record in order and forgets it; false, with each failure logged, when a file
    // could not be deleted, moved or written.
    bool carryOut();
    // Forgets the record: every photograph stays as it is and imported pictures are thrown away.
    void drop();

private:
    struct Operation
    {
        QString from;          // the photograph file of the old or removed key, or an imported picture
        QString to;            // the new key's photograph file; empty for a removal
        bool replaces = false; // an import: it replaces whatever photograph the key has
    };
    QList<Operation> operations;
    std::unique_ptr<QTemporaryDir> imports; // the imported pictures waiting for the save
    int importCount = 0;
};
