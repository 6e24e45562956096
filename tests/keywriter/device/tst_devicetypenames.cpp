// The names of the device types: what the table gives, and the codes it has no name for.

#include "DeviceTypeNames.h"

#include <QTest>

class TestDeviceTypeNames : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void table();
};

void TestDeviceTypeNames::names_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name"); // empty: no name in the table
    QTest::newRow("16 access controller") << 16 << QStringLiteral("В3000-2");
    QTest::newRow("0") << 0 << QStringLiteral("В3000");
    QTest::newRow("5 has none") << 5 << QString();
    QTest::newRow("67 has none") << 67 << QString();
    QTest::newRow("65 has none") << 65 << QString();
    QTest::newRow("Latin letters kept") << 31 << QStringLiteral("В3000-Adem");
    QTest::newRow("PGE") << 43 << QStringLiteral("В3000-PGE");
    QTest::newRow("power supply") << 38 << QStringLiteral("БРП-12-2А RS");
    QTest::newRow("space kept") << 30 << QStringLiteral("Горн исп.01");
    QTest::newRow("version in brackets") << 11 << QStringLiteral("Сигма-20(вер. 02)");
    QTest::newRow("last") << 66 << QStringLiteral("Горн исп.03");
}

void TestDeviceTypeNames::names()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    const QMap<quint8, QString> table = deviceTypeNameTable();
    // Both checks are needed: value() gives an empty string for a missing key, so alone it could
    // not tell a missing code from one entered with an empty name. For code 5 contains() must be
    // false and value() empty.
    QCOMPARE(table.contains(quint8(code)), !name.isEmpty());
    QCOMPARE(table.value(quint8(code)), name);
}

void TestDeviceTypeNames::table()
{
    const QMap<quint8, QString> table = deviceTypeNameTable();
    // Size, last key and the missing list together fix the set of codes: 0 to 66 makes 67 codes,
    // and less the 27 listed below leaves exactly 40. A type added to the table has to change
    // these numbers too.
    QCOMPARE(table.size(), 40);
    QCOMPARE(table.lastKey(), quint8(66));
    const QList<quint8> missing{5,  6,  12, 17, 18, 21, 23, 27, 29, 32, 35, 37, 40, 42,
                                50, 51, 52, 53, 56, 57, 58, 60, 61, 62, 63, 64, 65};
    // The message carries the code, since the failed condition alone would not say which one was
    // found.
    for (const quint8 code : missing)
        QVERIFY2(!table.contains(code), qPrintable(QString::number(code)));
}

QTEST_GUILESS_MAIN(TestDeviceTypeNames)
#include "tst_devicetypenames.moc"
