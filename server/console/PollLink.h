#pragma once

#include "FrameReceiver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPair>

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
    // Acknowledgements of data answers, sent in front of the next request (every console of the line
    // takes the frames addressed to it). They stay until a write that carried them completed, so a
    // failed write sends them again.
    QByteArray pendingAck;
    // Acknowledgements of answers whose records wait for the background sync, by console: each joins
    // pendingAck once its console's records are on the disk.
    QList<QPair<VadazPKU *, QByteArray>> acksAwaitingSync;
    QElapsedTimer heldSince; // since when every console of the line waits for the sync
    // A request is out and no answer to it was accepted yet.
    bool awaitingAnswer = false;
    AccessKeyChannel *skd = nullptr; // set on the line of the access-control console

    // Lines of a network group.
    QHostAddress address;
    bool udpHeader = false;       // datagrams carry the 5-byte header
    quint16 datagramSequence = 0; // of the next datagram to this address; 0 in every new transport

    VadazPKU *currentConsole() const { return consoles.isEmpty() ? nullptr : consoles.at(current); }
};
