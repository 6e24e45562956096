#include "PultcfgValues.h"

namespace PultcfgValues {

namespace {

bool allDigits(const QString &text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A decimal fraction 0.d1d2d3... in eighths, halves up (0 to 8). Digits past the seventeenth cannot
// move the result: with halves rounding up, a tail only matters on an exact half, where it rounds up
// too.
quint16 fractionEighths(const QString &digits)
{
    constexpr int maxDigits = 17;
    quint64 numerator = 0;
    quint64 denominator = 1;
    for (int i = 0; i < digits.size() && i < maxDigits; ++i) {
        numerator = numerator * 10 + quint64(digits.at(i).unicode() - '0');
        denominator *= 10;
    }
    // round(8 * n / d) = floor((16 * n + d) / (2 * d))
    return quint16((16 * numerator + denominator) / (2 * denominator));
}

} // namespace

std::optional<quint16> number(const QString &text, quint16 min, quint16 max)
{
    bool ok = false;
    const quint16 value = text.toUShort(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

quint16 numberOr0(const QString &text, quint16 min, quint16 max)
{
    return number(text, min, max).value_or(0);
}

std::optional<quint16> version(const QString &text)
{
    const quint32 value = quint32(numberOr0(text.section(QLatin1Char('.'), 0, 0))) * 100 +
                          numberOr0(text.section(QLatin1Char('.'), 1, 1));
    if (value > 0xFFFF)
        return std::nullopt;
    return quint16(value);
}

std::optional<Eighths> eighths(const QString &text)
{
    const QString secondsText = text.section(QLatin1Char('.'), 0, 0);
    const QString fraction = text.section(QLatin1Char('.'), 1, 1);
    quint32 value = 0;
    if (!secondsText.isEmpty()) {
        const std::optional<quint16> seconds = number(secondsText);
        if (!seconds)
            return std::nullopt;
        value = quint32(*seconds) * 8;
    }
    Eighths result;
    result.withFraction = !fraction.isEmpty() && allDigits(fraction);
    if (result.withFraction)
        value += fractionEighths(fraction);
    if (value > 0xFFFF)
        return std::nullopt;
    result.value = quint16(value);
    return result;
}

} // namespace PultcfgValues
