/*
 * Turns key codes between typed input, hex text and the 8-byte form. Typed input passes through
 * keyCodeFromInput, which only maps, completes and cuts, so its result still has to pass
 * keyCodeWellFormed. keyCodeBytes and keyCodeText are inverses for the texts that check accepts.
 * The CRC is taken from the last byte to the first, which lets withCrc put the check byte in
 * front.
 */
#include "KeyCode.h"

#include <algorithm>

using namespace KeyCode;

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Pairs of digits to bytes; a character that is not a hex digit counts as 0, so the result always has
// half the length of the digits.
QByteArray decodeDigits(const QByteArray &digits)
{
    // An odd last digit is dropped by the division; the callers here pass 16, 14 or 10 digits.
    QByteArray bytes(digits.size() / 2, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = std::max(0, hexValue(digits.at(2 * i)));
        const int low = std::max(0, hexValue(digits.at(2 * i + 1)));
        bytes[i] = char((high << 4) | low);
    }
    return bytes;
}

// The CRC byte in front of seven bytes: the 8 bytes are then a valid 1-Wire number.
QByteArray withCrc(const QByteArray &sevenBytes)
{
    // Byte 0 is reached last in the reversed CRC, where it meets its own value; the XOR gives 0,
    // so the CRC over all 8 bytes is 0.
    return QByteArray(1, char(keyCrcReversed(sevenBytes))) + sevenBytes;
}

} // namespace

bool allLowerHex(const QByteArray &text)
{
    return std::all_of(text.cbegin(), text.cend(), isLowerHex);
}

quint8 keyCrcReversed(const QByteArray &bytes)
{
    quint8 crc = 0;
    for (qsizetype i = bytes.size() - 1; i >= 0; --i)
        crc = keyCrcTable[crc ^ quint8(bytes.at(i))];
    return crc;
}

bool checkKeyCode(const QByteArray &text)
{
    // Upper-case digits pass here, unlike in allLowerHex. The digits must be checked before
    // decoding, since decodeDigits would turn a wrong character into 0.
    if (text.size() != fullDigits ||
        !std::all_of(text.cbegin(), text.cend(), [](char c) { return hexValue(c) >= 0; }))
        return false;
    return keyCrcReversed(decodeDigits(text)) == 0;
}

QByteArray keyCodeText(const QByteArray &bytes)
{
    // A full code, the usual one (a program key file holds thousands), is written out directly.
    if (bytes.size() == byteSize && quint8(bytes.at(byteSize - 1)) != shortFamily) {
        static constexpr char digits[] = "0123456789abcdef";
        QByteArray text(fullDigits, Qt::Uninitialized);
        char *out = text.data();
        for (const char c : bytes) {
            *out++ = digits[quint8(c) >> 4];
            *out++ = digits[quint8(c) & 0x0F];
        }
        return text;
    }
    // Input shorter than 8 bytes ends in a zero family byte after padding, so it comes out as 16
    // digits, never as a short code.
    QByteArray code = bytes.left(byteSize);
    code.append(QByteArray(byteSize - code.size(), '\0'));
    if (quint8(code.at(byteSize - 1)) != shortFamily)
        return code.toHex();
    const QByteArray digits = code.mid(1, 6).toHex();
    // Everything up to the last "f" is padding: ffffffff12ab gives 12ab. Without an "f",
    // lastIndexOf gives -1 and all 12 digits stay.
    return digits.mid(digits.lastIndexOf('f') + 1);
}

QByteArray keyCodeBytes(const QByteArray &text)
{
    if (text.size() == fullDigits)
        return decodeDigits(text);
    const QByteArray digits = text.left(shortDigits);
    // Always 14 digits, so 7 bytes: 12ab becomes ffffffff12abf0, and the CRC byte makes it 8.
    const QByteArray padded = QByteArray(shortDigits - digits.size(), 'f') + digits + QByteArray("f0");
    return withCrc(decodeDigits(padded));
}

const QHash<QChar, char> &cyrillicHexLetters()
{
    static const QHash<QChar, char> letters = [] {
        QHash<QChar, char> map;
        const QString pairs = QStringLiteral("фaиbсcвd");
        for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
            map.insert(pairs.at(i), char(pairs.at(i + 1).unicode()));
        map.insert(QChar(u'у'), 'e');
        map.insert(QChar(u'а'), 'f');
        return map;
    }();
    return letters;
}

QByteArray keyCodeFromInput(const QString &typed, bool autoComplete, bool *cut)
{
    if (cut)
        *cut = false;
    // Lower case comes before the lookup because the letter map holds lower-case letters only.
    const QString simple = typed.simplified().toLower();
    const QHash<QChar, char> &letters = cyrillicHexLetters();
    QByteArray text;
    text.reserve(simple.size());
    for (const QChar c : simple) {
        const auto hex = letters.constFind(c);
        if (hex != letters.cend())
            text.append(hex.value());
        else
            text.append(c.unicode() < 0x100 ? char(c.unicode()) : '\0');
    }

    // Only ten hex digits are completed: anything else would not spell the code that was typed.
    if (autoComplete && text.size() == completedInputDigits && allLowerHex(text)) {
        // 0123456789 becomes the bytes 00 01 23 45 67 89 01, with the CRC then put in front.
        const QByteArray sevenBytes =
            QByteArray(1, '\0') + decodeDigits(text) + QByteArray(1, char(completedFamily));
        return withCrc(sevenBytes).toHex();
    }
    const qsizetype typedLength = text.size();
    if (text.size() > fullDigits)
        text.truncate(fullDigits);
    else if (text.size() > shortDigits && text.size() < fullDigits)
        text.truncate(shortDigits);
    if (cut)
        *cut = text.size() != typedLength;
    return text;
}

bool keyCodeLess(const QByteArray &a, const QByteArray &b)
{
    // Length decides first, so 9 sorts before 10 and short codes before full ones.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

bool keyCodeWellFormed(const QByteArray &text)
{
    if (!allLowerHex(text))
        return false;
    // A full code ending in f0 would be read back by keyCodeText as a short one.
    if (text.size() == fullDigits)
        return !(text.at(fullDigits - 2) == 'f' && text.at(fullDigits - 1) == '0');
    // Empty text needs its own test, as allLowerHex accepts it.
    return !text.isEmpty() && text.size() <= shortDigits && !text.contains('f');
}
