#pragma once

#include "NameTables.h"
#include "VadazData.h"
#include "VadazPaswd.h"

#include <QByteArray>
#include <QString>

// Data folders for tests in a few lines: console and password files, name tables, and data files
// with any payload (other formats, cut records). Paths are under a data folder such as
// TestProgramFolder::path() or a QTemporaryDir; folders are created as needed.
namespace DataFixtures {

QString consoleFile(const QString &dataDir, quint8 console);  // "<dataDir>/Base/PKUnnn.bin"
QString passwordFile(const QString &dataDir, quint8 console); // "<dataDir>/Base/PWDnnn.bin"

// Each returns the written file's path, or an empty text when it could not be written.
QString writeConsole(const QString &dataDir, quint8 console, const VadazData &record, qint64 stamp = 0);
QString writePasswords(const QString &dataDir, quint8 console, const VadazPaswd &record);

// "Data/Events.bin", "Data/Rele.bin" and "Data/Eventsp.bin" with these tables.
bool writeNameTables(const QString &dataDir, const NameTables &tables);
// The name tables the build generates from the shipped rows, copied into "<dataDir>/Data".
bool copyShippedNameTables(const QString &dataDir);
// The shipped name tables as the generated files hold them (empty tables when they cannot be read).
NameTables shippedNameTables();
// The shipped tables with a loop alarm (no loop alarm code ships): code named "Тревога в шлейфе", state
// "Тревога", group 2, white on red, priority 10, an alarm of a loop that carries its partition.
NameTables shippedNameTablesWithLoopAlarm(quint8 code);

// A data file of the given type whose payload is exactly these bytes.
bool writeDataFile(const QString &path, quint8 type, const QByteArray &payload);
// Rewrites a data file of that type (a shipped name table, say) with another payload format number
// in front of the same payload, keeping its stamp.
bool rewritePayloadFormat(const QString &path, quint8 type, char format);
// A payload as the record files carry it: the payload format number, then the record.
QByteArray recordPayload(const VadazData &record);
QByteArray recordPayload(const VadazPaswd &record);

// Records with every field set: one console of two devices (a loop device at address 1 and an access
// controller at address 2) in partitions 1 and 2 and group 100, with levels, scenarios and keys.
VadazData sampleConsole();
VadazPaswd samplePasswords();

// A large console: devices 1..devices, each with zones 1..zonesPerDevice that all have names of their
// own, on a serial port that does not exist (nothing answers, nothing else happens). Its description
// is one of the largest answers a client can ask for.
VadazData namedZonesConsole(quint8 number, int devices, int zonesPerDevice);

} // namespace DataFixtures
