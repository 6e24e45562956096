/*
 * Forwards console commands to the attached bridge client, addressing them by remoteConsole(), the
 * number the connector gave when it was bound, which may differ from this console's own pku. A
 * command first obtains the client pointer once through client() and uses that same pointer for
 * the whole call; on null it ends there. The void operations give their caller no sign of whether
 * the request went out.
 */
#include "VadazPKUnet.h"

#include "VadazClientA.h"

VadazPKUnet::VadazPKUnet()
{
    // The virtual bases are fully constructed by now, so their state may be touched; an override
    // in a further derived class would not be reached from here.
    reset();
}

VadazPKUnet::~VadazPKUnet() = default;

VadazClientA *VadazPKUnet::client(const char *command) const
{
    // Pairs with the release store in setNetworkConsoles: a thread that sees the pointer also sees
    // the fully constructed client behind it.
    VadazClientA *attached = bridgeClient.load(std::memory_order_acquire);
    if (!attached)
        qCritical("[VadazPKUnet] Console %u: %s refused, the console bridge is not attached yet",
                  unsigned(pku), command);
    return attached;
}

void VadazPKUnet::setRlOrigin(quint16 relay, CommandOrigin origin)
{
    // The OR keeps the other bits: 0x0305 leaves as 0x8305. A workstation above 127 already has
    // bit 15 set, so 130 and 2 both leave as 0x82 in the high byte.
    if (VadazClientA *c = client("setRlOrigin"))
        c->sendRlOrigin(c->remoteConsole(), relay, origin.word | peerOriginBit);
}

void VadazPKUnet::setRdOrigin(quint16 reader, CommandOrigin origin)
{
    if (VadazClientA *c = client("setRdOrigin"))
        c->sendRdOrigin(c->remoteConsole(), reader, origin.word | peerOriginBit);
}

void VadazPKUnet::setShOrigin(quint16 zone, CommandOrigin origin)
{
    if (VadazClientA *c = client("setShOrigin"))
        c->sendShOrigin(c->remoteConsole(), zone, origin.word | peerOriginBit);
}

void VadazPKUnet::setShOrigins(const QSet<quint16> &zones, CommandOrigin origin)
{
    if (VadazClientA *c = client("setShOrigins"))
        c->sendShOrigins(c->remoteConsole(), zones, origin.word | peerOriginBit);
}

quint32 VadazPKUnet::takeExchangeCount()
{
    if (VadazClientA *c = client("takeExchangeCount"))
        c->requestExchangeCount(c->remoteConsole());
    // Reached without a client too, and does not wait for the request just made.
    return exchangeCounter.load();
}

void VadazPKUnet::controlSh(quint16 zone, quint8 action)
{
    // One zone travels as a one-element set, sharing controlShs's request.
    if (VadazClientA *c = client("controlSh"))
        c->controlObjectSet(c->remoteConsole(), {zone}, action);
}

void VadazPKUnet::controlShs(const QSet<quint16> &zones, quint8 action)
{
    if (VadazClientA *c = client("controlShs"))
        c->controlObjectSet(c->remoteConsole(), zones, action);
}

void VadazPKUnet::controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1, quint16 time2)
{
    if (VadazClientA *c = client("controlRelay"))
        c->controlRelay(c->remoteConsole(), relay, action, program, time1, time2);
}

void VadazPKUnet::controlReader(quint16 reader, quint8 action)
{
    if (VadazClientA *c = client("controlReader"))
        c->controlReader(c->remoteConsole(), reader, action);
}

void VadazPKUnet::queryADC(quint16 object)
{
    if (VadazClientA *c = client("queryADC"))
        c->requestAdcHistorySize(c->remoteConsole(), object);
}

void VadazPKUnet::requestParam(quint16 object, quint8 kind)
{
    if (VadazClientA *c = client("requestParam"))
        c->requestValues(c->remoteConsole(), {object}, kind);
}

void VadazPKUnet::requestParams(const QSet<quint16> &objects, quint8 kind)
{
    if (VadazClientA *c = client("requestParams"))
        c->requestValues(c->remoteConsole(), objects, kind);
}

void VadazPKUnet::sendDeviceBeep(quint8 device, quint8 action)
{
    if (VadazClientA *c = client("sendDeviceBeep"))
        c->sendDeviceBeep(c->remoteConsole(), device, action);
}

void VadazPKUnet::sendDeviceText(quint8 device, const QString &text)
{
    if (VadazClientA *c = client("sendDeviceText"))
        c->sendDeviceText(c->remoteConsole(), device, text);
}
