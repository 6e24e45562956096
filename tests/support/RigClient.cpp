/*
 * Sets up a client with its own data folder, indexes, console registry and link, and compares what
 * it has stored with the journal files in a server's folder. start() builds the objects and loads
 * the cached console; two of the constructors then connect, one of them through a relay that
 * records the client's messages. journalBytes() turns the server's column files into record
 * images, the form in which the client's copies are compared. The comparisons stop at the first
 * mismatch and describe it in why, which must point at a string.
 */
#include "RigClient.h"

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "JournalFixtures.h"
#include "TcpRelay.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Both withholding methods put the workstation into this group, so a later call replaces the codes
// of an earlier one.
constexpr quint8 relayGroup = 2;
// Zone 2.4 as the relay group names it: a loop of console 200.
constexpr quint32 withheldZone = quint32(ClientRig::console) << 16 | quint32(ClientRig::zoneDevice) << 8 | 4;

// The common start of an object's two history files, to which the caller adds the ending: object
// 0x0204 gives a name of D002-S004, high byte first.
QString historyBase(const QString &programFolder, quint16 object)
{
    return QStringLiteral("%1/ADC/P%2/D%3-S%4")
        .arg(programFolder)
        .arg(ClientRig::console, 3, 10, QLatin1Char('0'))
        .arg(object >> 8, 3, 10, QLatin1Char('0'))
        .arg(object & 0xFF, 3, 10, QLatin1Char('0'));
}

// When one array is the start of the other, the result is the shorter length. Callers divide it by
// the image size to name the record: byte 40 of 18-byte events lies in record 2.
qsizetype firstDifference(const QByteArray &a, const QByteArray &b)
{
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
        ++i;
    return i;
}

} // namespace

RigClient::RigClient(ClientRig &rig, const QString &folder)
{
    start(folder);
    relayed = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), rig.serverPort());
    rig.attach(*client);
    // Set after attach(), so that the relay's port is the one the link uses and requests() sees
    // its traffic.
    client->setPeer(QHostAddress(QHostAddress::LocalHost), relayed->port());
    client->connection().reConnect();
}

// Connects straight to the server. Without a relay nothing is recorded, so requests() stays empty
// for this client.
RigClient::RigClient(const QString &folder, quint16 serverPort)
{
    start(folder);
    ClientRig::attach(*client, serverPort, &ownWorkstation);
    client->connection().reConnect();
}

// Makes no connection: the client shows only what the folder's cache holds.
RigClient::RigClient(const QString &folder)
{
    start(folder);
}

void RigClient::start(const QString &folder)
{
    // The data folder belongs to the program, not to this object, so it must be set before the
    // cache is touched, and the client started last decides it.
    AppPaths::setDataDir(folder);
    ClientCache::ensureCacheDirs();
    events = std::make_unique<VadazCEvents>();
    alarms = std::make_unique<VadazCAlarms>();
    consoles = std::make_unique<VadazCPKU>(events.get(), alarms.get());
    // A new folder has no record yet, and the console is then left to come from the server. The
    // cache is loaded before the link gets the registry, so a connection starts from the stored
    // state.
    if (QFile::exists(ClientCache::recordPath(consoleKey)))
        consoles->loadPKU(consoleKey);
    client = std::make_unique<VadazClient>();
    client->setRegistry(consoles.get());
}

RigClient::~RigClient()
{
    // The link goes first: it holds the registry; the registry before the indexes.
    client.reset();
    consoles.reset();
}

VadazPKU *RigClient::console() const
{
    return consoles->console(consoleKey);
}

QList<QByteArray> RigClient::requests() const
{
    QList<QByteArray> out;
    if (!relayed)
        return out;
    // Messages of the login and the two list requests that follow it are left out, so a test
    // counts only what came after.
    for (const QByteArray &m : relayed->clientMessages()) {
        const quint8 command = quint8(m.at(0));
        if (command != ClientMessage::Identify && command != ClientMessage::LoginAnswer &&
            command != ClientMessage::Version && command != ConsoleRequest::ConsoleList &&
            command != ClientMessage::PlanList)
            out << m;
    }
    return out;
}

// Changes the access data in memory only; withholdZones() also writes it to the server's folder.
void RigClient::withholdZone4(ClientRig &rig)
{
    rig.access().workstationRelayGroup[ClientRig::workstationNumber] = relayGroup;
    rig.access().relayGroupCodes[relayGroup] = {withheldZone};
    rig.access().relayGroupNames[QStringLiteral("Без шлейфа 2.4")] = relayGroup;
}

bool RigClient::withholdZones(ClientRig &rig, const QSet<quint8> &zones)
{
    AccessFiles &access = rig.access();
    // Names and codes are cleared first, so the new set replaces every group instead of adding to
    // them.
    access.relayGroupNames.clear();
    access.relayGroupCodes.clear();
    if (zones.isEmpty()) {
        // "Транслировать все": the workstation in no group.
        access.workstationRelayGroup.remove(ClientRig::workstationNumber);
    } else {
        QSet<quint32> codes;
        // Console, device and zone take a byte each from the third byte down: zone 4 of device 2
        // on console 200 is 0xC80204.
        for (const quint8 zone : zones)
            codes.insert(quint32(ClientRig::console) << 16 | quint32(ClientRig::zoneDevice) << 8 | zone);
        access.workstationRelayGroup[ClientRig::workstationNumber] = relayGroup;
        access.relayGroupCodes[relayGroup] = codes;
        access.relayGroupNames[QStringLiteral("Без части шлейфов")] = relayGroup;
    }
    // A rig without a server folder has nothing to write, which counts as success.
    return rig.serverDir().isEmpty() || access.write(rig.serverDir());
}

bool RigClient::withheld(const QByteArray &image, const QSet<quint8> &zones)
{
    const EventRecord r = EventRecord::fromBytes(image);
    return r.data.device == ClientRig::zoneDevice && zones.contains(r.data.unit);
}

// The kind is the first letter of the file names, so callers append the rest directly: 'e' and
// Date.bin give eDate.bin.
QString RigClient::journalPrefix(const QString &programFolder, char kind)
{
    return programFolder + QStringLiteral("/Events/P%1/").arg(ClientRig::console) + QLatin1Char(kind);
}

namespace {

// One column file, its name without the journal's prefix, and the bytes it holds for each record.
struct Column
{
    QString name;
    int width;
};

// The columns of a journal in the order of its record image: the record's eight, then the event
// journal's user number or the alarm journal's treatment.
QList<Column> imageColumns(bool alarms)
{
    // Order and widths fix the layout of an image: the shared columns take 16 bytes, an event has
    // 18 in all and an alarm 34. These sums must agree with the imageSize constants by which the
    // images are cut.
    QList<Column> columns = {{QStringLiteral("CDate.bin"), 4},  {QStringLiteral("Date.bin"), 4},
                             {QStringLiteral("Flags.bin"), 1},  {QStringLiteral("Event.bin"), 1},
                             {QStringLiteral("Device.bin"), 1}, {QStringLiteral("Unit.bin"), 1},
                             {QStringLiteral("Other1.bin"), 2}, {QStringLiteral("Other2.bin"), 2}};
    if (!alarms)
        return columns << Column{QStringLiteral("Paswd.bin"), 2};
    return columns << Column{QStringLiteral("Mark.bin"), 1} << Column{QStringLiteral("Level.bin"), 1}
                   << Column{QStringLiteral("Reasons.bin"), 2} << Column{QStringLiteral("Measures.bin"), 2}
                   << Column{QStringLiteral("DateR.bin"), 4} << Column{QStringLiteral("DateM.bin"), 4}
                   << Column{QStringLiteral("OperatorR.bin"), 2}
                   << Column{QStringLiteral("OperatorM.bin"), 2};
}

constexpr int recordColumns = 8;

} // namespace

// Works in two passes: the first reads the columns and settles the record count, the second
// spreads each column over the images.
QByteArray RigClient::journalBytes(const QString &prefix, bool alarms)
{
    const QList<Column> layout = imageColumns(alarms);
    QList<QByteArray> columns;
    // -1 means that no column has been read. The first one sets the count and the next seven can
    // only lower it: 40 bytes of CDate.bin allow 10 records, 9 bytes of Event.bin then make it 9.
    qint64 count = -1;
    int size = 0;
    for (int c = 0; c < layout.size(); ++c) {
        columns << JournalFixtures::readFile(prefix + layout.at(c).name);
        const int width = layout.at(c).width;
        size += width;
        // Only the record's columns count records; the others may be shorter (zero bytes then).
        if (c < recordColumns)
            count = count < 0 ? columns.last().size() / width
                              : qMin<qint64>(count, columns.last().size() / width);
        // Pads a short later column, so that the copying below never reads past its end. A longer
        // one keeps its tail, which is not copied.
        columns.last().resize(qMax<qsizetype>(columns.last().size(), qsizetype(count) * width), '\0');
    }
    // Needs no clearing, since the widths add up to size and the loops fill every byte.
    QByteArray images(qsizetype(count) * size, Qt::Uninitialized);
    int offset = 0;
    for (int c = 0; c < layout.size(); ++c) {
        const int width = layout.at(c).width;
        const char *from = columns.at(c).constData();
        // Column offset plus record start gives the place: the Event.bin byte of event 2 goes to 2
        // * 18 + 9 = 45.
        for (qint64 i = 0; i < count; ++i)
            std::memcpy(images.data() + i * size + offset, from + i * width, size_t(width));
        offset += width;
    }
    return images;
}

QList<QByteArray> RigClient::journalImages(const QString &prefix, bool alarms)
{
    const int size = alarms ? VadazAlarms::imageSize : VadazEvents::imageSize;
    const QByteArray bytes = journalBytes(prefix, alarms);
    QList<QByteArray> images;
    images.reserve(bytes.size() / size);
    // A tail shorter than one image is dropped.
    for (qsizetype at = 0; at + size <= bytes.size(); at += size)
        images << bytes.mid(at, size);
    return images;
}

// The reverse of journalBytes(): cuts the images into columns and adds each piece to the end of
// its file. Naming only some columns leaves the others shorter, as an append broken off halfway
// would. If a write fails, the columns before it have already grown.
bool RigClient::appendToColumns(const QString &prefix, const QList<QByteArray> &images, bool alarms,
                                const QStringList &only)
{
    int offset = 0;
    for (const Column &c : imageColumns(alarms)) {
        const int at = offset;
        // Moves on for skipped columns too, or the later ones would be cut from the wrong bytes.
        offset += c.width;
        if (!only.isEmpty() && !only.contains(c.name))
            continue;
        QByteArray bytes = JournalFixtures::readFile(prefix + c.name);
        for (const QByteArray &image : images)
            bytes += image.mid(at, c.width);
        if (!JournalFixtures::writeFile(prefix + c.name, bytes))
            return false;
    }
    return true;
}

// Asks for a complete copy: every record the workstation receives, the final counter and the text
// tables.
bool RigClient::copiesEqualTheServer(const QString &serverDir, QString *why)
{
    return compareWithTheServer(serverDir, true, why);
}

// Accepts a copy that is still behind, as long as what it holds matches the beginning of the
// server's journals. The text tables are not compared.
bool RigClient::copiesAreTheServersSoFar(const QString &serverDir, QString *why)
{
    return compareWithTheServer(serverDir, false, why);
}

// Checks events, alarms, text tables and index rows in that order; the later checks rely on the
// counts the earlier ones confirmed.
bool RigClient::compareWithTheServer(const QString &serverDir, bool whole, QString *why)
{
    VadazPKU *copy = console();
    if (!copy) {
        *why = QStringLiteral("no console");
        // With no console, only the comparison so far can pass, and only while both indexes are
        // empty. The text in why is set even then.
        return !whole && events->count() == 0 && alarms->count() == 0;
    }
    // The server's records, those the workstation receives (events) or sees (alarms, the others blank),
    // one after another as the copy's images are.
    // kept: the positions of those received in the server's journal.
    const auto received = [this](const QByteArray &server, int size, bool blank, QList<int> *kept) {
        QByteArray out;
        out.reserve(server.size());
        for (qsizetype at = 0; at + size <= server.size(); at += size) {
            // A view into the server's bytes without a copy, used only while they live.
            const QByteArray image = QByteArray::fromRawData(server.constData() + at, size);
            // The hidden set must name the zones the server really withholds, or the expected
            // counts are wrong.
            if (!withheld(image, hidden)) {
                out += image;
                *kept << int(at / size);
            } else if (blank) {
                // A withheld alarm keeps its place as zeros, so later alarms keep their numbers.
                // Withheld events are left out and the next ones close up.
                out += QByteArray(size, '\0');
            }
        }
        return out;
    };
    const QByteArray serverEvents = journalBytes(journalPrefix(serverDir, 'e'), false);
    const int serverCounter = int(serverEvents.size() / VadazEvents::imageSize);
    QList<int> kept;
    // From here on the name events means these bytes and hides the member index, which is reached
    // through eventsIndex().
    QByteArray events = received(serverEvents, VadazEvents::imageSize, false, &kept);
    int expectedEvents = int(kept.size());
    // The counter includes withheld records: with 10 on the server and 2 of them withheld, the
    // copy holds 8 events and its counter is 10.
    int expectedCounter = serverCounter;
    const int held = copy->events.count();
    // A copy with more events than expected skips this branch and fails the count check below, in
    // either mode.
    if (!whole && held <= expectedEvents) {
        // The counter went with the events held: past the last of them, and not past the next.
        expectedEvents = held;
        events.truncate(qsizetype(held) * VadazEvents::imageSize);
        // If the received events stand at 0, 1, 4 and 5 of 7 and the copy holds two, its counter
        // may be 2, 3 or 4: past record 1, while records 2 and 3 may or may not have been counted.
        const int least = held > 0 ? kept.at(held - 1) + 1 : 0;
        const int most = held < kept.size() ? kept.at(held) : serverCounter;
        const int counter = int(copy->events.counter());
        // A counter outside the range is set against the lowest allowed value, so the check below
        // fails and reports it.
        expectedCounter = counter >= least && counter <= most ? counter : least;
    }
    if (copy->events.count() != expectedEvents || copy->events.counter() != quint32(expectedCounter)) {
        *why = QStringLiteral("events %1 of %2, counter %3 of %4")
                   .arg(copy->events.count())
                   .arg(expectedEvents)
                   .arg(copy->events.counter())
                   .arg(expectedCounter);
        return false;
    }
    const QByteArray heldEvents = copy->events.recordImages(0, expectedEvents);
    if (heldEvents != events) {
        *why = QStringLiteral("event %1 differs")
                   .arg(firstDifference(heldEvents, events) / VadazEvents::imageSize);
        return false;
    }
    QByteArray serverAlarms = journalBytes(journalPrefix(serverDir, 'a'), true);
    int alarmCount = int(serverAlarms.size() / VadazAlarms::imageSize);
    // Cut before the blanking, so that the list of shown alarms covers just the records the copy
    // holds.
    if (!whole && copy->alarms.count() <= alarmCount) {
        alarmCount = copy->alarms.count();
        serverAlarms.truncate(qsizetype(alarmCount) * VadazAlarms::imageSize);
    }
    if (copy->alarms.count() != alarmCount) {
        *why = QStringLiteral("alarms %1 of %2").arg(copy->alarms.count()).arg(alarmCount);
        return false;
    }
    QList<int> shown;
    const QByteArray alarms = received(serverAlarms, VadazAlarms::imageSize, true, &shown);
    const QByteArray heldAlarms = copy->alarms.recordImages(0, alarmCount);
    if (heldAlarms != alarms) {
        *why = QStringLiteral("alarm %1 differs")
                   .arg(firstDifference(heldAlarms, alarms) / VadazAlarms::imageSize);
        return false;
    }
    const struct
    {
        VadazAlarms::Table table;
        const char *file;
        quint8 type;
    } tables[] = {{VadazAlarms::Table::Operators, "tOperator.bin", bindata::AlarmOperatorsFile},
                  {VadazAlarms::Table::Reasons, "tReasons.bin", bindata::ReasonTextsFile},
                  {VadazAlarms::Table::Measures, "tMeasures.bin", bindata::MeasureTextsFile}};
    for (const auto &t : tables) {
        if (!whole)
            break;
        QMap<quint16, QString> server;
        qint64 serverStamp = 0;
        const QString path = journalPrefix(serverDir, 'a') + QLatin1String(t.file);
        // A table the server never wrote stands for an empty one with stamp 0.
        if (QFile::exists(path))
            bindata::loadValue(path, t.type, server, serverStamp);
        qint64 stamp = 0;
        if (copy->alarms.textTable(t.table, &stamp) != server || stamp != serverStamp) {
            *why = QStringLiteral("table %1 differs").arg(QLatin1String(t.file));
            return false;
        }
    }
    // The indexes must hold this one console's rows and no others for the counts to agree.
    if (eventsIndex().count() != expectedEvents || alarmsIndex().count() != shown.size()) {
        *why = QStringLiteral("index rows %1 and %2").arg(eventsIndex().count()).arg(alarmsIndex().count());
        return false;
    }
    // The rows name the console's records in order: every event, every alarm not blanked.
    for (int r = 0; r < expectedEvents; ++r) {
        if (eventsIndex().localIndexAt(r) != r) {
            *why = QStringLiteral("event row %1 names record %2").arg(r).arg(eventsIndex().localIndexAt(r));
            return false;
        }
    }
    // Blanked alarms have no row, so rows and records drift apart: with alarm 2 of 0 to 3
    // withheld, row 2 names record 3.
    for (int r = 0; r < shown.size(); ++r) {
        if (alarmsIndex().localIndexAt(r) != shown.at(r)) {
            *why = QStringLiteral("alarm row %1 names record %2").arg(r).arg(alarmsIndex().localIndexAt(r));
            return false;
        }
    }
    return true;
}

bool RigClient::treatedAsTheServer(const QString &serverDir, QString *why)
{
    // The list starts with an 8-byte little-endian stamp, followed by one bit for each alarm.
    const QByteArray file = JournalFixtures::readFile(
        journalPrefix(serverDir, 'a') +
        QStringLiteral("Treated-%1.bin").arg(ClientRig::workstationNumber, 3, 10, QLatin1Char('0')));
    if (file.size() < 8) {
        *why = QStringLiteral("no treated list on the server");
        return false;
    }
    // The console must already be present; this comparison does not check for it.
    VadazLocalAlarms &local = console()->alarms;
    const qint64 stamp = qFromLittleEndian<qint64>(file.constData());
    if (local.treatedStamp() != stamp) {
        *why = QStringLiteral("stamp %1 of %2").arg(local.treatedStamp()).arg(stamp);
        return false;
    }
    const QByteArray bits = file.mid(8);
    int marked = 0;
    for (int i = 0; i < local.count(); ++i) {
        // Bits count from the lowest: alarm 10 is bit 2 of byte 1. An alarm past the end of the
        // list counts as not treated.
        const bool treated = i / 8 < bits.size() && (quint8(bits.at(i / 8)) >> (i % 8) & 1);
        if (local.isTreated(0, i) != treated) {
            *why = QStringLiteral("alarm %1: %2 on the server").arg(i).arg(treated);
            return false;
        }
        marked += treated;
    }
    if (marked == 0)
        *why = QStringLiteral("none marked");
    // Two lists that agree but mark nothing still give false, so a test cannot pass on an empty
    // list.
    return marked > 0;
}

bool RigClient::historyAsTheServer(const QString &serverDir, quint16 object, QString *why)
{
    const QString base = historyBase(serverDir, object);
    QByteArray values = JournalFixtures::readFile(base + QStringLiteral("A.bin"));
    QByteArray dates = JournalFixtures::readFile(base + QStringLiteral("D.bin"));
    // A record is one value byte and four date bytes, and only those complete in both files count:
    // 9 values with 35 date bytes make 8.
    const int n = int(qMin<qsizetype>(values.size(), dates.size() / 4));
    VadazPKU *copy = console();
    // -1 for a missing console matches no count, not even that of an empty history.
    const int held = copy ? copy->adc.recordCount(object) : -1;
    if (held != n) {
        *why = QStringLiteral("history %1 of %2 records").arg(held).arg(n);
        return false;
    }
    if (copy->adc.valueBytes(object, 0, n) != values.left(n) ||
        copy->adc.dateBytes(object, 0, n) != dates.left(4 * n)) {
        *why = QStringLiteral("history differs");
        return false;
    }
    return true;
}
