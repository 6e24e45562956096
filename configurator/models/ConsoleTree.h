#pragma once

#include "VadazData.h"

#include <QIcon>
#include <QModelIndex>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the configurator's console trees (the device tree and the workstation access tree) share: the
// packing of a node's place into its internal id, and a device's children, its zones, then its relays,
// then its readers, read from the console's record.
//
// An id packs the node's level (bits 0-1: 0 console, 1 device, 2 element), the element's row (bits
// 2-11), the device's row (bits 12-19) and the console's row (bits 20-27), so every child of the
// largest device a console takes (255 zones, 127 relays and 3 readers) has an id of its own.
namespace ConsoleTree {

enum Level
{
    ConsoleLevel = 0,
    DeviceLevel = 1,
    ElementLevel = 2
};

// The most elements a device shows, and the most devices a console shows (the rows' bits).
constexpr int maxElementRows = 1024;
constexpr int maxDeviceRows = 256;

// Element types of the element codes (bits 24-25).
enum ElementType
{
    NoElement = -1,
    Zone = 0,
    Relay = 1,
    Reader = 2
};

inline Level levelOf(quintptr id)
{
    return Level(id & 0x3);
}
inline quintptr consoleId(int row)
{
    return quintptr(row) << 20;
}
inline quintptr deviceId(quintptr console, int row)
{
    return (console & ~((quintptr(1) << 20) - 1)) | quintptr(row) << 12 | DeviceLevel;
}
inline quintptr elementId(quintptr device, int row)
{
    return (device & ~((quintptr(1) << 12) - 1)) | quintptr(row) << 2 | ElementLevel;
}
inline int consoleRow(quintptr id)
{
    return int((id >> 20) & 0xFF);
}
inline int deviceRow(quintptr id)
{
    return int((id >> 12) & 0xFF);
}
inline int elementRow(quintptr id)
{
    return int((id >> 2) & 0x3FF);
}

// The id of a node's child at a row (a console for no parent); none below an element.
std::optional<quintptr> childId(const QModelIndex &parent, int row);
// The row and id of a node's parent; none for a console.
struct Place
{
    int row = 0;
    quintptr id = 0;
};
std::optional<Place> parentPlace(quintptr id);

// The element at a row of a device: its type and number; NoElement past the device's elements.
struct Element
{
    int type = NoElement;
    quint8 number = 0;
};
Element elementAt(const VadazData *record, quint8 address, int row);
// The number of elements the device shows (at most maxElementRows); 0 without a record.
int elementCount(const VadazData *record, quint8 address);

// Element code: type << 24 | console << 16 | address << 8 | number.
inline quint32 elementCode(int type, quint8 console, quint8 address, quint8 number)
{
    return quint32(qMax(type, 0)) << 24 | quint32(console) << 16 | quint32(address) << 8 | number;
}

// Texts and pictures of the nodes, alike in both trees.
// "[n] В3000" or "[n] В3000М" by the console's version.
QString consoleLabel(quint8 console, const VadazData *record);
// "[address] type name" ("Неизвестный" for a type without a name).
QString deviceLabel(const VadazData *record, quint8 address);
// The device type's icon as a 24 × 24 pixmap, and the console's.
QPixmap devicePicture(const VadazData *record, quint8 address);
QPixmap consolePicture(const VadazData *record);
// "ШС z" with " (partition)" for a zone of a partition, "Рл r", "Сч d".
QString elementLabel(const VadazData &record, int type, quint16 key);
// The element's description; a zone of a partition adds " (partition name)".
QString elementDescription(const VadazData &record, int type, quint16 key);
// The picture of an element type.
QIcon elementIcon(int type);

} // namespace ConsoleTree
