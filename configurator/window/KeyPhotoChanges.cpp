/*
 * Queues photograph deletions, renames and imports as pairs of paths and applies them to the disk
 * later in recorded order. photoFile runs the same queue against a map instead of the disk, so its
 * skip conditions must match those of carryOut. Imported pictures wait in a temporary folder that
 * lives as long as the queue.
 */
#include "KeyPhotoChanges.h"

#include "FileErrorText.h"
#include "PlanPaths.h"
#include "WholeFile.h"

#include <QFile>
#include <QMap>

namespace {

QString photoPath(const QByteArray &key)
{
    return keyPhotoPath(QString::fromLatin1(key));
}

// The photograph file replaced by the picture's bytes only once they are written whole; false with the
// reason when it was not.
bool replaceWith(const QString &photo, const QString &picture, QString *reason)
{
    QFile source(picture);
    if (!source.open(QIODevice::ReadOnly)) {
        *reason = fileErrorText(source.errorString());
        return false;
    }
    return WholeFile::write(photo, source.readAll(), reason) == WholeFile::Outcome::Saved;
}

} // namespace

void KeyPhotoChanges::recordRemoval(const QByteArray &key)
{
    const QString file = photoPath(key);
    // The empty target is what marks a removal for photoFile and carryOut.
    if (!file.isEmpty())
        operations.append({file, QString()});
}

void KeyPhotoChanges::recordRename(const QByteArray &oldKey, const QByteArray &newKey)
{
    const QString from = photoPath(oldKey);
    const QString to = photoPath(newKey);
    // Codes that lead to the same file need no move.
    if (!from.isEmpty() && !to.isEmpty() && from != to)
        operations.append({from, to});
}

QString KeyPhotoChanges::importFile()
{
    if (!imports) {
        imports = std::make_unique<QTemporaryDir>();
        if (!imports->isValid()) {
            qCritical("[KeyPhotoChanges::importFile] Нет временной папки для фотографий: %s",
                      qUtf8Printable(fileErrorText(imports->errorString())));
            // Forgetting the unusable folder lets the next import try to make a new one.
            imports.reset();
            return QString();
        }
    }
    return imports->filePath(QStringLiteral("%1.jpg").arg(++importCount));
}

void KeyPhotoChanges::recordImport(const QByteArray &key, const QString &picture)
{
    const QString file = photoPath(key);
    if (!file.isEmpty() && !picture.isEmpty())
        operations.append({picture, file, true});
}

QString KeyPhotoChanges::photoFile(const QByteArray &key) const
{
    // Plays the record on paper: for each file touched, the file on disk whose picture it will hold
    // (empty: none).
    QMap<QString, QString> content;
    // The map answers before the disk: an empty entry means the file will be gone, even if it
    // still exists now.
    const auto holds = [&content](const QString &file) {
        const auto known = content.constFind(file);
        if (known != content.cend())
            return known.value();
        return QFile::exists(file) ? file : QString();
    };
    for (const Operation &operation : operations) {
        if (operation.to.isEmpty()) {
            content.insert(operation.from, QString());
            continue;
        }
        const QString source = holds(operation.from);
        // A rename onto an occupied file is skipped as in carryOut, while an import goes ahead.
        if (source.isEmpty() || (!operation.replaces && !holds(operation.to).isEmpty()))
            continue;
        // Rename A to B, then import P for A: the first step gives B the file A and leaves A
        // empty, the second gives A the file P.
        content.insert(operation.to, source);
        content.insert(operation.from, QString());
    }
    const QString own = photoPath(key);
    return own.isEmpty() ? QString() : holds(own);
}

bool KeyPhotoChanges::carryOut()
{
    bool done = true;
    // A failure does not stop the loop; later operations still run and the result stays false.
    for (const Operation &operation : std::as_const(operations)) {
        QFile from(operation.from);
        if (operation.to.isEmpty()) {
            if (from.exists() && !from.remove()) {
                qCritical("[KeyPhotoChanges::carryOut] Не удалось удалить фотографию (%s): %s",
                          qUtf8Printable(fileErrorText(from.errorString())), qUtf8Printable(operation.from));
                done = false;
            }
            continue;
        }
        if (operation.replaces) {
            QString reason;
            if (!replaceWith(operation.to, operation.from, &reason)) {
                qCritical("[KeyPhotoChanges::carryOut] Не удалось записать фотографию (%s): %s",
                          qUtf8Printable(reason), qUtf8Printable(operation.to));
                done = false;
            }
            continue;
        }
        // Checked at this moment, because earlier operations may have freed the target or taken
        // the source.
        if (!from.exists() || QFile::exists(operation.to))
            continue;
        if (!from.rename(operation.to)) {
            qCritical("[KeyPhotoChanges::carryOut] Не удалось переименовать фотографию %s в %s (%s)",
                      qUtf8Printable(operation.from), qUtf8Printable(operation.to),
                      qUtf8Printable(fileErrorText(from.errorString())));
            done = false;
        }
    }
    // Failed operations are forgotten as well, so a second call does not retry them.
    drop();
    return done;
}

void KeyPhotoChanges::drop()
{
    operations.clear();
    // Destroying the QTemporaryDir deletes its folder and the pictures in it, so this must come
    // after they were copied.
    imports.reset();
}
