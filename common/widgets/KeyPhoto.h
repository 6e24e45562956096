#pragma once

#include <QString>

class QGraphicsScene;
class QGraphicsView;

// The key holders' photographs as the configurator and the key programmer handle them: importing a
// picture as a key's photograph, and showing a photograph fitted into a view.
namespace KeyPhoto {

// An imported photograph fits inside this (pictures written by other programs are shown as they are).
constexpr int maxWidth = 1920;
constexpr int maxHeight = 1080;

enum class Import
{
    Saved,
    Unreadable, // the source is no picture: nothing written
    NotSaved    // the photograph could not be written: the old one stays
};

// Reads the picture (its format from its content), scales one larger than maxWidth x maxHeight to fit
// inside, keeping its aspect ratio, and writes it as a JPEG of default quality to the target, replacing
// an older photograph only once the new one is written whole. error, when given, gets why the source did
// not read or the photograph was not written, in the user's language.
Import import(const QString &source, const QString &target, QString *error = nullptr);

// Clears the scene and the view's transform, then shows the picture of the file fitted into the view
// (keeping its aspect ratio); with no file, or one that is no picture, the view stays empty.
void show(QGraphicsScene &scene, QGraphicsView *view, const QString &file);

} // namespace KeyPhoto
