#pragma once

#include "PlanItemsFile.h"
#include "SimModel.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

class VadazData;

// The demo's graphic plan of one simulated console, laid out from the scenario: a floor with a room per
// partition (its name on the wall) and a corridor below; on it the partitions as strips along the top
// of their rooms (coloured by the partition's state), each zone of a partition as a
// detector symbol with its measured value beside it, and every device, relay and reader of the console
// as its symbol, each unit named on the picture. The picture and the item file are what the
// configurator's plan editor would leave in the server's folder.
//
//   DemoPlan plan(console);
//   plan.write(dataDir);   // Base/<uid>/name.txt, image.png, sPKU<nnn>.bin
class DemoPlan
{
public:
    static constexpr int width = 900;
    static constexpr int height = 600;

    // Item styles of the plan: a rectangular area, a detector, a measured value, a relay, a reader and a
    // device symbol.
    static constexpr quint8 areaStyle = 0x00;
    static constexpr quint8 zoneStyle = 0x20;
    static constexpr quint8 valueStyle = 0x30;
    static constexpr quint8 relayStyle = 0x60;
    static constexpr quint8 readerStyle = 0x50;
    static constexpr quint8 deviceStyle = 0x70;

    // One item on the plan: its kind (0 zones, 1 relays, 2 readers, 3 partitions, 4 devices), unit number,
    // style, where it stands (a symbol's centre; an area's rectangle) and the name written on the picture
    // below the point given.
    struct Item
    {
        int kind = 0;
        quint16 number = 0;
        quint8 style = 0;
        QPointF at;
        QRectF area;
        QString label;
        QPointF labelAt;
    };

    // The console as the scenario has it, and its configuration record (the names come from there).
    DemoPlan(const SimConsoleSetup &console, const VadazData &record);

    // "S" and the console number in eleven upper-case hexadecimal digits.
    static QString uid(quint8 console);
    QString title() const { return name; }
    const QList<Item> &items() const { return placed; }
    // Where the item of that kind and number stands; a null point when the plan has none.
    QPointF position(int kind, quint16 number) const;

    QImage picture() const;
    PlanItemsFile::Maps itemMaps() const;
    // Writes the plan folder under "<dataDir>/Base"; false with the reason when a file was not written.
    bool write(const QString &dataDir, QString *error = nullptr) const;

private:
    struct Room
    {
        QRectF rect;
        QString name;
    };
    struct Zone
    {
        quint16 key = 0;
        bool measured = false;
        QString name;
    };

    void placeRoom(const Room &room, quint16 partition, const QList<Zone> &zones);
    void placeCorridor(const QList<Item> &units);

    quint8 consoleNumber = 0;
    QString name;
    QList<Room> rooms;
    QList<Item> placed;
};
