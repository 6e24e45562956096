#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

// Process-wide lookup tables that belong to no single console: the name tables shipped in
// "Data/Events.bin" and "Data/Rele.bin", and the measured-value texts. A program's start-up fills the
// name tables once, before any other thread exists; afterwards every thread only reads them.
namespace VadazStatic {

// "Data/Events.bin", all keyed by event or state code.
extern QMap<quint8, QString> eventTexts;      // event texts of the journals
extern QMap<quint8, QString> stateTexts;      // state texts, preferred over the event texts for a state
extern QMap<quint8, quint8> eventGroups;      // event group 1-9
extern QMap<quint8, quint8> stateColourCodes; // colour byte: foreground index << 4 | background index
extern QMap<quint8, quint8> eventPriorities;  // state priority, a lower value is more important
extern QMap<quint8, quint8> eventAttributes;  // class bits: bit 0 alarm, the others name the source
// "Data/Rele.bin"
extern QMap<quint16, QString> releTexts; // relay program -> name

// Loads "<dataDir>/Data/Events.bin" and "<dataDir>/Data/Rele.bin" into the tables above. A file that is
// missing, damaged, of another type or version (the container logs why) or of another payload format
// leaves the tables as they were and gives false.
bool loadNameTables(const QString &dataDir);
bool nameTablesLoaded();

// The first of the two zones that carry a device type's own measurements; 255 for a type without one.
quint8 firstZonePair(quint8 deviceType);
const QMap<quint8, quint8> &firstZonePairs();

// One measured value of a device with its unit ("13.4 В", "9 кОм", "Обрыв"), or an empty text when the
// device type, zone and firmware version (* 100, 0 when unknown) have no conversion.
QString adcValueText(quint8 deviceType, quint8 zone, quint8 raw, quint16 deviceVersion);

} // namespace VadazStatic
