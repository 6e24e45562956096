/*
 * Maps the link's transport kind to its class, the parent becoming the owner. Both UDP kinds share
 * one class, told apart by the header flag.
 */
#include "SimTransport.h"

#include "SimPtyTransport.h"
#include "SimTcpClientTransport.h"
#include "SimTcpServerTransport.h"
#include "SimUdpTransport.h"

SimTransport *SimTransport::create(const SimLinkSetup &link, QObject *parent)
{
    switch (link.transport) {
    case SimLinkSetup::Pty:
        return new SimPtyTransport(link, parent);
    case SimLinkSetup::Udp:
        return new SimUdpTransport(link, true, parent);
    case SimLinkSetup::UdpPlain:
        return new SimUdpTransport(link, false, parent);
    case SimLinkSetup::TcpServer:
        return new SimTcpServerTransport(link, parent);
    case SimLinkSetup::TcpClient:
        return new SimTcpClientTransport(link, parent);
    }
    // Reached only by a value outside the listed kinds, so the result can be null.
    return nullptr;
}
