#pragma once

#include <QString>
#include <QtGlobal>

class VadazData;

// How the configurator reaches a console: the connection types of the console settings (the index of
// the type list) with the fields each type uses and the address and port a console gets when it is
// switched to a type without them.
namespace ConsoleConnection {

enum Type : quint8
{
    Serial = 0,            // "RS-232"
    V3000Ethernet = 1,     // "V3000-Ethernet (UDP)"
    MoxaUdp = 2,           // "Moxa UDP"
    MoxaTcpClient = 3,     // "Moxa TCP Client"
    MoxaTcpServer = 4,     // "Moxa TCP Server"
    MoxaTcpServerNoIp = 5, // "Moxa TCP Server noIP"
    VirtPku = 6,           // "VirtPKU": polled on its serial line and offered to a peer server
    VirtPkuServer = 7      // "VirtPKU server": reached through a peer server
};
constexpr int typeCount = 8;

// The settings fields a type uses.
enum Field
{
    RsAddress = 0x01,
    SerialPort = 0x02, // the port field and the port chooser
    Speed = 0x04,
    NetworkAddress = 0x08,
    NetworkPort = 0x10,
    Password = 0x20
};
// The fields of a type; none for a number outside 0-7.
int fieldsOf(int type);
// The consoles exchanged with a peer server carry no PultCfg configuration of their own to export or
// import here.
bool offersPultcfg(int type);

// The address of a converter or network server when none is set: this computer.
inline const QString defaultConverterAddress = QStringLiteral("127.0.0.1");
// The peer server's console bridge port.
constexpr quint16 defaultBridgePort = 54323;

// Gives the record of a console just switched to a type 1-7 the type's address and port when it lacks
// either: types 1-5 the converter default with port 2048 (type 1) or 4001, types 6 and 7 no address
// and the bridge port; a type-7 console is then always left without a port (it is reached, not
// listening). Type 0 and numbers outside 1-7 change nothing.
void applyDefaults(VadazData &record, int type);

// The network address stored for a text typed for a console of a type: for the types 0-5 "localhost"
// is stored as the converter default, so the server reads an IPv4 address; every other text as typed.
QString storedAddress(int type, const QString &text);

} // namespace ConsoleConnection
