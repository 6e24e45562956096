#include "bmPhoto.h"

#include "PlanPaths.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QStyle>

bmPhoto::bmPhoto(QObject *parent) : QAbstractListModel(parent) {}

bmPhoto::~bmPhoto() = default;

int bmPhoto::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

void bmPhoto::setOptions(quint16 entries, quint16 photoHeight)
{
    beginResetModel();
    maxEntries = entries == 0 ? 1 : entries;
    height = photoHeight;
    endResetModel();
}

QVariant bmPhoto::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows)
        return QVariant();
    const int row = index.row();
    if (role == Qt::DecorationRole) {
        // Only a key code of the legal form names a file; any other shows the icon without a look at the
        // disk.
        const QString path = keyPhotoPath(QString::fromLatin1(keys.at(row)));
        QPixmap photo;
        if (!path.isEmpty())
            photo.load(path);
        if (!photo.isNull())
            return photo.scaledToHeight(height, Qt::FastTransformation);
        const QPixmap icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(height, height);
        return icon.size() == QSize(height, height) ? icon
                                                    : icon.scaled(height, height, Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation);
    }
    if (role == Qt::DisplayRole) {
        const QString first = names.at(row).isEmpty() ? QString::fromLatin1(keys.at(row)) : names.at(row);
        return first + QStringLiteral("\n%1\n%2\n%3").arg(departments.at(row), positions.at(row), notes.at(row));
    }
    return QVariant();
}

void bmPhoto::slotKey(ushort console, ushort reader, QByteArray key, QString name, QString note, QString department,
                      QString position)
{
    while (rows > 0 && rows >= maxEntries) {
        const int last = rows - 1;
        beginRemoveRows(QModelIndex(), last, last);
        consoles.removeLast();
        readers.removeLast();
        keys.removeLast();
        names.removeLast();
        notes.removeLast();
        departments.removeLast();
        positions.removeLast();
        rows = int(keys.size());
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    consoles.prepend(console);
    readers.prepend(reader);
    keys.prepend(key);
    names.prepend(name);
    notes.prepend(note);
    departments.prepend(department);
    positions.prepend(position);
    rows = int(keys.size());
    endInsertRows();
}

void bmPhoto::slotUpdatePhoto(QString)
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
