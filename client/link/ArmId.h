#pragma once

#include <QString>
#include <QtGlobal>

class WorkstationInfo;

// The workstation identifier (ARMID) the client sends each server before its login: SHA-1 over the
// processor's identification values, the hardware addresses of the network adapters and the host
// name, folded to 32 bits. It is no secret; it changes only when the machine does.

// The identifier of this machine.
quint32 armId();
// The identifier of the workstation that info describes.
quint32 armId(const WorkstationInfo &info);
// The identifier's text as the server keeps it: 8 lower-case hex digits, least significant byte first.
QString armIdHex(quint32 value);
