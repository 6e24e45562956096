#pragma once

#include "FrameReceiver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

class AccessKeyChannel;
class VadazPKU;

// One polled line: the consoles that share a serial line, a UDP peer address or a TCP connection, and
// the state of the exchange in progress on it. Owned by its polling thread (VadazCOM) and used by that
// thread alone.
struct PollLink
{
    QList<VadazPKU *> consoles; // in the order handed over
    int current = 0;            // index of the console served by the last request
    FrameReceiver receiver{FrameReceiver::Role::Server};
    // An acknowledgement of a data answer, sent in front of the next request. It stays until a write
    // that carried it completed, so a failed write sends it again.
    QByteArray pendingAck;
    // A request is out and no answer to it was accepted yet.
    bool awaitingAnswer = false;
    AccessKeyChannel *skd = nullptr; // set on the line of the access-control console

    // Lines of a network group.
    QHostAddress address;
    bool udpHeader = false;       // datagrams carry the 5-byte header
    quint16 datagramSequence = 0; // of the next datagram to this address; 0 in every new transport

    VadazPKU *currentConsole() const { return consoles.isEmpty() ? nullptr : consoles.at(current); }
};
