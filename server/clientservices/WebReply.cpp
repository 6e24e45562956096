/*
 * Assembles JSON text by joining strings. The json functions each produce one key and value pair,
 * and reply joins such pairs into an object. Keys and text values are escaped on the way in,
 * whereas members and raw list elements are inserted as they are and must already be valid JSON.
 */
#include "WebReply.h"

namespace WebReply {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + escape(text) + QLatin1Char('"');
}

QString memberStart(const QString &key)
{
    return quoted(key) + QLatin1Char(':');
}

// An 8-bit value is promoted to an integer by QString::number, so 65 is written as the digits 65,
// not as a letter. An empty list gives a key with an empty array.
template <typename Number> QString numberList(const QString &key, const QList<Number> &values)
{
    QString member = memberStart(key) + QLatin1Char('[');
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            member += QLatin1Char(',');
        member += QString::number(values.at(i));
    }
    return member + QLatin1Char(']');
}

// Adds no quotes or escaping: jsonTextList quotes its elements first, and jsonRawList passes on
// finished JSON such as nested objects.
QString joinedList(const QString &key, const QStringList &elements)
{
    return memberStart(key) + QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString jsonBool(const QString &key, bool value)
{
    return memberStart(key) + (value ? QLatin1String("true") : QLatin1String("false"));
}

QString jsonInt(const QString &key, qint32 value)
{
    return memberStart(key) + QString::number(value);
}

QString jsonText(const QString &key, const QString &value)
{
    return memberStart(key) + quoted(value);
}

QString jsonTime(const QString &key, const QDateTime &value)
{
    // The time goes out as a quoted string of milliseconds since the Unix epoch, so one second
    // after the epoch is "1000", not a bare number.
    return memberStart(key) + QLatin1Char('"') + QString::number(value.toMSecsSinceEpoch()) +
           QLatin1Char('"');
}

QString jsonByteList(const QString &key, const QList<quint8> &values)
{
    return numberList(key, values);
}

QString jsonWordList(const QString &key, const QList<quint16> &values)
{
    return numberList(key, values);
}

QString jsonTextList(const QString &key, const QStringList &values)
{
    QStringList elements;
    elements.reserve(values.size());
    for (const QString &value : values)
        elements.append(quoted(value));
    return joinedList(key, elements);
}

QString jsonRawList(const QString &key, const QStringList &values)
{
    return joinedList(key, values);
}

// The result can itself be an element of jsonRawList, which is how the event window nests its
// records. No members give an empty object.
QString reply(const QStringList &members)
{
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace WebReply
