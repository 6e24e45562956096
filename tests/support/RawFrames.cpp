/*
 * Builds six unchecked bytes: a length of 258 ends in 02 01 00 00.
 */
#include "RawFrames.h"

#include <QtEndian>

QByteArray localFrameHeader(quint8 first, quint8 second, qint32 length)
{
    QByteArray bytes;
    bytes.append(char(first));
    bytes.append(char(second));
    char raw[4];
    qToLittleEndian<qint32>(length, raw);
    bytes.append(raw, 4);
    return bytes;
}
