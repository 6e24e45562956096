#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

class VadazPKU;
class VadazData;
class VadazState;
struct VadazStateMaps;

// What every view of the operator client turns codes into: palette colours, version texts, device
// titles and state names. The tables are filled once at start (initStateColors, after the name tables
// of "Data/Events.bin") and only read afterwards; the lookups read maps and never fail. A measured
// value's text is the shared VadazStatic::adcValueText.

// Palette index 1-12 -> colour. A colour byte carries two indexes: the high nibble is the text (or
// first) colour, the low nibble the background (or second) colour.
extern QMap<quint8, QColor> statePalette;
// Event group 1-9 -> colour byte of the journal rows.
extern QMap<quint8, quint8> eventGroupColours;

// Fills statePalette and eventGroupColours; the plan items take their colours from statePalette.
void initStateColors();

// The palette's colour of index, else the fallback.
QColor stateColor(quint8 index, Qt::GlobalColor fallback);
// The colour byte of a state code (the colour table of "Data/Events.bin"); 0 for a code without one.
quint8 stateColorByte(quint8 state);

// A firmware version * 100 as "2.15" (7: "0.07").
QString versionText(quint16 version);

// "<type name> (вер. <version>)" of a device as the configuration record has it, the type named by the
// record's type-name table ("Неизвестный" when it has none); empty for an address the record lacks or
// of type 255.
QString deviceTitle(const VadazState &console, quint8 address);
// The same from what the console reported: the live type and version tables.
QString deviceTitleFromState(const VadazState &console, quint8 address);

// The name of one byte of a device's state word (selector 1: the tamper byte, else the power byte),
// from the state names of "Data/Events.bin", else their event names; empty when neither has it.
QString deviceStateName(const QMap<quint8, quint16> &words, quint8 address, int selector);

// The console's device addresses, ascending: the configured ones and those only the console reports.
// With rebuild the list is computed afresh and kept in the console; without, the kept list is given.
QList<quint8> deviceAddresses(VadazPKU &console, bool rebuild);

// The device type the console's configuration record gives for the address; 255 when it lists no
// device there.
quint8 deviceTypeAt(const VadazData &console, quint8 address);

// Colour bytes of units, shared by the plans and the trees.
// A zone: the colour of its state code (code 0 when it has none).
quint8 zoneColorCode(const QMap<quint16, quint8> &zoneStates, quint16 zone);
// A relay or exit by its object state (the exit table): the colour of its state; 0x45 when it has none
// but its device (key >> 8) is on the console's device list; else 0.
quint8 relayColorCode(const QMap<quint8, quint8> &devices, const QMap<quint16, quint8> &states, quint16 key);
// A device's state code: its state, 152 while a listed device (or the console itself, address 0, once
// it reported its version) has none; 0 for a device not there.
quint8 deviceStateCode(const VadazStateMaps &live, quint8 address);
// The name of that state code (stateCodeText); empty for a code without a name.
QString deviceStateText(const VadazState &console, quint8 address);
// The colour of that state code.
quint8 deviceColorCode(const VadazState &console, quint8 address);
// A reader by its lock bits (bit 0 exit button blocked, bit 1 reader blocked, bit 2 free passage):
// high nibble red (1) when the reader is blocked, else blue (6) for free passage, else green (4); the
// low nibble the same for the exit button; 0x88 when its device is not there.
quint8 readerColorCode(bool devicePresent, quint8 lockBits);

// The names the configuration record gives a zone (loop), a relay or exit, a reader or keyboard, by
// object key; empty when it has none.
QString zoneDescription(const VadazData &console, quint16 zone);
QString relayDescription(const VadazData &console, quint16 key);
QString readerDescription(const VadazData &console, quint16 reader);
// The name of a relay's switching state from the relay state names; empty while it reported none.
QString relayStateText(const QMap<quint16, quint8> &relayStates, quint16 key);
// The colours of an event group's journal rows: its colour byte (0 for a group without one) through the
// palette, the background white and the text black where the palette lacks the index.
QColor eventGroupBackground(quint8 group);
QColor eventGroupForeground(quint8 group);
