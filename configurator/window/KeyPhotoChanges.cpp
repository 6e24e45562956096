#include "KeyPhotoChanges.h"

#include "FileErrorText.h"
#include "PlanPaths.h"

#include <QFile>
#include <QMap>
#include <QSaveFile>

namespace {

QString photoPath(const QByteArray &key)
{
    return keyPhotoPath(QString::fromLatin1(key));
}

// The photograph file replaced by the picture's bytes only once they are written whole.
bool replaceWith(const QString &photo, const QString &picture)
{
    QFile source(picture);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    QSaveFile target(photo);
    return target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size() && target.commit();
}

} // namespace

void KeyPhotoChanges::recordRemoval(const QByteArray &key)
{
    const QString file = photoPath(key);
    if (!file.isEmpty())
        operations.append({file, QString()});
}

void KeyPhotoChanges::recordRename(const QByteArray &oldKey, const QByteArray &newKey)
{
    const QString from = photoPath(oldKey);
    const QString to = photoPath(newKey);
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
        if (source.isEmpty() || (!operation.replaces && !holds(operation.to).isEmpty()))
            continue;
        content.insert(operation.to, source);
        content.insert(operation.from, QString());
    }
    const QString own = photoPath(key);
    return own.isEmpty() ? QString() : holds(own);
}

bool KeyPhotoChanges::carryOut()
{
    bool done = true;
    for (const Operation &operation : std::as_const(operations)) {
        if (operation.to.isEmpty()) {
            if (QFile::exists(operation.from) && !QFile::remove(operation.from)) {
                qCritical("[KeyPhotoChanges::carryOut] Не удалось удалить фотографию: %s",
                          qUtf8Printable(operation.from));
                done = false;
            }
            continue;
        }
        if (operation.replaces) {
            if (!replaceWith(operation.to, operation.from)) {
                qCritical("[KeyPhotoChanges::carryOut] Не удалось записать фотографию: %s",
                          qUtf8Printable(operation.to));
                done = false;
            }
            continue;
        }
        if (!QFile::exists(operation.from) || QFile::exists(operation.to))
            continue;
        if (!QFile::rename(operation.from, operation.to)) {
            qCritical("[KeyPhotoChanges::carryOut] Не удалось переименовать фотографию %s в %s",
                      qUtf8Printable(operation.from), qUtf8Printable(operation.to));
            done = false;
        }
    }
    drop();
    return done;
}

void KeyPhotoChanges::drop()
{
    operations.clear();
    imports.reset();
}
