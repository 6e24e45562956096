#pragma once

#include <QString>
#include <QStringList>

// Which serial ports the machine has. The system's port list only names the ports the kernel
// registers as serial lines; a pseudo-terminal (a modem simulator, a socat link) or a symbolic link
// to a port is given by its path and counts as existing when that path is a character device.
namespace SerialPorts {

// Port names as QSerialPort takes them ("ttyUSB0", ...).
QStringList available();

// True when a port of that name (a listed port name, or the path of a character device) exists.
bool exists(const QString &portName);

} // namespace SerialPorts
