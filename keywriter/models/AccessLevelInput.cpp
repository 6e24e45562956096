/*
 * Turns typed access levels into checked byte values: selectorNumber reads a number from a
 * selector's text, and takeLevel narrows a number to a byte after its range check.
 */
#include "AccessLevelInput.h"

#include <QRegularExpression>

#include <limits>

namespace AccessLevelInput {

const QString outOfRangeText = QStringLiteral("Уровень доступа должен быть от 0 до 255.");

std::optional<qint64> selectorNumber(const QString &text)
{
    const QString word = text.simplified().section(QLatin1Char(' '), 0, 0);
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (!wholeNumber.match(word).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = word.toLongLong(&ok, 10);
    if (ok)
        return number;
    // The pattern has matched, so only overflow gets here; the limit with the typed sign lies
    // outside 0-255, and takeLevel refuses it.
    return word.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                             : std::numeric_limits<qint64>::max();
}

bool takeLevel(qint64 number, quint8 *level)
{
    if (number < 0 || number > highestLevel) {
        qInfo("%s", qUtf8Printable(outOfRangeText));
        return false;
    }
    *level = quint8(number);
    return true;
}

} // namespace AccessLevelInput
