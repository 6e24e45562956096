/*
 * Checks the packing of a date and time into 32 bits. From the top bit down the fields are six
 * bits of years since 2000, four of month, five of day, five of hour, six of minute and six of
 * second, so packed numbers compare in time order as long as the year fits. Expected values are
 * built by hand with shifts rather than by the functions under test, and then compared with
 * packing, unpacking, the texts and the reading of console bytes.
 */
#include "PackedDateTime.h"

#include <QTest>

namespace {

// Without a time zone given, QDateTime takes local time, which is also what unpacking must return.
QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// 5 March 2024, 07:04:09, the sample shared by the packing, unpacking and console message tests.
constexpr quint32 march5th = (24u << 26) | (3u << 22) | (5u << 17) | (7u << 12) | (4u << 6) | 9u;

} // namespace

class TestPackedDateTime : public QObject
{
    Q_OBJECT
private slots:
    void pack_data();
    void pack();
    void roundTripAndTexts();
    void texts_data();
    void texts();
    void textsOfEveryField();
    void fromConsoleMessage_data();
    void fromConsoleMessage();
    void orderFollowsTime();
    void invalidFields();
    void currentIsNow();
};

void TestPackedDateTime::pack_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<quint32>("packed");

    QTest::newRow("2024-03-05 07:04:09") << local(2024, 3, 5, 7, 4, 9) << march5th;
    QTest::newRow("2000 packs year 0")
        << local(2000, 6, 15, 12, 0, 0) << ((6u << 22) | (15u << 17) | (12u << 12));
    // Held at 0 rather than wrapped: -1 cut to six bits would be 63 and read as 2063.
    QTest::newRow("1999 packs year 0")
        << local(1999, 12, 31, 23, 59, 59) << ((12u << 22) | (31u << 17) | (23u << 12) | (59u << 6) | 59u);
    QTest::newRow("2001 is year 1") << local(2001, 1, 1, 0, 0, 0) << ((1u << 26) | (1u << 22) | (1u << 17));
    QTest::newRow("2063 is the last year")
        << local(2063, 12, 31, 0, 0, 0) << ((63u << 26) | (12u << 22) | (31u << 17));
    // 64 does not fit six bits and leaves 0. 2064 is a leap year, so 29 February is a valid date
    // here.
    QTest::newRow("2064 wraps to year 0") << local(2064, 2, 29, 0, 0, 1) << ((2u << 22) | (29u << 17) | 1u);
    QTest::newRow("invalid is no date") << QDateTime() << 0u;
}

void TestPackedDateTime::pack()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(quint32, packed);
    QCOMPARE(packDateTime(dateTime), packed);
}

void TestPackedDateTime::roundTripAndTexts()
{
    QCOMPARE(unpackDateTime(march5th), local(2024, 3, 5, 7, 4, 9));
    // Checked apart because QDateTime compares moments: an equal value in another time
    // specification would pass the line above.
    QCOMPARE(unpackDateTime(march5th).timeSpec(), Qt::LocalTime);
    QCOMPARE(packedDateText(march5th), QStringLiteral("05 мар 2024"));
    QCOMPARE(packedTimeText(march5th), QStringLiteral("07:04:09"));

    // Any year up to 2000 comes back as 2000.
    QCOMPARE(unpackDateTime(packDateTime(local(1995, 7, 1, 10, 20, 30))), local(2000, 7, 1, 10, 20, 30));
}

void TestPackedDateTime::texts_data()
{
    QTest::addColumn<quint32>("packed");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    // The texts are made from the fields without checking them: day 0 gives "00", month 0 has no
    // name and leaves two blanks in a row, and year 0 is 2000.
    QTest::newRow("no date") << 0u << QStringLiteral("00  2000") << QStringLiteral("00:00:00");
    QTest::newRow("month 13") << ((24u << 26) | (13u << 22) | (5u << 17)) << QStringLiteral("05  2024")
                              << QStringLiteral("00:00:00");
    const char *const months[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                  "июл", "авг", "сен", "окт", "ноя", "дек"};
    for (quint32 m = 1; m <= 12; ++m) {
        // Day 31 is used for every month, the short ones too, since the text does not ask whether
        // the date exists.
        QTest::addRow("month %u", m) << ((63u << 26) | (m << 22) | (31u << 17) | (23u << 12) | (59u << 6) |
                                         59u)
                                     << QStringLiteral("31 %1 2063").arg(QString::fromUtf8(months[m - 1]))
                                     << QStringLiteral("23:59:59");
    }
}

void TestPackedDateTime::texts()
{
    QFETCH(quint32, packed);
    QFETCH(QString, date);
    QFETCH(QString, time);
    QCOMPARE(packedDateText(packed), date);
    QCOMPARE(packedTimeText(packed), time);
}

void TestPackedDateTime::textsOfEveryField()
{
    // Every value each field can hold, out-of-range months, hours and days included, as the number
    // formatting of QString gives it; the appending forms add the same to what is there.
    static const char *const months[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                         "июл", "авг", "сен", "окт", "ноя", "дек"};
    // Pads to two digits but never cuts.
    const auto two = [](quint32 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    for (quint32 field = 0; field < 64; ++field) {
        // 64 steps cover the six-bit fields once; the masks make the shorter ones repeat. Seconds
        // run against minutes and never equal them, so a swap of the two would show. Field 45
        // gives month, day and hour 13, year 2045, minute 45 and second 18: "13  2045" and
        // "13:45:18".
        const quint32 packed = (field << 26) | ((field & 15) << 22) | ((field & 31) << 17) |
                               ((field & 31) << 12) | (field << 6) | (63 - field);
        const quint32 month = field & 15;
        // Months 0, 13, 14 and 15 fit the four bits but have no name.
        const QString name = month >= 1 && month <= 12 ? QString::fromUtf8(months[month - 1]) : QString();
        const QString date = QStringLiteral("%1 %2 %3").arg(two(field & 31), name).arg(2000 + field);
        const QString time = QStringLiteral("%1:%2:%3").arg(two(field & 31), two(field), two(63 - field));
        QCOMPARE(packedDateText(packed), date);
        QCOMPARE(packedTimeText(packed), time);
        // The text already there must survive both calls.
        QString appended = QStringLiteral("x");
        appendPackedDateText(appended, packed);
        appendPackedTimeText(appended, packed);
        QCOMPARE(appended, QStringLiteral("x") + date + time);
    }
}

void TestPackedDateTime::fromConsoleMessage_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<quint32>("packed");

    // The bytes are hour, minute, second, day, month and year since 2000; hexadecimal 18 is 24.
    QTest::newRow("six bytes") << QByteArray::fromHex("07 04 09 05 03 18") << march5th;
    // The last six bytes count, and the four before them are ignored.
    QTest::newRow("stamp at the end of a longer message")
        << QByteArray::fromHex("04 55 66 77 07 04 09 05 03 18") << march5th;
    // Fewer than six bytes hold no stamp and give 0, the value for no date.
    QTest::newRow("five bytes") << QByteArray::fromHex("04 09 05 03 18") << 0u;
    QTest::newRow("empty") << QByteArray() << 0u;
    // Only the field's bits of each byte count; the year keeps its low 6 bits.
    QTest::newRow("high bits dropped") << QByteArray::fromHex("E7 C4 C9 E5 F3 D8") << march5th;
}

void TestPackedDateTime::fromConsoleMessage()
{
    QFETCH(QByteArray, message);
    QFETCH(quint32, packed);
    QCOMPARE(packedDateTimeFromBytes(message), packed);
}

void TestPackedDateTime::orderFollowsTime()
{
    // The later year wins although every lower field is smaller, because it sits in the top bits.
    QVERIFY(packDateTime(local(2023, 12, 31, 23, 59, 59)) < packDateTime(local(2024, 1, 1, 0, 0, 0)));
    QVERIFY(packDateTime(local(2024, 1, 31, 0, 0, 0)) < packDateTime(local(2024, 2, 1, 0, 0, 0)));
}

void TestPackedDateTime::invalidFields()
{
    // No valid date comes from month 13, though packedDateText() still gives a text for the same
    // number.
    QVERIFY(!unpackDateTime((24u << 26) | (13u << 22) | (5u << 17)).isValid());
    QVERIFY(!unpackDateTime(0).isValid()); // month 0
    // An hour out of range: Qt makes midnight of the date.
    QCOMPARE(unpackDateTime((24u << 26) | (3u << 22) | (5u << 17) | (25u << 12)), local(2024, 3, 5, 0, 0, 0));
}

void TestPackedDateTime::currentIsNow()
{
    const quint32 before = packDateTime(QDateTime::currentDateTime());
    const quint32 now = currentPackedDateTime();
    const quint32 after = packDateTime(QDateTime::currentDateTime());
    // Equality is allowed because the three calls mostly fall within one second.
    QVERIFY(before <= now && now <= after);
}

QTEST_GUILESS_MAIN(TestPackedDateTime)
#include "tst_packeddatetime.moc"
