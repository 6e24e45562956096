#include "KeyPhoto.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QPixmap>
#include <QSaveFile>

namespace KeyPhoto {

Import import(const QString &source, const QString &target)
{
    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    QImage picture = reader.read();
    if (picture.isNull())
        return Import::Unreadable;
    if (picture.width() > maxWidth || picture.height() > maxHeight)
        picture = picture.scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
    QSaveFile photo(target);
    if (!photo.open(QIODevice::WriteOnly) || !picture.save(&photo, "JPG") || !photo.commit())
        return Import::NotSaved;
    return Import::Saved;
}

void show(QGraphicsScene &scene, QGraphicsView *view, const QString &file)
{
    scene.clear();
    view->resetTransform();
    QPixmap picture;
    if (file.isEmpty() || !picture.load(file))
        return;
    const QGraphicsPixmapItem *item = scene.addPixmap(picture);
    scene.setSceneRect(item->boundingRect());
    view->fitInView(item, Qt::KeepAspectRatio);
}

} // namespace KeyPhoto
