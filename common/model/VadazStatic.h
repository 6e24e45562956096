#pragma once

#include "NameTables.h"

#include <QMap>
#include <QString>
#include <QtGlobal>

// Process-wide lookup tables that belong to no single console: the name tables shipped in
// "Data/Events.bin" and "Data/Rele.bin", and the measured-value texts. A program's start-up fills the
// name tables once, before any other thread exists; afterwards every thread only reads them.
namespace VadazStatic {

// The tables of "Data/Events.bin" and "Data/Rele.bin" (the PultCfg names of "Data/Eventsp.bin" stay
// empty): nameTables.eventTexts, .stateTexts, .eventGroups, .stateColourCodes, .eventPriorities,
// .eventAttributes and .releTexts.
extern NameTables nameTables;

// The texts of relay states: the relay program names of "Data/Rele.bin", with the states 1, 2 and 3
// always "Включено", "Выключено" and "Мигает". Filled by loadNameTables.
extern QMap<quint16, QString> relayStateTexts;

// Loads "<dataDir>/Data/Events.bin" and "<dataDir>/Data/Rele.bin" into the tables above. A file that is
// missing, damaged, of another type or version (the container logs why) or of another payload format
// leaves the tables as they were and gives false; failedFile, when given, then names that file.
bool loadNameTables(const QString &dataDir, QString *failedFile = nullptr);
bool nameTablesLoaded();

// The first of the two zones that carry a device type's own measurements; 255 for a type without one.
quint8 firstZonePair(quint8 deviceType);
const QMap<quint8, quint8> &firstZonePairs();

// One measured value of a device with its unit ("13.4 В", "9 кОм", "Обрыв"), or an empty text when the
// device type, zone and firmware version (* 100, 0 when unknown) have no conversion.
QString adcValueText(quint8 deviceType, quint8 zone, quint8 raw, quint16 deviceVersion);

} // namespace VadazStatic
