/*
 * Imports a picture by reading, shrinking and saving it, and shows a stored one in a graphics
 * view.
 */
#include "KeyPhoto.h"

#include "FileErrorText.h"
#include "ImageErrorText.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QPixmap>
#include <QSaveFile>

namespace KeyPhoto {

Import import(const QString &source, const QString &target, QString *error)
{
    QImageReader reader(source);
    // Lets a PNG named .jpg be read, as the extension does not decide.
    reader.setDecideFormatFromContent(true);
    QImage picture = reader.read();
    if (picture.isNull()) {
        if (error)
            *error = imageErrorText(reader);
        return Import::Unreadable;
    }
    // The tighter side decides: 4000 x 3000 becomes 1440 x 1080. Smaller pictures are not
    // enlarged.
    if (picture.width() > maxWidth || picture.height() > maxHeight)
        picture = picture.scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
    QSaveFile photo(target);
    const bool opened = photo.open(QIODevice::WriteOnly);
    // commit runs only after a complete encoding; without it QSaveFile discards its temporary file
    // and leaves the target alone.
    if (opened && picture.save(&photo, "JPG") && photo.commit())
        return Import::Saved;
    if (error) {
        // A failed JPEG encoding leaves the file's own error empty.
        *error = opened && photo.error() == QFileDevice::NoError ? QStringLiteral("изображение не записано")
                                                                 : fileErrorText(photo.errorString());
    }
    return Import::NotSaved;
}

void show(QGraphicsScene &scene, QGraphicsView *view, const QString &file)
{
    scene.clear();
    view->resetTransform();
    QPixmap picture;
    if (file.isEmpty() || !picture.load(file))
        return;
    const QGraphicsPixmapItem *item = scene.addPixmap(picture);
    // A scene's automatic rectangle only grows, so it is set to this picture explicitly.
    scene.setSceneRect(item->boundingRect());
    view->fitInView(item, Qt::KeepAspectRatio);
}

} // namespace KeyPhoto
