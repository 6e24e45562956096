#pragma once

#include <QString>

class VadazState;

// Texts that name a console and its devices, as operators, web clients and scripts see them.

// "В3000" for a console version below 200, "В3000М" from 200 on.
QString consoleTypeText(quint16 version);

// A device of the console: "ПКУ <high byte>/<low byte>" of the console number for address 0, else
// the configured device name (empty when the device has none).
QString deviceDescription(const VadazState &console, quint8 address);
