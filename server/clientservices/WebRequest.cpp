#include "WebRequest.h"

#include <QStringView>

#include <array>

namespace {

constexpr std::array<const char *, 50> functionNames = {
    "",
    "armId",
    "userId",
    "getListPKU",
    "getPKUVersion",
    "getPKUTypeStr",
    "getPKUDescription",
    "getListDevices",
    "getListParts",
    "getListGParts",
    "getListPartSh",
    "getListPartExit",
    "getListPartDev",
    "getListGPartParts",
    "getListSh",
    "getListExit",
    "getListRelay",
    "getListReader",
    "getDeviceDescription",
    "getDeviceTypeStr",
    "getDeviceType",
    "getDeviceVersion",
    "getDevicePart",
    "getDeviceState",
    "getDeviceTamperState",
    "getDevicePowerState",
    "getShState",
    "getShPart",
    "getShDescription",
    "getShADC",
    "getRelayState",
    "getExitState",
    "getExitPart",
    "getRelayDescription",
    "getReaderState",
    "getReaderDescription",
    "getPartState",
    "getPartDescription",
    "controlSh_Arm",
    "controlSh_DisArm",
    "controlSh_Inv",
    "controlPart_Arm",
    "controlPart_DisArm",
    "controlPart_Inv",
    "controlRelay",
    "controlRelay_Inv",
    "controlReader",
    "sendDeviceBeep",
    "sendDeviceText",
    "getEvents",
};
static_assert(functionNames.size() == int(WebFunction::GetEvents) + 1);

const QHash<QString, WebFunction> &webFunctions()
{
    static const QHash<QString, WebFunction> table = [] {
        QHash<QString, WebFunction> names;
        for (int i = 1; i < int(functionNames.size()); ++i)
            names.insert(QString::fromLatin1(functionNames[i]), WebFunction(i));
        return names;
    }();
    return table;
}

// How much of a value that cannot be read a reason shows.
constexpr qsizetype maxShownValue = 32;

bool isQuoted(QStringView text)
{
    return text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'));
}

// A quoted text without its quotes, or a decimal 32-bit integer; invalid for anything else.
QVariant scalar(QStringView text)
{
    if (isQuoted(text))
        return text.mid(1, text.size() - 2).toString();
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? QVariant(number) : QVariant();
}

// The quote at q is written as \" (after an odd number of backslashes since from): part of the text.
bool isEscaped(QStringView s, qsizetype from, qsizetype q)
{
    qsizetype backslashes = 0;
    for (qsizetype i = q - 1; i >= from && s[i] == QLatin1Char('\\'); --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

// The position of the first character at or after pos that is not white space.
qsizetype skipSpace(QStringView s, qsizetype pos)
{
    while (pos < s.size() && s[pos].isSpace())
        ++pos;
    return pos;
}

// A piece of the message as the format reads it: trimmed, every inner run of white space one blank.
QString simplified(QStringView piece)
{
    return piece.toString().simplified();
}

// The quote that closes a text opened before from: the first one not written as \" and followed (after
// white space) by a comma or a closing brace; -1 when there is none.
qsizetype closingQuote(QStringView s, qsizetype from)
{
    for (qsizetype q = s.indexOf(QLatin1Char('"'), from); q >= 0; q = s.indexOf(QLatin1Char('"'), q + 1)) {
        if (isEscaped(s, from, q))
            continue;
        const qsizetype next = skipSpace(s, q + 1);
        if (next < s.size() && (s[next] == QLatin1Char(',') || s[next] == QLatin1Char('}')))
            return q;
    }
    return -1;
}

// A text as a web client's JSON writes it: \" is a quote and \\ a backslash; any other backslash stays.
QString unescaped(const QString &text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size() &&
            (text[i + 1] == QLatin1Char('"') || text[i + 1] == QLatin1Char('\\')))
            out += text[++i];
        else
            out += c;
    }
    return out;
}

// No value for a command, and why (when asked).
std::nullopt_t refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

WebFunction webFunction(const QString &name)
{
    return webFunctions().value(name, WebFunction::Unknown);
}

QString webFunctionName(WebFunction function)
{
    const int index = int(function);
    if (index <= 0 || index >= int(functionNames.size()))
        return QString();
    return QString::fromLatin1(functionNames[index]);
}

WebRequest::WebRequest(const QString &text)
{
    // The message is read as it was sent: white space around keys, values and separators is passed over,
    // and each piece taken for the map is read with its runs of white space as one blank. A quoted text
    // is also kept as written between its quotes, for the commands that send it on.
    const QString whole = text.trimmed();
    if (!whole.startsWith(QLatin1Char('{')) || !whole.endsWith(QLatin1Char('}')))
        return;
    const QStringView s(whole);
    qsizetype pos = skipSpace(s, 1);

    while (pos < s.size()) {
        const qsizetype colon = s.indexOf(QLatin1Char(':'), pos);
        if (colon < 0)
            break;
        QStringView key = s.mid(pos, colon - pos).trimmed();
        // Drop whatever stands before the key's opening quote (a comma, a blank).
        if (key.size() >= 2) {
            const qsizetype quote = key.lastIndexOf(QLatin1Char('"'), key.size() - 2);
            if (quote > 0)
                key = key.mid(quote);
        }
        if (!isQuoted(key))
            break;
        const QString quoted = simplified(key);
        const QString name = quoted.mid(1, quoted.size() - 2);
        pos = skipSpace(s, colon + 1);

        if (pos < s.size() && s[pos] == QLatin1Char('[')) {
            const qsizetype end = s.indexOf(QLatin1Char(']'), pos);
            if (end < 0)
                break;
            QVariantList list;
            const QStringView items = s.mid(pos + 1, end - pos - 1);
            for (const QStringView item : items.split(QLatin1Char(','))) {
                const QVariant element = scalar(simplified(item));
                if (element.isValid())
                    list.append(element);
            }
            if (!list.isEmpty()) {
                values.insert(name, list);
                unreadable.remove(name);
            } else {
                // An empty list, or one of nothing readable, is still a value given: a command that needs
                // the key refuses it rather than take the key as absent.
                unreadable.insert(name, simplified(s.mid(pos, end - pos + 1)).left(maxShownValue));
                values.remove(name);
            }
            wholeTexts.remove(name);
            // The "]" and the one character after it (normally the comma) are dropped.
            pos = skipSpace(s, end + 2);
        } else if (pos < s.size() && s[pos] == QLatin1Char('{')) {
            const qsizetype end = s.indexOf(QLatin1Char('}'), pos);
            if (end < 0 || end == s.size() - 1)
                break;
            values.insert(name, simplified(s.mid(pos, end - pos + 1)));
            unreadable.remove(name);
            wholeTexts.remove(name);
            pos = skipSpace(s, end + 2);
        } else {
            qsizetype end = s.indexOf(QLatin1Char(','), pos);
            if (end < 0)
                end = s.indexOf(QLatin1Char('}'), pos);
            if (end < 0)
                end = s.size();
            const QStringView written = s.mid(pos, end - pos).trimmed();
            const QVariant value = scalar(simplified(written));
            // A text that holds a comma or a closing brace is lost to the map, as the format has it (or
            // cut there, when the piece before it happens to end in an escaped quote). Every quoted text
            // is kept beside the map as it was written, up to the quote that closes it (one not escaped,
            // followed by a comma or a closing brace), and after a text the map lost the reading goes on
            // after that quote.
            const qsizetype close = written.startsWith(QLatin1Char('"')) ? closingQuote(s, pos + 1) : -1;
            const qsizetype writtenEnd = written.data() - s.data() + written.size() - 1;
            if (value.isValid()) {
                values.insert(name, value);
                unreadable.remove(name);
            } else {
                unreadable.insert(name, simplified(written).left(maxShownValue));
            }
            if (close > 0) {
                wholeTexts.insert(name, s.mid(pos + 1, close - pos - 1).toString());
                if (!value.isValid() || close > writtenEnd) {
                    end = s.indexOf(QLatin1Char(','), close);
                    if (end < 0)
                        end = s.size();
                }
            } else {
                wholeTexts.remove(name);
            }
            pos = skipSpace(s, end + 1);
        }
    }
}

int WebRequest::readInt(const QString &key) const
{
    const QVariant stored = values.value(key);
    if (stored.typeId() == QMetaType::Int)
        return stored.toInt();
    if (stored.typeId() == QMetaType::QString) {
        bool ok = false;
        const int number = stored.toString().toInt(&ok, 10);
        return ok ? number : 0;
    }
    return 0;
}

QString WebRequest::readText(const QString &key) const
{
    const QVariant stored = values.value(key);
    if (stored.typeId() == QMetaType::Int)
        return QString::number(stored.toInt());
    if (stored.typeId() == QMetaType::QString)
        return stored.toString();
    return QString();
}

std::optional<QVariant> WebRequest::needed(const QString &key, const QString &what, QString *why) const
{
    const auto dropped = unreadable.constFind(key);
    if (dropped != unreadable.cend())
        return refuse(why, QStringLiteral("\"%1\" не %2: %3").arg(key, what, dropped.value()));
    const QVariant stored = values.value(key);
    if (!stored.isValid())
        return refuse(why, QStringLiteral("нет \"%1\"").arg(key));
    return stored;
}

std::optional<QString> WebRequest::readWholeText(const QString &key, QString *why) const
{
    const auto whole = wholeTexts.constFind(key);
    if (whole != wholeTexts.cend())
        return unescaped(whole.value());
    const std::optional<QVariant> stored = needed(key, QStringLiteral("текст"), why);
    if (!stored)
        return std::nullopt;
    if (stored->typeId() == QMetaType::QVariantList)
        return refuse(why, QStringLiteral("\"%1\" не текст: список").arg(key));
    return unescaped(readText(key));
}

QVariantList WebRequest::readList(const QString &key) const
{
    const QVariant stored = values.value(key);
    return stored.typeId() == QMetaType::QVariantList ? stored.toList() : QVariantList();
}

std::optional<int> WebRequest::readNumber(const QString &key, int min, int max, QString *why) const
{
    const std::optional<QVariant> value = needed(key, QStringLiteral("число"), why);
    if (!value)
        return std::nullopt;
    const QVariant &stored = *value;
    bool ok = stored.typeId() == QMetaType::Int;
    int number = ok ? stored.toInt() : 0;
    if (stored.typeId() == QMetaType::QString)
        number = stored.toString().toInt(&ok, 10);
    if (!ok) {
        const QString shown = stored.typeId() == QMetaType::QString
                                  ? QStringLiteral("\"%1\"").arg(stored.toString().left(maxShownValue))
                                  : QStringLiteral("список");
        return refuse(why, QStringLiteral("\"%1\" не число: %2").arg(key, shown));
    }
    if (number < min || number > max)
        return refuse(why, QStringLiteral("\"%1\" = %2 вне %3..%4").arg(key).arg(number).arg(min).arg(max));
    return number;
}
