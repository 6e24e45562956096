#include "VadazCPKU.h"

#include "ClientCache.h"
#include "DeviceTexts.h"
#include "OpenFileLimit.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazEvent.h"
#include "VadazPKU.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

// Sorts list entries by the number before their first blank; equal numbers keep their order.
void sortByNumber(QStringList &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char(' '), 0, 0).toLongLong() <
               b.section(QLatin1Char(' '), 0, 0).toLongLong();
    });
}

} // namespace

VadazCPKU::VadazCPKU(VadazCEvents *events, VadazCAlarms *alarms, QObject *parent)
    : QObject(parent), eventsIndex(events), alarmsIndex(alarms)
{
    ClientCache::useCacheFolders();
}

VadazCPKU::~VadazCPKU()
{
    // The views hold the consoles through weak pointers: they go now, not later; the indexes that
    // outlive the registry stop reading their journals.
    for (auto it = consoleMap.cbegin(); it != consoleMap.cend(); ++it) {
        if (eventsIndex)
            eventsIndex->releaseJournal(it.key());
        if (alarmsIndex)
            alarmsIndex->releaseJournal(it.key());
    }
    consoleCopies.clear();
    qDeleteAll(consoleMap);
    consoleMap.clear();
    consolesByServer.clear();
}

VadazPKU *VadazCPKU::getPKU(quint16 key)
{
    if (VadazPKU *known = consoleMap.value(key))
        return known;
    // Each console keeps its journal columns open: more consoles than the limit allows would end the
    // program at the first journal that cannot be opened.
    const int consoles = int(consoleMap.size()) + 1;
    if (OpenFileLimit::needed(consoles) > OpenFileLimit::current())
        OpenFileLimit::raiseFor(consoles);
    auto *console = new VadazPKU;
    console->pku = key;
    console->events.open(console, false, key);
    console->alarms.open(console, true, key);
    // A measurement folder that cannot be made shows when a history is written.
    console->adc.open(key);
    consoleMap.insert(key, console);
    consoleCopies.enter(key, console);
    consolesByServer[quint8(key >> 8)].append(char(key & 0xFF));
    return console;
}

void VadazCPKU::loadPKU(quint16 key)
{
    VadazPKU *console = getPKU(key);
    // Only a record read whole replaces the console's record and stamp: a stamp kept from a damaged
    // file would match the server's and the record would never be fetched again.
    if (!loadVadazData(*console, ClientCache::recordPath(key)))
        return;
    console->events.configReplaced();
    console->alarms.configReplaced();
    console->loadNotes();
    // The indexes are connected to the journals before the registry's relays, so a view told of new
    // records finds them merged already.
    if (eventsIndex)
        eventsIndex->registerJournal(key, &console->events);
    if (alarmsIndex)
        alarmsIndex->registerJournal(key, &console->alarms);
    relaySignals(console);
    emit signalUpdateCPKU();
}

void VadazCPKU::relaySignals(VadazPKU *console)
{
    // A reload connects again: drop the earlier relays first, so every change is relayed once.
    dropRelays(console);
    const VadazState *state = console;
    connect(state, &VadazState::signalPollFinished, this, &VadazCPKU::signalPollFinished);
    connect(state, &VadazState::signalUpdateDeviceList, this, &VadazCPKU::signalUpdateDeviceList);
    connect(state, &VadazState::signalUpdateDeviceState, this, &VadazCPKU::signalUpdateDeviceState);
    connect(state, &VadazState::signalUpdateDeviceAgreg, this, &VadazCPKU::signalUpdateDeviceAgreg);
    connect(state, &VadazState::signalUpdateSh, this, &VadazCPKU::signalUpdateSh);
    connect(state, &VadazState::signalUpdateRd, this, &VadazCPKU::signalUpdateRd);
    connect(state, &VadazState::signalUpdateRl, this, &VadazCPKU::signalUpdateRl);
    connect(state, &VadazState::signalUpdateEx, this, &VadazCPKU::signalUpdateEx);
    connect(state, &VadazState::signalUpdatePart, this, &VadazCPKU::signalUpdatePart);
    connect(state, &VadazState::signalUpdateGPart, this, &VadazCPKU::signalUpdateGPart);
    connect(&console->adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC), this,
            qOverload<ushort, ushort, uchar>(&VadazCPKU::signalUpdateADC));
    connect(&console->adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC), this,
            qOverload<ushort, ushort>(&VadazCPKU::signalUpdateADC));
    connect(&console->adc, &VadazADC::signalUpdateADCV, this, &VadazCPKU::signalUpdateADCV);
    // Only alarms that came: a treatment fetched or a copy emptied brings no window forward.
    connect(&console->alarms, &VadazLocalAlarms::signalNewAlarms, this, &VadazCPKU::signalUpdateAlarms);
    connect(&console->events, &VadazIEvents::signalUpdateEvents, this, &VadazCPKU::signalUpdateEvents);
    connect(&console->events, &VadazEvents::signalUpdateTableName, this, &VadazCPKU::signalUpdateTableName);
}

void VadazCPKU::dropRelays(VadazPKU *console)
{
    const VadazState *state = console;
    disconnect(state, nullptr, this, nullptr);
    disconnect(&console->adc, nullptr, this, nullptr);
    disconnect(&console->alarms, nullptr, this, nullptr);
    disconnect(&console->events, nullptr, this, nullptr);
}

void VadazCPKU::removePKU(quint16 key)
{
    bool changed = false;
    if (VadazPKU *console = consoleMap.take(key)) {
        consoleCopies.remove(key);
        QByteArray &numbers = consolesByServer[quint8(key >> 8)];
        const int at = numbers.indexOf(char(key & 0xFF));
        if (at >= 0)
            numbers.remove(at, 1);
        dropRelays(console);
        console->deleteLater();
        changed = true;
    }
    // Rows of the console leave the indexes (a rebuild follows), also for a console of an earlier run
    // that was never loaded in this one.
    if (eventsIndex)
        eventsIndex->unregisterJournal(key);
    if (alarmsIndex)
        alarmsIndex->unregisterJournal(key);
    // The journals go with the console; its notes and measurement histories stay for a later return.
    QDir journals(VadazEvent::folderPath(key));
    if (journals.exists() && !journals.removeRecursively())
        qCritical("[VadazCPKU::removePKU] %s", qUtf8Printable(journals.path()));
    const QString record = ClientCache::recordPath(key);
    if (QFile::exists(record) && !QFile::remove(record))
        qCritical("[VadazCPKU::removePKU] %s", qUtf8Printable(record));
    if (changed)
        emit signalUpdateCPKU();
}

QStringList VadazCPKU::userFilterList(quint16 key) const
{
    QStringList names;
    if (key != 0) {
        if (VadazPKU *console = consoleMap.value(key))
            names = console->events.nameTable().values();
    } else {
        QSet<QString> all;
        for (VadazPKU *console : consoleMap) {
            const QMap<quint16, QString> table = console->events.nameTable();
            for (const QString &name : table)
                all.insert(name);
        }
        names = QStringList(all.cbegin(), all.cend());
    }
    names.sort();
    names.prepend(QStringLiteral("Все сотрудники"));
    return names;
}

QStringList VadazCPKU::partFilterList(quint16 key) const
{
    QStringList entries;
    for (auto it = consoleMap.cbegin(); it != consoleMap.cend(); ++it) {
        if (key != 0 && it.key() != key)
            continue;
        const VadazPKU *console = it.value();
        for (auto part = console->partName.cbegin(); part != console->partName.cend(); ++part)
            entries << QStringLiteral("%1 %2").arg(part.key()).arg(console->partDescription(part.key()));
    }
    sortByNumber(entries);
    entries.prepend(QStringLiteral("Все разделы"));
    return entries;
}

QStringList VadazCPKU::deviceList(quint16 key) const
{
    QStringList entries;
    const VadazPKU *console = consoleMap.value(key);
    if (!console)
        return entries;
    for (auto it = console->devType.cbegin(); it != console->devType.cend(); ++it)
        entries << QStringLiteral("%1 %2").arg(it.key()).arg(deviceDescription(*console, it.key()));
    return entries;
}

QStringList VadazCPKU::entriesOf(quint16 key, QStringList (VadazCPKU::*list)(quint16) const) const
{
    if (key != 0)
        return (this->*list)(key);
    QStringList entries;
    for (auto it = consoleMap.cbegin(); it != consoleMap.cend(); ++it)
        entries += (this->*list)(it.key());
    return entries;
}

QStringList VadazCPKU::deviceFilterList(quint16 key) const
{
    QStringList entries = entriesOf(key, &VadazCPKU::deviceList);
    sortByNumber(entries);
    entries.prepend(QStringLiteral("ПКУ"));
    entries.prepend(QStringLiteral("Все приборы"));
    return entries;
}

QStringList VadazCPKU::readerList(quint16 key) const
{
    QStringList entries;
    const VadazPKU *console = consoleMap.value(key);
    if (!console)
        return entries;
    const QMap<quint8, quint8> reported = console->snapshot().deviceTypes;
    for (auto it = console->devType.cbegin(); it != console->devType.cend(); ++it) {
        const quint8 address = it.key();
        const quint8 type = reported.value(address, it.value());
        if (!hasReaders(type))
            continue;
        const int readers = console->devRd.value(address).size() % 256;
        if (readers == 0 || readers == 255)
            continue;
        for (int i = 1; i <= readers; ++i) {
            const quint16 reader = quint16(address << 8 | i);
            entries << QStringLiteral("%1/%2 %3").arg(address).arg(i).arg(console->rdDescr.value(reader));
        }
    }
    return entries;
}

QStringList VadazCPKU::readerFilterList(quint16 key) const
{
    return QStringList{QStringLiteral("Все считыватели")} + entriesOf(key, &VadazCPKU::readerList);
}
