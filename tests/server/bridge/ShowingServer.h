#pragma once

#include "VadazPKUnet.h"
#include "VadazServerPKU.h"

#include <QMap>

#include <memory>

// Server B of the bridge tests: one network console and the bridge listener on a free loopback port.
// Its operator 2 is "Иванов" and its workstation 1 "Пост 1".
class ShowingServer
{
public:
    // The console's record as B keeps it (its password and description must match the connector's).
    ShowingServer(const VadazData &record, quint8 number);

    quint16 port() const { return bridge->serverPort(); }
    // While a connector is bound, the console's info text shows the connector's address.
    bool isBound() const { return !console.info(1).toString().isEmpty(); }

    VadazPKUnet console;
    QMap<quint8, VadazPKUnet *> network;
    std::unique_ptr<VadazServerPKU> bridge;
};
