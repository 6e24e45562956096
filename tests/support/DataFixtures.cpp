/*
 * Builds and writes installation data for tests: sample records, name tables and the container
 * files that hold them. Records are saved through the program's own save functions, while
 * recordPayload() yields the bare serialized bytes and rewritePayloadFormat() alters the format
 * byte of a stored file, so a test can examine or vary the format directly. Files go under Base or
 * Data of the given folder, or to a path of the caller's choice, and missing folders are created
 * on the way. Failure comes back as false, an empty path or empty tables, without a message.
 */
#include "DataFixtures.h"

#include "BinData.h"
#include "TestFolders.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DataFixtures {

namespace {

// The number is padded to three digits, so prefix PKU and console 7 give Base/PKU007.bin.
QString baseFile(const QString &dataDir, const char *prefix, quint8 console)
{
    return QStringLiteral("%1/Base/%2%3.bin")
        .arg(dataDir, QLatin1String(prefix))
        .arg(int(console), 3, 10, QLatin1Char('0'));
}

bool makeParent(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

// The stream start written by startPayload() has to come before the record. The same template
// serves both record types, each through its own stream operator.
template <typename Record> QByteArray payloadOf(const Record &record)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    bindata::startPayload(out);
    out << record;
    return payload;
}

// Device in the high byte, element in the low one: device 2, element 1 gives 2 * 256 + 1 = 513.
// Zones, readers, exits, relays and channels share this scheme in separate maps, so equal keys
// don't clash.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

} // namespace

QString consoleFile(const QString &dataDir, quint8 console)
{
    return baseFile(dataDir, "PKU", console);
}

QString passwordFile(const QString &dataDir, quint8 console)
{
    return baseFile(dataDir, "PWD", console);
}

QString writeConsole(const QString &dataDir, quint8 console, const VadazData &record, qint64 stamp)
{
    const QString path = consoleFile(dataDir, console);
    // The folder must exist before the save. The path is returned only when both steps succeed, so
    // a caller can test the result for emptiness.
    return makeParent(path) && saveVadazData(record, path, stamp) ? path : QString();
}

QString writePasswords(const QString &dataDir, quint8 console, const VadazPaswd &record)
{
    const QString path = passwordFile(dataDir, console);
    return makeParent(path) && saveVadazPaswd(record, path) ? path : QString();
}

bool writeNameTables(const QString &dataDir, const NameTables &tables)
{
    return QDir(dataDir).mkpath(QStringLiteral("Data")) && tables.saveAll(dataDir, 0);
}

bool copyShippedNameTables(const QString &dataDir)
{
    if (!QDir(dataDir).mkpath(QStringLiteral("Data")))
        return false;
    for (const QString &file : {NameTables::eventsFile, NameTables::releFile, NameTables::eventspFile}) {
        const QString target = dataDir + QLatin1Char('/') + file;
        // QFile::copy refuses to overwrite an existing file, so an earlier copy has to go first.
        QFile::remove(target);
        if (!QFile::copy(binDir() + QLatin1Char('/') + file, target))
            return false;
    }
    return true;
}

NameTables shippedNameTables()
{
    NameTables tables;
    const QString dir = binDir() + QLatin1Char('/');
    // Loading stops at the first table that fails, and the result is then wholly empty instead of
    // partly filled.
    if (!NameTables::loadEvents(dir + NameTables::eventsFile, tables) ||
        !NameTables::loadRele(dir + NameTables::releFile, tables) ||
        !NameTables::loadEventsp(dir + NameTables::eventspFile, tables))
        return NameTables();
    return tables;
}

bool writeDataFile(const QString &path, quint8 type, const QByteArray &payload)
{
    return makeParent(path) && bindata::saveBinFile(path, type, payload) > 0;
}

bool rewritePayloadFormat(const QString &path, quint8 type, char format)
{
    QByteArray payload;
    qint64 stamp = 0;
    // The check for an empty payload protects the write to its first byte below.
    if (bindata::loadBinFile(path, type, payload, stamp) <= 0 || payload.isEmpty())
        return false;
    payload[0] = format;
    // The loaded stamp is passed back, so the rewrite keeps the file's stamp and changes just the
    // first payload byte.
    return bindata::saveBinFile(path, type, payload, stamp) > 0;
}

QByteArray recordPayload(const VadazData &record)
{
    return payloadOf(record);
}

QByteArray recordPayload(const VadazPaswd &record)
{
    return payloadOf(record);
}

NameTables shippedNameTablesWithLoopAlarm(quint8 code)
{
    // Entries already present under this code are replaced. If the shipped tables could not be
    // loaded, the result holds the loop alarm alone.
    NameTables tables = shippedNameTables();
    tables.eventTexts.insert(code, QStringLiteral("Тревога в шлейфе"));
    tables.stateTexts.insert(code, QStringLiteral("Тревога"));
    tables.eventGroups.insert(code, 2);
    tables.stateColourCodes.insert(code, 0xB1);
    tables.eventPriorities.insert(code, 10);
    tables.eventAttributes.insert(code, 0x0B); // alarm, partition, loop
    return tables;
}

VadazData sampleConsole()
{
    // One console with two devices, linked throughout: partitions, levels, zones, relays and
    // controls refer to one another by number. When an element is added or removed, its number
    // list and the maps keyed by it have to change together, or the record contradicts itself.
    VadazData d;
    d.addrRS = 3;
    d.typeConnect = 1;
    d.baudRate = 19200;
    d.portRS = QStringLiteral("/dev/ttyS1");
    d.namePKU = QStringLiteral("Пульт охраны корпуса А");
    d.versionPKU = 210;
    d.typeShCount = {{2, 20}, {4, 4}};
    d.typeRlCount = {{2, 2}, {4, 2}};
    d.typeBase = {{200, 2}};
    d.typeName = {{200, QStringLiteral("Пользов. 200")}};
    d.partName = {{1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}};
    d.gpartName = {{100, QStringLiteral("Первый этаж")}};
    d.gpartParts = {{100, {1, 2}}};
    d.levelName = {{1, QStringLiteral("Охрана")}, {2, QStringLiteral("Персонал")}};
    // The outer key is the level, the inner one the partition: level 1 has 0xFF on partition 1 and
    // 0x03 on partition 2, while level 2 has an entry for partition 2 only.
    d.levelPartRights = {{1, {{1, 0xFF}, {2, 0x03}}}, {2, {{2, 0x01}}}};
    d.levelGPartRights = {{1, {{100, 0x03}}}};
    d.devType = {{1, 2}, {2, 4}};
    d.devCustomEvents = {{1, 3}};
    d.devControl = {{2, 7}};
    d.devVersion = {{1, 310}, {2, 305}};
    d.devPart = {{1, 1}, {2, 2}};
    d.devCid = {{1, 11}, {2, 12}};
    d.devDescr = {{1, QStringLiteral("Сигма-20П склад")}, {2, QStringLiteral("Контроллер двери")}};
    d.devRd = {{2, {0, 1, 2}}};
    d.rdCustomEvents = {{key(2, 1), 4}};
    d.extraMap1 = {{key(1, 1), 9}};
    d.extraMap2 = {{key(1, 2), 8}};
    d.rdDescr = {{key(2, 0), QStringLiteral("Клавиатура")},
                 {key(2, 1), QStringLiteral("Вход")},
                 {key(2, 2), QStringLiteral("Выход")}};
    // These lists name the zones of each device, and the maps below use the matching keys: device
    // 1 with zones 1 to 3 gives 257 to 259, device 2 with zone 1 gives 513.
    d.devSh = {{1, {1, 2, 3}}, {2, {1}}};
    d.shType = {{key(1, 1), 1}, {key(1, 2), 2}, {key(1, 3), 6}, {key(2, 1), 1}};
    d.shCustomEvents = {{key(1, 1), 3}};
    d.shControl = {{key(1, 2), 5}};
    d.shPart = {{key(1, 1), 1}, {key(1, 2), 1}, {key(1, 3), 2}, {key(2, 1), 2}};
    d.shCid = {{key(1, 1), 101}, {key(1, 2), 102}};
    d.shDescr = {{key(1, 1), QStringLiteral("Ворота")},
                 {key(1, 2), QStringLiteral("Окно")},
                 {key(1, 3), QStringLiteral("Дым")}};
    d.shDelay = {{key(1, 1), 30}};
    d.devEx = {{2, {1, 2}}};
    d.exPart = {{key(2, 1), 2}, {key(2, 2), 2}};
    d.exCustomEvents = {{key(2, 1), 2}};
    d.exCid = {{key(2, 1), 2001}};
    d.devRl = {{1, {1, 2}}, {2, {1}}};
    d.rlScenario = {{key(1, 1), 4}};
    d.rlProgram = {{key(1, 1), 3}, {key(1, 2), 1}};
    d.rlDelay = {{key(1, 1), 40}};
    d.rlTime = {{key(1, 1), 44}};
    d.rlDescr = {{key(1, 1), QStringLiteral("Сирена")}, {key(2, 1), QStringLiteral("Замок")}};
    d.rlParts = {{key(1, 1), {1, 2}}, {key(1, 2), {2}}};
    d.eventMaskPKU = 0x3FF;
    d.eventMaskPrinter = 0x201;
    d.printerParts = {1, 2};
    d.printerGParts = {100};
    d.devEventMask = {{1, 0x0F}};
    d.devEventParts = {{1, {1}}};
    d.devEventGParts = {{1, {100}}};
    d.devControlParts = {{0, {1, 2}}, {2, {2}}};
    d.devControlGParts = {{0, {100}}};
    // Two numbers packed into one value, 3 in the high byte and 24 in the low: 3 * 256 + 24 = 792.
    d.customEventBase = {{13, quint16(3 << 8 | 24)}};
    d.customEventText = {{13, QStringLiteral("Склад закрыт")}};
    // The first number is stored less one, above the two lowest bits: (4 - 1) * 4 + 1 = 13.
    d.customEventAttr = {{13, quint8((4 - 1) << 2 | 1)}};
    d.customEventSound = {{13, quint16(2 << 8 | 1)}};
    d.controlName = {{7, QStringLiteral("Открыть дверь")}};
    d.controlType = {{7, 1}};
    d.controlInit = {{7, quint16(1 << 8 | 0x0F)}};
    d.controlSteps = {{7, {0, 1}}};
    // Steps reuse the key scheme with the control number in place of the device: control 7, step 0
    // gives 1792, step 1 gives 1793. Step numbers start at 0, as in the list above.
    d.stepName = {{key(7, 0), QStringLiteral("Шаг 1")}, {key(7, 1), QStringLiteral("Шаг 2")}};
    d.stepProgram = {{key(7, 0), 1}, {key(7, 1), 2}};
    d.stepBlink = {{key(7, 0), 0x0F}};
    d.stepDelay = {{key(7, 0), 8}};
    d.stepTime = {{key(7, 0), 16}};
    d.stepAllowStates = {{key(7, 0), {24, 109}}};
    d.stepAllowParts = {{key(7, 0), {1}}};
    d.stepDenyStates = {{key(7, 1), {149}}};
    d.stepDenyParts = {{key(7, 1), {100}}};
    d.rdControl = {{key(2, 1), 7}};
    d.addressEth = QStringLiteral("192.168.1.50");
    d.portEth = 4001;
    d.pwdPKU = QCryptographicHash::hash(QByteArrayLiteral("1234"), QCryptographicHash::Sha1);
    d.rdPart = {{key(2, 1), 2}, {key(2, 2), 2}};
    d.rdCid = {{key(2, 1), 1021}};
    d.exType = {{key(2, 1), 5}};
    d.devActuator = {{2, {2}}};
    d.levelStyle = {{1, 2}};
    d.devRd1 = {{2, 1}};
    d.devRd2 = {{2, 2}};
    d.devChannel = {{1, {1}}};
    d.channelPart = {{key(1, 1), 1}};
    d.channelDescr = {{key(1, 1), QStringLiteral("Канал GSM")}};
    // Comes last, since it works from the maps filled above.
    d.rebuildIndexes();
    return d;
}

VadazPaswd samplePasswords()
{
    VadazPaswd p;
    const QByteArray guard = QByteArray::fromHex("0100000a1b2c3d4e");
    const QByteArray cleaner = QByteArray::fromHex("0200000a1b2c3d4f");
    // Codes are eight bytes long and lead to a user number; the type, name, level and duress maps
    // are keyed by that number.
    p.pwdCodes = {{guard, 1}, {cleaner, 2}};
    p.pwdType = {{1, 1}, {2, 0}};
    p.pwdName = {{1, QStringLiteral("Иванов И. И.")}, {2, QStringLiteral("Петрова А. С.")}};
    p.pwdLevel = {{1, 1}, {2, 2}};
    // Differs from the first user's normal code in the last byte only, and just that user has one.
    p.pwdDuress = {{1, QByteArray::fromHex("0100000a1b2c3d99")}};
    return p;
}

VadazData namedZonesConsole(quint8 number, int devices, int zonesPerDevice)
{
    VadazData d;
    d.addrRS = number;
    d.typeConnect = 0;
    d.portRS = QStringLiteral("/nonexistent/ttyTorv");
    d.namePKU = QStringLiteral("Пульт на %1 зон").arg(devices * zonesPerDevice);
    for (int device = 1; device <= devices; ++device) {
        // Device and zone numbers are narrowed to one byte, so both counts have to stay within
        // 255; beyond that, numbers would wrap and entries overwrite each other.
        d.devType.insert(quint8(device), 2);
        d.devDescr.insert(quint8(device), QStringLiteral("Прибор %1, корпус %2").arg(device).arg(device % 4));
        for (int zone = 1; zone <= zonesPerDevice; ++zone) {
            const quint16 key = quint16(device << 8 | zone);
            d.devSh[quint8(device)].append(quint8(zone));
            // The text is unique for each zone while zones stay below 1000: zone 2.10 gets room 2
            // * 1000 + 10 = 2010 and floor 10 % 9 + 1 = 2. Floors run from 1 to 9.
            d.shDescr.insert(key, QStringLiteral("Зона %1.%2: помещение %3, этаж %4, датчик объёма")
                                      .arg(device)
                                      .arg(zone)
                                      .arg(device * 1000 + zone)
                                      .arg(zone % 9 + 1));
            // All zones of a device share one partition, numbered like the device.
            d.shPart.insert(key, quint16(device));
        }
    }
    return d;
}

} // namespace DataFixtures
