#pragma once

#include "ConsoleGuard.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QtGlobal>

class VadazPKU;

// The readers whose key events feed the photo window, chosen on the settings page: consoles, their
// access controllers (configured type 4 or 16) and the controllers' readers, each reader marked shown
// or excluded. The excluded readers are full reader keys, console key << 16 | device << 8 | reader,
// the form the server links filter key events by; they are stored as "Options/photoAccess" (saveState).
//
// An index's internal id holds its level (bits 0-1), its console row (bits 2-17), its device row (bits
// 18-33) and its reader row (bits 34-49): a 64-bit id, so that every console of every server and every
// device has a row of its own.
class BmShowPhotoRD : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit BmShowPhotoRD(QObject *parent = nullptr);
    ~BmShowPhotoRD() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Readers of the selected rows (column 0): a console row all readers of its controllers, a device
    // row its readers, a reader row itself; shown again (show) or excluded.
    void setShown(const QModelIndexList &selected, bool show);
    const QSet<quint32> &excludedReaders() const { return excluded; }

    // qint32 count, then each excluded reader key as qint32 (QDataStream, big-endian).
    QByteArray saveState() const;
    // The same form back: a stream that ends before the count's keys gives an empty set.
    static QSet<quint32> readState(const QByteArray &state);
    // Replaces the excluded readers (at start, from the settings).
    void restoreState(const QByteArray &state);

    static quint32 readerKey(quint16 console, quint8 device, quint8 reader)
    {
        return quint32(console) << 16 | quint32(device) << 8 | reader;
    }

public slots:
    // Rebuilds the tree from the client's consoles; the excluded readers stay.
    void update(const QMap<quint16, VadazPKU *> &consoles);
    // Repaints.
    void update();

private:
    enum Level : quint8
    {
        ConsoleLevel = 0,
        DeviceLevel = 1,
        ReaderLevel = 2
    };
    struct Node
    {
        quint8 level = ConsoleLevel;
        int console = 0;
        int device = 0;
        int reader = 0;
    };
    static quintptr idOf(const Node &node);
    static Node nodeOf(quintptr id);
    VadazPKU *consoleAt(int row) const;
    quint8 deviceAt(int consoleRow, int deviceRow) const;
    QList<quint8> readersOf(const VadazPKU *console, quint8 device) const;
    QList<quint32> keysOf(const Node &node) const;

    QMap<quint16, ConsoleGuard> consoleMap;
    QList<quint16> consoleKeys;
    QMap<int, QByteArray> readerDevices;
    QSet<quint32> excluded;
};
