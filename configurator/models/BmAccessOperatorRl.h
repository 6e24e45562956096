#pragma once

#include "RightsTree.h"

// The relay and reader rights of an access level: the tree console -> device -> relay or reader with
// the columns "Объект" and "Управление/Описание" (control, bit 0). A device is listed when it has a
// relay or is of a reader type (4, 16); a reader type's readers follow its relays. The model owns the
// relay and reader rights of every level (level << 8 | console -> object key -> rights byte).
//
// Modes of setAllowed: 1 allows control, 2 denies it.
class BmAccessOperatorRl : public RightsTree
{
    Q_OBJECT
public:
    enum Mode
    {
        AllowControl = 1,
        DenyControl = 2
    };

    explicit BmAccessOperatorRl(QObject *parent = nullptr);

    Rights relayRights;
    Rights readerRights;

    // Device types whose readers the tree lists.
    static bool hasReaders(quint8 deviceType) { return deviceType == 4 || deviceType == 16; }

    void updateMarks() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    void rebuildLists() override;
    void applyMode(const QModelIndex &node, int mode) override;

private:
    // A relay or reader of a device: reader false for a relay.
    struct Element
    {
        bool valid = false;
        bool reader = false;
        quint16 key = 0;
    };
    quint8 deviceAt(quint8 console, int row) const { return devices.value(console).value(row, 0); }
    QList<quint8> readersOf(const VadazData &record, quint8 address) const;
    Element elementAt(quint8 console, quint8 address, int row) const;
    int elementCount(quint8 console, quint8 address) const;
    // Applies set and clear bits to every relay and reader of a device.
    void changeDevice(quint8 console, quint8 address, quint8 set, quint8 clear);

    QMap<quint8, QList<quint8>> devices;
    QMap<quint16, Marks> deviceMarks; // console << 8 | address
};
