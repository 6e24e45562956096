/*
 * Maps a connection type to its settings fields and fills in the address and port it needs. The
 * range tests rely on the numeric order of the types, with the converters standing together right
 * after Serial.
 */
#include "ConsoleConnection.h"

#include "VadazData.h"

namespace ConsoleConnection {

int fieldsOf(int type)
{
    switch (type) {
    case Serial:
        return RsAddress | SerialPort | Speed;
    case V3000Ethernet:
    case MoxaUdp:
    case MoxaTcpClient:
    case MoxaTcpServer:
        return RsAddress | NetworkAddress | NetworkPort;
    case MoxaTcpServerNoIp:
        return RsAddress | NetworkPort;
    case VirtPku:
        return RsAddress | SerialPort | Speed | NetworkAddress | NetworkPort | Password;
    case VirtPkuServer:
        return NetworkAddress | Password;
    default:
        return 0;
    }
}

bool offersPultcfg(int type)
{
    return type != VirtPku;
}

void applyDefaults(VadazData &record, int type)
{
    if (type <= Serial || type >= typeCount)
        return;
    // One missing value replaces both, so a typed address with port 0 is lost too.
    const bool lacksEither = record.addressEth.isEmpty() || record.portEth == 0;
    if (type <= MoxaTcpServerNoIp) {
        if (lacksEither) {
            record.addressEth = defaultConverterAddress;
            record.portEth = type == V3000Ethernet ? 2048 : 4001;
        }
        return;
    }
    if (lacksEither) {
        record.addressEth.clear();
        record.portEth = defaultBridgePort;
    }
    // Runs after the defaults, so it also clears the bridge port just set above.
    if (type == VirtPkuServer)
        record.portEth = 0;
}

QString storedAddress(int type, const QString &text)
{
    if (type >= Serial && type <= MoxaTcpServerNoIp && text == QLatin1String("localhost"))
        return defaultConverterAddress;
    return text;
}

} // namespace ConsoleConnection
