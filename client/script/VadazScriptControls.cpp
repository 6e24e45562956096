// The client script object's controls: each becomes a request on the console's server link, where the
// server checks the operator's and the workstation's rights; the outcome reaches the scripts as state
// signals. A console key the registry does not hold sends nothing.

#include "VadazScript.h"

#include "ScriptQueries.h"
#include "VadazPKU.h"

using ScriptQueries::objectKey;

namespace {

// Zone codes of the zone request.
constexpr quint8 disarmCode = 0;
// Used for zones and partitions alike, as is disarmCode.
constexpr quint8 armCode = 2;

} // namespace

void VadazScript::controlZone(ushort numPKU, ushort fsh, quint8 code)
{
    // controlShs takes a list, so the single zone key goes as a list of one. The script gets no
    // error when the console is unknown.
    if (VadazPKU *pku = console(numPKU))
        pku->controlShs({fsh}, code);
}

void VadazScript::controlPartition(ushort numPKU, ushort part, quint8 code)
{
    // Sends the partition number itself; its zones are not looked up here.
    if (VadazPKU *pku = console(numPKU))
        pku->controlParts({part}, code);
}

void VadazScript::controlSh_Arm(ushort numPKU, ushort fsh)
{
    controlZone(numPKU, fsh, armCode);
}

void VadazScript::controlSh_DisArm(ushort numPKU, ushort fsh)
{
    controlZone(numPKU, fsh, disarmCode);
}

void VadazScript::controlSh_Arm(ushort numPKU, uchar dev, uchar sh)
{
    // objectKey joins the device and zone numbers into the key that the shorter overload takes, so
    // both forms end in the same request.
    controlZone(numPKU, objectKey(dev, sh), armCode);
}

void VadazScript::controlSh_DisArm(ushort numPKU, uchar dev, uchar sh)
{
    controlZone(numPKU, objectKey(dev, sh), disarmCode);
}

void VadazScript::controlPart_Arm(ushort numPKU, ushort part)
{
    controlPartition(numPKU, part, armCode);
}

void VadazScript::controlPart_DisArm(ushort numPKU, ushort part)
{
    controlPartition(numPKU, part, disarmCode);
}

void VadazScript::controlRelay(ushort numPKU, ushort frl, controlRL prog)
{
    // The short form sends zero for mask, delay and time.
    controlRelay(numPKU, frl, prog, 0, 0, 0);
}

void VadazScript::controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog)
{
    // The four overloads differ in their number of arguments: 3, 4, 6 and 7. Six arguments here
    // select the one that takes a ready key.
    controlRelay(numPKU, objectKey(dev, rl), prog, 0, 0, 0);
}

void VadazScript::controlRelay(ushort numPKU, ushort frl, controlRL prog, uchar mask, uchar delay, ushort time)
{
    // The relay overloads all end here. The cast keeps the low 8 bits of prog, so a value of 256
    // would go out as 0.
    if (VadazPKU *pku = console(numPKU))
        pku->controlRelay(frl, quint8(prog), mask, delay, time);
}

void VadazScript::controlRelay(ushort numPKU, uchar dev, uchar rl, controlRL prog, uchar mask, uchar delay,
                               ushort time)
{
    controlRelay(numPKU, objectKey(dev, rl), prog, mask, delay, time);
}

void VadazScript::controlReader(ushort numPKU, ushort frd, controlRD prog)
{
    if (VadazPKU *pku = console(numPKU))
        pku->controlReader(frd, quint8(prog));
}

void VadazScript::controlReader(ushort numPKU, uchar dev, uchar rd, controlRD prog)
{
    // Three arguments select the overload with a ready key, so this does not call itself.
    controlReader(numPKU, objectKey(dev, rd), prog);
}

void VadazScript::sendDeviceBeep(ushort numPKU, uchar dev, controlBP prog)
{
    // Addressed by the plain device number; no objectKey is formed, since no zone, relay or reader
    // is involved.
    if (VadazPKU *pku = console(numPKU))
        pku->sendDeviceBeep(dev, quint8(prog));
}

void VadazScript::sendDeviceText(ushort numPKU, uchar dev, QString text)
{
    if (VadazPKU *pku = console(numPKU))
        pku->sendDeviceText(dev, text);
}
