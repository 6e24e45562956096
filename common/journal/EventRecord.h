#pragma once

#include <QByteArray>
#include <QtGlobal>

// Bits of a journal record's flags field.
namespace EventFlag {
constexpr quint8 PartNumber = 0x01; // other1 holds a partition (or partition group) number
constexpr quint8 RelayUnit = 0x02;  // the unit is a relay output, whatever the event's class says
constexpr quint8 UserName = 0x08;   // a user name came with the event
constexpr quint8 KeyCode = 0x10;    // an access-key code came with the event
constexpr quint8 DeviceOnly = 0x20; // the address names the device (or the console) only
constexpr quint8 ServerTime = 0x40; // the time of day was supplied by the server's clock
constexpr quint8 ServerDate = 0x80; // the calendar date was supplied by the server's clock
constexpr quint8 User = UserName | KeyCode;
} // namespace EventFlag

// Class bits of an event code (the event class table of the name tables).
namespace EventClass {
constexpr quint8 Alarm = 0x01;  // the event also goes to the alarm journal
constexpr quint8 Zone = 0x04;   // other1 holds a zone number
constexpr quint8 Loop = 0x08;   // the unit is an alarm loop (unless the flags say relay)
constexpr quint8 Relay = 0x10;  // the unit is a relay
constexpr quint8 Reader = 0x20; // the unit is a reader
} // namespace EventClass

// The event the answer processing hands to a journal.
struct EventData
{
    quint32 date = 0; // packed date and time, as reported by the console or completed by the server
    quint8 flags = 0;
    quint8 event = 0;
    quint8 device = 0; // address on the console's line; 0 = the console itself
    quint8 unit = 0;   // loop, relay or reader on that device; 0 = none
    quint16 other1 = 0;
    quint16 other2 = 0;
};
static_assert(sizeof(EventData) == 12, "EventData is the 12-byte event");

// The 16-byte image of a stored record, little-endian, as clients and the console bridge exchange it.
struct EventRecord
{
    static constexpr int size = 16;
    // Byte offset and length of each field in the image, in column order.
    enum Offset : int
    {
        CDate = 0,
        Date = 4,
        Flags = 8,
        Event = 9,
        Device = 10,
        Unit = 11,
        Other1 = 12,
        Other2 = 14
    };

    quint32 cdate = 0; // packed local date and time at which the server stored the record
    EventData data;

    QByteArray toBytes() const;
    // Reads the first 16 bytes of an image; missing bytes count as 0.
    static EventRecord fromBytes(const QByteArray &bytes);

    bool operator==(const EventRecord &other) const;
    bool operator!=(const EventRecord &other) const { return !(*this == other); }
};
