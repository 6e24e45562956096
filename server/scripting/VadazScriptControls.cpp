// The script object's controls: each looks the console up and queues the command on it. No rights
// apply and nothing is awaited; the outcome reaches the scripts as state signals.

#include "VadazScript.h"

#include "ScriptQueries.h"
#include "VadazPKUnetS.h"

using ScriptQueries::objectKey;

// Looks the console up by number and queues action code 2 for the zone. controlSh_DisArm sends 0,
// and the partition pair below uses the same two codes. If console() finds nothing the call ends
// silently, so a script gets no sign that the number was wrong.
void VadazScript::controlSh_Arm(uchar numPKU, ushort fsh)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->controlSh(fsh, 2);
}

void VadazScript::controlSh_DisArm(uchar numPKU, ushort fsh)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->controlSh(fsh, 0);
}

// Packs device and zone into one key and goes through the overload above, so the lookup and the
// action code stay in one place.
void VadazScript::controlSh_Arm(uchar numPKU, uchar dev, uchar sh)
{
    controlSh_Arm(numPKU, objectKey(dev, sh));
}

void VadazScript::controlSh_DisArm(uchar numPKU, uchar dev, uchar sh)
{
    controlSh_DisArm(numPKU, objectKey(dev, sh));
}

void VadazScript::controlPart_Arm(uchar numPKU, ushort part)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->controlPart(part, 2);
}

void VadazScript::controlPart_DisArm(uchar numPKU, ushort part)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->controlPart(part, 0);
}

// The short form sends zero for mask, delay and time.
void VadazScript::controlRelay(uchar numPKU, ushort frl, controlRL prog)
{
    controlRelay(numPKU, frl, prog, 0, 0, 0);
}

void VadazScript::controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog)
{
    controlRelay(numPKU, objectKey(dev, rl), prog, 0, 0, 0);
}

void VadazScript::controlRelay(uchar numPKU, ushort frl, controlRL prog, uchar mask, ushort delay,
                               ushort time)
{
    // prog travels as its bare number, and the cast to quint8 keeps the low eight bits, so an
    // enumerator above 255 would reach the console as another value.
    if (VadazPKUnetS *pku = console(numPKU))
        pku->controlRelay(frl, quint8(prog), mask, delay, time);
}

void VadazScript::controlRelay(uchar numPKU, uchar dev, uchar rl, controlRL prog, uchar mask, ushort delay,
                               ushort time)
{
    controlRelay(numPKU, objectKey(dev, rl), prog, mask, delay, time);
}

void VadazScript::controlReader(uchar numPKU, ushort frd, controlRD prog)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->controlReader(frd, quint8(prog));
}

void VadazScript::controlReader(uchar numPKU, uchar dev, uchar rd, controlRD prog)
{
    controlReader(numPKU, objectKey(dev, rd), prog);
}

void VadazScript::sendDeviceBeep(uchar numPKU, uchar dev, controlBP prog)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->sendDeviceBeep(dev, quint8(prog));
}

// The text is handed on as given; no length limit is applied at this level.
void VadazScript::sendDeviceText(uchar numPKU, uchar dev, QString text)
{
    if (VadazPKUnetS *pku = console(numPKU))
        pku->sendDeviceText(dev, text);
}
