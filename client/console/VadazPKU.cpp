/*
 * Turns an operator's actions on one console into requests through its server link and drops them
 * while no link is set. Partition commands are first resolved to zones and then take the same path
 * as zone commands. Relay rights are decided in two stages, first by the configuration and then by
 * the link. The notes and the address list are local state beside the tables of the base class.
 */
#include "VadazPKU.h"

#include "ClientCache.h"
#include "DisplayLookups.h"
#include "VadazClientA.h"

#include <QFile>

VadazPKU::VadazPKU()
{
    // The key is still 0: nothing is announced.
    reset();
}

VadazPKU::~VadazPKU() = default;

void VadazPKU::controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1, quint16 time2)
{
    if (serverLink)
        serverLink->controlRelay(consoleNumber(), relay, action, program, time1, time2);
}

void VadazPKU::controlReader(quint16 reader, quint8 action)
{
    if (serverLink)
        serverLink->controlReader(consoleNumber(), reader, action);
}

void VadazPKU::controlShs(const QSet<quint16> &zones, quint8 action)
{
    if (serverLink)
        serverLink->controlObjectSet(consoleNumber(), zones, action);
}

void VadazPKU::controlParts(const QSet<quint16> &parts, quint8 action)
{
    // A set, so a zone shared by partitions is requested once: partitions with zones {5, 6} and
    // {6, 7} give {5, 6, 7}.
    QSet<quint16> zones;
    for (const quint16 part : parts) {
        // A partition without an entry in partSh is skipped and the others still go out.
        const auto list = partSh.constFind(part);
        if (list == partSh.cend())
            continue;
        for (const quint16 zone : list.value())
            zones.insert(zone);
    }
    controlShs(zones, action);
}

void VadazPKU::sendDeviceBeep(quint8 address, quint8 action)
{
    if (serverLink)
        serverLink->sendDeviceBeep(consoleNumber(), address, action);
}

void VadazPKU::sendDeviceText(quint8 address, const QString &text)
{
    if (serverLink)
        serverLink->sendDeviceText(consoleNumber(), address, text);
}

void VadazPKU::requestADC(const QSet<quint16> &objects, quint8 kind)
{
    if (serverLink)
        serverLink->requestValues(consoleNumber(), objects, kind);
}

bool VadazPKU::relayTakesCommands(quint16 relay) const
{
    // The low byte is the relay's number and the high byte its device: key 0x0503 is relay 3 of
    // device 5, refused when that device has actuator 1 or 2.
    const quint8 number = relay & 0xFF;
    for (const quint8 actuator : devActuator.value(quint8(relay >> 8))) {
        if (number == actuator + 1 || number == actuator + 2)
            return false;
    }
    return true;
}

bool VadazPKU::canControlRelay(quint16 relay) const
{
    // The order matters: the link must be tested before it is dereferenced.
    return relayTakesCommands(relay) && serverLink && serverLink->checkAccess3(consoleNumber(), relay);
}

void VadazPKU::setNotes(const QMap<quint16, QString> &notes)
{
    partitionNotes.replace(ClientCache::notesFilePath(pku), notes);
    emit signalUpdatePart(pku, 0);
}

void VadazPKU::loadNotes()
{
    partitionNotes.load(ClientCache::notesFilePath(pku));
}

void VadazPKU::resetStates()
{
    // Cleared before reset() so that its announcements don't find the old list. It stays empty
    // until deviceAddresses() rebuilds it.
    addresses.clear();
    reset();
}

QString deviceModelName(const VadazState &console, bool configured)
{
    const quint16 version = configured ? console.versionPKU : console.snapshot().pkuVersion;
    if (version == 0)
        return QString();
    const QString model = version < 200 ? QStringLiteral("V3000") : QStringLiteral("V3000М");
    return QStringLiteral("%1 (вер. %2)").arg(model, versionText(version));
}
