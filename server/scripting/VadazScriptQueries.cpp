// The script object's queries of a console's configuration and live state, and its measurement
// requests. The configuration record is read as it is; the live state, which the console's own thread
// writes meanwhile, through one consistent snapshot per query.

#include "VadazScript.h"

#include "VadazPKUnetS.h"

namespace {

template <typename T> QList<int> toIntList(const QList<T> &values)
{
    QList<int> result;
    result.reserve(values.size());
    for (const T value : values)
        result.append(int(value));
    return result;
}

template <typename K, typename V> QList<int> keyList(const QMap<K, V> &map)
{
    return toIntList(map.keys());
}

} // namespace

QList<int> VadazScript::getListPKU()
{
    return pkuMap ? keyList(*pkuMap) : QList<int>();
}

QList<int> VadazScript::getListDevices(uchar numPKU)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? keyList(pku->devType) : QList<int>();
}

QList<int> VadazScript::getListParts(uchar numPKU)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? keyList(pku->partName) : QList<int>();
}

QList<int> VadazScript::getListGParts(uchar numPKU)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? keyList(pku->gpartParts) : QList<int>();
}

QList<int> VadazScript::getListPartSh(uchar numPKU, ushort part)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->partSh.value(part)) : QList<int>();
}

QList<int> VadazScript::getListPartExit(uchar numPKU, ushort part)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->partEx.value(part)) : QList<int>();
}

QList<int> VadazScript::getListPartDev(uchar numPKU, ushort part)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->partDev.value(part)) : QList<int>();
}

QList<int> VadazScript::getListGPartParts(uchar numPKU, ushort gpart)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->gpartParts.value(gpart)) : QList<int>();
}

QList<int> VadazScript::getListSh(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->devSh.value(dev)) : QList<int>();
}

QList<int> VadazScript::getListExit(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->devEx.value(dev)) : QList<int>();
}

QList<int> VadazScript::getListRelay(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->devRl.value(dev)) : QList<int>();
}

QList<int> VadazScript::getListReader(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? toIntList(pku->devRd.value(dev)) : QList<int>();
}

int VadazScript::getPKUVersion(uchar numPKU)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->versionPKU : 0;
}

QString VadazScript::getPKUTypeStr(uchar numPKU)
{
    const VadazPKUnetS *pku = console(numPKU);
    if (!pku)
        return QString();
    return pku->versionPKU < 200 ? QStringLiteral("В3000") : QStringLiteral("В3000М");
}

QString VadazScript::getPKUDescription(uchar numPKU)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->namePKU : QString();
}

QString VadazScript::getDeviceDescription(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    if (!pku)
        return QString();
    // The console itself is named by its number, high byte and low byte.
    if (dev == 0)
        return QStringLiteral("ПКУ %1/%2").arg(numPKU >> 8).arg(numPKU & 0xFF);
    return pku->devDescr.value(dev);
}

QString VadazScript::getDeviceTypeStr(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    if (!pku)
        return QString();
    const QString name = pku->typeName.value(pku->devType.value(dev, 255));
    return name.isEmpty() ? QStringLiteral("Неизвестный") : name;
}

int VadazScript::getDeviceType(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->devType.value(dev, 255) : 0;
}

int VadazScript::getDeviceVersion(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->devVersion.value(dev, 0) : 0;
}

int VadazScript::getDevicePart(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->devPart.value(dev, 0) : 0;
}

int VadazScript::getDeviceTamperState(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->snapshot().deviceWord.value(dev, 0) >> 8 : 0;
}

int VadazScript::getDevicePowerState(uchar numPKU, uchar dev)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->snapshot().deviceWord.value(dev, 0) & 0xFF : 0;
}

int VadazScript::getShState(uchar numPKU, ushort fsh)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->snapshot().shState.value(fsh, 0) : 0;
}

int VadazScript::getShPart(uchar numPKU, ushort fsh)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->shPart.value(fsh, 0) : 0;
}

QString VadazScript::getShDescription(uchar numPKU, ushort fsh)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->shDescr.value(fsh) : QString();
}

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

void VadazScript::requestShADC(uchar numPKU, ushort fsh)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->requestParam(fsh, VadazPKUnetS::AdcValue);
}

void VadazScript::requestShADC(uchar numPKU, uchar dev, uchar sh)
{
    requestShADC(numPKU, objectKey(dev, sh));
}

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

int VadazScript::getRelayState(uchar numPKU, ushort frl)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->snapshot().rlState.value(frl, 0) : 0;
}

int VadazScript::getExitState(uchar numPKU, ushort frl)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->snapshot().exState.value(frl, 0) : 0;
}

int VadazScript::getExitPart(uchar numPKU, ushort frl)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->exPart.value(frl, 0) : 0;
}

QString VadazScript::getRelayDescription(uchar numPKU, ushort frl)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->rlDescr.value(frl) : QString();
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

int VadazScript::getReaderState(uchar numPKU, ushort frd)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->snapshot().rdState.value(frd, 0) : 0;
}

int VadazScript::getReaderState(uchar numPKU, uchar dev, uchar rd)
{
    return getReaderState(numPKU, objectKey(dev, rd));
}

QString VadazScript::getReaderDescription(uchar numPKU, ushort frd)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->rdDescr.value(frd) : QString();
}

QString VadazScript::getReaderDescription(uchar numPKU, uchar dev, uchar rd)
{
    return getReaderDescription(numPKU, objectKey(dev, rd));
}

int VadazScript::getPartState(uchar numPKU, ushort part)
{
    const VadazPKUnetS *pku = console(numPKU);
    return pku ? pku->snapshot().partState.value(part, 0) : 0;
}

QString VadazScript::getPartDescription(uchar numPKU, ushort part)
{
    const VadazPKUnetS *pku = console(numPKU);
    if (!pku)
        return QString();
    const QString name = pku->partName.value(part);
    return name.isEmpty() ? pku->gpartName.value(part) : name;
}
