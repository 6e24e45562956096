/*
 * Tells bridge-only commands apart and derives the handshake key.
 */
#include "PkuBridge.h"

#include "ClientMessage.h"
#include "VadazData.h"

bool PkuBridge::isPeerOnly(quint8 command)
{
    // Needs the bridge's own commands to stay contiguous, 0x80 to 0x89; Challenge (0x57) gives
    // false.
    return command >= ControlZones && command <= Synchronised;
}

QByteArray PkuBridge::key(qint32 challenge, const VadazData &console)
{
    return ClientMessage::answerDigest(challenge, console.pwdPKU + console.namePKU.toUtf8());
}
