#include "KeyCodeText.h"

#include "ConsoleCrc.h"

#include <algorithm>

namespace {

constexpr int codeSize = 8;
constexpr int hexDigits = 2 * codeSize;
constexpr int maxPasswordDigits = 12;
constexpr char passwordMark = char(0xF0);

bool allOf(const QByteArray &text, bool (*test)(char))
{
    for (const char c : text) {
        if (!test(c))
            return false;
    }
    return true;
}

bool isDecimal(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QByteArray reversed(const QByteArray &bytes)
{
    QByteArray out = bytes;
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

quint8 keyCodeCrc(const QByteArray &code)
{
    return crc8(code.constData(), quint8(qMin<qsizetype>(code.size(), codeSize - 1)));
}

QByteArray keyCodeFromText(const QByteArray &text)
{
    if (text.size() == hexDigits && allOf(text, isHex))
        return reversed(QByteArray::fromHex(text));
    if (text.isEmpty() || text.size() > maxPasswordDigits || !allOf(text, isDecimal))
        return QByteArray();
    // "F" in front of an odd count and the "F0" mark behind fill whole bytes; read as hexadecimal and
    // reversed, the mark becomes byte 0.
    QByteArray packed = text.size() % 2 ? QByteArrayLiteral("F") + text : text;
    packed.append("F0");
    QByteArray code = reversed(QByteArray::fromHex(packed));
    code.append(QByteArray(codeSize - code.size(), char(0xFF)));
    code[codeSize - 1] = char(keyCodeCrc(code));
    return code;
}

QByteArray keyCodeToText(const QByteArray &code)
{
    if (code.size() < codeSize)
        return QByteArray();
    const QByteArray bytes = code.left(codeSize);
    if (bytes == QByteArray(codeSize, char(0xFF)))
        return QByteArray();
    const QByteArray hex = reversed(bytes).toHex().toUpper();
    if (bytes.at(0) != passwordMark)
        return hex;
    // The digits sit after the CRC byte's two digits and any filling 'F's, and end at the next 'F'
    // (the one of the mark when none comes earlier).
    const QByteArray body = hex.mid(2, hex.size() - 3);
    qsizetype first = 0;
    while (first < body.size() && body.at(first) == 'F')
        ++first;
    qsizetype end = body.indexOf('F', first);
    if (end < 0)
        end = body.size();
    const QByteArray digits = body.mid(first, end - first);
    // A key whose family code happens to be 0xF0 keeps its hexadecimal form.
    return keyCodeFromText(digits) == bytes ? digits : hex;
}
