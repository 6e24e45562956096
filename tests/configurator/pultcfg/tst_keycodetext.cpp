#include "ConsoleCrc.h"
#include "KeyCodeText.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// The 1-Wire CRC-8 bit by bit (reflected 0x31, initial 0), independent of the table the code uses.
quint8 bitwiseCrc(const QByteArray &bytes)
{
    quint8 crc = 0;
    for (const char byte : bytes) {
        quint8 b = quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

// A password code: the mark, the given packed bytes, 0xFF to byte 6, then the CRC.
QByteArray passwordCode(const QByteArray &packedHex)
{
    QByteArray code = QByteArray::fromHex("F0" + packedHex);
    code.append(QByteArray(7 - code.size(), char(0xFF)));
    code.append(char(bitwiseCrc(code)));
    return code;
}

} // namespace

class TestKeyCodeText : public QObject
{
    Q_OBJECT
private slots:
    void crcTable();
    void fromText_data();
    void fromText();
    void toText_data();
    void toText();
    void passwordsOfEveryLength();
    void everyCodeReadsBack();
};

void TestKeyCodeText::crcTable()
{
    const quint8 start[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(crc8Table[i], start[i]);
    for (int i = 0; i < 256; ++i)
        QCOMPARE(keyCodeCrc(QByteArray(1, char(i))), bitwiseCrc(QByteArray(1, char(i))));
    // The serial number of Maxim's own example carries CRC 0xA2.
    QCOMPARE(keyCodeCrc(QByteArray::fromHex("021CB801000000")), quint8(0xA2));
}

void TestKeyCodeText::fromText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("code");

    QTest::newRow("key") << QByteArray("A200000001B81C02") << QByteArray::fromHex("021CB801000000A2");
    QTest::newRow("key in lower case")
        << QByteArray("a200000001b81c02") << QByteArray::fromHex("021CB801000000A2");
    // A key carries its CRC: it is taken as written, right or not.
    QTest::newRow("key, CRC as written")
        << QByteArray("0123456789ABCDEF") << QByteArray::fromHex("EFCDAB8967452301");
    QTest::newRow("one digit") << QByteArray("7") << passwordCode("F7");
    QTest::newRow("two digits") << QByteArray("42") << passwordCode("42");
    QTest::newRow("four digits") << QByteArray("1234") << passwordCode("3412");
    QTest::newRow("five digits") << QByteArray("12345") << passwordCode("4523F1");
    QTest::newRow("twelve digits") << QByteArray("123456789012") << passwordCode("129078563412");
    QTest::newRow("sixteen decimal digits are a key")
        << QByteArray("1234567890123456") << QByteArray::fromHex("5634129078563412");

    // No code: the empty text, and every text that is neither form.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("13 digits") << QByteArray("1234567890123") << QByteArray();
    QTest::newRow("14 digits") << QByteArray("12345678901234") << QByteArray();
    QTest::newRow("15 digits") << QByteArray("123456789012345") << QByteArray();
    QTest::newRow("17 hex digits") << QByteArray("0123456789ABCDEF0") << QByteArray();
    QTest::newRow("hex letter in a password") << QByteArray("12a4") << QByteArray();
    QTest::newRow("16 characters, one no digit") << QByteArray("G123456789ABCDEF") << QByteArray();
    QTest::newRow("blank inside") << QByteArray("12 34") << QByteArray();
    QTest::newRow("sign") << QByteArray("-123") << QByteArray();
    QTest::newRow("Latin-1 of a Cyrillic text") << QString::fromUtf8("ключ").toLatin1() << QByteArray();
}

void TestKeyCodeText::fromText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, code);
    QCOMPARE(keyCodeFromText(text).toHex().toUpper(), code.toHex().toUpper());
}

void TestKeyCodeText::toText_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("key") << QByteArray::fromHex("021CB801000000A2") << QByteArray("A200000001B81C02");
    QTest::newRow("password, odd count") << passwordCode("4523F1") << QByteArray("12345");
    QTest::newRow("password, even count") << passwordCode("3412") << QByteArray("1234");
    QTest::newRow("password 0") << passwordCode("F0") << QByteArray("0");
    QTest::newRow("eight 0xFF") << QByteArray(8, char(0xFF)) << QByteArray();
    QTest::newRow("seven bytes") << QByteArray::fromHex("021CB801000000") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("bytes after the eighth ignored")
        << QByteArray::fromHex("021CB801000000A2FF") << QByteArray("A200000001B81C02");
    // Keys whose family code is 0xF0 keep their hexadecimal form unless their digits give them back:
    // the mark with no digits, hexadecimal letters, a CRC that does not match.
    QTest::newRow("0xF0 key without digits") << passwordCode("") << QByteArray("56FFFFFFFFFFFFF0");
    QTest::newRow("0xF0 key with letters")
        << QByteArray::fromHex("F0123456789ABCDE") << QByteArray("DEBC9A78563412F0");
    QTest::newRow("0xF0 key, CRC no password's")
        << QByteArray::fromHex("F03412FFFFFFFF00") << QByteArray("00FFFFFFFF1234F0");
}

void TestKeyCodeText::toText()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, text);
    QCOMPARE(keyCodeToText(code), text);
}

void TestKeyCodeText::passwordsOfEveryLength()
{
    const QByteArray digits("908172635445");
    for (int n = 1; n <= digits.size(); ++n) {
        const QByteArray password = digits.left(n);
        const QByteArray code = keyCodeFromText(password);
        QCOMPARE(code.size(), 8);
        QCOMPARE(quint8(code.at(0)), quint8(0xF0));
        QCOMPARE(quint8(code.at(7)), bitwiseCrc(code.left(7)));
        QCOMPARE(keyCodeToText(code), password);
    }
}

void TestKeyCodeText::everyCodeReadsBack()
{
    // Any 8 bytes but eight 0xFF: to text and back gives the same code. Half the samples carry the
    // password mark, so both forms of 0xF0 codes are met.
    QRandomGenerator random(37);
    for (int i = 0; i < 20000; ++i) {
        QByteArray code(8, '\0');
        for (char &c : code)
            c = char(random.bounded(256));
        if (i % 2)
            code[0] = char(0xF0);
        if (i % 4 == 1) { // a real password: digits, then 0xFF, then its CRC
            const QByteArray digits = QByteArray::number(random.bounded(1, 1000000));
            code = keyCodeFromText(digits);
        }
        if (code == QByteArray(8, char(0xFF)))
            continue;
        const QByteArray text = keyCodeToText(code);
        QVERIFY2(keyCodeFromText(text) == code, qPrintable(code.toHex() + " -> " + text));
    }
}

QTEST_APPLESS_MAIN(TestKeyCodeText)
#include "tst_keycodetext.moc"
