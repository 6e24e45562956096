#include "PhotoWindow.h"

#include "ui_PhotoWindow.h"

#include <QIcon>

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
