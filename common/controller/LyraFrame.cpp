/*
 * Builds controller bus frames and cuts them out of a receive buffer. takeFrame repeats checkHead
 * on the shrinking buffer until a frame checks or too few bytes remain.
 */
#include "LyraFrame.h"

#include "ConsoleCrc.h"

namespace LyraFrame {

QByteArray make(quint8 address, const QByteArray &rest)
{
    QByteArray frame;
    frame.reserve(rest.size() + 3);
    frame.append(char(address));
    // Counts the address and this byte besides rest: 3 bytes of rest give 5, in a frame of 6.
    frame.append(char(quint8(rest.size() + 2)));
    frame.append(rest);
    frame.append(char(crc8(frame.constData(), quint8(frame.size()))));
    return frame;
}

QByteArray request(quint8 address, quint8 command, const QByteArray &parameters)
{
    return make(address, QByteArray(1, '\0') + char(command) + parameters);
}

int headLength(const QByteArray &buffer)
{
    return quint8(buffer.at(1)) + 1;
}

Head checkHead(const QByteArray &buffer)
{
    // Also guarantees the second byte that headLength reads.
    if (buffer.size() < 3)
        return Head::Incomplete;
    const int length = headLength(buffer);
    if (length > buffer.size())
        return Head::Incomplete;
    quint8 crc = 0;
    for (int i = 0; i < length; ++i)
        crc = crc8Table[crc ^ quint8(buffer.at(i))];
    return crc == 0 ? Head::Valid : Head::Bad;
}

QByteArray takeFrame(QByteArray &buffer)
{
    for (;;) {
        switch (checkHead(buffer)) {
        case Head::Incomplete:
            return {};
        case Head::Bad:
            // Only one byte goes, because a real frame may begin inside the length a false head
            // announced.
            buffer.remove(0, 1);
            // Leaves the switch only; the loop then checks the new head.
            break;
        case Head::Valid: {
            const QByteArray frame = buffer.left(headLength(buffer));
            buffer.remove(0, frame.size());
            return frame;
        }
        }
    }
}

} // namespace LyraFrame
