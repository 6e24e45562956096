#pragma once

#include <QString>
#include <QStringList>

// The serial ports of this host, behind one seam: the list of ports and the check that a configured
// port is there. QSerialPortInfo lists the host's real ports only; a pseudo-terminal (the line of the
// console simulator, a converter's virtual port) is never listed, so a port also counts as present
// when its device path is a character device.
namespace SerialPorts {

// The device path of a port name: an absolute or relative path as it is, a bare name under "/dev/".
QString systemLocation(const QString &portName);

// Names of the ports QSerialPortInfo lists, sorted.
QStringList available();

// True when the port is listed or its device path is a character device.
bool exists(const QString &portName);

} // namespace SerialPorts
