#pragma once

#include "ControllerSimulator.h"
#include "SimModel.h"
#include "VadazDevice.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QList>

class DataKeys;

// Access controllers for the simulators, with keys given by their code texts. The simulators name the
// record byte after the code "level" and the next one "type" (as the server does); the key programmer
// calls them the type byte and the level.
namespace ControllerFixtures {

// A valid full code: n as ten typed decimal digits, completed with the family and the checksum.
QByteArray typedCode(int n);

// The direct link's waits for the simulator, which answers from the test's own event loop at once.
VadazDevice::Timings quickTimings();

SimKey simKey(const QByteArray &text, quint8 typeByte, quint8 level, const QDate &start = {},
              const QDate &end = {});

// A В3000-2 at the address with `count` keys: "<n>000000000001" codes, type bytes cycling through
// 0x00, 0x03, 0x24, levels n % 100, and every third key with a period.
SimDevice controller(quint8 address, int count, quint16 version = 300, quint16 capacity = 0);

// The fault that has a record answer of the controller follow, after 40 ms (its turnaround), what the
// line passes on late ahead of it: on a line at 9600 Bd that answer is then still arriving when the link,
// which took the late one for it, would ask the next record.
ControllerFault ownAnswerBehindLate(quint8 address);

// The rows of a test in which an answer held back comes ahead of the answer to record 1, 10 or 50 of a
// read: column "releaseAt", that record.
void addReleaseRows();
// Waits, a minute at most, until the link owes nothing of the controller and the longest time an owed
// answer can take has passed since the clock started (as the failed operation ended).
bool waitNothingOwed(const VadazDevice &link, quint8 controller, const QElapsedTimer &since);

// The DeviceKeyList of the controller's counted records, in text order, as a read delivers it.
QByteArray keyListOf(const SimDevice &device);

// Sample keys of the read-edit-write tests: A to D in a controller (B with a period, C blocked), and
// E, which the edits add.
extern const QByteArray keyA;
extern const QByteArray keyB;
extern const QByteArray keyC;
extern const QByteArray keyD;
extern const QByteArray keyE;
QList<SimKey> sampleKeys();
// The edits of those tests on a store that read the sample keys: B goes, C is unblocked, E comes
// with a period. False when the store refused one.
bool editSampleKeys(DataKeys &keys);

} // namespace ControllerFixtures
