/*
 * Feeds request texts to `WebRequest` and compares what comes out, then does the same for the
 * function table, the reply builders and the list queries. A request is parsed once, in the
 * constructor call, and then asked through the map, through lenient readers that fall back to 0 or
 * empty, or through strict ones that return an optional and a reason. For the console queries the
 * parsed request and its `function()` go to `WebLists::consoleQuery` with a sample `VadazPKU`, and
 * the reply is compared as exact text, so member order counts. Each test builds its own objects,
 * so the tests share no state.
 */
#include "DeviceTexts.h"
#include "VadazPKU.h"
#include "WebLists.h"
#include "WebReply.h"
#include "WebRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace WebReply;

Q_DECLARE_METATYPE(WebFunction)

class WebRequestTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order declared here. A slot ending in `_data` is not a test
    // itself: it fills the table of rows for the slot of the same name without the suffix, which
    // then runs once per row.
    void parser_data();
    void parser();
    void readers();
    void numbersOfCommands_data();
    void numbersOfCommands();
    void textsOfCommands_data();
    void textsOfCommands();
    void functionTable();
    void builders();
    void textsSurviveTheReply_data();
    void textsSurviveTheReply();
    void consoleLists_data();
    void consoleLists();
    void typeTextAndDeviceDescription();
    void hostileTextsNeverCrash();
};

void WebRequestTest::parser_data()
{
    // Each row: the request text and the map it must give, written as "key=value" pairs (value types:
    // i:int, s:text, l: list of i:/s: elements separated by '|').
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    // Shared by the next three rows: white space between the tokens and the order of the keys must
    // make no difference to the map.
    const QStringList listRequest = {QStringLiteral("funct=s:getListSh"), QStringLiteral("pku=i:5"),
                                     QStringLiteral("req=i:261")};
    QTest::newRow("compact") << QStringLiteral("{\"funct\":\"getListSh\",\"pku\":5,\"req\":261}")
                             << listRequest;
    QTest::newRow("lines, tabs and blanks")
        << QStringLiteral("{\n\t\"funct\" :\t\"getListSh\" ,\n   \"pku\"  : 5,\r\n\"req\":\t261\n}\n")
        << listRequest;
    QTest::newRow("keys in any order")
        << QStringLiteral("{\"req\":261,\"pku\":5,\"funct\":\"getListSh\"}") << listRequest;
    QTest::newRow("text with a comma is lost, later pairs stay")
        << QStringLiteral("{\"text\":\"a,b\",\"pku\":3}") << QStringList{QStringLiteral("pku=i:3")};
    QTest::newRow("last text with a closing brace is lost")
        << QStringLiteral("{\"pku\":3,\"text\":\"a}b\"}") << QStringList{QStringLiteral("pku=i:3")};
    // Each run of blanks or tabs becomes one blank in the map: four blanks and then two tabs give
    // "a b c". `readWholeText` keeps such runs, as `textsOfCommands` shows.
    QTest::newRow("runs of blanks inside a text")
        << QStringLiteral("{\"text\":\"a    b\t\tc\"}") << QStringList{QStringLiteral("text=s:a b c")};
    // The request holds `"a"b\c\""`. The outermost quotes are taken off and the rest stays as
    // written, so the map does not undo escapes: the value ends with a backslash and a quote.
    QTest::newRow("quotes and backslashes stay")
        << QStringLiteral("{\"text\":\"a\"b\\c\\\"\"}") << QStringList{QStringLiteral("text=s:a\"b\\c\\\"")};
    QTest::newRow("literals and fractions are not stored")
        << QStringLiteral("{\"a\":true,\"b\":false,\"c\":null,\"d\":1.5,\"e\":7}")
        << QStringList{QStringLiteral("e=i:7")};
    // Quotes decide the type: 259 in quotes is stored as text, not as an integer. `readInt` still
    // turns such a text into a number.
    QTest::newRow("quoted number") << QStringLiteral("{\"pku\":\"259\"}")
                                   << QStringList{QStringLiteral("pku=s:259")};
    // The two ends of a 32-bit int are stored. "c" is 2147483648, one past the upper end, and must
    // be missing, not wrapped to a negative number.
    QTest::newRow("signs and limits")
        << QStringLiteral("{\"a\":+5,\"b\":-2147483648,\"c\":2147483648,\"d\":2147483647}")
        << QStringList{QStringLiteral("a=i:5"), QStringLiteral("b=i:-2147483648"),
                       QStringLiteral("d=i:2147483647")};
    // Inside a list the bare word and the gap between two commas are skipped, while `""` counts as
    // an element. Six places give four elements: 1, "x y", -2 and an empty text.
    QTest::newRow("list of integers, texts and a bare word")
        << QStringLiteral("{\"req\":[1, \"x y\",word,-2,,\"\"],\"pku\":1}")
        << QStringList{QStringLiteral("req=l:i:1|s:x y|i:-2|s:"), QStringLiteral("pku=i:1")};
    QTest::newRow("empty list stores nothing")
        << QStringLiteral("{\"req\":[],\"pku\":1}") << QStringList{QStringLiteral("pku=i:1")};
    // The inner object is not parsed. Its "a" must not turn up as a key of the outer map, which
    // `parser` checks by name.
    QTest::newRow("nested object kept as text")
        << QStringLiteral("{\"o\":{\"a\":1},\"pku\":2}")
        << QStringList{QStringLiteral("o=s:{\"a\":1}"), QStringLiteral("pku=i:2")};
    QTest::newRow("same key twice") << QStringLiteral("{\"pku\":1,\"pku\":2}")
                                    << QStringList{QStringLiteral("pku=i:2")};
    QTest::newRow("empty object") << QStringLiteral("{}") << QStringList();
    QTest::newRow("empty object with blanks") << QStringLiteral("  {  \n }  ") << QStringList();
    QTest::newRow("not an object") << QStringLiteral("\"funct\":\"armId\"") << QStringList();
    QTest::newRow("array") << QStringLiteral("[{\"funct\":\"armId\"}]") << QStringList();
    // The one pair here is complete, yet nothing is stored: without the outer closing brace the
    // whole text is refused, unlike the rows below, where the pairs before the broken place stay.
    QTest::newRow("no closing brace") << QStringLiteral("{\"funct\":\"armId\"") << QStringList();
    // Reading ends at the bad key and does not skip over it: "pku" before it stays, "b" after it
    // is not stored.
    QTest::newRow("key without quotes stops")
        << QStringLiteral("{\"pku\":1,funct:\"x\",\"b\":2}") << QStringList{QStringLiteral("pku=i:1")};
    QTest::newRow("list without its bracket stops")
        << QStringLiteral("{\"pku\":1,\"req\":[1,2}") << QStringList{QStringLiteral("pku=i:1")};
    // There are two opening braces and one closing brace. "o" is not stored, its inner "a" and "b"
    // do not leak into the outer map, and "pku", read earlier, stays.
    QTest::newRow("nested object running to the end stops")
        << QStringLiteral("{\"pku\":1,\"o\":{\"a\":1,\"b\":2}") << QStringList{QStringLiteral("pku=i:1")};
    // The value of "a" is a single quote cut off by the comma. That pair is dropped, and reading
    // goes on with "b".
    QTest::newRow("lone quote value")
        << QStringLiteral("{\"a\":\",\"b\":1}") << QStringList{QStringLiteral("b=i:1")};
    QTest::newRow("no value at the end") << QStringLiteral("{\"a\":}") << QStringList();
    QTest::newRow("colon only") << QStringLiteral("{:}") << QStringList();
}

// Rebuilds the expected map from the row's typed pairs, then compares it with the request in both
// directions: wanted keys must be there with the same value and type, and the other known keys
// must be absent.
void WebRequestTest::parser()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    // Turns one typed item into a variant: "i:5" gives the int 5, while "s:5" gives the text "5".
    // Whatever does not start with "i:" loses its first two characters and is taken as text, so a
    // row must not leave the prefix out.
    const auto element = [](const QString &typed) -> QVariant {
        if (typed.startsWith(QLatin1String("i:")))
            return typed.mid(2).toInt();
        return typed.mid(2);
    };
    QHash<QString, QVariant> want;
    for (const QString &pair : expected) {
        // The key ends at the first equals sign, so a value may contain more of them, but a key
        // may not.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(eq);
        const QString typed = pair.mid(eq + 1);
        if (typed.startsWith(QLatin1String("l:"))) {
            QVariantList list;
            // The bar separates the elements, so a text inside an expected list cannot contain
            // one. "i:1|s:x y|i:-2|s:" splits into four items, the last an empty text.
            for (const QString &item : typed.mid(2).split(QLatin1Char('|')))
                list.append(element(item));
            want.insert(key, list);
        } else {
            want.insert(key, element(typed));
        }
    }

    const WebRequest request(text);
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        QVERIFY2(request.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(request.value(it.key()), it.value());
        // The type is compared on its own because `QVariant` treats numbers of different integer
        // types as equal: a value stored as a 64-bit integer would pass the line above.
        QCOMPARE(request.value(it.key()).typeId(), it.value().typeId());
    }
    // Absence is checked by name, so a pair stored by mistake is noticed under these names, or
    // when the map should be empty. A row that must show a new key missing needs that key added
    // here.
    for (const QString &key : {QStringLiteral("funct"), QStringLiteral("pku"), QStringLiteral("req"),
                               QStringLiteral("text"), QStringLiteral("a"), QStringLiteral("b"),
                               QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("o")}) {
        if (!want.contains(key))
            QVERIFY2(!request.contains(key), qPrintable(key));
    }
    QCOMPARE(request.isEmpty(), want.isEmpty());
}

// The lenient readers have no way to report failure. A missing key, a word, a list and a number
// too large for an int all read as 0, so 0 does not tell whether a number was given. `readNumber`
// is the reader that makes this difference.
void WebRequestTest::readers()
{
    const WebRequest request(
        QStringLiteral("{\"n\":42,\"t\":\"17\",\"w\":\"abc\",\"l\":[1,2],\"big\":\"99999999999\"}"));
    QCOMPARE(request.readInt(QStringLiteral("n")), 42);
    QCOMPARE(request.readInt(QStringLiteral("t")), 17);
    QCOMPARE(request.readInt(QStringLiteral("w")), 0);
    QCOMPARE(request.readInt(QStringLiteral("l")), 0);
    // 99999999999 in quotes is stored as text, but does not fit an int. It reads as 0, not as its
    // low 32 bits.
    QCOMPARE(request.readInt(QStringLiteral("big")), 0);
    QCOMPARE(request.readInt(QStringLiteral("absent")), 0);
    QCOMPARE(request.readText(QStringLiteral("n")), QStringLiteral("42"));
    QCOMPARE(request.readText(QStringLiteral("w")), QStringLiteral("abc"));
    // A list is not turned into text. `QString` equality treats null and empty alike, so this line
    // and the next accept either.
    QCOMPARE(request.readText(QStringLiteral("l")), QString());
    QCOMPARE(request.readText(QStringLiteral("absent")), QString());
    QCOMPARE(request.readList(QStringLiteral("l")), (QVariantList{1, 2}));
    // A single number is not wrapped into a list of one element; it reads as an empty list, the
    // same as a missing key.
    QVERIFY(request.readList(QStringLiteral("n")).isEmpty());
    QVERIFY(request.readList(QStringLiteral("absent")).isEmpty());
}

void WebRequestTest::numbersOfCommands_data()
{
    // Each row: the value of "n" as written (empty: no "n" at all), and the number read between 0 and
    // 255, or -1 and the reason it is refused.
    QTest::addColumn<QString>("written");
    // -1 can stand for "refused" because the range asked for in `numbersOfCommands` starts at 0,
    // so no number that is read can be negative.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("why");
    QTest::newRow("integer") << QStringLiteral("200") << 200 << QString();
    QTest::newRow("bounds") << QStringLiteral("0") << 0 << QString();
    QTest::newRow("quoted integer") << QStringLiteral("\"255\"") << 255 << QString();
    // A null `written` makes the test leave "n" out of the request. A `QStringLiteral("")` would
    // not do that: it is empty but not null, and would produce a pair with no value.
    QTest::newRow("absent") << QString() << -1 << QStringLiteral("нет \"n\"");
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, which lies within 0..255, so it
    // has to be refused as unreadable before the range is looked at.
    QTest::newRow("past 32 bits") << QStringLiteral("4294967297") << -1
                                  << QStringLiteral("\"n\" не число: 4294967297");
    QTest::newRow("literal") << QStringLiteral("true") << -1 << QStringLiteral("\"n\" не число: true");
    QTest::newRow("fraction") << QStringLiteral("1.5") << -1 << QStringLiteral("\"n\" не число: 1.5");
    // The reason quotes the value as it came, with its own quotes, so a text can be told from a
    // bare word such as `true` in the row above. A list is named by a word instead of being shown.
    QTest::newRow("word") << QStringLiteral("\"five\"") << -1 << QStringLiteral("\"n\" не число: \"five\"");
    QTest::newRow("list") << QStringLiteral("[5]") << -1 << QStringLiteral("\"n\" не число: список");
    // The object comes without quotes in the request but is shown inside quotes in the reason, in
    // line with `parser`, where a nested object is kept as text.
    QTest::newRow("object") << QStringLiteral("{\"a\":5}") << -1
                            << QStringLiteral("\"n\" не число: \"{\"a\":5}\"");
    // This value is a readable integer, so the reason is the other one: it names the number and
    // the allowed range instead of saying that it is not a number.
    QTest::newRow("negative") << QStringLiteral("-1") << -1 << QStringLiteral("\"n\" = -1 вне 0..255");
    QTest::newRow("oversized") << QStringLiteral("456") << -1 << QStringLiteral("\"n\" = 456 вне 0..255");
    // Of the 100 characters the reason shows the first 32, which keeps the message short however
    // long the value sent by a client is.
    QTest::newRow("long unreadable value shown cut short")
        << QStringLiteral("x").repeated(100) << -1
        << QStringLiteral("\"n\" не число: %1").arg(QStringLiteral("x").repeated(32));
}

// A number a command acts on is read strictly: missing, unreadable, negative or too large is no number,
// never 0, and the reason says which.
void WebRequestTest::numbersOfCommands()
{
    QFETCH(QString, written);
    QFETCH(int, number);
    QFETCH(QString, why);
    const QString text = written.isNull()
                             ? QStringLiteral("{\"funct\":\"controlRelay\",\"m\":1}")
                             : QStringLiteral("{\"funct\":\"controlRelay\",\"n\":%1,\"m\":1}").arg(written);
    const WebRequest request(text);
    QString reason;
    const std::optional<int> read = request.readNumber(QStringLiteral("n"), 0, 255, &reason);
    // The presence of a number is compared first; the value is read only behind the `if` below,
    // because dereferencing an empty optional is undefined.
    QCOMPARE(read.has_value(), number >= 0);
    if (read)
        QCOMPARE(*read, number);
    // On success `why` is empty, so this also demands that a good number leaves no reason behind.
    QCOMPARE(reason, why);
    // The pair after it is read all the same.
    QCOMPARE(request.readNumber(QStringLiteral("m"), 0, 255), std::optional<int>(1));
}

void WebRequestTest::textsOfCommands_data()
{
    // Each row: the request, the text "t" read whole (null: refused) and the reason, and whether the map
    // holds "t" itself. A pair "n":1 after the text is always read.
    QTest::addColumn<QString>("text");
    // Null and empty differ here: null means the text is refused, while `QStringLiteral("")` is a
    // text of length zero that must be read. `textsOfCommands` tells them apart with `isNull()`.
    QTest::addColumn<QString>("whole");
    QTest::addColumn<QString>("why");
    // Says only that the map has the key "t", not that its value equals the whole text: in the row
    // with runs of blanks both hold it, with different contents.
    QTest::addColumn<bool>("inMap");
    const QString none;
    QTest::newRow("plain text") << QStringLiteral("{\"t\":\"AB\",\"n\":1}") << QStringLiteral("AB") << none
                                << true;
    QTest::newRow("text with commas, lost to the map only")
        << QStringLiteral("{\"t\":\"a, b,c\",\"n\":1}") << QStringLiteral("a, b,c") << none << false;
    // What follows the comma looks like another pair, but `b` has no quotes around it, so the text
    // goes on. The row "unclosed text" is the opposite case: there a quoted key follows the comma.
    QTest::newRow("text with a comma and a colon")
        << QStringLiteral("{\"t\":\"a, b: c\",\"n\":1}") << QStringLiteral("a, b: c") << none << false;
    QTest::newRow("last text with a closing brace")
        << QStringLiteral("{\"n\":1,\"t\":\"a}b\"}") << QStringLiteral("a}b") << none << false;
    // The unescaped quotes around "hi" do not end the text. The closing quote is the one followed,
    // after a blank, by the comma before the next quoted key.
    QTest::newRow("quotes inside stay") << QStringLiteral("{\"t\":\"say \"hi\" now, then go\" , \"n\":1}")
                                        << QStringLiteral("say \"hi\" now, then go") << none << false;
    QTest::newRow("escaped quotes and a comma, as JSON writes them")
        << QStringLiteral(R"({"t":"He said \"no\", ok","n":1})") << QStringLiteral("He said \"no\", ok") << none
        << true;
    QTest::newRow("runs of blanks kept as written (the map has one blank)")
        << QStringLiteral("{\"t\":\"a  b   c\",\"n\":1}") << QStringLiteral("a  b   c") << none << true;
    QTest::newRow("blanks at its ends, tabs and a line kept, white space around it not")
        << QStringLiteral("{ \"t\" :\t \"  a\t\tb\n c  \"\n ,\n\"n\":1}") << QStringLiteral("  a\t\tb\n c  ")
        << none << true;
    QTest::newRow("runs of blanks and a comma")
        << QStringLiteral("{\"t\":\"a  b,   c\",\"n\":1}") << QStringLiteral("a  b,   c") << none << false;
    // The request ends the text with `\""`: the first quote is escaped and belongs to the text,
    // the second closes it. The whole text has its escapes undone, so the result ends with a plain
    // quote.
    QTest::newRow("escaped quotes at its end")
        << QStringLiteral(R"({"t":"Say \"hi\"","n":1})") << QStringLiteral("Say \"hi\"") << none << true;
    QTest::newRow("escaped quote before a closing brace, last")
        << QStringLiteral(R"({"n":1,"t":"a \"}\" b"})") << QStringLiteral("a \"}\" b") << none << true;
    // The text ends with `\\"`. The two backslashes form one escaped backslash, so the quote after
    // them is the closing one. Looking only at the character before the quote would take it for an
    // escaped one and run on into "n".
    QTest::newRow("escaped backslashes, one before the closing quote")
        << QStringLiteral(R"({"t":"C:\\dir\\","n":1})") << QStringLiteral("C:\\dir\\") << none << true;
    // In JSON `\b` is a backspace, but here it stays a backslash and a letter, so paths written
    // without escaping come through.
    QTest::newRow("a lone backslash stays")
        << QStringLiteral(R"({"t":"a\b","n":1})") << QStringLiteral("a\\b") << none << true;
    QTest::newRow("a number is its text")
        << QStringLiteral("{\"t\":5,\"n\":1}") << QStringLiteral("5") << none << true;
    QTest::newRow("empty text") << QStringLiteral("{\"t\":\"\",\"n\":1}") << QStringLiteral("") << none
                                << true;
    // The last "t" wins even though the map loses the first one: the whole text must be "c", not
    // the "a,b" read earlier.
    QTest::newRow("a later text replaces it")
        << QStringLiteral("{\"t\":\"a,b\",\"t\":\"c\",\"n\":1}") << QStringLiteral("c") << none << true;
    QTest::newRow("absent") << QStringLiteral("{\"n\":1}") << QString() << QStringLiteral("нет \"t\"")
                            << false;
    QTest::newRow("null") << QStringLiteral("{\"t\":null,\"n\":1}") << QString()
                          << QStringLiteral("\"t\" не текст: null") << false;
    // The map does hold "t", as a list, yet the strict reader refuses it: being in the map does
    // not make a value a text.
    QTest::newRow("list") << QStringLiteral("{\"t\":[\"AB\"],\"n\":1}") << QString()
                          << QStringLiteral("\"t\" не текст: список") << true;
    // The value is cut at the comma that precedes a quoted key, which leaves `"a` without its
    // closing quote. That text is refused and shown in the reason, and "n" is still read.
    QTest::newRow("unclosed text") << QStringLiteral("{\"t\":\"a,\"n\":1}") << QString()
                                   << QStringLiteral("\"t\" не текст: \"a") << false;
}

// A text a command sends is read whole, commas and closing braces included, where the map loses it (the
// map stays as the format has it); a missing or unreadable text is no text, never an empty one.
void WebRequestTest::textsOfCommands()
{
    QFETCH(QString, text);
    QFETCH(QString, whole);
    QFETCH(QString, why);
    QFETCH(bool, inMap);
    const WebRequest request(text);
    QString reason;
    const std::optional<QString> read = request.readWholeText(QStringLiteral("t"), &reason);
    QCOMPARE(read.has_value(), !whole.isNull());
    if (read)
        QCOMPARE(*read, whole);
    QCOMPARE(reason, why);
    QCOMPARE(request.contains(QStringLiteral("t")), inMap);
    // `isGiven` tells whether the request has the pair at all, readable or not: true for `null`, a
    // list and an unclosed text. The expected answer is taken from the reason's first word, so
    // rewording the reason for an absent key means changing this line too.
    QCOMPARE(request.isGiven(QStringLiteral("t")), !why.startsWith(QStringLiteral("нет")));
    QCOMPARE(request.readNumber(QStringLiteral("n"), 0, 9), std::optional<int>(1));
}

// Names match exactly, with case and blanks counting, and anything else gives `Unknown`. The
// lookup by name and the lookup by value must undo each other.
void WebRequestTest::functionTable()
{
    QCOMPARE(webFunction(QStringLiteral("armId")), WebFunction::ArmId);
    QCOMPARE(webFunction(QStringLiteral("getListReader")), WebFunction::GetListReader);
    QCOMPARE(webFunction(QStringLiteral("controlSh_Inv")), WebFunction::ControlShInv);
    QCOMPARE(webFunction(QStringLiteral("getEvents")), WebFunction::GetEvents);
    // Pins the number of the last function. The loop below runs from 1 to 49 without gaps, so when
    // functions are added both places have to follow.
    QCOMPARE(int(webFunction(QStringLiteral("getEvents"))), 49);
    QCOMPARE(webFunction(QStringLiteral("ArmId")), WebFunction::Unknown);
    QCOMPARE(webFunction(QStringLiteral("armId ")), WebFunction::Unknown);
    QCOMPARE(webFunction(QString()), WebFunction::Unknown);
    // The round trip fails if a value has no name, since an empty name gives `Unknown`, and also
    // if two values share one name, since the lookup can return just one of them.
    for (int i = 1; i <= 49; ++i)
        QCOMPARE(webFunction(webFunctionName(WebFunction(i))), WebFunction(i));
    QCOMPARE(webFunctionName(WebFunction::Unknown), QString());
    QCOMPARE(WebRequest(QStringLiteral("{\"funct\":\"userId\"}")).function(), WebFunction::UserId);
    // A number in "funct" is not taken as the number of a function, although 3 is a valid one in
    // the loop above.
    QCOMPARE(WebRequest(QStringLiteral("{\"funct\":3}")).function(), WebFunction::Unknown);
}

// Each builder returns one member, a quoted key and its value, without braces or commas around it.
// `reply` joins the members with commas in the order given and adds the outer braces.
void WebRequestTest::builders()
{
    QCOMPARE(jsonBool(QStringLiteral("ret"), true), QStringLiteral("\"ret\":true"));
    QCOMPARE(jsonBool(QStringLiteral("ret"), false), QStringLiteral("\"ret\":false"));
    QCOMPARE(jsonInt(QStringLiteral("pku"), -7), QStringLiteral("\"pku\":-7"));
    QCOMPARE(jsonText(QStringLiteral("ret"), QStringLiteral("В3000М")), QStringLiteral("\"ret\":\"В3000М\""));
    // The time goes out as milliseconds since the epoch, in quotes. The last three digits, 123,
    // show that it is not rounded to seconds.
    QCOMPARE(jsonTime(QStringLiteral("date"), QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)),
             QStringLiteral("\"date\":\"1700000000123\""));
    QCOMPARE(jsonByteList(QStringLiteral("ret"), {0, 7, 255}), QStringLiteral("\"ret\":[0,7,255]"));
    // 65535 is the largest 16-bit value and must come out unsigned, not as -1.
    QCOMPARE(jsonWordList(QStringLiteral("ret"), {1793, 65535}), QStringLiteral("\"ret\":[1793,65535]"));
    QCOMPARE(jsonWordList(QStringLiteral("ret"), {}), QStringLiteral("\"ret\":[]"));
    // A null `QString` in the list is written as an empty text, not as `null`, and keeps its
    // place.
    QCOMPARE(jsonTextList(QStringLiteral("ret"), {QStringLiteral("a"), QString()}),
             QStringLiteral("\"ret\":[\"a\",\"\"]"));
    QCOMPARE(jsonTextList(QStringLiteral("ret"), {}), QStringLiteral("\"ret\":[]"));
    // The elements go in as they are, with no quotes or escaping added, so the caller has to pass
    // finished JSON.
    QCOMPARE(jsonRawList(QStringLiteral("ret"), {QStringLiteral("{\"a\":1}"), QStringLiteral("{}")}),
             QStringLiteral("\"ret\":[{\"a\":1},{}]"));
    QCOMPARE(reply({jsonText(QStringLiteral("funct"), QStringLiteral("armId")),
                    jsonBool(QStringLiteral("ret"), true)}),
             QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"));
}

void WebRequestTest::textsSurviveTheReply_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quote") << QStringLiteral("Дверь \"главная\"");
    // Ends with a backslash. Left unescaped, it would turn the closing quote of the value into
    // part of the text.
    QTest::newRow("backslash") << QStringLiteral("C:\\Base\\");
    // The text is `a\"`. Escaping the quote alone would give `a\\"`, an escaped backslash followed
    // by a quote that ends the text too early, so both characters need their own backslash.
    QTest::newRow("trailing backslash before quote") << QStringLiteral("a\\\"");
    // `QString::arg` replaces such markers, so a reply put together by chained `arg` calls could
    // fill a marker inside a client's text with a later member.
    QTest::newRow("place markers") << QStringLiteral("%1 и %2, %L1 %99");
    // JSON does not allow raw characters below 0x20 inside a text. Codes 1 and 0x1f have no short
    // escape of their own, unlike the line feed or tab before them.
    QTest::newRow("control characters") << QStringLiteral("a\nb\rc\td\be\ff") + QChar(1) + QChar(0x1f);
    QTest::newRow("closing braces") << QStringLiteral("}]},\"ret\":true");
}

void WebRequestTest::textsSurviveTheReply()
{
    QFETCH(QString, text);
    // Members built from the text, joined with others that hold place markers too.
    const QString built =
        reply({jsonText(QStringLiteral("funct"), QStringLiteral("getShDescription")),
               jsonText(QStringLiteral("pku"), QStringLiteral("%2")),
               jsonTextList(QStringLiteral("ret"), {text, text}), jsonText(QStringLiteral("dscr"), text)});
    QJsonParseError error;
    // Qt's own JSON parser reads the reply back, so the check does not lean on `WebRequest`, which
    // accepts texts that are not valid JSON.
    const QJsonObject object = QJsonDocument::fromJson(built.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Four members went in. A text that broke out of its quotes, like the row with closing braces
    // and a "ret" of its own, could change the count or break the parse above.
    QCOMPARE(object.size(), 4);
    QCOMPARE(object.value(QStringLiteral("pku")).toString(), QStringLiteral("%2"));
    QCOMPARE(object.value(QStringLiteral("ret")).toArray(), (QJsonArray{text, text}));
    QCOMPARE(object.value(QStringLiteral("dscr")).toString(), text);
}

namespace {

// A console with every list the web functions walk.
void fillConsole(VadazPKU &console)
{
    // High byte 2, low byte 3: `deviceDescription` shows them as "2/3" for device 0. The requests
    // and replies of `consoleLists` use 3, not the whole value 515.
    console.pku = 0x0203;
    console.versionPKU = 215;
    console.namePKU = QStringLiteral("Склад \"Север\" \\ %1");
    console.devType = {{1, 3}, {5, 12}, {7, 3}};
    console.devDescr = {{5, QStringLiteral("Контроллер %1 \"К\"")}};
    // Device number first, then its zones. In replies a zone is device * 256 + number: zone 1 of
    // device 7 is 1793 (0x0701) and zone 3 of device 5 is 1283. Exits, relays and readers below
    // are numbered the same way.
    console.devSh = {{7, {1, 2, 5}}, {5, {3}}};
    console.devEx = {{5, {1, 2}}};
    console.devRl = {{7, {4}}};
    console.devRd = {{5, {0, 1, 2}}};
    // Entered out of order to show that the partition list comes back ascending, as 1, 2, 300. The
    // 300 does not fit a byte.
    console.partName = {
        {2, QStringLiteral("Офис")}, {1, QStringLiteral("Вход")}, {300, QStringLiteral("Гараж")}};
    console.gpartName = {{100, QStringLiteral("Все")}};
    // Group 101 has neither a name nor partitions and must still be listed. The partitions of
    // group 100 come back in this order, 2, 1, 300, not sorted.
    console.gpartParts = {{100, {2, 1, 300}}, {101, {}}};
    // The keys are the combined zone numbers described above. Partition 1 has 0x0701, 0x0702 and
    // 0x0503, which the reply lists in ascending order: 1283, 1793, 1794.
    console.shPart = {{0x0701, 1}, {0x0702, 1}, {0x0705, 2}, {0x0503, 1}};
    console.exPart = {{0x0501, 2}};
    console.devPart = {{1, 2}, {5, 1}, {7, 1}};
    // Comes last, once the tables are filled; a table added to this sample belongs above it.
    console.rebuildIndexes();
}

} // namespace

void WebRequestTest::consoleLists_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("version") << QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":3}")
                             << QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":3,\"ret\":215}");
    QTest::newRow("type") << QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":3}")
                          << QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":3,\"ret\":\"В3000М\"}");
    QTest::newRow("description")
        << QStringLiteral("{\"funct\":\"getPKUDescription\",\"pku\":3}")
        << QStringLiteral(
               "{\"funct\":\"getPKUDescription\",\"pku\":3,\"ret\":\"Склад \\\"Север\\\" \\\\ %1\"}");
    QTest::newRow("devices") << QStringLiteral("{\"funct\":\"getListDevices\",\"pku\":3}")
                             << QStringLiteral("{\"funct\":\"getListDevices\",\"pku\":3,\"ret\":[1,5,7]}");
    QTest::newRow("partitions") << QStringLiteral("{\"funct\":\"getListParts\",\"pku\":3}")
                                << QStringLiteral("{\"funct\":\"getListParts\",\"pku\":3,\"ret\":[1,2,300]}");
    QTest::newRow("groups") << QStringLiteral("{\"funct\":\"getListGParts\",\"pku\":3}")
                            << QStringLiteral("{\"funct\":\"getListGParts\",\"pku\":3,\"ret\":[100,101]}");
    QTest::newRow("zones of a partition")
        << QStringLiteral("{\"funct\":\"getListPartSh\",\"pku\":3,\"req\":1}")
        << QStringLiteral("{\"funct\":\"getListPartSh\",\"pku\":3,\"req\":1,\"ret\":[1283,1793,1794]}");
    // An unknown partition is answered with an empty list, not with an error or with silence.
    QTest::newRow("zones of an unknown partition")
        << QStringLiteral("{\"funct\":\"getListPartSh\",\"pku\":3,\"req\":9}")
        << QStringLiteral("{\"funct\":\"getListPartSh\",\"pku\":3,\"req\":9,\"ret\":[]}");
    QTest::newRow("exits of a partition")
        << QStringLiteral("{\"funct\":\"getListPartExit\",\"pku\":3,\"req\":2}")
        << QStringLiteral("{\"funct\":\"getListPartExit\",\"pku\":3,\"req\":2,\"ret\":[1281]}");
    // 65537 is 0x10001; its low 16 bits are 1. The reply both answers for partition 1 and shows
    // "req" as 1, not as it was sent.
    QTest::newRow("devices of a partition, req cut to 16 bits")
        << QStringLiteral("{\"funct\":\"getListPartDev\",\"pku\":3,\"req\":65537}")
        << QStringLiteral("{\"funct\":\"getListPartDev\",\"pku\":3,\"req\":1,\"ret\":[5,7]}");
    QTest::newRow("partitions of a group")
        << QStringLiteral("{\"funct\":\"getListGPartParts\",\"pku\":3,\"req\":100}")
        << QStringLiteral("{\"funct\":\"getListGPartParts\",\"pku\":3,\"req\":100,\"ret\":[2,1,300]}");
    QTest::newRow("zones of a device")
        << QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":7}")
        << QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":7,\"ret\":[1793,1794,1797]}");
    // 261 is 0x0105, so its low byte picks device 5, whose one zone is 1283. Here, unlike in the
    // row with 65537, "req" comes back as sent.
    QTest::newRow("device from the low byte of req")
        << QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":261}")
        << QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":261,\"ret\":[1283]}");
    QTest::newRow("exits of a device")
        << QStringLiteral("{\"funct\":\"getListExit\",\"pku\":3,\"req\":5}")
        << QStringLiteral("{\"funct\":\"getListExit\",\"pku\":3,\"req\":5,\"ret\":[1281,1282]}");
    QTest::newRow("relays of a device")
        << QStringLiteral("{\"funct\":\"getListRelay\",\"pku\":3,\"req\":7}")
        << QStringLiteral("{\"funct\":\"getListRelay\",\"pku\":3,\"req\":7,\"ret\":[1796]}");
    // Reader numbers may start at 0, so the first entry, 5 * 256 + 0 = 1280, is a real reader.
    QTest::newRow("readers of a device")
        << QStringLiteral("{\"funct\":\"getListReader\",\"pku\":3,\"req\":5}")
        << QStringLiteral("{\"funct\":\"getListReader\",\"pku\":3,\"req\":5,\"ret\":[1280,1281,1282]}");
    QTest::newRow("readers of a device without any")
        << QStringLiteral("{\"funct\":\"getListReader\",\"pku\":3,\"req\":1}")
        << QStringLiteral("{\"funct\":\"getListReader\",\"pku\":3,\"req\":1,\"ret\":[]}");
    // A function that is not one of the list queries gives an empty string, not a reply with an
    // empty list.
    QTest::newRow("not a list function")
        << QStringLiteral("{\"funct\":\"getShState\",\"pku\":3,\"req\":[1]}") << QString();
}

void WebRequestTest::consoleLists()
{
    QFETCH(QString, request);
    // This local hides the builder `WebReply::reply` for the rest of the function.
    QFETCH(QString, reply);
    VadazPKU console;
    fillConsole(console);
    const WebRequest parsed(request);
    QCOMPARE(WebLists::consoleQuery(parsed.function(), console, 3, parsed), reply);
}

void WebRequestTest::typeTextAndDeviceDescription()
{
    VadazPKU console;
    fillConsole(console);
    const WebRequest request(QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":3}"));
    // 199 and 200 are the two sides of the version limit at which the type text changes. The
    // version is set after `fillConsole` and takes effect without rebuilding the indexes.
    console.versionPKU = 199;
    QCOMPARE(WebLists::consoleQuery(request.function(), console, 3, request),
             QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":3,\"ret\":\"В3000\"}"));
    console.versionPKU = 200;
    QCOMPARE(WebLists::consoleQuery(request.function(), console, 3, request),
             QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":3,\"ret\":\"В3000М\"}"));

    // Device 0 stands for the console itself, so its description is made from the two bytes of
    // `pku`, not looked up in `devDescr`.
    QCOMPARE(deviceDescription(console, 0), QStringLiteral("ПКУ 2/3"));
    QCOMPARE(deviceDescription(console, 5), QStringLiteral("Контроллер %1 \"К\""));
    // Device 7 has a type and zones but no entry in `devDescr`; its description is empty, with no
    // substitute made up.
    QCOMPARE(deviceDescription(console, 7), QString());
    // With a high byte of 0 the first part is still written, as "0/3".
    console.pku = 3;
    QCOMPARE(deviceDescription(console, 0), QStringLiteral("ПКУ 0/3"));
}

// Mostly a matter of getting to the end: for the cut requests no result is compared, as reaching
// the next step is what counts.
void WebRequestTest::hostileTextsNeverCrash()
{
    // Every prefix of a request, and long runs of the characters the reader looks for.
    const QString request = QStringLiteral(
        "{\"funct\":\"getListSh\",\"req\":[1,\"a\",{]},\"o\":{\"x\":[}],\"pku\":\"5\",\"t\":\"a\\\"}\"}");
    // The upper bound is included, so the loop covers the empty text at 0 and the whole request at
    // `size()`.
    for (int i = 0; i <= request.size(); ++i) {
        const WebRequest parsed(request.left(i));
        (void)parsed.readInt(QStringLiteral("pku"));
    }
    for (const QString &piece : {QStringLiteral("\"a\":"), QStringLiteral("["), QStringLiteral("{"),
                                 QStringLiteral(","), QStringLiteral("\""), QStringLiteral(":")}) {
        // A reader that called itself for each opening bracket would go 100000 levels deep here
        // and could run out of stack.
        const WebRequest parsed(QLatin1Char('{') + piece.repeated(100000) + QLatin1Char('}'));
        QVERIFY(parsed.readList(QStringLiteral("a")).isEmpty());
    }
    // Many pairs and a long list, this time well formed: the same key 100000 times must leave one
    // value, and 100000 ones with the final 2 must give 100001 elements, with none dropped.
    const WebRequest many(QLatin1Char('{') + QStringLiteral("\"k\":1,").repeated(100000) +
                          QStringLiteral("\"req\":[") + QStringLiteral("1,").repeated(100000) +
                          QStringLiteral("2]}"));
    QCOMPARE(many.readInt(QStringLiteral("k")), 1);
    QCOMPARE(many.readList(QStringLiteral("req")).size(), 100001);
}

// The class with `Q_OBJECT` is defined in a .cpp file, so the code moc generates for it has to be
// included after the class.
QTEST_MAIN(WebRequestTest)
#include "tst_webrequest.moc"
