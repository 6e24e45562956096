#pragma once

#include <QFileSystemModel>

// The menu scripts as the operator sees them on the duty page: the folder tree below
// "<program folder>/Scripts/ScriptsClientMenu" with its "*.js" files (other files hidden, not greyed),
// one column. A script is shown without its ".js" and with the picture of the same name beside it
// (Open.js: Open.png); a folder with the picture "image.png" inside it. Without a picture, the file
// system's own icon.
class BmTreeScript : public QFileSystemModel
{
    Q_OBJECT
public:
    explicit BmTreeScript(QObject *parent = nullptr);
    ~BmTreeScript() override;

    QString root() const { return rootFolder; }

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QString rootFolder;
};
