#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Which serial ports the machine has. The system's port list only names the ports the kernel
// registers as serial lines; a pseudo-terminal (a modem simulator, a socat link) or a symbolic link
// to a port is given by its path and counts as existing when that path is a character device.
namespace SerialPorts {

// Port names as QSerialPort takes them ("ttyUSB0", ...).
QStringList available();

// The folder where udev keeps a stable name (a link) for every serial adapter: a site's configuration
// names the adapter, not whichever ttyUSB number it got at the last plug-in.
const QString stableNamesFolder = QStringLiteral("/dev/serial/by-id");

// The character devices in the folder by path, each described by the name of the device it links to
// (empty for a device that is no link); empty when the folder is missing.
QMap<QString, QString> linksIn(const QString &folder);

// The ports to offer a user for choosing, port name -> description (empty when the system has none),
// ordered by name: the ports the system lists, the stable names of stableNamesFolder, and those added
// with addOfferedPort.
QMap<QString, QString> offered();

// Adds a port that the system does not list (a simulator's pseudo-terminal) to offered(), so that a
// window program can be pointed at it in tests and demonstrations. The addition lasts for the process.
void addOfferedPort(const QString &portName, const QString &description);
void clearOfferedPorts();

// True when a port of that name (a listed port name, or the path of a character device) exists.
bool exists(const QString &portName);

} // namespace SerialPorts
