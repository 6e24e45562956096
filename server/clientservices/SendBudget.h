#pragma once

#include "AdmissionPolicy.h"

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

// The bytes one connection of a transport has not yet handed to the system, counted from the moment a
// message is made for it: messages on their way to the transport's thread (reserved) and the bytes its
// socket still holds (buffered, as the transport's thread last saw them). A client that stops reading
// makes this grow; once it passes the transport's bound the connection is closing: it takes no further
// message, and the transport drops it. So a connection never costs the server more than its bound plus
// one message, however fast replies are made for it.
//
// Not locked itself: the transport keeps one per connection under its own mutex.
class SendBudget
{
public:
    enum Verdict
    {
        Accepted, // counted; the message may travel
        Refused,  // the connection is closing: nothing is made or sent for it
        Overflow  // this message would take the connection past its bound: it is closing from now on
    };

    qint64 unsent() const { return reserved + buffered; }
    bool isClosing() const { return closing; }
    void close() { closing = true; }
    // A bound of the connection's own, below the transport's (a web connection that has not identified
    // itself is owed little); 0 lifts it.
    void setOwnLimit(qint64 bytes) { ownLimit = bytes; }
    // The bound of this connection under the transport's.
    qint64 limitUnder(qint64 limit) const { return ownLimit > 0 ? qMin(ownLimit, limit) : limit; }

    // Whether a message may still be made for the connection: checked before it is encoded. A connection
    // that stands at its bound (what waits for it can reach it exactly, or pass it by what encryption
    // adds) is not kept open and passed over: the next message drops it.
    bool accepts() const { return !closing; }

    // Counts a message of the given size made for the connection. A lone message larger than the bound
    // is let through (the largest reply of the protocol must reach a client that reads); a backlog is
    // not.
    Verdict reserve(qint64 bytes, qint64 limit)
    {
        if (closing)
            return Refused;
        if (unsent() > 0 && unsent() + bytes > limitUnder(limit)) {
            closing = true;
            return Overflow;
        }
        reserved += bytes;
        return Accepted;
    }

    // Counts a message of the given size against the budget of each connection of ids and returns those
    // that took it. budgetOf(id) gives the connection's budget (null when it is gone); a connection the
    // message takes past the bound is logged as the transport names itself, with the address
    // peerOf(id), and handed to drop(id).
    template <typename BudgetOf, typename PeerOf, typename Drop>
    static QList<qintptr> reserveEach(const QList<qintptr> &ids, qint64 bytes, qint64 limit,
                                      const char *transport, BudgetOf budgetOf, PeerOf peerOf, Drop drop)
    {
        QList<qintptr> takers;
        for (const qintptr id : ids) {
            SendBudget *budget = budgetOf(id);
            if (!budget)
                continue;
            switch (budget->reserve(bytes, limit)) {
            case Accepted:
                takers << id;
                break;
            case Refused:
                break;
            case Overflow:
                logOverflow(transport, budget->unsent(), peerOf(id));
                drop(id);
                break;
            }
        }
        return takers;
    }

    // The one line that says a connection is dropped for what it left unread.
    static void logOverflow(const char *transport, qint64 unsent, const QHostAddress &peer)
    {
        AdmissionPolicy::dropped(transport,
                                 QStringLiteral("Client does not read, %1 bytes unsent").arg(unsent), peer);
    }

    // A reserved message reached the socket's queue (or was dropped on the way).
    void taken(qint64 bytes) { reserved = qMax<qint64>(0, reserved - bytes); }
    // What the socket (and the transport's own queue for it) holds now.
    void setBuffered(qint64 bytes) { buffered = bytes; }

private:
    qint64 reserved = 0;
    qint64 buffered = 0;
    qint64 ownLimit = 0;
    bool closing = false;
};
