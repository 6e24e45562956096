#pragma once

#include "Dialogs.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QTest>

class QGraphicsScene;
class QMenu;
class QWidget;

// Pictures of the window programs for reviewers: a test renders each window, form, dialog, card and
// plan it builds to "<build>/screens/<program>/<name>.png". A picture that is blank (all but a few
// pixels of one colour) fails the test: it shows nothing a reviewer could look at.
namespace ScreenShots {

QString folder();
QString filePath(const QString &program, const QString &name);

// True when fewer than one pixel in 500 differs from the picture's most common colour.
bool isBlank(const QImage &picture);

// Renders the widget as it is laid out (QWidget::grab) and writes the PNG; an error text, empty on
// success.
QString save(QWidget *widget, const QString &program, const QString &name);
// Writes a picture taken otherwise (a window's frame as the platform holds it, say) as the PNG.
QString saveImage(const QImage &picture, const QString &program, const QString &name);
// Renders a window with other windows of the program drawn over it where they stand on the screen
// (a calendar or menu pop-up, tool windows it opened, each framed by a line), and writes the PNG.
QString saveWithWindows(QWidget *window, const QList<QWidget *> &above, const QString &program,
                        const QString &name);
// Renders a window with a popup menu drawn over it as it opens at a point of the screen (the menu
// need not be shown), and writes the PNG.
QString saveMenuAt(QWidget *window, QMenu *menu, const QPoint &at, const QString &program, const QString &name);
// Renders the scene's items (at their bounding size unless a size is given) and writes the PNG.
QString saveScene(QGraphicsScene *scene, const QString &program, const QString &name, QSize size = QSize());

// Renders a message box as the user sees it over the window (the box with its title bar above it, which
// offscreen drawing leaves out) and writes the PNG. Call it while the box is asked
// (ScriptedDialogs::whileShown).
QString saveBox(const Dialogs::Request &request, QMessageBox::Icon icon, const QString &program,
                const QString &name);

// Renders a text prompt the same way, its field in password mode holding that many hidden characters,
// and writes the PNG.
QString savePrompt(const Dialogs::Request &request, int typed, const QString &program, const QString &name);

} // namespace ScreenShots

#define TORV_SAVE_SCREEN(widget, program, name)                                                              \
    do {                                                                                                     \
        const QString screenError = ScreenShots::save((widget), (program), (name));                          \
        QVERIFY2(screenError.isEmpty(), qPrintable(screenError));                                            \
    } while (false)
