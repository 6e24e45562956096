#pragma once

#include "ClientRig.h"
#include "SimModel.h"
#include "VintorSimulator.h"

#include <QByteArray>
#include <QString>

// The two programs that do the controller work for the key programmer's channel types, each with the
// same access controller at address 5 (four sample keys, firmware 3.00): ServerTorv run from a
// temporary program folder, polling the console simulator, with console 200 as its access-control
// console; and VintorSim over TCP, serving the controller bus simulator's model, with a password.
namespace KeyBackends {

constexpr quint8 controller = ClientRig::accessDevice;

// The access controller both start with: the sample keys (one with a period, one blocked).
SimDevice accessController(const SimDevice &base = SimDevice());

class Backend
{
public:
    virtual ~Backend() = default;
    virtual bool start(QString *error) = 0;
    // What the access controller holds now.
    virtual SimDevice stored() const = 0;
};

class ServerBackend : public Backend
{
public:
    bool start(QString *error) override;
    SimDevice stored() const override;
    // The server's program folder, as the server names its local channel from it.
    QString folder() const;

    ClientRig rig;
};

class VintorBackend : public Backend
{
public:
    static QByteArray password() { return QByteArrayLiteral("Винтор-пароль"); }

    bool start(QString *error) override;
    SimDevice stored() const override { return vintor.bus().controller(controller); }

    VintorSimulator vintor;
    qint32 period = VintorSimulator::defaultKeepAlivePeriodMs;
};

} // namespace KeyBackends
