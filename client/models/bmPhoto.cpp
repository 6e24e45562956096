/*
 * Keeps recent key events in parallel lists, where one row number addresses the same event in each
 * of them. slotKey is the way in: it trims the tail, then puts the new event at row 0, and each
 * list has to change in the same step or the rows would mix holders. data builds the picture and
 * text on request, loading the photograph from disk each time and falling back to the drawn card
 * kept in missing.
 */
#include "bmPhoto.h"

#include "PlanPaths.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>

#include <algorithm>

namespace {

// The picture of a key without a photograph: a card of the photo's height with the critical-message
// icon at a size the style draws it for (a small icon blown up to a photo's size is a blur) and, where
// there is room, "Нет фото" under it.
QPixmap missingPhoto(int side)
{
    constexpr int largestIcon = 64;
    constexpr int roomForText = 96;
    if (side <= 0)
        return QPixmap();
    QPixmap picture(side, side);
    const QPalette palette = QApplication::palette();
    picture.fill(palette.color(QPalette::Window));
    QPainter painter(&picture);
    painter.setPen(palette.color(QPalette::Mid));
    // One less than the side, because a one-pixel pen draws the right and bottom edges at x +
    // width and y + height.
    painter.drawRect(0, 0, side - 1, side - 1);
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    // Half the side, held between 16 and 64 but never wider than the card: 128 gives 64, 20 gives
    // 16, 12 gives 12.
    const int wanted = std::min(side, std::max(std::min(side / 2, largestIcon), 16));
    const QSize iconSize = icon.actualSize(QSize(wanted, wanted));
    const QString text = QStringLiteral("Нет фото");
    const QFontMetrics metrics(QApplication::font());
    const bool withText = side >= roomForText;
    const int gap = withText ? metrics.height() / 2 : 0;
    const int whole = iconSize.height() + (withText ? gap + metrics.height() : 0);
    // Icon, gap and text are centred as one block, so without text the icon alone sits in the
    // middle.
    const int top = (side - whole) / 2;
    painter.drawPixmap(QRect(QPoint((side - iconSize.width()) / 2, top), iconSize), icon.pixmap(iconSize));
    if (withText) {
        painter.setFont(QApplication::font());
        painter.setPen(palette.color(QPalette::PlaceholderText));
        painter.drawText(QRect(1, top + iconSize.height() + gap, side - 2, metrics.height()), Qt::AlignCenter,
                         text);
    }
    return picture;
}

} // namespace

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
        // The card is redrawn only when the photo height has changed since it was made.
        if (missing.height() != height)
            missing = missingPhoto(height);
        return missing;
    }
    if (role == Qt::DisplayRole) {
        const QString first = names.at(row).isEmpty() ? QString::fromLatin1(keys.at(row)) : names.at(row);
        // The three values go in at one pass, so a "%1" inside a department or note stays plain
        // text, and the name stays outside the pattern.
        return first + QStringLiteral("\n%1\n%2\n%3").arg(departments.at(row), positions.at(row), notes.at(row));
    }
    return QVariant();
}

void bmPhoto::slotKey(ushort console, ushort reader, QByteArray key, QString name, QString note, QString department,
                      QString position)
{
    // Makes room for one more: with 5 entries and a limit lowered to 3, three go and the new one
    // brings the count back to 3.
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
    // No row moves; the pair of signals makes attached views ask for the data again, which reloads
    // the files, so the key is not needed.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
