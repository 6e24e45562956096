#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// The 5-byte header in front of every datagram of a serial-to-network converter (the consoles' UDP
// transport with header, and the В3000-Ethernet converter of the controller bus):
//   0  0x10
//   1  length of the frame bytes that follow
//   2  sequence, high byte
//   3  sequence, low byte
//   4  0x10 in requests; answers keep the low four bits 0
namespace UdpEnvelope {

constexpr int headerSize = 5;
constexpr quint8 mark = 0x10;
constexpr quint8 requestTail = 0x10;
constexpr quint8 answerTail = 0x00;

QByteArray header(int frameLength, quint16 sequence, quint8 tail);

// A datagram with a whole header in front of at least one frame byte: the mark, a length that
// matches the size, and a tail whose low four bits are 0.
bool valid(QByteArrayView datagram);

// The sequence of a datagram whose header is valid.
quint16 sequence(QByteArrayView datagram);

} // namespace UdpEnvelope
