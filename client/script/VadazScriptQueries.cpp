// The client script object's queries of a console's configuration and live state (ScriptQueries,
// shared with the server) and its value requests, which go to the console's server.

#include "VadazScript.h"

#include "ScriptQueries.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"

using ScriptQueries::objectKey;

QList<int> VadazScript::getListPKU()
{
    // Stays empty while no registry is set. The keys are the numPKU values that the other calls
    // take: console 5 of server 1 is (1 << 8) | 5 = 261.
    QList<int> keys;
    if (registry) {
        for (const quint16 key : registry->consoles().keys())
            keys.append(key);
    }
    return keys;
}

// The common end of the value requests, with kind choosing which value is asked for. Nothing is
// returned to the script: measured values reach it later as signals, through the connections made
// in setConsoles.
void VadazScript::requestValue(ushort numPKU, ushort fsh, quint8 kind)
{
    if (VadazPKU *pku = console(numPKU))
        pku->requestADC({fsh}, kind);
}

QList<int> VadazScript::getListDevices(ushort numPKU)
{
    // The console pointer is handed on even when it is null, here and in the other list queries,
    // so the answer for an unknown console is decided in ScriptQueries.
    return ScriptQueries::devices(console(numPKU));
}

QList<int> VadazScript::getListParts(ushort numPKU)
{
    return ScriptQueries::parts(console(numPKU));
}

QList<int> VadazScript::getListGParts(ushort numPKU)
{
    return ScriptQueries::groups(console(numPKU));
}

QList<int> VadazScript::getListPartSh(ushort numPKU, ushort part)
{
    // part is a partition number within this console, not a key that includes the console.
    return ScriptQueries::partZones(console(numPKU), part);
}

QList<int> VadazScript::getListPartExit(ushort numPKU, ushort part)
{
    return ScriptQueries::partExits(console(numPKU), part);
}

QList<int> VadazScript::getListPartDev(ushort numPKU, ushort part)
{
    return ScriptQueries::partDevices(console(numPKU), part);
}

QList<int> VadazScript::getListGPartParts(ushort numPKU, ushort gpart)
{
    // Gives the members of one group, whose number comes from the same console's getListGParts.
    return ScriptQueries::groupParts(console(numPKU), gpart);
}

QList<int> VadazScript::getListSh(ushort numPKU, uchar dev)
{
    // Takes a plain device number, while the state queries further down take a zone key or a
    // device and zone pair.
    return ScriptQueries::deviceZones(console(numPKU), dev);
}

QList<int> VadazScript::getListExit(ushort numPKU, uchar dev)
{
    return ScriptQueries::deviceExits(console(numPKU), dev);
}

QList<int> VadazScript::getListRelay(ushort numPKU, uchar dev)
{
    return ScriptQueries::deviceRelays(console(numPKU), dev);
}

QList<int> VadazScript::getListReader(ushort numPKU, uchar dev)
{
    return ScriptQueries::deviceReaders(console(numPKU), dev);
}

int VadazScript::getPKUVersion(ushort numPKU)
{
    const VadazPKU *pku = console(numPKU);
    // This query reads the console object itself, so it needs its own null test; an unknown
    // console gives 0.
    if (!pku)
        return 0;
    // Read once into a local, so the value tested is the value returned. Zero means nothing
    // reported yet: with 0 reported and 204 configured the result is 204, with 205 reported it is
    // 205.
    const quint16 reported = pku->snapshot().pkuVersion;
    return reported != 0 ? reported : pku->versionPKU;
}

QString VadazScript::getPKUTypeStr(ushort numPKU)
{
    // Like the other text queries, it leaves the unknown console to ScriptQueries.
    return ScriptQueries::consoleType(console(numPKU));
}

QString VadazScript::getPKUDescription(ushort numPKU)
{
    return ScriptQueries::consoleDescription(console(numPKU));
}

QString VadazScript::getDeviceDescription(ushort numPKU, uchar dev)
{
    return ScriptQueries::deviceDescription(console(numPKU), dev);
}

QString VadazScript::getDeviceTypeStr(ushort numPKU, uchar dev)
{
    return ScriptQueries::deviceTypeName(console(numPKU), dev);
}

int VadazScript::getDeviceType(ushort numPKU, uchar dev)
{
    // The numeric type; getDeviceTypeStr gives the name for the same device.
    return ScriptQueries::deviceType(console(numPKU), dev);
}

int VadazScript::getDeviceVersion(ushort numPKU, uchar dev)
{
    return ScriptQueries::deviceVersion(console(numPKU), dev);
}

int VadazScript::getDevicePart(ushort numPKU, uchar dev)
{
    return ScriptQueries::devicePart(console(numPKU), dev);
}

int VadazScript::getDeviceTamperState(ushort numPKU, uchar dev)
{
    return ScriptQueries::deviceTamperState(console(numPKU), dev);
}

int VadazScript::getDevicePowerState(ushort numPKU, uchar dev)
{
    return ScriptQueries::devicePowerState(console(numPKU), dev);
}

int VadazScript::getShState(ushort numPKU, ushort fsh)
{
    // Reads the client's copy of the state and sends nothing to the server, so the answer is as
    // recent as the last update received.
    return ScriptQueries::zoneState(console(numPKU), fsh);
}

int VadazScript::getShPart(ushort numPKU, ushort fsh)
{
    return ScriptQueries::zonePart(console(numPKU), fsh);
}

QString VadazScript::getShDescription(ushort numPKU, ushort fsh)
{
    return ScriptQueries::zoneDescription(console(numPKU), fsh);
}

int VadazScript::getShState(ushort numPKU, uchar dev, uchar sh)
{
    // Two arguments select the overload with a ready key. For getShState(261, 3, 7), objectKey(3,
    // 7) becomes fsh, and zoneState looks it up in console 261.
    return getShState(numPKU, objectKey(dev, sh));
}

int VadazScript::getShPart(ushort numPKU, uchar dev, uchar sh)
{
    return getShPart(numPKU, objectKey(dev, sh));
}

QString VadazScript::getShDescription(ushort numPKU, uchar dev, uchar sh)
{
    return getShDescription(numPKU, objectKey(dev, sh));
}

void VadazScript::requestShADC(ushort numPKU, ushort fsh)
{
    // Kind 0 is the plain ADC request; dust, count and interval pass named kinds along the same
    // path.
    requestValue(numPKU, fsh, 0);
}

void VadazScript::requestShADC(ushort numPKU, uchar dev, uchar sh)
{
    // Goes through the keyed overload and not straight to requestValue, so the kind is chosen in
    // one place.
    requestShADC(numPKU, objectKey(dev, sh));
}

void VadazScript::requestDust(ushort numPKU, ushort fsh)
{
    // Differs from requestShADC only in the kind sent.
    requestValue(numPKU, fsh, dustValue);
}

void VadazScript::requestCount(ushort numPKU, ushort fsh)
{
    requestValue(numPKU, fsh, counterValue);
}

void VadazScript::requestInterval(ushort numPKU, ushort fsh)
{
    requestValue(numPKU, fsh, intervalValue);
}

void VadazScript::requestDust(ushort numPKU, uchar dev, uchar sh)
{
    // As with requestShADC, the pair becomes a key first and the keyed overload adds the kind.
    requestDust(numPKU, objectKey(dev, sh));
}

void VadazScript::requestCount(ushort numPKU, uchar dev, uchar sh)
{
    requestCount(numPKU, objectKey(dev, sh));
}

void VadazScript::requestInterval(ushort numPKU, uchar dev, uchar sh)
{
    requestInterval(numPKU, objectKey(dev, sh));
}

int VadazScript::getRelayState(ushort numPKU, ushort frl)
{
    // Relays and exits take the same form of key, frl, but are answered by separate queries; this
    // one gives the relay's state.
    return ScriptQueries::relayState(console(numPKU), frl);
}

int VadazScript::getExitState(ushort numPKU, ushort frl)
{
    // Asks for the state as an exit, which is a different query from relayState even for the same
    // key.
    return ScriptQueries::exitState(console(numPKU), frl);
}

int VadazScript::getExitPart(ushort numPKU, ushort frl)
{
    return ScriptQueries::exitPart(console(numPKU), frl);
}

QString VadazScript::getRelayDescription(ushort numPKU, ushort frl)
{
    return ScriptQueries::relayDescription(console(numPKU), frl);
}

int VadazScript::getRelayState(ushort numPKU, uchar dev, uchar rl)
{
    // The device and relay pair is turned into frl by objectKey, as for zones.
    return getRelayState(numPKU, objectKey(dev, rl));
}

int VadazScript::getExitState(ushort numPKU, uchar dev, uchar rl)
{
    return getExitState(numPKU, objectKey(dev, rl));
}

int VadazScript::getExitPart(ushort numPKU, uchar dev, uchar rl)
{
    return getExitPart(numPKU, objectKey(dev, rl));
}

QString VadazScript::getRelayDescription(ushort numPKU, uchar dev, uchar rl)
{
    return getRelayDescription(numPKU, objectKey(dev, rl));
}

int VadazScript::getReaderState(ushort numPKU, ushort frd)
{
    // Reader keys are formed by objectKey too, from the device and reader numbers.
    return ScriptQueries::readerState(console(numPKU), frd);
}

int VadazScript::getReaderState(ushort numPKU, uchar dev, uchar rd)
{
    return getReaderState(numPKU, objectKey(dev, rd));
}

QString VadazScript::getReaderDescription(ushort numPKU, ushort frd)
{
    return ScriptQueries::readerDescription(console(numPKU), frd);
}

QString VadazScript::getReaderDescription(ushort numPKU, uchar dev, uchar rd)
{
    return getReaderDescription(numPKU, objectKey(dev, rd));
}

int VadazScript::getPartState(ushort numPKU, ushort part)
{
    // A partition belongs to the console and not to a device, so there is no device overload and
    // the number is passed as it is.
    return ScriptQueries::partState(console(numPKU), part);
}

QString VadazScript::getPartDescription(ushort numPKU, ushort part)
{
    return ScriptQueries::partDescription(console(numPKU), part);
}
