/*
 * Builds the server's data folder for a two-console scenario, runs the server on it and brings up
 * a client against it. start() writes the records, key holders, plans and measurement journal
 * between preparing the rig and starting the server. connectClient() then creates the registry,
 * the link and a relay to the server's port, but does not wait for data; waitForConsoles() does,
 * by polling what has reached the registry. The steps that can fail leave their reason in the
 * shared error text and return false, so a caller stops at the first failure and reads it there.
 * The small functions at the end help tests to inspect views and icons.
 */
#include "ClientInstallation.h"

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ConsoleSimulator.h"
#include "DeviceIcons.h"
#include "DisplayLookups.h"
#include "JournalFixtures.h"
#include "PackedDateTime.h"
#include "PlanFixtures.h"
#include "PlanTabs.h"
#include "SimModel.h"
#include "TcpRelay.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazData.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

using PlanFixtures::Item;

QString serverFile(const ClientRig &rig, const QString &relative)
{
    return rig.serverDir() + QLatin1Char('/') + relative;
}

// Sums the channel differences of two icons over 32 by 32 pixels, alpha included. Identical
// pictures give 0, and an opaque red pixel against an opaque green one adds 255 + 255 = 510.
qint64 iconDistance(const QIcon &a, const QIcon &b)
{
    // pixmap(32) may return a smaller picture, or a larger one on a high-density screen. Scaling
    // to exactly 32 by 32 keeps the pixel loops below inside both images.
    const QImage x = a.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32).scaled(32, 32);
    const QImage y = b.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32).scaled(32, 32);
    qint64 sum = 0;
    for (int row = 0; row < 32; ++row) {
        for (int col = 0; col < 32; ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) +
                   qAbs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum;
}

// Adds or replaces single names and leaves the table's other entries alone, unlike a plain
// assignment, which would drop what the loaded record already had.
void setNames(QMap<quint16, QString> &table, const QMap<quint16, QString> &names)
{
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        table.insert(it.key(), it.value());
}

} // namespace

// Keys are 16 hex digits, the form raiseKeyEvent() turns into bytes. The order matters:
// writeKeyHolders() takes a holder's portrait colour and number from its index, so another holder
// with a photograph also needs another colour there.
QList<ClientInstallation::Holder> ClientInstallation::holders()
{
    return {
        {"ab000000c2315a01", QStringLiteral("Иванов Сергей Петрович"), QStringLiteral("Пропуск до 2027 г."),
         QStringLiteral("Служба охраны"), QStringLiteral("Начальник смены")},
        {"24000000c3315a01", QStringLiteral("Петрова Анна Викторовна"), QStringLiteral("Доступ в архив"),
         QStringLiteral("Бухгалтерия"), QStringLiteral("Главный бухгалтер")},
        {"a2000000c4315a01", QStringLiteral("Сидоров Алексей Николаевич"), QString(), QStringLiteral("ИТ-отдел"),
         QStringLiteral("Системный администратор")},
        {"2d000000c5315a01", QStringLiteral("Кузьмина Ольга Игоревна"), QStringLiteral("Временный пропуск"),
         QStringLiteral("Склад"), QStringLiteral("Кладовщик")},
        {"af000000d1107b01", QStringLiteral("Белов Дмитрий Андреевич"), QString(), QStringLiteral("Проходная"),
         QStringLiteral("Контролёр")},
    };
}

// Matches none of the keys in holders(), so keys.csv has no row for it.
QByteArray ClientInstallation::unknownKey()
{
    return "a5000000c6315a01";
}

// Depends on the index alone, so a test can compute the value it expects for a record instead of
// reading the file back. Records 50, 147, 244 and so on are the breaks.
quint8 ClientInstallation::journalValue(int i)
{
    // A loop resistance that drifts slowly, with a short break every 97 records.
    if (i % 97 == 50)
        return 4;
    // The sine swings by 8 around 98, so the values stay within 90 to 106 and fit one byte. Record
    // 0 gives 98; record 38, near the top of the wave, gives 106.
    return quint8(98 + int(std::lround(8 * std::sin(i / 24.0))));
}

// Records are ten minutes apart: record 6 is at 9:00 on the first day, and record 144 is at 8:00
// on the next.
quint32 ClientInstallation::journalDate(int i)
{
    static const QDateTime first(QDate(2026, 11, 2), QTime(8, 0, 0));
    return packDateTime(first.addSecs(qint64(i) * 600));
}

// Draws a simple bust on a tinted ground, with the initials across the chest, so that holders can
// be told apart in pictures without any image files.
QImage ClientInstallation::portrait(const QString &name, const QColor &tone)
{
    QImage photo(180, 240, QImage::Format_RGB32);
    photo.fill(tone.lighter(160));
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tone.darker(140));
    // The shoulders reach down to 290 in a picture 240 high; the lower part is cut off by the
    // edge.
    p.drawEllipse(QRectF(20, 150, 140, 140));
    p.setBrush(QColor(240, 200, 170));
    p.drawEllipse(QRectF(55, 50, 70, 88));
    p.setBrush(QColor(90, 60, 40));
    // Angles are in sixteenths of a degree, so 180 * 16 is a half turn: the chord covers the upper
    // half of its ellipse, as hair above the face.
    p.drawChord(QRectF(52, 42, 76, 60), 0, 180 * 16);
    QString initials;
    // Skipping empty parts guarantees that a word has a first letter, even with doubled spaces in
    // the name.
    for (const QString &word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        initials += word.at(0);
    QFont font = p.font();
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 200, 180, 36), Qt::AlignCenter, initials.left(3));
    p.end();
    return photo;
}

ClientInstallation::ClientInstallation() = default;

ClientInstallation::~ClientInstallation()
{
    // The link was given a bare pointer to the registry, so it has to go first.
    link.reset();
    registry.reset();
}

// Returns false so that a failing step can record its reason and leave in one statement. A later
// failure replaces the earlier text.
bool ClientInstallation::fail(const QString &text)
{
    error = text;
    return false;
}

// Null until connectClient() has made the registry, so callers have to check the result.
VadazPKU *ClientInstallation::console(quint8 number) const
{
    return registry ? registry->console(keyOf(number)) : nullptr;
}

// The order is fixed: the scenario is loaded before the rig's options are set, the options before
// prepare(), and the server starts only when its folder is complete.
bool ClientInstallation::start()
{
    if (!rig.loadScenario(QStringLiteral("client.ini")))
        return fail(rig.errorText());
    rig.setLinePerConsole(true);
    rig.access().workstationConsoles[ClientRig::workstationNumber] = {mainConsole, secondConsole};
    rig.access().workstationPlans[ClientRig::workstationNumber] = {firstPlan(), secondPlan()};
    if (!rig.prepare())
        return fail(rig.errorText());
    // Runs after prepare(), because completeRecords() loads console records that must already be
    // in the folder. The failing writer has set the error text, so it is not set again here.
    if (!writeServerFolder())
        return false;
    if (!rig.startServer())
        return fail(rig.errorText());
    if (!rig.waitForConsoleLink())
        return fail(QStringLiteral("the server does not poll console 200:\n%1").arg(rig.serverLog()));
    return true;
}

// Stops at the first writer that fails, which keeps that writer's error text.
bool ClientInstallation::writeServerFolder()
{
    return completeRecords() && writeKeyHolders() && writePlans() && writeJournal();
}

// Loads the two prepared console records, gives them readable names and partitions, and saves them
// in place. Tables that are assigned lose their former contents; those that go through setNames()
// keep the entries not listed here.
bool ClientInstallation::completeRecords()
{
    const QString main = serverFile(rig, QStringLiteral("Base/PKU200.bin"));
    VadazData r;
    if (!loadVadazData(r, main))
        return fail(QStringLiteral("%1 does not load").arg(main));
    r.namePKU = QStringLiteral("Главный корпус");
    r.typeName = {{1, QStringLiteral("Сигма-20")},  {2, QStringLiteral("Сигма-20П")}, {16, QStringLiteral("В3000-2")},
                  {33, QStringLiteral("БРП-12")},   {48, QStringLiteral("РИП-24")},   {54, QStringLiteral("БРП-24")}};
    r.devDescr = {{2, QStringLiteral("Сигма-20П, 1 этаж")},
                  {3, QStringLiteral("РИП-24 №1, серверная")},
                  {4, QStringLiteral("БРП-12, пост охраны")},
                  {5, QStringLiteral("Контроллер доступа, вход")},
                  {6, QStringLiteral("БРП-24 №2, щитовая")}};
    r.partName = {{1, QStringLiteral("Офис 101-104")},
                  {2, QStringLiteral("Бухгалтерия")},
                  {3, QStringLiteral("Склад")},
                  {4, QStringLiteral("Серверная")}};
    r.gpartName = {{101, QStringLiteral("Корпус А")},
                   {102, QStringLiteral("Административный блок")},
                   {103, QStringLiteral("Техпомещения")}};
    // Groups 101 and 102 share partition 2.
    r.gpartParts = {{101, {1, 2}}, {102, {2, 3}}, {103, {4}}};
    setNames(r.shDescr, {{unit(2, 1), QStringLiteral("Окно каб. 101")},
                         {unit(2, 2), QStringLiteral("Дверь каб. 102")},
                         {unit(2, 3), QStringLiteral("Окно бухгалтерии")},
                         {unit(2, 4), QStringLiteral("ИК-датчик бухгалтерии")},
                         {unit(2, 5), QStringLiteral("Ворота склада")},
                         {unit(2, 6), QStringLiteral("Окно склада")},
                         {unit(2, 7), QStringLiteral("Дверь серверной")},
                         {unit(2, 8), QStringLiteral("ИК-датчик серверной")},
                         {unit(2, 21), QStringLiteral("Питание Uп1")},
                         {unit(2, 22), QStringLiteral("Питание Uп2")}});
    setNames(r.rlDescr, {{unit(2, 1), QStringLiteral("Сирена")},
                         {unit(2, 2), QStringLiteral("Табло «Выход»")},
                         {unit(5, 1), QStringLiteral("Дверь главного входа")},
                         {unit(5, 2), QStringLiteral("Дверь склада")},
                         {unit(5, 3), QStringLiteral("Замок ворот")},
                         {unit(5, 4), QStringLiteral("Табло «Вход»")}});
    r.rdDescr = {{unit(5, 1), QStringLiteral("Главный вход")}, {unit(5, 2), QStringLiteral("Вход на склад")}};
    // Keys are the relays named above and values are partition numbers: relay 5.2, the storeroom
    // door, belongs to partition 3, the storeroom. The next table does the same for whole devices,
    // so device 3, in the server room, belongs to partition 4.
    r.exPart = {{unit(2, 1), 2}, {unit(2, 2), 4}, {unit(5, 1), 1}, {unit(5, 2), 3}, {unit(5, 3), 1}, {unit(5, 4), 3}};
    r.devPart = {{2, 1}, {3, 4}, {4, 4}, {5, 1}, {6, 4}};
    // Comes after the last change to the tables and before saving, so that the indexes are built
    // from the final contents.
    r.rebuildIndexes();
    if (!saveVadazData(r, main, 0))
        return fail(QStringLiteral("%1 cannot be written").arg(main));

    const QString second = serverFile(rig, QStringLiteral("Base/PKU201.bin"));
    VadazData s;
    if (!loadVadazData(s, second))
        return fail(QStringLiteral("%1 does not load").arg(second));
    s.namePKU = QStringLiteral("Проходная");
    s.typeName = {{1, QStringLiteral("Сигма-20")}, {16, QStringLiteral("В3000-2")}};
    s.devDescr = {{1, QStringLiteral("Сигма-20, проходная")}, {7, QStringLiteral("Контроллер турникета")}};
    s.partName = {{1, QStringLiteral("Проходная")}};
    setNames(s.shDescr, {{unit(1, 1), QStringLiteral("Турникет")},
                         {unit(1, 2), QStringLiteral("Окно проходной")},
                         {unit(1, 3), QStringLiteral("Кнопка тревоги")},
                         {unit(1, 4), QStringLiteral("Дверь КПП")}});
    // The turnstile's reader has no description.
    s.rdDescr.clear();
    s.devPart = {{1, 1}, {7, 1}};
    s.rebuildIndexes();
    if (!saveVadazData(s, second, 0))
        return fail(QStringLiteral("%1 cannot be written").arg(second));
    return true;
}

// Writes one keys.csv row per holder and a portrait named after the key, such as
// ab000000c2315a01.jpg.
bool ClientInstallation::writeKeyHolders()
{
    const QString folder = serverFile(rig, QStringLiteral("Base/KEYS"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("%1 cannot be made").arg(folder));
    QByteArray csv;
    const QList<QColor> tones = {QColor(70, 110, 170), QColor(160, 80, 110), QColor(60, 140, 90),
                                 QColor(170, 120, 50), QColor(110, 90, 160)};
    const QList<Holder> all = holders();
    for (int i = 0; i < all.size(); ++i) {
        const Holder &h = all.at(i);
        // The row is added before the photograph is considered, so the holder without one is still
        // listed. An empty note becomes a pair of quotes, which keeps the later columns in place.
        // Numbers run from 1000 to 1004.
        csv += h.key + ",\"" + h.name.toUtf8() + "\",\"" + h.note.toUtf8() + "\",\"" + h.department.toUtf8() +
               "\",\"" + h.position.toUtf8() + "\"," + QByteArray::number(1000 + i) + "\n";
        // The turnstile's holder has no photograph.
        if (h.key.endsWith("7b01"))
            continue;
        const QString photo = folder + QLatin1Char('/') + QString::fromLatin1(h.key) + QStringLiteral(".jpg");
        if (!portrait(h.name, tones.at(i)).save(photo, "JPG"))
            return fail(QStringLiteral("%1 cannot be written").arg(photo));
    }
    if (!JournalFixtures::writeFile(folder + QStringLiteral("/keys.csv"), csv))
        return fail(QStringLiteral("keys.csv cannot be written"));
    return true;
}

// A plan is a folder named by its identifier, holding the picture, the name and one item file per
// console. The second plan shows items of both consoles and therefore has two item files.
bool ClientInstallation::writePlans()
{
    const QString base = serverFile(rig, QStringLiteral("Base/"));
    const auto plan = [&](const QString &uid, const QString &name, const QColor &tone) {
        const QString folder = base + uid;
        return QDir().mkpath(folder) && PlanFixtures::floorPicture(tone).save(folder + QStringLiteral("/image.png"), "PNG") &&
               JournalFixtures::writeFile(folder + QStringLiteral("/name.txt"), name.toUtf8() + '\n');
    };
    if (!plan(firstPlan(), QStringLiteral("Корпус А, 1 этаж"), QColor(250, 248, 235)) ||
        !plan(secondPlan(), QStringLiteral("Корпус А, склад"), QColor(235, 245, 250)))
        return fail(QStringLiteral("the plan folders cannot be written"));
    // The first number of an item keeps apart objects that share a unit: {0, unit(2, 1)} and {1,
    // unit(2, 1)} are two different items. Zone 2.1 is placed on both plans, and some points of
    // the second plan have fractional coordinates.
    const bool items =
        PlanFixtures::writeItems(base + firstPlan() + QStringLiteral("/sPKU200.bin"),
                                 {{0, unit(2, 1), 0x10, QPolygonF({{110, 95}})},
                                  {0, unit(2, 2), 0x10, QPolygonF({{290, 95}})},
                                  {0, unit(2, 3), 0x10, QPolygonF({{460, 95}})},
                                  {0, unit(2, 4), 0x30, QPolygonF({{460, 140}})},
                                  {1, unit(2, 1), 0x60, QPolygonF({{150, 240}})},
                                  {2, unit(5, 1), 0x50, QPolygonF({{260, 190}})},
                                  {3, 1, 0x00, QPolygonF({{24, 24}, {172, 142}})},
                                  {4, 2, 0x70, QPolygonF({{470, 260}})}}) &&
        PlanFixtures::writeItems(base + secondPlan() + QStringLiteral("/sPKU200.bin"),
                                 {{0, unit(2, 1), 0x10, QPolygonF({{80.5, 60.4}})},
                                  {0, unit(2, 5), 0x10, QPolygonF({{180, 60}})},
                                  {2, unit(5, 2), 0x50, QPolygonF({{300.5, 200.5}})},
                                  {3, 3, 0x00, QPolygonF({{24, 24}, {172, 142}})}}) &&
        PlanFixtures::writeItems(base + secondPlan() + QStringLiteral("/sPKU201.bin"),
                                 {{0, unit(1, 1), 0x10, QPolygonF({{400, 240}})},
                                  {2, unit(7, 1), 0x50, QPolygonF({{440, 240}})}});
    // On success the error text is left untouched; otherwise fail() records the reason and
    // supplies the false result.
    return items || fail(QStringLiteral("the plan items cannot be written"));
}

bool ClientInstallation::writeJournal()
{
    // The server's measurement journal of zone 2.4: "ADC/P200/D002-S004A.bin" (codes) and "...D.bin"
    // (packed dates, little-endian).
    const QString folder = serverFile(rig, QStringLiteral("ADC/P200"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("%1 cannot be made").arg(folder));
    QByteArray values;
    // The size is set beforehand because the loop writes the dates by offset. Record i is byte i
    // of the codes and bytes 4i to 4i + 3 of the dates, so record 3 has its date at bytes 12 to
    // 15.
    QByteArray dates(journalRecords * 4, '\0');
    for (int i = 0; i < journalRecords; ++i) {
        values.append(char(journalValue(i)));
        qToLittleEndian<quint32>(journalDate(i), dates.data() + i * 4);
    }
    const QString base = folder + QStringLiteral("/D002-S004");
    if (!JournalFixtures::writeFile(base + QStringLiteral("A.bin"), values) ||
        !JournalFixtures::writeFile(base + QStringLiteral("D.bin"), dates))
        return fail(QStringLiteral("the measurement journal cannot be written"));
    return true;
}

// Makes the simulated console report a key at a reader. The reader number carries the device in
// its high byte and the unit in its low one: 0x0501 is device 5, unit 1. The key is given as hex
// text, and 16 digits become 8 bytes. The result is false when the rig has no simulator for that
// console.
bool ClientInstallation::raiseKeyEvent(quint8 number, quint16 reader, quint8 code, const QByteArray &key, int zone)
{
    SimEvent event;
    event.console = number;
    event.device = quint8(reader >> 8);
    event.unit = quint8(reader & 0xFF);
    event.code = code;
    event.key = QByteArray::fromHex(key);
    event.other1 = zone;
    ConsoleSimulator *line = rig.simulatorOf(number);
    return line && line->raiseEvent(event);
}

// Needs a successful start(), since it uses the server's folder and port. A true result means only
// that the connection was asked for; the consoles' data arrives later, while the event loop runs.
bool ClientInstallation::connectClient(PlanTabs *tabs)
{
    if (!clientDir.isValid())
        return fail(QStringLiteral("no client folder"));
    // Set before the cache folders are chosen and made, so that they land in this installation's
    // own client folder.
    AppPaths::setDataDir(clientDir.path());
    ClientCache::useCacheFolders();
    if (!ClientCache::ensureCacheDirs())
        return fail(QStringLiteral("the cache folders cannot be made"));
    if (!VadazStatic::loadNameTables(rig.serverDir()))
        return fail(QStringLiteral("the name tables do not load"));
    initStateColors();
    loadDeviceIcons();
    registry = std::make_unique<VadazCPKU>();
    link = std::make_unique<VadazClient>();
    rig.attach(*link);
    relay = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), rig.serverPort());
    // The link is pointed at the relay's port, not the server's, so the client's traffic passes
    // through the relay, where a test can get at it.
    link->setPeer(QHostAddress(QHostAddress::LocalHost), relay->port());
    link->setRegistry(registry.get());
    link->setPlanTabs(tabs);
    linkMap = {{server, link.get()}};
    // The operator is set before the connection is started, so the digest is already there when
    // the link connects.
    link->authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    link->connection().reConnect();
    return true;
}

// Tells whether the scenario's events have reached both consoles. Null consoles and consoles
// without devices count as not yet played, so it can be polled from the very start.
bool ClientInstallation::scenarioPlayed(const VadazPKU *main, const VadazPKU *second)
{
    if (!main || !second || main->devType.isEmpty() || second->devType.isEmpty())
        return false;
    const VadazStateMaps a = main->snapshot();
    const VadazStateMaps b = second->snapshot();
    // Zones and relays are only checked for presence, not for their state. The person counts must
    // match exactly: a sixth person on the main console makes this false again.
    return a.shState.contains(unit(2, 21)) && a.shState.contains(unit(3, 1)) && a.rlState.contains(unit(5, 3)) &&
           a.personReader.size() == 5 && b.shState.contains(unit(1, 1)) && b.personReader.size() == 1;
}

// Takes the length of one column file as the record count. The console number is padded to three
// digits, so console 5 would be looked up in P005. A negative file size counts as no records.
int ClientInstallation::serverRecords(quint8 console, char kind) const
{
    // One byte a record in the event code column.
    const QString column = rig.serverDir() +
                           QStringLiteral("/Events/P%1/").arg(int(console), 3, 10, QLatin1Char('0')) +
                           QLatin1Char(kind) + QStringLiteral("Event.bin");
    return int(qMax<qint64>(JournalFixtures::fileSize(column), 0));
}

// Keeps the event loop running while it waits, which lets the link receive data. It uses the link
// directly, so connectClient() must have succeeded first.
bool ClientInstallation::waitForConsoles(int timeoutMs)
{
    const bool ready = QTest::qWaitFor(
        [this] {
            return scenarioPlayed(console(mainConsole), console(secondConsole)) && !link->operatorName().isEmpty();
        },
        timeoutMs);
    if (ready)
        return true;
    // On a timeout the error text describes what did arrive, console by console, so a failed test
    // shows which part of the scenario is absent.
    QStringList seen;
    for (const quint8 number : {mainConsole, secondConsole}) {
        const VadazPKU *c = console(number);
        if (!c) {
            seen << QStringLiteral("console %1 missing").arg(number);
            continue;
        }
        const VadazStateMaps live = c->snapshot();
        QStringList zones;
        // Zone keys are printed in hex and states in decimal: key 0x0215 in state 4 reads 215=4.
        for (auto it = live.shState.cbegin(); it != live.shState.cend(); ++it)
            zones << QStringLiteral("%1=%2").arg(it.key(), 0, 16).arg(it.value());
        seen << QStringLiteral("console %1: %2 devices, zones %3, relays %4, persons %5")
                    .arg(number)
                    .arg(c->devType.size())
                    .arg(zones.join(QLatin1Char(' ')))
                    .arg(live.rlState.size())
                    .arg(QStringList(live.personReader.keys()).join(QStringLiteral(", ")));
    }
    seen << QStringLiteral("operator \"%1\"").arg(link->operatorName());
    return fail(seen.join(QLatin1Char('\n')));
}

// Removes the focus frame and the current cell, which would otherwise show in a saved picture. The
// selection itself stays.
void pictureView(QAbstractItemView *view)
{
    view->setFocusPolicy(Qt::NoFocus);
    // A view has no selection model until it is given a model.
    if (view->selectionModel())
        view->selectionModel()->clearCurrentIndex();
}

// QIcon has no equality operator, so the icon is judged by its pixels: it must be nearer to the
// style's apply icon than to its cancel icon. A tie gives false.
bool isApplyIcon(const QIcon &icon)
{
    QStyle *style = QApplication::style();
    return iconDistance(icon, style->standardIcon(QStyle::SP_DialogApplyButton)) <
           iconDistance(icon, style->standardIcon(QStyle::SP_DialogCancelButton));
}
