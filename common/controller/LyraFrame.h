#pragma once

#include <QByteArray>
#include <QtGlobal>

// Frames of the В3000-2 controller bus (the controllers' own protocol, spoken by the key programmer's
// direct link and by the controller bus simulator):
//   request  [address][n][0][command][parameters ...][CRC]
//   answer   [address][n][answer code][data ...][CRC]
// n counts the bytes before the CRC (frame length - 1); the CRC is the 1-Wire CRC-8 over them, so the
// CRC over a whole frame is 0.
namespace LyraFrame {

// The frame [address][n][rest ...][CRC].
QByteArray make(quint8 address, const QByteArray &rest);
// A request: [address][n][0][command][parameters ...][CRC].
QByteArray request(quint8 address, quint8 command, const QByteArray &parameters);

enum class Head
{
    Incomplete, // fewer bytes than the frame at the head announces
    Bad,        // the announced bytes are there but their CRC is not 0
    Valid
};

// The frame at the head of a receive buffer; only its first n + 1 bytes count.
Head checkHead(const QByteArray &buffer);
// n + 1, the length the head frame announces (at least 2 bytes must be there).
int headLength(const QByteArray &buffer);
// Takes the next whole frame out of a receive buffer, as a listener on the bus finds it: bytes at
// which no frame checks are dropped one at a time. Empty while no whole frame is there.
QByteArray takeFrame(QByteArray &buffer);

} // namespace LyraFrame
