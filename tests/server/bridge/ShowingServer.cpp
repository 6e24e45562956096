#include "ShowingServer.h"

ShowingServer::ShowingServer(const VadazData &record, quint8 number)
{
    static_cast<VadazData &>(console) = record;
    console.typeConnect = 7;
    console.setLocalNames({{1, QStringLiteral("Пост 1")}}, {{2, QStringLiteral("Иванов")}});
    console.open(number);
    network.insert(number, &console);

    bridge = std::make_unique<VadazServerPKU>();
    bridge->setListenAddress(QHostAddress(QHostAddress::AnyIPv4), 0);
    bridge->setStartDelay(0);
    bridge->setNetworkConsoles(&network);
    bridge->start();
}
