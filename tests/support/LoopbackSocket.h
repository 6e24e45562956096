#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

// Plain non-blocking sockets of the test clients that misbehave on purpose (they block with time limits
// of their own and need no event loop).
namespace LoopbackSocket {

// A non-blocking TCP socket connected to 127.0.0.1:port, with a receive buffer of about receiveBuffer
// bytes (0: the system's) set before connecting, so the window the server sees is small from the start;
// -1 when the connection failed or took longer than timeoutMs.
int connectTo(quint16 port, int receiveBuffer, int timeoutMs);
// Waits for the events on the socket, at most 100 ms and never past the deadline; the events that came
// (0 on time-out).
short waitFor(int fd, short events, const QDeadlineTimer &deadline);
// Whether the peer reset the connection (or a write found it broken).
bool wasReset(int fd);
// Waits until the peer resets the connection, reading nothing (what it sent before stays unread); false
// when the time is up first (a time of 0 looks once).
bool waitReset(int fd, int timeoutMs);

} // namespace LoopbackSocket
