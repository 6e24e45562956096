#pragma once

#include "WebRequest.h"

#include <QString>

class VadazState;

// The web functions that walk one console's configuration: its version, type text and description
// ("getPKUVersion" to "getPKUDescription") and the lists of its devices, partitions, partition groups
// and of the zones, exits, relays and readers behind a partition or a device ("getListDevices" to
// "getListReader"). They read the configuration only.
namespace WebLists {

// The reply to one of those functions about a console the workstation may see (the caller checks);
// empty for any other function.
QString consoleQuery(WebFunction function, const VadazState &console, quint8 number,
                     const WebRequest &request);

} // namespace WebLists
