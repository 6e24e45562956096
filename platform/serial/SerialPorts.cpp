#include "SerialPorts.h"

#include <QSerialPortInfo>

#include <sys/stat.h>

namespace SerialPorts {

QStringList available()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    return names;
}

bool exists(const QString &portName)
{
    if (portName.isEmpty())
        return false;
    if (!QSerialPortInfo(portName).isNull())
        return true;
    // QSerialPort's own rule: a name that is not a path names a device under /dev.
    const QString path =
        portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
    struct stat st;
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace SerialPorts
