/*
 * Builds a whole WAV image in memory, little-endian headers first and then computed sine samples,
 * and writes it out in one call, so a short write shows up in the result.
 */
#include "ToneFile.h"

#include <QDataStream>
#include <QFile>

#include <cmath>

bool writeTone(const QString &path, bool listChunk, bool sizeUnwritten)
{
    const quint32 rate = 8000;
    const quint32 samples = rate / 4;
    const QByteArray list("LIST\x05\0\0\0INFOx\0", 14); // five bytes and their pad byte
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // Counts the bytes after this field: 36 of headers plus 2000 samples of 2 bytes make 4036, or
    // 4050 with the 14-byte list chunk.
    out << quint32(36 + samples * 2 + (listChunk ? list.size() : 0));
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    if (listChunk)
        out.writeRawData(list.constData(), int(list.size()));
    out.writeRawData("data", 4);
    out << quint32(sizeUnwritten ? 0xffffffffu : samples * 2);
    for (quint32 i = 0; i < samples; ++i)
        out << qint16(8000 * std::sin(2 * M_PI * 440 * i / rate));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}
