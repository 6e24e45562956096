/*
 * Builds a sample site's configuration in memory and writes it as files under a data folder for
 * tests to open. The value functions return a new object on each call, so a caller can alter its
 * copy and leave the rest alone. writeBase turns them into files one after another and stops at
 * the first failure, returning a label for what failed. prepareWindowSite sets process-wide state
 * first, then fills the folder and ends with writeBase.
 */
#include "SetupFixture.h"

#include "BinData.h"
#include "AppPaths.h"
#include "DataFixtures.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace SetupFixture {

namespace {

// The device goes in the high byte and the element in the low one: key(1, 2) is 0x0102, or 258.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile does not create missing folders, so the path must exist before the open; an existing
    // file is replaced.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

VadazData consoleOne()
{
    VadazData d = DataFixtures::sampleConsole();
    d.addrRS = 127;
    d.typeConnect = 0;
    d.baudRate = 9600;
    d.portRS = QStringLiteral("ttyUSB0");
    d.namePKU = QStringLiteral("Пульт 1, главный корпус");
    d.versionPKU = 205;
    // Removes any network address the sample carries, so only the serial port describes the link.
    d.addressEth.clear();
    d.portEth = 0;
    return d;
}

VadazPaswd passwordsOne()
{
    return DataFixtures::samplePasswords();
}

VadazData console255()
{
    VadazData d;
    d.addrRS = 12;
    d.typeConnect = 1;
    d.baudRate = 19200;
    d.namePKU = QStringLiteral("Пульт 255, проходная");
    d.addressEth = QStringLiteral("192.168.1.50");
    d.portEth = 2048;
    d.devType = {{1, 2}};
    d.devDescr = {{1, QStringLiteral("Сигма-20 проходной")}};
    d.devSh = {{1, {1, 2}}};
    // Zones 1 and 2 of device 1, as listed in devSh, both belong to partition 3, which is named
    // below.
    d.shPart = {{key(1, 1), 3}, {key(1, 2), 3}};
    d.partName = {{3, QStringLiteral("Проходная")}};
    return d;
}

VadazPaswd passwords255()
{
    VadazPaswd p;
    // The code leads to password 1, and the three tables below are keyed by that number, so they
    // must change together.
    p.pwdCodes = {{QByteArray::fromHex("0000000000001234"), 1}};
    p.pwdType = {{1, 1}};
    p.pwdName = {{1, QStringLiteral("Вахтёр")}};
    p.pwdLevel = {{1, 2}};
    return p;
}

AccessFiles access()
{
    AccessFiles a;
    // The last argument lists the workstation's consoles: both for 1, console 1 for 2, console 255
    // for 200.
    a.addWorkstation(1, 0, QStringLiteral("192.168.1.31"), QString(), QStringLiteral("пост-1"), {1, 255});
    a.addWorkstation(2, 3, QString(), QStringLiteral("5f2c0e91d6a4b7c3e8f1a2b3c4d5e6f708192a3b"),
                     QStringLiteral("пост-2"), {1});
    a.addWorkstation(200, 2, QStringLiteral("10.0.0.200"), QStringLiteral("Пожарный пост"),
                     QStringLiteral("пост-200"), {255});
    // Workstation 2 has no entry, which gives tests the case of an absent plan list.
    a.workstationPlans = {{1, {QStringLiteral("plan-a"), QStringLiteral("plan-b")}}, {200, {QStringLiteral("plan-b")}}};
    a.workstationRelayGroup = {{1, 2}, {2, 1}, {200, 254}};
    // Withheld: console 1 itself and its device 2; console 255's device 1 and its zone 1.
    a.relayGroupCodes = {{2, {1u << 16, 1u << 16 | 2u << 8}},
                         {254, {255u << 16 | 1u << 8, 255u << 16 | 1u << 8 | 1u}}};
    a.relayGroupNames = {{QStringLiteral("Охрана"), 2},
                         {QStringLiteral("Пожарная часть"), 254},
                         {QStringLiteral("Транслировать все"), 5}};
    return a;
}

QByteArray keysCsv()
{
    // The mark stands in a literal of its own because a hex escape takes in all hex digits that
    // follow it. The lines vary endings, outer spaces, letter case and doubled quotes, and add a
    // line without a comma, a blank one, an empty code, a code that is not hex, and the first code
    // again in lower case.
    return QByteArray("\xEF\xBB\xBF"
                      "0000000000A1B2C3,\"Иванов Иван Иванович\"\n"
                      "  00000000000000FF,\"Петров  Пётр\"  \r\n"
                      "0123456789abcdef,\"Сидорова А.\",\"пропуск \"\"гостевой\"\"\",\"Склад\",\"Кладовщик\",1042\n"
                      "строка без запятой\n"
                      "\n"
                      ",\"Без кода\"\n"
                      "../x,\"Не код\"\n"
                      "0000000000a1b2c3,\"Иванов И. И.\",\"\",\"Охрана\"\n");
}

QString writeBase(const QString &dataDir)
{
    const QString base = QDir(dataDir).filePath(QStringLiteral("Base"));
    if (DataFixtures::writeConsole(dataDir, 1, consoleOne()).isEmpty() ||
        DataFixtures::writePasswords(dataDir, 1, passwordsOne()).isEmpty())
        return QStringLiteral("console 1");
    if (DataFixtures::writeConsole(dataDir, 7, consoleOne()).isEmpty())
        return QStringLiteral("console 7");
    if (DataFixtures::writeConsole(dataDir, 0, consoleOne()).isEmpty() ||
        DataFixtures::writePasswords(dataDir, 0, passwordsOne()).isEmpty())
        return QStringLiteral("console 0");
    // These files are named by hand and carry the same records as console 1, so the number in the
    // name is what sets them apart.
    if (!DataFixtures::writeDataFile(base + QStringLiteral("/PKU256.bin"), bindata::ConsoleFile,
                                     DataFixtures::recordPayload(consoleOne())) ||
        !DataFixtures::writeDataFile(base + QStringLiteral("/PWD256.bin"), bindata::PasswordFile,
                                     DataFixtures::recordPayload(passwordsOne())))
        return QStringLiteral("console 256");
    if (DataFixtures::writeConsole(dataDir, 255, console255()).isEmpty() ||
        DataFixtures::writePasswords(dataDir, 255, passwords255()).isEmpty())
        return QStringLiteral("console 255");
    const QByteArray whole = DataFixtures::recordPayload(consoleOne());
    // Half the record is dropped before it is wrapped, while the password file is whole, so the
    // fault lies in the console file alone.
    if (!DataFixtures::writeDataFile(DataFixtures::consoleFile(dataDir, 3), bindata::ConsoleFile,
                                     whole.left(whole.size() / 2)) ||
        DataFixtures::writePasswords(dataDir, 3, passwordsOne()).isEmpty())
        return QStringLiteral("console 3");
    if (!access().write(dataDir))
        return QStringLiteral("access files");
    if (!writeFile(base + QStringLiteral("/KEYS/keys.csv"), keysCsv()))
        return QStringLiteral("keys.csv");
    QSettings config(base + QStringLiteral("/config.ini"), QSettings::IniFormat);
    config.setValue(QStringLiteral("Options/serverPort"), 55001);
    config.setValue(QStringLiteral("Options/webPort"), 55002);
    config.setValue(QStringLiteral("Options/serverPortPKU"), 55003);
    config.setValue(QStringLiteral("Options/webTls"), true);
    config.setValue(QStringLiteral("Options/onlyShInPart"), 0);
    config.setValue(QStringLiteral("Options/nonResponse"), 30);
    config.setValue(QStringLiteral("Options/hysteresisADC"), 5);
    config.setValue(QStringLiteral("Options/pkuSKUD"), 255);
    // Writes the pending values to disk and updates the status, which is why the status is read
    // after it.
    config.sync();
    return config.status() == QSettings::NoError ? QString() : QStringLiteral("config.ini");
}

QString prepareWindowSite(TestProgramFolder &folder, const QString &registryDir)
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    // Changes the environment of the whole process, so it outlasts this call.
    qputenv("TORV_SERVICE_REGISTRY", registryDir.toUtf8());
    if (!folder.copyShippedData())
        return QStringLiteral("Data");
    AppPaths::setDataDir(folder.path());
    const QString prepared = prepareConfiguratorData(folder.path());
    return prepared.isEmpty() ? writeBase(folder.path()) : prepared;
}

} // namespace SetupFixture
