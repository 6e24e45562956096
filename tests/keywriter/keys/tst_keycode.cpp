// Key codes: the CRC table, the full-code check, the text and byte forms, what a typed entry gives,
// the sort order, and the rule that refuses codes which do not come back from their byte form.

#include "KeyCode.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace {

// The 1-Wire CRC-8 bit by bit: x^8 + x^5 + x^4 + 1, least significant bit first.
quint8 bitwiseCrc(quint8 byte)
{
    // Starting from the byte itself is the same as XORing it into a zero register, so the result
    // is the CRC of that single byte, which is what a table entry holds.
    quint8 crc = byte;
    // One shift for each bit. 0x8C is the polynomial with its bits mirrored, because the low bit
    // leaves first. For byte 1 the register goes 8C, 46, 23, 9D, C2, 61, BC, 5E, and 5E is entry 1
    // of the table.
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? quint8((crc >> 1) ^ 0x8C) : quint8(crc >> 1);
    return crc;
}

} // namespace

// Qt Test calls the private slots; a slot ending in _data fills the rows with which the slot of
// the same name is then run, once per row.
class TestKeyCode : public QObject
{
    Q_OBJECT

private slots:
    void crcTable_data();
    void crcTable();
    void crcTableWhole();
    void checkKeyCode_data();
    void checkKeyCode();
    void fromInput_data();
    void fromInput();
    void completionIsAlwaysValid();
    void byteForms_data();
    void byteForms();
    void textOfBytes_data();
    void textOfBytes();
    void sortOrder_data();
    void sortOrder();
    void wellFormed_data();
    void wellFormed();
};

// The entries depend on each other by XOR, which makes them easy to check by hand: entry 3 is
// entry 1 XOR entry 2, 5E ^ BC = E2.
void TestKeyCode::crcTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("entry");
    QTest::newRow("0") << 0 << 0x00;
    QTest::newRow("1") << 1 << 0x5E;
    QTest::newRow("2") << 2 << 0xBC;
    QTest::newRow("3") << 3 << 0xE2;
    QTest::newRow("255") << 255 << 0x35;
}

void TestKeyCode::crcTable()
{
    QFETCH(int, index);
    QFETCH(int, entry);
    QCOMPARE(int(keyCrcTable[size_t(index)]), entry);
}

// A second way of computing guards the whole table, so a single mistyped entry that the few fixed
// rows miss still fails here.
void TestKeyCode::crcTableWhole()
{
    for (int i = 0; i < 256; ++i)
        QCOMPARE(keyCrcTable[size_t(i)], bitwiseCrc(quint8(i)));
}

// The text has the CRC first and the family last, so the check has to take the bytes from the end:
// 02, 1c, b8, 01, 00, 00, 00 must give a2. Digits of either case count.
void TestKeyCode::checkKeyCode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    // The 1-Wire standard's example: family 02, serial 000000 01B81C, CRC A2.
    QTest::newRow("1-Wire example") << QByteArray("a200000001b81c02") << true;
    QTest::newRow("upper case digits") << QByteArray("A200000001B81C02") << true;
    QTest::newRow("wrong CRC") << QByteArray("a300000001b81c02") << false;
    QTest::newRow("serial changed") << QByteArray("a200000001b81c03") << false;
    QTest::newRow("completed short code") << QByteArray("e500000001b81c01") << true;
    QTest::newRow("15 digits") << QByteArray("a200000001b81c0") << false;
    QTest::newRow("17 digits") << QByteArray("a200000001b81c020") << false;
    QTest::newRow("not a hex digit") << QByteArray("a20000000gb81c02") << false;
    // The explicit size keeps the bytes after the zero; without it the array would end at nine
    // characters and fail for its length instead of for the bad digit.
    QTest::newRow("byte 0") << QByteArray("a20000000\0b81c02", 16) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestKeyCode::checkKeyCode()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    // The leading :: is needed: inside the class the plain name means the test slot, which hides
    // the function under test.
    QCOMPARE(::checkKeyCode(text), valid);
}

// Each row gives the typed text, the completion option, the resulting code, whether that code is
// well formed and whether the length cut dropped characters. A code that is not well formed is
// still returned, so the caller has to ask keyCodeWellFormed separately.
void TestKeyCode::fromInput_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("autoComplete");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<bool>("cut"); // characters were dropped
    QTest::newRow("ten digits completed")
        << QStringLiteral("000001B81C") << true << QByteArray("e500000001b81c01") << true << false;
    QTest::newRow("ten digits, option off")
        << QStringLiteral("000001b81c") << false << QByteArray("000001b81c") << true << false;
    // The Cyrillic letters are those on the keys of a to f in the Russian layout: Ф, И, С, В, У, А
    // give a, b, c, d, e, f. The mapping comes before completion, so these ten letters count as
    // ten hex digits.
    QTest::newRow("ten Cyrillic letters completed")
        << QStringLiteral("ФИСВУАФИСВ") << true << QByteArray("f600abcdefabcd01") << true << false;
    QTest::newRow("Cyrillic letters")
        << QStringLiteral("фисвуа") << false << QByteArray("abcdef") << false << false;
    QTest::newRow("Cyrillic upper case")
        << QStringLiteral("ФИС12") << false << QByteArray("abc12") << true << false;
    // White space removed at the ends or merged inside does not count as a cut, so the flag stays
    // false.
    QTest::newRow("white space simplified")
        << QStringLiteral("  12 \t 34  ") << false << QByteArray("12 34") << false << false;
    // Spaces count as characters: the text is 14 long, so it is not completed although it holds
    // ten digits, and the cut to 12 leaves the space at the end.
    QTest::newRow("spaced code cut to 12")
        << QStringLiteral("01 23 45 67 89") << true << QByteArray("01 23 45 67 ") << false << true;
    QTest::newRow("14 characters cut to 12")
        << QStringLiteral("123456789abcde") << false << QByteArray("123456789abc") << true << true;
    QTest::newRow("13 characters cut to 12")
        << QStringLiteral("1234567890123") << false << QByteArray("123456789012") << true << true;
    QTest::newRow("16 stay") << QStringLiteral("A200000001B81C02") << true << QByteArray("a200000001b81c02")
                             << true << false;
    QTest::newRow("18 cut to 16") << QStringLiteral("a200000001b81c0299") << false
                                  << QByteArray("a200000001b81c02") << true << true;
    // An octal escape takes at most three digits, so \000 is the zero byte and the 2 after it a
    // character of its own. The length stays 16 and only the bad digit makes the code malformed.
    QTest::newRow("other letter is byte 0") << QStringLiteral("a200000001b81cж2") << false
                                            << QByteArray("a200000001b81c\0002", 16) << false << false;
    QTest::newRow("ten characters not all hex")
        << QStringLiteral("00000xb81c") << true << QByteArray("00000xb81c") << false << false;
    // The digit f is the filler in the byte form of short codes, so a short code containing it
    // could not be read back.
    QTest::newRow("short code with f")
        << QStringLiteral("12f4") << false << QByteArray("12f4") << false << false;
    QTest::newRow("empty") << QString() << true << QByteArray() << false << false;
}

void TestKeyCode::fromInput()
{
    QFETCH(QString, typed);
    QFETCH(bool, autoComplete);
    QFETCH(QByteArray, code);
    QFETCH(bool, wellFormed);
    QFETCH(bool, cut);
    // Starts as the opposite of the expected value, so the comparison below fails if the function
    // leaves the flag unwritten.
    bool wasCut = !cut;
    const QByteArray result = keyCodeFromInput(typed, autoComplete, &wasCut);
    QCOMPARE(result, code);
    QCOMPARE(keyCodeWellFormed(result), wellFormed);
    QCOMPARE(wasCut, cut);
}

// The fixed seed gives the same 2000 codes on each run, so a failure can be repeated.
void TestKeyCode::completionIsAlwaysValid()
{
    // Any ten hex digits complete to "CRC, 00, the digits, 01" with a valid CRC.
    QRandomGenerator random(46);
    for (int i = 0; i < 2000; ++i) {
        QByteArray digits;
        for (int d = 0; d < 10; ++d)
            digits.append("0123456789abcdef"[random.bounded(16)]);
        const QByteArray code = keyCodeFromInput(QString::fromLatin1(digits), true);
        QCOMPARE(code.size(), 16);
        QCOMPARE(code.mid(2, 2), QByteArray("00"));
        QCOMPARE(code.mid(4, 10), digits);
        QCOMPARE(code.mid(14), QByteArray("01"));
        QVERIFY(::checkKeyCode(code));
        QVERIFY(keyCodeWellFormed(code));
        // The completed code ends in family 01, not f0, so its byte form is read back as all 16
        // digits.
        QCOMPARE(keyCodeText(keyCodeBytes(code)), code);
    }
}

// A short code takes the six middle bytes, aligned right and filled with f on the left, with f0 as
// the last byte and the CRC first: 1234 becomes 07 ffffffff1234 f0.
void TestKeyCode::byteForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("back"); // the text the byte form shows
    QTest::newRow("short 1234") << QByteArray("1234") << QByteArray::fromHex("07ffffffff1234f0")
                                << QByteArray("1234");
    QTest::newRow("empty short code")
        << QByteArray() << QByteArray::fromHex("56fffffffffffff0") << QByteArray();
    QTest::newRow("full code") << QByteArray("a200000001b81c02") << QByteArray::fromHex("a200000001b81c02")
                               << QByteArray("a200000001b81c02");
    QByteArray shortWithF = QByteArray::fromHex("00ffffffff12f4f0");
    // The CRC covers bytes 1 to 7 and goes into byte 0, so it is computed without that byte. The
    // text back is only what follows the last f: ffffffff12f4 gives 4.
    shortWithF[0] = char(keyCrcReversed(shortWithF.mid(1)));
    QTest::newRow("short code with f") << QByteArray("12f4") << shortWithF << QByteArray("4");
    QByteArray twelve = QByteArray::fromHex("00123456789012f0");
    twelve[0] = char(keyCrcReversed(twelve.mid(1)));
    QTest::newRow("13 characters use 12")
        << QByteArray("1234567890123") << twelve << QByteArray("123456789012");
}

void TestKeyCode::byteForms()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, back);
    const QByteArray form = keyCodeBytes(text);
    QCOMPARE(form, bytes);
    // A CRC run over the data and then over its own CRC ends at zero. The bytes are taken from
    // last to first, so the CRC in byte 0 comes last.
    QCOMPARE(keyCrcReversed(form), quint8(0));
    QCOMPARE(keyCodeText(form), back);
}

// The last byte decides the form: f0 gives the short text, here 01 and other values all 16 digits.
// The CRC is not checked, as the two rows that differ only in the last byte both give text.
void TestKeyCode::textOfBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("controller code of family f0 shows short")
        << QByteArray::fromHex("3b123456789abcf0") << QByteArray("123456789abc");
    QTest::newRow("last digit f gives empty") << QByteArray::fromHex("001234567890aff0") << QByteArray();
    QTest::newRow("family 01") << QByteArray::fromHex("3b123456789abc01") << QByteArray("3b123456789abc01");
    // The missing bytes are filled with zeros at the end, so the last byte becomes 00 and the code
    // is shown in full.
    QTest::newRow("six bytes padded as sent")
        << QByteArray::fromHex("010203040506") << QByteArray("0102030405060000");
    QTest::newRow("nine bytes cut as sent")
        << QByteArray::fromHex("010203040506070809") << QByteArray("0102030405060708");
}

void TestKeyCode::textOfBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(keyCodeText(bytes), text);
}

// Length decides first, then the bytes: ab comes before the 16-digit code because it is shorter,
// and after 12 because its first byte is greater.
void TestKeyCode::sortOrder_data()
{
    QTest::addColumn<QList<QByteArray>>("codes");
    QTest::addColumn<QList<QByteArray>>("sorted");
    QTest::newRow("shorter first") << QList<QByteArray>{"12", "a200000001b81c02", "1", "ab"}
                                   << QList<QByteArray>{"1", "12", "ab", "a200000001b81c02"};
    // With signed characters e9 would be negative and sort before a; as an unsigned byte it is 233
    // and comes after z, which is 122.
    QTest::newRow("bytes unsigned") << QList<QByteArray>{QByteArray("\xe9", 1), "z", "a"}
                                    << QList<QByteArray>{"a", "z", QByteArray("\xe9", 1)};
}

void TestKeyCode::sortOrder()
{
    QFETCH(QList<QByteArray>, codes);
    QFETCH(QList<QByteArray>, sorted);
    std::sort(codes.begin(), codes.end(), keyCodeLess);
    QCOMPARE(codes, sorted);
}

// Only the form counts here, not the CRC: the code with the wrong CRC passes. A full code of
// family f0 fails because its bytes would be read back as the 12 digits in the middle.
void TestKeyCode::wellFormed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("full code") << QByteArray("a200000001b81c02") << true;
    QTest::newRow("full code, wrong CRC") << QByteArray("a300000001b81c02") << true;
    QTest::newRow("full code of family f0") << QByteArray("3b123456789abcf0") << false;
    QTest::newRow("upper case") << QByteArray("A200000001B81C02") << false;
    QTest::newRow("one digit") << QByteArray("7") << true;
    QTest::newRow("twelve digits") << QByteArray("123456789abc") << true;
    QTest::newRow("short code with f") << QByteArray("12f4") << false;
    QTest::newRow("thirteen digits") << QByteArray("123456789abcd") << false;
    QTest::newRow("fifteen digits") << QByteArray("a200000001b81c0") << false;
    // The empty code does come back from its byte form, yet it is refused, so coming back
    // unchanged is not enough to be well formed.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("spaces") << QByteArray("01 23 45 67 ") << false;
}

void TestKeyCode::wellFormed()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, wellFormed);
    QCOMPARE(keyCodeWellFormed(text), wellFormed);
    // What passes comes back unchanged from its byte form.
    if (wellFormed)
        QCOMPARE(keyCodeText(keyCodeBytes(text)), text);
}

QTEST_GUILESS_MAIN(TestKeyCode)
#include "tst_keycode.moc"
