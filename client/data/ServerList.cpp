/*
 * Keeps the server list in four maps keyed by server index and moves it between memory and a data
 * file. load() takes the payload from the container reader and hands it to readPayload(); save()
 * wraps payload() into the container again, so both must walk the maps in the same order. Two
 * flags protect a file that did not read: unreadable blocks save() until markEdited() is called,
 * and keepDamaged then makes the next save move the old file aside first.
 */
#include "ServerList.h"

#include "AppPaths.h"
#include "BinData.h"
#include "ClientPasswords.h"
#include "Logging.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

namespace {

// The maps are written entry by entry, so the layout does not follow Qt's container streaming.
template <typename T> void writeMap(QDataStream &out, const QMap<quint8, T> &map)
{
    out << qint32(map.size());
    // Indexes above 127 go out as negative qint8 values: 200 is written as -56, and readMap()
    // turns it back into 200.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out << qint8(it.key()) << it.value();
}

template <typename T> bool readMap(QDataStream &in, QMap<quint8, T> &map)
{
    qint32 count = 0;
    in >> count;
    if (count < 0)
        in.setStatus(QDataStream::ReadCorruptData);
    // A count larger than the data ends at the first failed read, and that entry is not inserted.
    // An index that occurs twice keeps its last value.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint8 index = 0;
        T value{};
        in >> index >> value;
        if (in.status() == QDataStream::Ok)
            map.insert(quint8(index), value);
    }
    return in.status() == QDataStream::Ok;
}

// Ports above 32767 wrap to negative values: 54321 is stored as -11215, and the quint16 cast in
// readPayload() restores it.
void writePorts(QDataStream &out, const QMap<quint8, quint16> &ports)
{
    out << qint32(ports.size());
    for (auto it = ports.cbegin(); it != ports.cend(); ++it)
        out << qint8(it.key()) << qint16(it.value());
}

} // namespace

QString ServerList::defaultPath()
{
    return AppPaths::dataPath(QStringLiteral("Base/CConfig.bin"));
}

void ServerList::setAutoLoginPassword(const QString &password)
{
    autoLogin = password.isEmpty() ? QByteArray() : ClientPasswords::digest(password);
    markEdited();
}

void ServerList::clear()
{
    serverNames.clear();
    serverHosts.clear();
    serverPorts.clear();
    serverPasswords.clear();
    autoLogin.clear();
}

ServerList::Load ServerList::load(const QString &path)
{
    clear();
    // Both flags are reset before the existence test, so a missing file leaves a list that may be
    // saved at once.
    unreadable = false;
    keepDamaged = false;
    if (!QFile::exists(path))
        return Load::Missing;
    QByteArray bytes;
    qint64 stamp = 0;
    // The container reader says itself why it refused the file.
    const bool read = bindata::loadBinFile(path, bindata::ServerListFile, bytes, stamp) > 0;
    if (read && readPayload(bytes))
        return Load::Loaded;
    if (read)
        qCritical("[ServerList::load] Список серверов не прочитан: %s", qUtf8Printable(path));
    unreadable = true;
    keepDamaged = true;
    return Load::Damaged;
}

bool ServerList::save(const QString &path)
{
    if (unreadable) {
        qCWarning(torvWarnings,
                  "[ServerList::save] Список серверов не изменён, повреждённый файл оставлен: %s",
                  qUtf8Printable(path));
        return false;
    }
    if (!AppPaths::ensurePath(QFileInfo(path).absolutePath())) {
        qCritical("[ServerList::save] Папка не создана: %s", qUtf8Printable(path));
        return false;
    }
    // QFile::rename() does not overwrite, so an older .bad file has to go first. When the move
    // fails nothing is written and the damaged file stays in place.
    if (keepDamaged && QFile::exists(path)) {
        const QString aside = path + QStringLiteral(".bad");
        if ((QFile::exists(aside) && !QFile::remove(aside)) || !QFile::rename(path, aside)) {
            qCritical("[ServerList::save] Повреждённый файл не сохранён как %s", qUtf8Printable(aside));
            return false;
        }
    }
    if (bindata::saveBinFile(path, bindata::ServerListFile, payload(), 0, filePermissions) <= 0)
        return false;
    // Cleared only after a successful write; later saves then replace the file without touching
    // the .bad copy.
    keepDamaged = false;
    return true;
}

quint8 ServerList::add()
{
    if (serverHosts.size() >= maxServers)
        return 0;
    // With at most 253 hosts, one of 1 to 254 is free, so the index cannot wrap to 0. Hosts 1, 2
    // and 4 give 3.
    quint8 index = 1;
    while (serverHosts.contains(index))
        ++index;
    serverNames.insert(index, QStringLiteral("Сервер%1").arg(index));
    serverHosts.insert(index, QStringLiteral("127.0.0.1"));
    serverPorts.insert(index, defaultPort);
    markEdited();
    return index;
}

bool ServerList::remove(quint8 index)
{
    if (!serverHosts.contains(index))
        return false;
    serverNames.remove(index);
    serverHosts.remove(index);
    serverPorts.remove(index);
    serverPasswords.remove(index);
    markEdited();
    return true;
}

QByteArray ServerList::payload() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    bindata::startPayload(out);
    writeMap(out, serverNames);
    writeMap(out, serverHosts);
    writePorts(out, serverPorts);
    writeMap(out, serverPasswords);
    out << autoLogin;
    return bytes;
}

bool ServerList::readPayload(const QByteArray &bytes)
{
    clear();
    QDataStream in(bytes);
    if (!bindata::startReading(in))
        return false;
    QMap<quint8, qint16> ports;
    if (readMap(in, serverNames) && readMap(in, serverHosts) && readMap(in, ports) &&
        readMap(in, serverPasswords)) {
        in >> autoLogin;
        if (in.status() == QDataStream::Ok) {
            for (auto it = ports.cbegin(); it != ports.cend(); ++it)
                serverPorts.insert(it.key(), quint16(it.value()));
            return true;
        }
    }
    // A failure part way leaves the earlier maps filled, so everything is emptied again.
    clear();
    return false;
}
