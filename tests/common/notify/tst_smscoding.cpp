/*
 * Checks GsmSMS against fixed PDU strings and against SimPdu, a second coder that plays the
 * modem's side. Table-driven tests take their rows from the matching _data slot; the others build
 * or cut their PDUs in code. Received messages are written as hex, turned into octets and passed
 * through decode(), which returns the outputs as one value. The PartialTexts object is the state
 * that lives between decode() calls: it keeps the parts of a long message until the last one
 * arrives.
 */
#include "GsmSMS.h"
#include "SimPdu.h"

#include <QTest>
#include <QTimeZone>

namespace {

// 2024-01-15 12:34:00, time-zone octet as stored: 0x21 (+3 h).
const QByteArray stamp = "42105121430021";

// Joins the hex fields in the order a received message has them. The leading "00" is an empty
// service centre address, the "00" after the sender the protocol identifier. userData starts with
// its own length, counted in septets for 7-bit text and in octets for UCS2: in "05E8329BFD06" it
// is five septets.
QByteArray makeDeliver(const QByteArray &first, const QByteArray &address, const QByteArray &dcs,
                       const QByteArray &userData, const QByteArray &scts = stamp)
{
    return QByteArray::fromHex("00" + first + address + "00" + dcs + scts + userData);
}

struct Decoded
{
    bool complete = false;
    QByteArray sender;
    QDateTime dateTime;
    QString text;
};

// partial belongs to the caller and is changed here: a part that does not complete its message
// stays in it for the next call. A false complete therefore means either a refused PDU or a part
// still waiting for others.
Decoded decode(const QByteArray &pdu, GsmSMS::PartialTexts &partial)
{
    Decoded d;
    d.complete = GsmSMS::decodePdu(pdu, d.sender, d.dateTime, d.text, partial);
    return d;
}

} // namespace

class TestSmsCoding : public QObject
{
    Q_OBJECT
private slots:
    void swapSemiOctets_data();
    void swapSemiOctets();
    void submitPdu_data();
    void submitPdu();
    void submitPduReadsBackOnTheModemSide();
    void deliverPdu_data();
    void deliverPdu();
    void timeStampOffset_data();
    void timeStampOffset();
    void cutPdusAreRefused();
    void concatenatedParts();
    void concatenatedPartsKeyedBySenderAndReference();
    void unpack7bit_data();
    void unpack7bit();
    void ussdRequest_data();
    void ussdRequest();
    void ussdRoundTripsEveryLength();
    void ussdAnswer_data();
    void ussdAnswer();
};

void TestSmsCoding::swapSemiOctets_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<QByteArray>("swapped");
    // Digits trade places within each pair, so 12 34 becomes 21 43. An odd last digit is paired
    // with the filler F: 5 becomes F5.
    QTest::newRow("even") << QByteArray("1234") << QByteArray("2143");
    QTest::newRow("odd gets F") << QByteArray("12345") << QByteArray("2143F5");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestSmsCoding::swapSemiOctets()
{
    QFETCH(QByteArray, digits);
    QFETCH(QByteArray, swapped);
    QCOMPARE(GsmSMS::swapSemiOctets(digits), swapped);
}

// The PDU is compared as text, so letter case counts: lengths in lower case, the filler F in upper
// case. An empty expected value means that the number is refused.
void TestSmsCoding::submitPdu_data()
{
    QTest::addColumn<QByteArray>("phone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("pdu");

    // From the protocol identifier on: 00, coding 08 for UCS2, then the length 0c, which counts
    // octets: six letters of two octets each.
    const QByteArray privet = "0008"
                              "0c"
                              "041f04400438043204350442";
    // The head reads 00 for no service centre address, 01 for a submit, 00 as message reference,
    // 0b for eleven digits and 91 for an international number. The length counts digits without
    // the filler.
    QTest::newRow("plus and eleven digits") << QByteArray("+79161234567") << QStringLiteral("Привет")
                                            << "0001000b91"
                                               "9761214365F7" +
                                                   privet;
    QTest::newRow("no plus") << QByteArray("79161234567") << QStringLiteral("Привет")
                             << "0001000b91"
                                "9761214365F7" +
                                    privet;
    QTest::newRow("even digit count") << QByteArray("+380501234567") << QStringLiteral("ok")
                                      << QByteArray("0001000c91835010325476"
                                                    "0008"
                                                    "04"
                                                    "006f006b");
    // A message holds 140 octets (8c), which is 70 UCS2 characters. The b is character 71, so it
    // would show in the result if the cut came too late.
    const QString seventyOne = QString(70, QLatin1Char('a')) + QLatin1Char('b');
    QTest::newRow("71 characters cut to 70") << QByteArray("+79161234567") << seventyOne
                                             << "0001000b91"
                                                "9761214365F7"
                                                "0008"
                                                "8c" +
                                                    QByteArray("0061").repeated(70);
    // A cut must not leave half of a surrogate pair behind.
    const QString emoji = QString(69, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x94\xA5");
    // The emoji takes two UTF-16 units, which makes 71 in all. A plain cut at 70 would keep half
    // of it; leaving out both halves gives 69 units, 138 octets, length 8a.
    QTest::newRow("surrogate pair at the cut") << QByteArray("+79161234567") << emoji
                                               << "0001000b91"
                                                  "9761214365F7"
                                                  "0008"
                                                  "8a" +
                                                      QByteArray("0061").repeated(69);
    // Sixteen digits is the longest number accepted; the next row passes with the length 10 hex.
    QTest::newRow("17 digits") << QByteArray("+12345678901234567") << QStringLiteral("x") << QByteArray();
    QTest::newRow("16 digits") << QByteArray("1234567890123456") << QStringLiteral("x")
                               << QByteArray("00010010912143658709214365"
                                             "0008"
                                             "02"
                                             "0078");
    QTest::newRow("not digits") << QByteArray("+7916\"\r\nAT") << QStringLiteral("x") << QByteArray();
    QTest::newRow("empty number") << QByteArray("+") << QStringLiteral("x") << QByteArray();
}

void TestSmsCoding::submitPdu()
{
    QFETCH(QByteArray, phone);
    QFETCH(QString, text);
    QFETCH(QByteArray, pdu);
    QCOMPARE(GsmSMS::buildSubmitPdu(phone, text), pdu);
}

void TestSmsCoding::submitPduReadsBackOnTheModemSide()
{
    const QString text = QStringLiteral("Тревога: зона 3 (склад) — «проникновение»");
    const QByteArray pdu = GsmSMS::buildSubmitPdu("+79161234567", text);
    const SimPdu::Submit submit = SimPdu::parseSubmit(pdu);
    QVERIFY(submit.ok);
    QCOMPARE(submit.number, QByteArray("+79161234567"));
    QCOMPARE(submit.text, text);
    // Two hex digits make one octet. The octet taken off is the empty service centre address,
    // which the TPDU length does not include.
    QCOMPARE(submit.tpduLength, int(pdu.size() / 2 - 1));
}

void TestSmsCoding::deliverPdu_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QString>("text");

    const QByteArray international = "0B912143658709F1";
    QTest::newRow("international, 7-bit") << makeDeliver("04", international, "00", "05E8329BFD06") << true
                                          << QByteArray("+12345678901") << QStringLiteral("hello");
    // Written out in full because makeDeliver has no field for a service centre. The leading 07
    // tells the decoder to step over seven octets before the message begins.
    QTest::newRow("service centre, UCS2")
        << QByteArray::fromHex(
               "07919730071111F1040B912143658709F10008421051214300210C041F04400438043204350442")
        << true << QByteArray("+12345678901") << QStringLiteral("Привет");
    // Type D0 marks a sender name in packed septets. Its length 07 counts half-octets: 28 bits, or
    // four letters.
    QTest::newRow("alphanumeric sender") << makeDeliver("04", "07D0D4B7DC0E", "00", "02E834") << true
                                         << QByteArray("Torv") << QStringLiteral("hi");
    QTest::newRow("unknown type of number") << makeDeliver("04", "0A812143658709", "00", "02E834") << true
                                            << QByteArray("1234567890") << QStringLiteral("hi");
    // The default alphabet is not translated, and a last septet 0 (an at sign) reads as fill bits.
    QTest::newRow("last septet 0 is lost") << makeDeliver("04", international, "00", "03C83400") << true
                                           << QByteArray("+12345678901") << QStringLiteral("Hi");
    // A message class says where to keep the message, not how to read it.
    QTest::newRow("7-bit, class 1") << makeDeliver("04", international, "11", "05E8329BFD06") << true
                                    << QByteArray("+12345678901") << QStringLiteral("hello");
    // In coding group 1111, bit 2 chooses the alphabet: F0 is 7-bit text and is read, F4 below is
    // 8-bit data and is refused.
    QTest::newRow("group 1111, 7-bit class 0")
        << makeDeliver("04", international, "F0", "05E8329BFD06") << true << QByteArray("+12345678901")
        << QStringLiteral("hello");
    QTest::newRow("UCS2, class 0") << makeDeliver("04", international, "18", "04006F006B") << true
                                   << QByteArray("+12345678901") << QStringLiteral("ok");
    // The rows from here on expect a refusal. Their sender and text only fill the row, since
    // deliverPdu() returns before comparing them.
    QTest::newRow("8-bit data") << makeDeliver("04", international, "04", "0568656C6C6F") << false
                                << QByteArray() << QString();
    QTest::newRow("group 1111, 8-bit")
        << makeDeliver("04", international, "F4", "0568656C6C6F") << false << QByteArray() << QString();
    QTest::newRow("compressed") << makeDeliver("04", international, "20", "05E8329BFD06") << false
                                << QByteArray() << QString();
    // The two low bits of the first octet give the message type. Deliver is 00, but 06 has 10
    // there and 01 in the next row has 01.
    QTest::newRow("status report") << makeDeliver("06", international, "00", "05E8329BFD06") << false
                                   << QByteArray() << QString();
    QTest::newRow("submit, not deliver")
        << makeDeliver("01", international, "00", "05E8329BFD06") << false << QByteArray() << QString();
}

void TestSmsCoding::deliverPdu()
{
    QFETCH(QByteArray, pdu);
    QFETCH(bool, complete);
    QFETCH(QByteArray, sender);
    QFETCH(QString, text);
    GsmSMS::PartialTexts partial;
    const Decoded d = decode(pdu, partial);
    QCOMPARE(d.complete, complete);
    if (!complete)
        return;
    QCOMPARE(d.sender, sender);
    QCOMPARE(d.text, text);
    QCOMPARE(d.dateTime.date(), QDate(2024, 1, 15));
    QCOMPARE(d.dateTime.time(), QTime(12, 34, 0));
    QVERIFY(partial.isEmpty());
}

void TestSmsCoding::timeStampOffset_data()
{
    QTest::addColumn<QByteArray>("zoneOctet");
    QTest::addColumn<int>("offset");
    // The zone counts quarters of an hour with its digits swapped: 21 reads as 12, and 12 quarters
    // are 3 h. An 8 added to the second hex digit is the minus sign, so 29 is the same 12
    // quarters, negative. In 3A the A is 8 plus 2, giving 23 quarters.
    QTest::newRow("0x21 is +3 h") << QByteArray("21") << 3 * 3600;
    QTest::newRow("0x29 is -3 h") << QByteArray("29") << -3 * 3600;
    QTest::newRow("0x00 is UTC") << QByteArray("00") << 0;
    QTest::newRow("0x3A is -5 h 45 min") << QByteArray("3A") << -(5 * 3600 + 45 * 60);
}

void TestSmsCoding::timeStampOffset()
{
    QFETCH(QByteArray, zoneOctet);
    QFETCH(int, offset);
    GsmSMS::PartialTexts partial;
    const Decoded d = decode(
        makeDeliver("04", "0B912143658709F1", "00", "05E8329BFD06", "421051214300" + zoneOctet), partial);
    QVERIFY(d.complete);
    QCOMPARE(d.dateTime.offsetFromUtc(), offset);
    // The stamp holds the local time of its zone, so 12:34 stays in every row. UTC is that time
    // minus the offset: 09:34 for +3 h, 15:34 for -3 h.
    QCOMPARE(d.dateTime.time(), QTime(12, 34, 0));
    QCOMPARE(d.dateTime.toUTC(), QDateTime(QDate(2024, 1, 15), QTime(12, 34, 0), Qt::UTC).addSecs(-offset));
}

void TestSmsCoding::cutPdusAreRefused()
{
    const QList<QByteArray> pdus{
        QByteArray::fromHex("07919730071111F1040B912143658709F10008421051214300210C041F04400438043204350442"),
        QByteArray::fromHex("00440B912143658709F10000421051214300210D0500032A0201906536FB0D02"),
    };
    for (const QByteArray &whole : pdus) {
        for (qsizetype size = 0; size < whole.size(); ++size) {
            GsmSMS::PartialTexts partial;
            QByteArray sender;
            QDateTime dateTime;
            QString text;
            QString whyNot;
            QVERIFY2(!GsmSMS::decodePdu(whole.left(size), sender, dateTime, text, partial, &whyNot),
                     qPrintable(QString::number(size)));
            // The second PDU is one part of two, so even uncut it would not complete a message.
            // The reason text and the empty store are what tell a refusal from a part that waits.
            QVERIFY(!whyNot.isEmpty());
            QVERIFY(partial.isEmpty());
        }
    }
}

void TestSmsCoding::concatenatedParts()
{
    GsmSMS::PartialTexts partial;
    // Two 7-bit parts with the 8-bit reference 0x2A, as the network sends them.
    const QByteArray first =
        QByteArray::fromHex("00440B912143658709F10000421051214300210D0500032A0201906536FB0D02");
    const QByteArray second =
        QByteArray::fromHex("00440B912143658709F10000421051214300210C0500032A0202EE6F399B0C");
    // In the header 0500032A0201 the 05 is its length, 00 and 03 introduce an 8-bit reference, 2A
    // is that reference, and 02 01 mean part 1 of 2. Its six octets are 48 bits, filled up to
    // seven septets, so the length 0D leaves six characters: "Hello" and a space.
    Decoded d = decode(first, partial);
    QVERIFY(!d.complete);
    QCOMPARE(partial.size(), 1);
    d = decode(second, partial);
    QVERIFY(d.complete);
    QCOMPARE(d.text, QStringLiteral("Hello world"));
    QVERIFY(partial.isEmpty());

    // Out of order, and UCS2 with a 16-bit reference.
    const QByteArray ucs2First = QByteArray::fromHex(
        "00440B912143658709F100084210512143002117060804123402010422044004350432043E043304300020");
    const QByteArray ucs2Second = QByteArray::fromHex(
        "00440B912143658709F10008421051214300211706080412340202043200200437043E043D043500200033");
    // Part 2 comes first and has to wait. The text is then joined by part number, not by order of
    // arrival.
    QVERIFY(!decode(ucs2Second, partial).complete);
    d = decode(ucs2First, partial);
    QVERIFY(d.complete);
    QCOMPARE(d.text, QStringLiteral("Тревога в зоне 3"));
    QCOMPARE(d.sender, QByteArray("+12345678901"));
    QVERIFY(partial.isEmpty());

    // A part repeated by the network is not joined twice.
    QVERIFY(!decode(first, partial).complete);
    QVERIFY(!decode(first, partial).complete);
    // Had the copy of part 1 been counted as the second of two, the message would have ended
    // early; had it been added, "Hello" would appear twice.
    QCOMPARE(decode(second, partial).text, QStringLiteral("Hello world"));
}

void TestSmsCoding::concatenatedPartsKeyedBySenderAndReference()
{
    // Three-part messages from two senders with the same reference, interleaved and out of order.
    const QDateTime when(QDate(2024, 3, 1), QTime(8, 0), QTimeZone(3 * 3600));
    const QList<QByteArray> senders{"+79161111111", "+79162222222"};
    const QStringList texts{QStringLiteral("aaaa"), QStringLiteral("bbbb"), QStringLiteral("cccc")};
    QList<QByteArray> pdus;
    // Sequence is the outer loop, so the parts run 3, 3, 1, 1, 2, 2 with the senders taking turns.
    // Neither message is complete before the fifth PDU.
    for (const int sequence : {3, 1, 2}) {
        for (const QByteArray &sender : senders) {
            const SimPdu::Concat concat{7, 3, quint8(sequence), false};
            // The sender's last digit goes into the text, so a part joined to the wrong message
            // shows: aaaa1 against aaaa2.
            const QString text = texts[sequence - 1] + QString::fromLatin1(sender.right(1));
            pdus.append(
                QByteArray::fromHex(SimPdu::deliver(sender, text, SimPdu::Coding::Gsm7, when, &concat)));
        }
    }
    GsmSMS::PartialTexts partial;
    QMap<QByteArray, QString> delivered;
    for (const QByteArray &pdu : std::as_const(pdus)) {
        const Decoded d = decode(pdu, partial);
        if (d.complete) {
            QVERIFY(!delivered.contains(d.sender));
            delivered.insert(d.sender, d.text);
            QCOMPARE(d.dateTime, when);
        }
    }
    QCOMPARE(delivered.value("+79161111111"), QStringLiteral("aaaa1bbbb1cccc1"));
    QCOMPARE(delivered.value("+79162222222"), QStringLiteral("aaaa2bbbb2cccc2"));
    QVERIFY(partial.isEmpty());
}

void TestSmsCoding::unpack7bit_data()
{
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QByteArray>("septets");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("hello") << QByteArray::fromHex("E8329BFD06") << QByteArray("hello");
    QTest::newRow("one octet") << QByteArray::fromHex("41") << QByteArray("A");
    // Seven octets hold eight septets; the eighth comes out of the remainder.
    QTest::newRow("eight in seven") << QByteArray::fromHex("31D98C56B3DD70") << QByteArray("12345678");
    // 24 bits give three septets, the third of them 0. The function gets no character count, so it
    // cannot tell this from filling.
    QTest::newRow("trailing zeros dropped") << QByteArray::fromHex("C83400") << QByteArray("Hi");
}

void TestSmsCoding::unpack7bit()
{
    QFETCH(QByteArray, octets);
    QFETCH(QByteArray, septets);
    QCOMPARE(GsmSMS::unpack7bit(octets), septets);
}

void TestSmsCoding::ussdRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("packed");
    QTest::newRow("*100#") << QByteArray("*100#") << QByteArray("aa180c3602");
    // Seven spare bits carry a CR, so the last character is not lost and no '@' is read.
    QTest::newRow("7 characters") << QByteArray("*100*1#") << QByteArray("aa180ca68a8d1a");
    QTest::newRow("8 characters") << QByteArray("*102*11#") << QByteArray("aa184ca68ac546");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestSmsCoding::ussdRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, packed);
    QCOMPARE(GsmSMS::packUssd(request).toHex(), packed);
    // For an empty request only the packing is checked. Otherwise the octets go into the command
    // as hex, with coding 15 for 7-bit text.
    if (!request.isEmpty())
        QCOMPARE(GsmSMS::ussdCommand(request), "AT+CUSD=1,\"" + packed + "\",15\r\n");
}

void TestSmsCoding::ussdRoundTripsEveryLength()
{
    // Both directions against the modem side's own coder, for every length around the octet
    // boundaries, with and without a CR of its own at the end.
    const QByteArray alphabet = "*#0123456789ABCabc";
    // Eight characters fill seven octets. Up to 33, the lengths just below, on and just above each
    // multiple of eight are covered.
    for (int length = 1; length <= 33; ++length) {
        for (const bool endsWithCr : {false, true}) {
            QByteArray text;
            for (int i = 0; i < length; ++i)
                text.append(alphabet[i % alphabet.size()]);
            if (endsWithCr)
                text.back() = '\r';
            // A wanted CR that ends on an octet boundary is sent twice; the second one is redundant.
            const QByteArray received = text + (endsWithCr && length % 8 == 0 ? "\r" : "");
            const QByteArray ours = GsmSMS::packUssd(text);
            // Comparing with the other coder keeps a mistake made alike in packing and unpacking
            // from cancelling itself out.
            QCOMPARE(ours, SimPdu::packUssd(text));
            QCOMPARE(SimPdu::unpackUssd(ours), received);
            QCOMPARE(GsmSMS::decodeUssd(ours.toHex(), 15), QString::fromLatin1(received));
        }
    }
}

void TestSmsCoding::ussdAnswer_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("coding");
    QTest::addColumn<QString>("text");
    QTest::newRow("7-bit") << QByteArray("aa180c3602") << 15 << QStringLiteral("*100#");
    QTest::newRow("7-bit, CR padding") << QByteArray("aa180ca68a8d1a") << 15 << QStringLiteral("*100*1#");
    QTest::newRow("UCS2") << QByteArray("04110430043B0430043D0441003A00200031003000300440") << 72
                          << QStringLiteral("Баланс: 100р");
}

void TestSmsCoding::ussdAnswer()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, coding);
    QFETCH(QString, text);
    QCOMPARE(GsmSMS::decodeUssd(hex, coding), text);
}

QTEST_GUILESS_MAIN(TestSmsCoding)
#include "tst_smscoding.moc"
