#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QtGlobal>

// The strip of the latest key events of the photo window, newest first: each entry the key holder's
// photograph (scaled to the photo height; while there is none, a card of that height with the
// critical-message icon) and four lines, the holder's name (the key code when the name is empty),
// department, position and note.
// At most `limit` entries are kept; a lowered limit drops the surplus at the next key event.
//
// Photographs are read from the key holders' photo folder by key code, only for codes of the legal
// form, each time the strip is painted, so a photograph that arrives later shows at the next repaint
// (slotUpdatePhoto).
class bmPhoto : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr quint16 defaultLimit = 3;
    static constexpr quint16 defaultHeight = 128;

    explicit bmPhoto(QObject *parent = nullptr);
    ~bmPhoto() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The settings "Options/photoCount" (0 taken as 1) and "Options/photoHeight", in one reset.
    void setOptions(quint16 limit, quint16 photoHeight);
    quint16 limit() const { return maxEntries; }
    quint16 photoHeight() const { return height; }

    // The entry's console key (server index << 8 | console) and reader (device << 8 | reader).
    quint16 consoleAt(int row) const { return consoles.value(row, 0); }
    quint16 readerAt(int row) const { return readers.value(row, 0); }
    QByteArray keyAt(int row) const { return keys.value(row); }

public slots:
    // A key event: dropped oldest entries first while the strip is full, then the new one on top.
    void slotKey(ushort console, ushort reader, QByteArray key, QString name, QString note, QString department,
                 QString position);
    // A photograph arrived: the strip is painted again.
    void slotUpdatePhoto(QString key);

private:
    int rows = 0;
    quint16 maxEntries = defaultLimit;
    quint16 height = defaultHeight;
    QList<quint16> consoles;
    QList<quint16> readers;
    QList<QByteArray> keys;
    QList<QString> names;
    QList<QString> notes;
    QList<QString> departments;
    QList<QString> positions;
    // The picture of a key without a photograph, made for the photo height once.
    mutable QPixmap missing;
};
