/*
 * Turns a simulator scenario into the files a server needs to poll the simulated consoles and to
 * admit one workstation and one operator. write saves the settings and, for each console, the
 * record that consoleRecord builds, while writeAccess saves the workstation and operator files;
 * the two do not depend on each other's order. Both work on the copy of the scenario taken by the
 * constructor. Units are keyed throughout by device address and unit number packed into 16 bits,
 * and missing names are filled in from those numbers.
 */
#include "DemoInstallation.h"

#include "ClientMessage.h"
#include "OperatorsFile.h"
#include "WorkstationFile.h"

#include <QDir>
#include <QSettings>

namespace {

quint16 objectKey(quint8 device, quint8 number)
{
    // The device address is the high byte and the unit number the low one: device 3, zone 5 gives
    // 0x0305, which is 773. Keys of different devices therefore cannot meet.
    return quint16(quint16(device) << 8 | number);
}

QString threeDigits(int number)
{
    // Pads with zeros for the file names: 7 gives 007, and 127 stays as it is.
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

template <typename Map> QList<quint8> numbersOf(const Map &map)
{
    // The numbers come in the map's own order; consoleRecord relies on that order to match units
    // with their names.
    QList<quint8> numbers;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        numbers.append(it.key());
    return numbers;
}

} // namespace

DemoInstallation::DemoInstallation(const SimScenario &setup) : scenario(setup) {}

QString DemoInstallation::planUid(quint8 console)
{
    // Console 127 gives S0000000007F. The conversion writes lower-case digits, hence toUpper at
    // the end.
    return QStringLiteral("S%1").arg(uint(console), 11, 16, QLatin1Char('0')).toUpper();
}

void DemoInstallation::applyLink(const SimLinkSetup &link, VadazData &record)
{
    // Address and port are copied for every transport; the serial path and baud rate only for Pty.
    record.addressEth = link.address;
    record.portEth = link.port;
    // The numbers 0 to 4 are the connection types as the record stores them. There is no default
    // branch, so a new transport needs its own case here, or typeConnect keeps the value it had.
    switch (link.transport) {
    case SimLinkSetup::Pty:
        record.typeConnect = 0;
        record.portRS = link.linkPath;
        record.baudRate = link.baud;
        break;
    case SimLinkSetup::Udp:
        record.typeConnect = 1;
        break;
    case SimLinkSetup::UdpPlain:
        record.typeConnect = 2;
        break;
    case SimLinkSetup::TcpServer:
        // The console listens: the server connects to it.
        record.typeConnect = 3;
        break;
    case SimLinkSetup::TcpClient:
        // The console connects from its address to the server's port.
        record.typeConnect = 4;
        break;
    }
}

VadazData DemoInstallation::consoleRecord(const SimConsoleSetup &console) const
{
    VadazData r;
    r.addrRS = console.address;
    r.namePKU = console.name.isEmpty() ? QStringLiteral("Пульт %1").arg(console.address) : console.name;
    r.versionPKU = console.version;
    applyLink(scenario.link, r);

    for (const SimDevice &device : console.devices) {
        const quint8 a = device.address;
        r.devType.insert(a, device.type);
        r.devVersion.insert(a, device.version);
        r.devDescr.insert(a, device.name.isEmpty() ? QStringLiteral("Прибор %1").arg(a) : device.name);
        if (!device.typeName.isEmpty())
            r.typeName.insert(device.type, device.typeName);
        // These two counts are kept by device type and not by address, so devices of one type
        // share an entry.
        r.typeShCount.insert(device.type, quint8(device.zones.size()));
        r.typeRlCount.insert(device.type, quint8(device.relays.size()));

        r.devSh.insert(a, numbersOf(device.zones));
        for (auto z = device.zones.cbegin(); z != device.zones.cend(); ++z) {
            const quint16 key = objectKey(a, z.key());
            r.shDescr.insert(key, z->name.isEmpty() ? QStringLiteral("Шлейф %1.%2").arg(a).arg(z.key()) : z->name);
            // Partition 0 means the zone belongs to none, so it gets neither a partition entry nor
            // a partition name. Several zones of one partition store the same name again, which
            // changes nothing.
            if (z->partition != 0) {
                r.shPart.insert(key, z->partition);
                r.partName.insert(z->partition, console.partitionNames.value(
                                                    z->partition, QStringLiteral("Раздел %1").arg(z->partition)));
            }
        }
        // A unit's name from the device's list, by its place among the unit numbers.
        const auto name = [a](const QStringList &names, int place, const QString &kind, quint8 number) {
            // A place beyond the end of the list yields an empty string, so a short list is
            // allowed. With exits 2 and 3 on device 5 and one name given, exit 2 takes that name
            // and exit 3 becomes "Выход 5.3".
            const QString given = names.value(place);
            return given.isEmpty() ? QStringLiteral("%1 %2.%3").arg(kind).arg(a).arg(number) : given;
        };
        // Exits and relays both put their names into rlDescr under the same kind of key; readers
        // have a map of their own.
        r.devEx.insert(a, numbersOf(device.exits));
        for (const quint8 e : r.devEx.value(a))
            r.rlDescr.insert(objectKey(a, e), name(device.exitNames, int(r.devEx.value(a).indexOf(e)),
                                                   QStringLiteral("Выход"), e));
        r.devRl.insert(a, numbersOf(device.relays));
        for (const quint8 e : r.devRl.value(a))
            r.rlDescr.insert(objectKey(a, e), name(device.relayNames, int(r.devRl.value(a).indexOf(e)),
                                                   QStringLiteral("Реле"), e));
        r.devRd.insert(a, numbersOf(device.readers));
        for (const quint8 e : r.devRd.value(a))
            r.rdDescr.insert(objectKey(a, e), name(device.readerNames, int(r.devRd.value(a).indexOf(e)),
                                                   QStringLiteral("Считыватель"), e));
    }
    // Has to come last, once every map above is filled, since the indexes are derived from the
    // record's contents.
    r.rebuildIndexes();
    return r;
}

bool DemoInstallation::write(const QString &dataDir, QString *error) const
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString base = dataDir + QStringLiteral("/Base");
    if (!QDir().mkpath(base))
        return fail(QStringLiteral("cannot create %1").arg(base));

    {
        QSettings settings(base + QStringLiteral("/config.ini"), QSettings::IniFormat);
        // The ports are the defaults of the Ports struct unless setPorts was called before. Other
        // keys already in the settings file are kept.
        settings.setValue(QStringLiteral("Options/serverPort"), QString::number(listen.server));
        settings.setValue(QStringLiteral("Options/webPort"), QString::number(listen.web));
        settings.setValue(QStringLiteral("Options/serverPortPKU"), QString::number(listen.bridge));
        // setValue only changes the values in memory; the forced sync makes a write error show up
        // in status here instead of passing unnoticed in the destructor.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return fail(QStringLiteral("cannot write %1").arg(settings.fileName()));
    }

    // Each console gets its pair of files, named by its number: console 5 has PKU005.bin and
    // PWD005.bin. The first failure stops the loop, and the files written before it remain.
    for (const SimConsoleSetup &console : scenario.consoles) {
        const QString number = threeDigits(console.address);
        const QString consoleFile = QStringLiteral("%1/PKU%2.bin").arg(base, number);
        if (!saveVadazData(consoleRecord(console), consoleFile, 0))
            return fail(QStringLiteral("cannot write %1").arg(consoleFile));
        const QString passwordFile = QStringLiteral("%1/PWD%2.bin").arg(base, number);
        // The password file is written from a default VadazPaswd, with nothing taken from the
        // scenario.
        if (!saveVadazPaswd(VadazPaswd(), passwordFile))
            return fail(QStringLiteral("cannot write %1").arg(passwordFile));
    }
    return true;
}

bool DemoInstallation::writeAccess(const QString &dataDir, const QString &workstationAddress,
                                   const QString &workstationPassword, const QString &operatorName,
                                   const QString &operatorPassword, QString *error) const
{
    // Creates the folder itself, so it can be called without write having run first.
    if (!QDir().mkpath(dataDir + QStringLiteral("/Base"))) {
        if (error)
            *error = QStringLiteral("cannot create %1/Base").arg(dataDir);
        return false;
    }
    // The one number serves as key in every map below, for the workstation and for the operator,
    // and so ties the entries of each together.
    constexpr quint8 number = 1;
    WorkstationFile workstations;
    workstations.addFixedGroups();
    workstations.armNames.insert(number, QStringLiteral("Демо"));
    workstations.armIdent.insert(number, 0); // known by its address
    workstations.armAddresses.insert(number, workstationAddress);
    workstations.armPasswords.insert(number, ClientMessage::passwordDigest(workstationPassword));
    QSet<quint8> consoles;
    QStringList plans;
    for (const SimConsoleSetup &console : scenario.consoles) {
        consoles.insert(console.address);
        // Must be the same uid that DemoPlan names its folder by; both take it from planUid.
        plans.append(planUid(console.address));
    }
    workstations.armPkus.insert(number, consoles);
    // The plans DemoFolder draws, one per console; the file lists only the plans named here.
    workstations.armPlans.insert(number, plans);
    workstations.armGroups.insert(number, WorkstationFile::allGroup);
    const QString workstationPath = WorkstationFile::filePath(dataDir);
    // The operators file is not attempted when this one fails.
    if (!workstations.write(workstationPath, plans)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(workstationPath);
        return false;
    }

    // Level 1 has every right without a rights table.
    OperatorsFile operators;
    operators.operatorNames.insert(number, operatorName);
    operators.operatorPasswords.insert(number, ClientMessage::passwordDigest(operatorPassword));
    operators.operatorLevels.insert(number, 1);
    operators.operatorPriorities.insert(number, 0);
    const QString operatorsPath = OperatorsFile::filePath(dataDir);
    if (!operators.write(operatorsPath)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(operatorsPath);
        return false;
    }
    return true;
}
