/*
 * Gathers serial ports from the system's list, from a folder of device links and from a list added
 * at run time. offered() merges the three into one map, where a later source replaces the
 * description of an equal key. exists() is the shared test for a usable name, and linksIn()
 * filters its entries through it.
 */
#include "SerialPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSerialPortInfo>

#include <sys/stat.h>

namespace {
// Guards addedPorts, the only state shared between calls.
QMutex offeredMutex;
QMap<QString, QString> addedPorts;
} // namespace

namespace SerialPorts {

QStringList available()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    return names;
}

QMap<QString, QString> linksIn(const QString &folder)
{
    QMap<QString, QString> ports;
    // Without QDir::System the listing would leave out device files; the broken links it also lets
    // in are dropped by exists().
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (exists(entry.absoluteFilePath()))
            ports.insert(entry.absoluteFilePath(),
                         entry.isSymLink() ? QFileInfo(entry.symLinkTarget()).fileName() : QString());
    }
    return ports;
}

QMap<QString, QString> offered()
{
    QMap<QString, QString> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.insert(info.portName(), info.description());
    ports.insert(linksIn(stableNamesFolder));
    // Locked only after the system and the folder have been read, so that slow lookups do not hold
    // up addOfferedPort().
    QMutexLocker lock(&offeredMutex);
    for (auto it = addedPorts.cbegin(); it != addedPorts.cend(); ++it)
        ports.insert(it.key(), it.value());
    return ports;
}

void addOfferedPort(const QString &portName, const QString &description)
{
    QMutexLocker lock(&offeredMutex);
    addedPorts.insert(portName, description);
}

void clearOfferedPorts()
{
    QMutexLocker lock(&offeredMutex);
    addedPorts.clear();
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
    // stat() follows links, so a link counts by its target.
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace SerialPorts
