#pragma once

#include <QDialog>

class QAbstractItemModel;
class QListView;

namespace Ui {
class PhotoWinow;
}

// The photo window: the strip of the latest key events (bmPhoto) as a wrapping row of photographs
// with their holders' texts. The main window makes it a tool window, restores its geometry and shows
// or closes it with its option.
class PhotoWindow : public QDialog
{
    Q_OBJECT
public:
    explicit PhotoWindow(QWidget *parent = nullptr);
    ~PhotoWindow() override;

    QListView *listView() const;
    // The strip's model, shown as icons that wrap, with word-wrapped texts.
    void setModel(QAbstractItemModel *model);
    // At least as large as one entry whole: a photo of that height (as wide as it is tall at most) with
    // its holder's four lines below, unless that is larger than its screen.
    void fitPhotos(int photoHeight);

private:
    Ui::PhotoWinow *ui;
};
