#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Access levels as the user types them into a table cell or a level selector. A controller keeps a
// level in one byte: a number outside 0-255 is refused with an information message rather than cut to
// its low byte (300 would silently become 44, -1 become 255).
namespace AccessLevelInput {

constexpr int highestLevel = 255;

// "Уровень доступа должен быть от 0 до 255."
extern const QString outOfRangeText;

// A selector's text ("7 (Склад)", "12", "Запрет"): its first word when that is a whole decimal number
// (a sign allowed; one too large for 64 bits reads as the largest); none when it is not a number, and
// the selector then means "no access".
std::optional<qint64> selectorNumber(const QString &text);

// Takes the number as a level when it lies in 0-255; otherwise reports outOfRangeText as an
// information message and gives false.
bool takeLevel(qint64 number, quint8 *level);

} // namespace AccessLevelInput
