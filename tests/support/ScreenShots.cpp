#include "ScreenShots.h"

#include "QtTranslations.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>
#include <QWidget>

namespace ScreenShots {

namespace {

QString write(const QImage &picture, const QString &program, const QString &name)
{
    if (picture.isNull())
        return QStringLiteral("%1/%2: nothing was rendered").arg(program, name);
    if (isBlank(picture))
        return QStringLiteral("%1/%2: the picture is blank").arg(program, name);
    const QString path = filePath(program, name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!picture.save(path, "PNG"))
        return QStringLiteral("%1: cannot be written").arg(path);
    return QString();
}

// The windows are pictured as their programs show them: with the toolkit's own texts (standard
// buttons, the calendar's month names) in Russian, as the start-up of each window program loads them.
void russianToolkitTexts()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        installQtTranslations();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(russianToolkitTexts)

QString folder()
{
    return QStringLiteral(TORV_SCREENS_DIR);
}

QString filePath(const QString &program, const QString &name)
{
    return QStringLiteral("%1/%2/%3.png").arg(folder(), program, name);
}

bool isBlank(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, qint64> counts;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++counts[line[x]];
    }
    qint64 most = 0;
    for (const qint64 count : std::as_const(counts))
        most = qMax(most, count);
    const qint64 total = qint64(image.width()) * image.height();
    return total == 0 || (total - most) * 500 < total;
}

QString saveImage(const QImage &picture, const QString &program, const QString &name)
{
    return write(picture, program, name);
}

QString save(QWidget *widget, const QString &program, const QString &name)
{
    if (!widget)
        return QStringLiteral("%1/%2: no widget").arg(program, name);
    return write(widget->grab().toImage(), program, name);
}

QString saveWithWindows(QWidget *window, const QList<QWidget *> &above, const QString &program,
                        const QString &name)
{
    if (!window)
        return QStringLiteral("%1/%2: no widget").arg(program, name);
    QImage picture = window->grab().toImage();
    QPainter painter(&picture);
    // The window's picture may be drawn at another scale than its logical size.
    painter.scale(picture.width() / qreal(window->width()), picture.height() / qreal(window->height()));
    painter.setPen(QPen(Qt::darkGray, 1));
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    for (QWidget *other : above) {
        if (!other || !other->isVisible())
            continue;
        const QRect place(other->mapToGlobal(QPoint(0, 0)) - origin, other->size());
        painter.drawPixmap(place.topLeft(), other->grab());
        painter.drawRect(place.adjusted(0, 0, -1, -1));
    }
    painter.end();
    return write(picture, program, name);
}

QString saveMenuAt(QWidget *window, QMenu *menu, const QPoint &at, const QString &program,
                   const QString &name)
{
    if (!window || !menu)
        return QStringLiteral("%1/%2: no widget").arg(program, name);
    menu->adjustSize();
    QImage picture = window->grab().toImage();
    QPainter painter(&picture);
    painter.scale(picture.width() / qreal(window->width()), picture.height() / qreal(window->height()));
    const QRect place(at - window->mapToGlobal(QPoint(0, 0)), menu->size());
    painter.drawPixmap(place.topLeft(), menu->grab());
    painter.setPen(QPen(Qt::darkGray, 1));
    painter.drawRect(place.adjusted(0, 0, -1, -1));
    painter.end();
    return write(picture, program, name);
}

QString saveScene(QGraphicsScene *scene, const QString &program, const QString &name, QSize size)
{
    if (!scene)
        return QStringLiteral("%1/%2: no scene").arg(program, name);
    const QRectF source = scene->itemsBoundingRect();
    const QSize target = size.isValid() ? size : source.size().toSize();
    if (target.isEmpty())
        return QStringLiteral("%1/%2: the scene is empty").arg(program, name);
    QImage picture(target, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    scene->render(&painter, QRectF(QPointF(0, 0), QSizeF(target)), source);
    painter.end();
    return write(picture, program, name);
}

namespace {

// A dialog in a frame with its title bar drawn above it, which offscreen drawing leaves out. The bar is
// as wide as the dialog and cuts a title too long for it as a window's frame does (room kept for the
// frame's icon and buttons), so the picture shows a title the dialog is too narrow for as the user
// would see it.
QString saveTitled(QWidget *dialog, const QString &text, const QString &program, const QString &name)
{
    QWidget frame;
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *title = new QLabel(text);
    title->setStyleSheet(
        QStringLiteral("background: #3c4a5c; color: white; padding: 6px; font-weight: bold;"));
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(title);
    dialog->setWindowFlags(Qt::Widget);
    layout->addWidget(dialog);
    frame.show();
    // A long text wraps once the box is shown: the frame takes the height the wrapped text needs.
    frame.adjustSize();
    const int room = qMax(0, frame.width() - Dialogs::titleFrameRoom);
    title->setText(QFontMetrics(title->font()).elidedText(text, Qt::ElideRight, room));
    return save(&frame, program, name);
}

} // namespace

QString savePrompt(const Dialogs::Request &request, int typed, const QString &program, const QString &name)
{
    auto *prompt = new QInputDialog;
    prompt->setWindowTitle(request.title);
    prompt->setLabelText(request.text);
    prompt->setTextEchoMode(QLineEdit::Password);
    prompt->setTextValue(QString(typed, QLatin1Char('x')));
    Dialogs::fitTitle(prompt);
    return saveTitled(prompt, request.title, program, name);
}

QString saveBox(const Dialogs::Request &request, QMessageBox::Icon icon, const QString &program,
                const QString &name)
{
    auto *box = new QMessageBox(icon, request.title, request.text, request.buttons);
    if (request.defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(request.defaultButton);
    Dialogs::fitTitle(box);
    return saveTitled(box, request.title, program, name);
}

} // namespace ScreenShots
