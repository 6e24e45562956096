/*
 * Builds the paths of the per-controller key files and moves, reads and writes them as compressed
 * images. The path functions all go through controllerFile, and moveKeyFiles uses them to cover a
 * controller's whole set. loadKeyFile and saveKeyFile share the optional KeyFileImage: loading
 * fills it, and a later save of equal content reuses its compressed bytes.
 */
#include "KeyFiles.h"

#include "AppPaths.h"
#include "BinData.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>

const QString saveErrorText = QStringLiteral("Ошибка при сохранении файла: %1");
const QString loadErrorText = QStringLiteral("Ошибка при чтении файла: %1");

namespace {

const QString deviceFolder = QStringLiteral("Base/KEYS/DEV");
const QString programFolder = QStringLiteral("Base/KEYS/PROG");

QString controllerFile(const QString &folder, const QString &prefix, quint8 address)
{
    // The first arg call fills %1 and %2 together and the second puts the address at %3, padded to
    // three digits: "Base/KEYS/DEV", "kDev" and 7 give "Base/KEYS/DEV/kDev007.bin".
    return AppPaths::dataPath(
        QStringLiteral("%1/%2%3.bin").arg(folder, prefix).arg(address, 3, 10, QLatin1Char('0')));
}

} // namespace

QString deviceFileName(quint8 address)
{
    return controllerFile(deviceFolder, QStringLiteral("kDev"), address);
}

QString programFileName(quint8 address)
{
    return controllerFile(programFolder, QStringLiteral("kDev"), address);
}

QString groupFileName(quint8 address)
{
    return controllerFile(programFolder, QStringLiteral("gDev"), address);
}

bool ensureProgramFolder()
{
    return AppPaths::ensurePath(AppPaths::dataPath(programFolder));
}

bool moveKeyFiles(quint8 from, quint8 to)
{
    bool moved = true;
    const QList<QPair<QString, QString>> files{{deviceFileName(from), deviceFileName(to)},
                                               {programFileName(from), programFileName(to)},
                                               {groupFileName(from), groupFileName(to)}};
    for (const auto &[source, target] : files) {
        // QFile::rename does not overwrite, so the target is removed first, even when there is no
        // source. If it cannot be removed, the source keeps its old name. The two addresses must
        // differ, or the removal would delete the file being moved.
        const bool ok = (!QFile::exists(target) || QFile::remove(target)) &&
                        (!QFile::exists(source) || QFile::rename(source, target));
        if (!ok) {
            qCritical("%s", qUtf8Printable(saveErrorText.arg(target)));
            moved = false;
        }
    }
    return moved;
}

KeyFileLoad loadKeyFile(const QString &fileName, const std::function<bool(const QByteArray &)> &decode,
                        KeyFileImage *kept)
{
    QByteArray content;
    QByteArray image;
    switch (bindata::loadCompressedFile(fileName, content, kept ? &image : nullptr)) {
    case bindata::CompressedLoad::Missing:
        return KeyFileLoad::Missing;
    case bindata::CompressedLoad::Loaded:
        if (decode(content)) {
            if (kept)
                *kept = {std::move(content), std::move(image)};
            return KeyFileLoad::Loaded;
        }
        // Content the decoder refuses ends like a damaged file, and kept stays as it was.
        break;
    case bindata::CompressedLoad::Damaged:
        break;
    }
    qCritical("%s", qUtf8Printable(loadErrorText.arg(fileName)));
    return KeyFileLoad::Damaged;
}

bool saveKeyFile(const QString &fileName, const QByteArray &content, KeyFileImage *kept)
{
    // Compressing is most of a save: a content saved or read before is written as the image it had.
    const bool same = kept && !kept->image.isEmpty() && kept->content == content;
    const QByteArray image = same ? kept->image : bindata::compressedImage(content);
    if (AppPaths::ensurePath(QFileInfo(fileName).path()) && bindata::saveCompressedImage(fileName, image)) {
        // Only a written file changes kept, so after a failure it still pairs the earlier content
        // with its image.
        if (kept && !same)
            *kept = {content, image};
        return true;
    }
    qCritical("%s", qUtf8Printable(saveErrorText.arg(fileName)));
    return false;
}
