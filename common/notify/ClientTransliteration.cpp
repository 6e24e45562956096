/*
 * Replaces Russian letters with Latin texts, one character at a time. A single constant row list
 * feeds two maps, one keyed by capitals and one by small letters, so both cases of a letter stay
 * together in one row. transliterate looks each character up in the small-letter map, then in the
 * capital one, and copies whatever neither holds.
 */
#include "ClientTransliteration.h"

namespace ClientTransliteration {

namespace {

struct Row
{
    char16_t upper;
    char16_t lower;
    const char *upperText;
    const char *lowerText;
};

// The alphabet in its order, Ё after Е. The hard sign is two grave accents, the soft sign one.
constexpr Row rows[] = {
    {u'А', u'а', "A", "a"},   {u'Б', u'б', "B", "b"},   {u'В', u'в', "V", "v"},     {u'Г', u'г', "G", "g"},
    {u'Д', u'д', "D", "d"},   {u'Е', u'е', "E", "e"},   {u'Ё', u'ё', "Yo", "yo"},   {u'Ж', u'ж', "Zh", "zh"},
    {u'З', u'з', "Z", "z"},   {u'И', u'и', "I", "i"},   {u'Й', u'й', "J", "j"},     {u'К', u'к', "K", "k"},
    {u'Л', u'л', "L", "l"},   {u'М', u'м', "M", "m"},   {u'Н', u'н', "N", "n"},     {u'О', u'о', "O", "o"},
    {u'П', u'п', "P", "p"},   {u'Р', u'р', "R", "r"},   {u'С', u'с', "S", "s"},     {u'Т', u'т', "T", "t"},
    {u'У', u'у', "U", "u"},   {u'Ф', u'ф', "F", "f"},   {u'Х', u'х', "X", "x"},     {u'Ц', u'ц', "Cz", "cz"},
    {u'Ч', u'ч', "Ch", "ch"}, {u'Ш', u'ш', "Sh", "sh"}, {u'Щ', u'щ', "Shh", "shh"}, {u'Ъ', u'ъ', "``", "``"},
    {u'Ы', u'ы', "Y'", "y'"}, {u'Ь', u'ь', "`", "`"},   {u'Э', u'э', "E`", "e`"},   {u'Ю', u'ю', "Yu", "yu"},
    {u'Я', u'я', "Ya", "ya"},
};

// Runs once per case, from the static initialisers below, which C++ makes thread-safe.
QMap<QChar, QString> buildTable(bool upper)
{
    QMap<QChar, QString> table;
    // A letter listed twice would silently keep its last row, since insert overwrites.
    for (const Row &row : rows) {
        if (upper)
            table.insert(QChar(row.upper), QString::fromLatin1(row.upperText));
        else
            table.insert(QChar(row.lower), QString::fromLatin1(row.lowerText));
    }
    return table;
}

} // namespace

const QMap<QChar, QString> &upperTable()
{
    static const QMap<QChar, QString> table = buildTable(true);
    return table;
}

const QMap<QChar, QString> &lowerTable()
{
    static const QMap<QChar, QString> table = buildTable(false);
    return table;
}

QString transliterate(const QString &text)
{
    const QMap<QChar, QString> &lower = lowerTable();
    const QMap<QChar, QString> &upper = upperTable();
    QString result;
    // Only a lower bound, as one letter may become up to three: "Щит" gives "Shhit".
    result.reserve(text.size());
    for (const QChar c : text) {
        auto it = lower.constFind(c);
        if (it != lower.constEnd()) {
            result += *it;
            continue;
        }
        // Case is decided letter by letter, without looking at neighbours, so "ЩИТ" becomes
        // "ShhIT".
        it = upper.constFind(c);
        if (it != upper.constEnd())
            result += *it;
        else
            result += c;
    }
    return result;
}

} // namespace ClientTransliteration
