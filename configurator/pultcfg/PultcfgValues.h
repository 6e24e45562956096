#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// How the PultCfg reader turns value texts into numbers. Every number is a decimal text without sign;
// a number outside the range of the field that takes it is refused whole, never cut to the field's
// width.
namespace PultcfgValues {

// The number of a text within [min, max]; none for a text that is no number 0-65535 or lies outside.
std::optional<quint16> number(const QString &text, quint16 min = 0, quint16 max = 0xFFFF);
// The number within [min, max], or 0 for any other text.
quint16 numberOr0(const QString &text, quint16 min = 0, quint16 max = 0xFFFF);

// A version text "major.minor" as major * 100 + minor (2.15 gives 215, 3 gives 300; a part that is
// no number counts 0); none when the value does not fit 16 bits.
std::optional<quint16> version(const QString &text);

// A time text in seconds with an optional decimal fraction ("1.5", "1.500", "2") as eighths of a
// second, rounded to the nearest eighth (halves up). withFraction is false for a text whose part
// after the first point is missing or not all digits: such a part counts 0. None when the seconds
// are no number or the value does not fit 16 bits.
struct Eighths
{
    quint16 value = 0;
    bool withFraction = false;
};
std::optional<Eighths> eighths(const QString &text);

// Appends the value unless the list holds it already; true when appended.
template <typename T> bool appendNew(QList<T> &list, T value)
{
    if (list.contains(value))
        return false;
    list.append(value);
    return true;
}

} // namespace PultcfgValues
