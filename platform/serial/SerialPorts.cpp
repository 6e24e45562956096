#include "SerialPorts.h"

#include <QFile>
#include <QSerialPortInfo>

#include <sys/stat.h>

namespace SerialPorts {

QString systemLocation(const QString &portName)
{
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./")) ||
        portName.startsWith(QLatin1String("../")))
        return portName;
    return QLatin1String("/dev/") + portName;
}

QStringList available()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports)
        names.append(port.portName());
    names.sort();
    return names;
}

bool exists(const QString &portName)
{
    if (portName.isEmpty())
        return false;
    const QString path = systemLocation(portName);
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode))
        return true;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        if (port.portName() == portName || port.systemLocation() == path)
            return true;
    }
    return false;
}

} // namespace SerialPorts
