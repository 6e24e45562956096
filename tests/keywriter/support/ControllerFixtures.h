#pragma once

#include "SimModel.h"
#include "VadazDevice.h"

#include <QByteArray>
#include <QDate>
#include <QList>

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

// The DeviceKeyList of the controller's counted records, in text order, as a read delivers it.
QByteArray keyListOf(const SimDevice &device);

} // namespace ControllerFixtures
