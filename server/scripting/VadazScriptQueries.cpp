// The script object's queries of a console's configuration and live state (ScriptQueries, shared with
// the operator client), and its measurement requests.

#include "VadazScript.h"

#include "ScriptQueries.h"
#include "VadazPKUnetS.h"

using ScriptQueries::objectKey;

// Lists the numbers of the consoles in the map, widened from quint8 to the int that the other list
// queries return too.
QList<int> VadazScript::getListPKU()
{
    QList<int> keys;
    // The member is read once into a local, so the test and the loop use the same pointer. Without
    // a map the list comes back empty.
    if (const PkuMap *map = pkuMap) {
        for (const quint8 number : map->keys())
            keys.append(number);
    }
    return keys;
}

// The result of console() is passed on unchecked, null included, so what a script gets for an
// unknown console number is decided in ScriptQueries and not here. The other queries that delegate
// to it do the same.
QList<int> VadazScript::getListDevices(uchar numPKU)
{
    return ScriptQueries::devices(console(numPKU));
}

QList<int> VadazScript::getListParts(uchar numPKU)
{
    return ScriptQueries::parts(console(numPKU));
}

QList<int> VadazScript::getListGParts(uchar numPKU)
{
    return ScriptQueries::groups(console(numPKU));
}

// part is a partition's own number, not a key made of device and unit, so the partition queries
// have no overload that takes a device.
QList<int> VadazScript::getListPartSh(uchar numPKU, ushort part)
{
    return ScriptQueries::partZones(console(numPKU), part);
}

QList<int> VadazScript::getListPartExit(uchar numPKU, ushort part)
{
    return ScriptQueries::partExits(console(numPKU), part);
}

QList<int> VadazScript::getListPartDev(uchar numPKU, ushort part)
{
    return ScriptQueries::partDevices(console(numPKU), part);
}

// gpart is the number of a group, a separate kind from the partitions it holds; getListGParts
// gives the groups and this gives the partitions of one.
QList<int> VadazScript::getListGPartParts(uchar numPKU, ushort gpart)
{
    return ScriptQueries::groupParts(console(numPKU), gpart);
}

QList<int> VadazScript::getListSh(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceZones(console(numPKU), dev);
}

QList<int> VadazScript::getListExit(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceExits(console(numPKU), dev);
}

QList<int> VadazScript::getListRelay(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceRelays(console(numPKU), dev);
}

QList<int> VadazScript::getListReader(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceReaders(console(numPKU), dev);
}

// Reads the field straight from the console object instead of going through ScriptQueries, so it
// needs a null test of its own.
int VadazScript::getPKUVersion(uchar numPKU)
{
    const VadazPKUnetS *pku = console(numPKU);
    // An unknown console reads as version 0, and a script can't tell it from a console whose
    // version is still 0.
    return pku ? pku->versionPKU : 0;
}

QString VadazScript::getPKUTypeStr(uchar numPKU)
{
    return ScriptQueries::consoleType(console(numPKU));
}

QString VadazScript::getPKUDescription(uchar numPKU)
{
    return ScriptQueries::consoleDescription(console(numPKU));
}

QString VadazScript::getDeviceDescription(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceDescription(console(numPKU), dev);
}

QString VadazScript::getDeviceTypeStr(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceTypeName(console(numPKU), dev);
}

// The numeric type, for comparisons in a script; getDeviceTypeStr gives the name of the same
// device's type.
int VadazScript::getDeviceType(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceType(console(numPKU), dev);
}

int VadazScript::getDeviceVersion(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceVersion(console(numPKU), dev);
}

int VadazScript::getDevicePart(uchar numPKU, uchar dev)
{
    return ScriptQueries::devicePart(console(numPKU), dev);
}

// Tamper and power belong to the device as a whole, so both are looked up by its address alone,
// without a unit number.
int VadazScript::getDeviceTamperState(uchar numPKU, uchar dev)
{
    return ScriptQueries::deviceTamperState(console(numPKU), dev);
}

int VadazScript::getDevicePowerState(uchar numPKU, uchar dev)
{
    return ScriptQueries::devicePowerState(console(numPKU), dev);
}

// fsh is the combined key that objectKey makes from a device and a zone number. The overload with
// dev and sh builds it and calls this one, so a change here reaches both.
int VadazScript::getShState(uchar numPKU, ushort fsh)
{
    return ScriptQueries::zoneState(console(numPKU), fsh);
}

int VadazScript::getShPart(uchar numPKU, ushort fsh)
{
    return ScriptQueries::zonePart(console(numPKU), fsh);
}

QString VadazScript::getShDescription(uchar numPKU, ushort fsh)
{
    return ScriptQueries::zoneDescription(console(numPKU), fsh);
}

// The number of arguments picks the overload. A uchar converts silently to ushort, so leaving out
// dev would still compile and pass the zone number alone as the whole key.
int VadazScript::getShState(uchar numPKU, uchar dev, uchar sh)
{
    return getShState(numPKU, objectKey(dev, sh));
}

int VadazScript::getShPart(uchar numPKU, uchar dev, uchar sh)
{
    return getShPart(numPKU, objectKey(dev, sh));
}

QString VadazScript::getShDescription(uchar numPKU, uchar dev, uchar sh)
{
    return getShDescription(numPKU, objectKey(dev, sh));
}

// Only starts the measurement: nothing is returned, and an unknown console is passed over
// silently. The other three requests differ from this one just in the selector given to
// requestParam.
void VadazScript::requestShADC(uchar numPKU, ushort fsh)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->requestParam(fsh, VadazPKUnetS::AdcValue);
}

void VadazScript::requestShADC(uchar numPKU, uchar dev, uchar sh)
{
    requestShADC(numPKU, objectKey(dev, sh));
}

// Takes the same zone key as requestShADC; the selector alone decides which of the zone's values
// is asked for.
void VadazScript::requestDust(uchar numPKU, ushort fsh)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->requestParam(fsh, VadazPKUnetS::DustValue);
}

void VadazScript::requestCount(uchar numPKU, ushort fsh)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->requestParam(fsh, VadazPKUnetS::CounterValue);
}

void VadazScript::requestInterval(uchar numPKU, ushort fsh)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->requestParam(fsh, VadazPKUnetS::IntervalValue);
}

void VadazScript::requestDust(uchar numPKU, uchar dev, uchar sh)
{
    requestDust(numPKU, objectKey(dev, sh));
}

void VadazScript::requestCount(uchar numPKU, uchar dev, uchar sh)
{
    requestCount(numPKU, objectKey(dev, sh));
}

void VadazScript::requestInterval(uchar numPKU, uchar dev, uchar sh)
{
    requestInterval(numPKU, objectKey(dev, sh));
}

// Relays and exits are both addressed through frl, and the key itself does not tell which kind is
// meant. The method called decides that, so a key taken from getListExit belongs with getExitState
// and not with this one.
int VadazScript::getRelayState(uchar numPKU, ushort frl)
{
    return ScriptQueries::relayState(console(numPKU), frl);
}

int VadazScript::getExitState(uchar numPKU, ushort frl)
{
    return ScriptQueries::exitState(console(numPKU), frl);
}

// Exits have a partition query as zones do; for relays there is none here.
int VadazScript::getExitPart(uchar numPKU, ushort frl)
{
    return ScriptQueries::exitPart(console(numPKU), frl);
}

QString VadazScript::getRelayDescription(uchar numPKU, ushort frl)
{
    return ScriptQueries::relayDescription(console(numPKU), frl);
}

int VadazScript::getRelayState(uchar numPKU, uchar dev, uchar rl)
{
    return getRelayState(numPKU, objectKey(dev, rl));
}

int VadazScript::getExitState(uchar numPKU, uchar dev, uchar rl)
{
    return getExitState(numPKU, objectKey(dev, rl));
}

int VadazScript::getExitPart(uchar numPKU, uchar dev, uchar rl)
{
    return getExitPart(numPKU, objectKey(dev, rl));
}

QString VadazScript::getRelayDescription(uchar numPKU, uchar dev, uchar rl)
{
    return getRelayDescription(numPKU, objectKey(dev, rl));
}

// Readers use the same kind of key as zones and relays, so again the method and not the key says
// which kind of unit is read.
int VadazScript::getReaderState(uchar numPKU, ushort frd)
{
    return ScriptQueries::readerState(console(numPKU), frd);
}

int VadazScript::getReaderState(uchar numPKU, uchar dev, uchar rd)
{
    return getReaderState(numPKU, objectKey(dev, rd));
}

QString VadazScript::getReaderDescription(uchar numPKU, ushort frd)
{
    return ScriptQueries::readerDescription(console(numPKU), frd);
}

QString VadazScript::getReaderDescription(uchar numPKU, uchar dev, uchar rd)
{
    return getReaderDescription(numPKU, objectKey(dev, rd));
}

// Takes a partition number, so unlike the zone, relay and reader queries it has no second form
// that packs a key.
int VadazScript::getPartState(uchar numPKU, ushort part)
{
    return ScriptQueries::partState(console(numPKU), part);
}

QString VadazScript::getPartDescription(uchar numPKU, ushort part)
{
    return ScriptQueries::partDescription(console(numPKU), part);
}
