/*
 * Writes, checks and reads the datagram header; sequence indexes bytes 2 and 3 without a size
 * check, so valid must have accepted the datagram first.
 */
#include "UdpEnvelope.h"

namespace UdpEnvelope {

QByteArray header(int frameLength, quint16 sequence, quint8 tail)
{
    QByteArray out(headerSize, '\0');
    out[0] = char(mark);
    out[1] = char(quint8(frameLength));
    out[2] = char(sequence >> 8);
    out[3] = char(sequence & 0xFF);
    out[4] = char(tail);
    return out;
}

bool valid(QByteArrayView datagram)
{
    // The size test comes first to keep the at() calls in range.
    return datagram.size() > headerSize && quint8(datagram.at(0)) == mark &&
           quint8(datagram.at(1)) + headerSize == datagram.size() && (quint8(datagram.at(4)) & 0x0F) == 0;
}

quint16 sequence(QByteArrayView datagram)
{
    return quint16((quint8(datagram.at(2)) << 8) | quint8(datagram.at(3)));
}

} // namespace UdpEnvelope
