#include "BmTreeScript.h"

#include "VadazScript.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>

namespace {

// The style's folder and file icons, whatever icon theme the desktop has (or none, offscreen). The
// model's reading thread asks it for icons until the model is gone, so it lives as long as the process.
QFileIconProvider *styleIcons()
{
    static QFileIconProvider provider;
    return &provider;
}

} // namespace

BmTreeScript::BmTreeScript(QObject *parent) : QFileSystemModel(parent), rootFolder(VadazScript::menuFolder())
{
    setIconProvider(styleIcons());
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
