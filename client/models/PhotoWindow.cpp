#include "PhotoWindow.h"

#include "ui_PhotoWindow.h"

#include <QIcon>
#include <QListView>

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
    setMinimumHeight(entry + 2 * view->frameWidth() + margins.top() + margins.bottom());
}
