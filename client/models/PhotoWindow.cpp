#include "PhotoWindow.h"

#include "ui_PhotoWindow.h"

#include <QIcon>
#include <QListView>
#include <QScreen>
#include <QStyle>

#include <algorithm>

PhotoWindow::PhotoWindow(QWidget *parent) : QDialog(parent), ui(new Ui::PhotoWinow)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
}

PhotoWindow::~PhotoWindow()
{
    delete ui;
}

QListView *PhotoWindow::listView() const
{
    return ui->listViewPhoto;
}

void PhotoWindow::setModel(QAbstractItemModel *model)
{
    QListView *view = ui->listViewPhoto;
    view->setViewMode(QListView::IconMode);
    view->setResizeMode(QListView::Adjust);
    view->setWrapping(true);
    view->setWordWrap(true);
    view->setModel(model);
}

void PhotoWindow::fitPhotos(int photoHeight)
{
    // The item's own margins and the gap between the photo and its text, as the styles draw them.
    constexpr int entryPadding = 16;
    const QListView *view = ui->listViewPhoto;
    const QMargins margins = ui->gridLayout->contentsMargins();
    const int entry =
        photoHeight + 4 * view->fontMetrics().lineSpacing() + 2 * view->spacing() + entryPadding;
    const int tall = entry + 2 * view->frameWidth() + margins.top() + margins.bottom();
    // As wide as a photo of that height in the square of a missing one, beside the scroll bar.
    const int wide = photoHeight + entryPadding + 2 * view->spacing() + 2 * view->frameWidth() +
                     margins.left() + margins.right() +
                     view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    // Never larger than the screen can show (with the window's frame): photos beyond it scroll.
    const QScreen *shownOn = screen();
    const QSize frame = frameGeometry().size() - size();
    const QSize room = shownOn ? shownOn->availableGeometry().size() - frame : QSize(wide, tall);
    setMinimumSize(std::min(wide, room.width()), std::min(tall, room.height()));
}
