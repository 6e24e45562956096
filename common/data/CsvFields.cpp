/*
 * Cuts a comma-separated line in one forward scan that hands each field to a callback as a view;
 * the list-making functions add simplifying and unescaping on top, and the quoting function does
 * the reverse doubling for writers.
 */
#include "CsvFields.h"

QStringList splitCsvLine(const QString &text)
{
    return splitSimplifiedCsvLine(text.simplified());
}

void forEachSimplifiedCsvField(QStringView line, const std::function<void(QStringView, bool)> &take)
{
    const qsizetype n = line.size();
    const QChar quote(QLatin1Char('"'));
    const QChar comma(QLatin1Char(','));
    qsizetype i = 0;
    while (i < n) {
        if (line.at(i) == quote) {
            // The closing quote turns the toggle on; a doubled quote inside turns it on and off again.
            bool toggle = false;
            qsizetype end = -1;
            // In "a,b",c the comma at index 2 is passed with the toggle off; the quote at 4 turns
            // it on, so the comma at 5 ends the field.
            for (qsizetype j = i + 1; j < n; ++j) {
                if (line.at(j) == quote)
                    toggle = !toggle;
                else if (line.at(j) == comma && toggle) {
                    end = j;
                    break;
                }
            }
            const qsizetype stop = end >= 0 ? end - 1 : n - 1; // the closing quote, or the last character
            // A lone quote ending the line makes stop equal i, a length of -1, which is raised to
            // 0 for sliced.
            take(line.sliced(i + 1, qMax<qsizetype>(0, stop - (i + 1))), true);
            i = end >= 0 ? end + 1 : n;
        } else {
            qsizetype end = line.indexOf(comma, i);
            if (end < 0)
                end = n;
            take(line.sliced(i, end - i), false);
            i = end + 1;
        }
    }
}

QString csvFieldText(QStringView field, bool quoted)
{
    QString text = field.toString();
    // Pairs are replaced left to right without overlap, so four quotes become two; a bare field
    // keeps its quotes.
    if (quoted && field.contains(QLatin1Char('"')))
        text.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return text;
}

QStringList splitSimplifiedCsvLine(const QString &line)
{
    QStringList fields;
    forEachSimplifiedCsvField(line,
                              [&](QStringView field, bool quoted) { fields << csvFieldText(field, quoted); });
    return fields;
}

QString quoteCsvField(const QString &text)
{
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return quoted;
}
