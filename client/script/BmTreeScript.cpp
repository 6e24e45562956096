#include "BmTreeScript.h"

#include "VadazScript.h"

#include <QFileInfo>
#include <QIcon>

BmTreeScript::BmTreeScript(QObject *parent) : QFileSystemModel(parent), rootFolder(VadazScript::menuFolder())
{
    setRootPath(rootFolder);
    setNameFilters({QStringLiteral("*.js")});
    setNameFilterDisables(false);
}

BmTreeScript::~BmTreeScript() = default;

int BmTreeScript::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant BmTreeScript::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QFileSystemModel::data(index, role);
    switch (role) {
    case Qt::DecorationRole: {
        QString picture = filePath(index);
        if (isDir(index)) {
            picture += QStringLiteral("/image.png");
        } else {
            picture.chop(3);
            picture += QStringLiteral(".png");
        }
        if (QFileInfo(picture).isFile())
            return QIcon(picture);
        break;
    }
    case Qt::DisplayRole:
        if (!isDir(index)) {
            QString name = QFileSystemModel::data(index, role).toString();
            name.chop(3);
            return name;
        }
        break;
    default:
        break;
    }
    return QFileSystemModel::data(index, role);
}
