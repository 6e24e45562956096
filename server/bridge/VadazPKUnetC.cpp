#include "VadazPKUnetC.h"

#include "VadazEvent.h"

#include <QDateTime>
#include <QSet>

VadazPKUnetC::VadazPKUnetC() = default;

VadazPKUnetC::~VadazPKUnetC() = default;

void VadazPKUnetC::reset()
{
    Writer writer(*this);
    writer->clearReported();
    writer->deviceAgreg.clear();
    if (pku == 0)
        return;
    writer.notify(&VadazState::signalUpdateDeviceList, pku);
    writer.notify(&VadazState::signalUpdateDeviceState, pku, quint8(0));
    writer.notify(&VadazState::signalUpdateDeviceAgreg, pku, quint8(0));
    writer.notify(&VadazState::signalUpdateSh, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateRd, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateRl, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateEx, pku, quint16(0));
    writer.notify(&VadazState::signalUpdatePart, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateGPart, pku, quint16(0));
}

void VadazPKUnetC::setDeviceList(quint16 version, const QMap<quint8, quint8> &types,
                                 const QMap<quint8, quint16> &versions)
{
    Writer writer(*this);
    writer->pkuVersion = version;
    writer->deviceTypes = types;
    writer->deviceVersions = versions;
    writer.notify(&VadazState::signalUpdateDeviceList, pku);
    writer.notify(&VadazState::signalUpdateDeviceState, pku, quint8(0));

    QSet<quint16> partitions;
    const auto console = devPart.constFind(0);
    if (console != devPart.cend())
        partitions.insert(console.value());
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        const auto partition = devPart.constFind(it.key());
        if (partition != devPart.cend())
            partitions.insert(partition.value());
    }
    for (const quint16 partition : std::as_const(partitions))
        updatePart(partition);
}

void VadazPKUnetC::setDeviceStates(const QMap<quint8, quint16> &words)
{
    Writer writer(*this);
    const QList<quint8> known = writer->deviceWord.keys();
    for (const quint8 address : known) {
        if (!words.contains(address))
            setDeviceState(address, 0);
    }
    for (auto it = words.cbegin(); it != words.cend(); ++it)
        setDeviceState(it.key(), it.value());
    const QList<quint8> devices = writer->deviceTypes.keys();
    for (const quint8 address : devices) {
        if (writer->deviceWord.contains(address))
            continue;
        updatePart(devPart.value(address, 0));
        updateDeviceAgreg(address);
        writer.notify(&VadazState::signalUpdateDeviceState, pku, address);
    }
}

void VadazPKUnetC::setZoneStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    writer->shState = states;
    writer.notify(&VadazState::signalUpdateSh, pku, quint16(0));
    for (auto it = partName.cbegin(); it != partName.cend(); ++it)
        updatePart(it.key());
    for (auto it = devSh.cbegin(); it != devSh.cend(); ++it) {
        const quint8 address = it.key();
        if (isTypeRip(address))
            updateDeviceZones(address);
        else if (isTypeAspt(address))
            updateDeviceState(address);
        updateDeviceAgreg(address);
    }
}

void VadazPKUnetC::setExitStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    writer->exState = states;
    writer.notify(&VadazState::signalUpdateEx, pku, quint16(0));
    for (auto it = partName.cbegin(); it != partName.cend(); ++it)
        updatePart(it.key());
    for (auto it = devEx.cbegin(); it != devEx.cend(); ++it)
        updateDeviceAgreg(it.key());
}

void VadazPKUnetC::setRelayStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    writer->rlState = states;
    writer.notify(&VadazState::signalUpdateRl, pku, quint16(0));
}

void VadazPKUnetC::setReaderStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    writer->rdState = states;
    writer.notify(&VadazState::signalUpdateRd, pku, quint16(0));
}

void VadazPKUnetC::setPersonPlaces(const QMap<QString, quint16> &readers, const QMap<QString, quint16> &zones)
{
    Writer writer(*this);
    writer->personReader = readers;
    writer->personZone = zones;
    writer.notify(&VadazState::signalZone, pku, quint16(0), quint16(0), QString());
}

void VadazPKUnetC::setPersonPlace(quint16 reader, quint16 zone, const QString &person)
{
    Writer writer(*this);
    writer->personReader.insert(person, reader);
    writer->personZone.insert(person, zone);
    writer.notify(&VadazState::signalZone, pku, reader, zone, person);
}

bool VadazPKUnetC::setJournalStamp(VadazEvent &journal, qint64 stamp)
{
    return journal.setTimeStampAt(0, stamp != 0 ? stamp : QDateTime::currentMSecsSinceEpoch());
}
