#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

// The two checksums of the console link, both table driven and reflected, initial value 0, no final
// XOR:
//   crc8  - the Dallas/Maxim 1-Wire CRC-8 (polynomial 0x31), over frame headers and key codes;
//   crc16 - CRC-16/ARC (polynomial 0x8005), over the length byte and payload of a frame's data part.
// Appending a checksum to the bytes it covers (crc16 low byte first) makes the checksum of the whole
// sequence 0; the receiver tests frames that way.
//
// The tables are built by the compiler, so they exist before any thread starts and are read-only.

namespace ConsoleCrcDetail {

template <typename T> constexpr std::array<T, 256> reflectedTable(T polynomial)
{
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T c = T(i);
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? T((c >> 1) ^ polynomial) : T(c >> 1);
        table[i] = c;
    }
    return table;
}

} // namespace ConsoleCrcDetail

inline constexpr std::array<quint8, 256> crc8Table = ConsoleCrcDetail::reflectedTable<quint8>(0x8C);
inline constexpr std::array<quint16, 256> crc16Table = ConsoleCrcDetail::reflectedTable<quint16>(0xA001);

// CRC-8 over the first count bytes. The count is 8 bits wide, as in the consoles' own routine: one call
// covers at most 255 bytes. A count of 0 gives 0.
inline quint8 crc8(const void *bytes, quint8 count)
{
    const auto *p = static_cast<const uchar *>(bytes);
    quint8 c = 0;
    for (quint8 i = 0; i < count; ++i)
        c = crc8Table[c ^ p[i]];
    return c;
}

// CRC-16/ARC over count bytes; the low byte goes on the wire first. A count of 0 gives 0.
inline quint16 crc16(const void *bytes, qsizetype count)
{
    const auto *p = static_cast<const uchar *>(bytes);
    quint16 c = 0;
    for (qsizetype i = 0; i < count; ++i)
        c = quint16((c >> 8) ^ crc16Table[(c ^ p[i]) & 0xFF]);
    return c;
}

inline quint16 crc16(QByteArrayView bytes)
{
    return crc16(bytes.data(), bytes.size());
}
