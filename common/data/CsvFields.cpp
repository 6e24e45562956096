#include "CsvFields.h"

QStringList splitCsvLine(const QString &text)
{
    return splitSimplifiedCsvLine(text.simplified());
}

QStringList splitSimplifiedCsvLine(const QString &line)
{
    QStringList fields;
    const qsizetype n = line.size();
    const QChar quote(QLatin1Char('"'));
    const QChar comma(QLatin1Char(','));
    qsizetype i = 0;
    while (i < n) {
        if (line.at(i) == quote) {
            // The closing quote turns the toggle on; a doubled quote inside turns it on and off again.
            bool toggle = false;
            qsizetype end = -1;
            for (qsizetype j = i + 1; j < n; ++j) {
                if (line.at(j) == quote)
                    toggle = !toggle;
                else if (line.at(j) == comma && toggle) {
                    end = j;
                    break;
                }
            }
            const qsizetype stop = end >= 0 ? end - 1 : n - 1; // the closing quote, or the last character
            QString field = line.mid(i + 1, qMax<qsizetype>(0, stop - (i + 1)));
            if (field.contains(quote))
                field.replace(QStringLiteral("\"\""), QStringLiteral("\""));
            fields << field;
            i = end >= 0 ? end + 1 : n;
        } else {
            qsizetype end = line.indexOf(comma, i);
            if (end < 0)
                end = n;
            fields << line.mid(i, end - i);
            i = end + 1;
        }
    }
    return fields;
}

QString quoteCsvField(const QString &text)
{
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return quoted;
}
