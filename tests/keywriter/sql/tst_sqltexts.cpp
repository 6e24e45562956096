// What the SQL source writes into connection strings and statements, and how it takes the rows an
// outside program wrote: ODBC attributes that no login or password can add to, plain table names
// only, and key rows checked before they reach a controller.

#include "KeyCode.h"
#include "OdbcConnectionString.h"
#include "SqlKeyRow.h"
#include "SqlNames.h"
#include "SqlSource.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QTest>

namespace {

// The fields are named c0, c1 and so on, so a reader of these rows has only the column order to go
// by: a value's place in the list decides what it means.
QSqlRecord recordOf(const QVariantList &values)
{
    QSqlRecord record;
    for (int i = 0; i < values.size(); ++i) {
        // The field takes the type of its value, so a text, a number, a byte array or a typed null
        // reaches the reader as a driver could deliver it. A null value stays null in the record.
        QSqlField field(QStringLiteral("c%1").arg(i), values.at(i).metaType());
        field.setValue(values.at(i));
        record.append(field);
    }
    return record;
}

// Ten typed digits completed to a full code of 16 characters, the longest the rows below may hold.
// It is built before main() runs, so keyCodeFromInput() must not need an application object.
const QByteArray fullCode = keyCodeFromInput(QStringLiteral("0000002001"), true);

} // namespace

// Qt Test runs each private slot that has a _data partner once for every row the partner adds, and
// deviceRows(), which has none, once. No test opens a database: they hand made-up records and
// texts straight to the functions.
class TestSqlTexts : public QObject
{
    Q_OBJECT

private slots:
    void odbcServer_data();
    void odbcServer();
    void plainNames_data();
    void plainNames();
    void keyRows_data();
    void keyRows();
    void refusedKeyRows_data();
    void refusedKeyRows();
    void deviceRows();
    void rowErrorTexts_data();
    void rowErrorTexts();
};

void TestSqlTexts::odbcServer_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    // For this driver the port follows the host after a comma and there is no Port attribute.
    // Values without special characters stay bare, while the driver name is in braces in each row.
    QTest::newRow("SQL Server: host and port in one value")
        << QStringLiteral("SQL Server") << QStringLiteral("sa") << QStringLiteral("secret")
        << QStringLiteral("Driver={SQL Server};Server=db.local,1433;Uid=sa;Pwd=secret;");
    QTest::newRow("another driver: port apart")
        << QStringLiteral("PostgreSQL Unicode") << QStringLiteral("postgres") << QStringLiteral("secret")
        << QStringLiteral("Driver={PostgreSQL Unicode};Server=db.local;Port=1433;Uid=postgres;Pwd=secret;");
    // Inside braces a semicolon is part of the value. Left bare, "sa;Database=master" would end
    // Uid at "sa" and choose a database of its own.
    QTest::newRow("a semicolon adds no attribute")
        << QStringLiteral("SQL Server") << QStringLiteral("sa;Database=master")
        << QStringLiteral("a;Trusted_Connection=yes")
        << QStringLiteral("Driver={SQL Server};Server=db.local,1433;Uid={sa;Database=master};"
                          "Pwd={a;Trusted_Connection=yes};");
    // A single closing brace ends a braced value, so each one inside is written twice. The
    // password p}};x=1 has two, which become four, and one more closes the value: {p}}}};x=1}. The
    // driver name follows the same rule.
    QTest::newRow("a closing brace is doubled")
        << QStringLiteral("Odd}Driver") << QStringLiteral("u") << QStringLiteral("p}};x=1")
        << QStringLiteral("Driver={Odd}}Driver};Server=db.local;Port=1433;Uid=u;Pwd={p}}}};x=1};");
    // Blanks at either end also call for braces, without which a reader of the string could drop
    // them and try another login or password.
    QTest::newRow("blanks at the ends kept")
        << QStringLiteral("SQL Server") << QStringLiteral(" sa") << QStringLiteral("pw ")
        << QStringLiteral("Driver={SQL Server};Server=db.local,1433;Uid={ sa};Pwd={pw };");
}

void TestSqlTexts::odbcServer()
{
    QFETCH(QString, driver);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    // The whole string is compared, so the order of the attributes and the closing semicolon are
    // fixed as well as the quoting.
    QCOMPARE(OdbcConnectionString::server(driver, QStringLiteral("db.local"), 1433, login, password),
             expected);
}

// A plain name is made of ASCII letters, digits and underscores, is not empty and does not begin
// with a digit. Refused names are turned down whole, not repaired.
void TestSqlTexts::plainNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("devices") << QStringLiteral("devices") << true;
    QTest::newRow("underscore first, digits") << QStringLiteral("_dev_2") << true;
    QTest::newRow("upper case") << QStringLiteral("Devices") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("digit first") << QStringLiteral("2dev") << false;
    QTest::newRow("statement") << QStringLiteral("devices; DROP TABLE x") << false;
    QTest::newRow("quote") << QStringLiteral("dev\"ices") << false;
    QTest::newRow("blank") << QStringLiteral("dev ices") << false;
    // These are letters to QChar::isLetter() too, so the check has to compare with the ASCII
    // ranges.
    QTest::newRow("Cyrillic") << QStringLiteral("приборы") << false;
    // The dot is refused like other punctuation: a name is one identifier, not a path through a
    // schema.
    QTest::newRow("schema") << QStringLiteral("public.devices") << false;
}

// Both checks run for each row, so a missing driver has to give an empty text even for "devices",
// where the name itself is no reason to refuse.
void TestSqlTexts::plainNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(SqlNames::isPlainName(name), plain);
    // No driver, no quoting: a statement is never built without one.
    QVERIFY(SqlNames::quoted(nullptr, name).isEmpty());
}

// The values stand in the order code, level, type, blocked, period flag, start, end. The start
// column also tells whether a period is expected: an invalid date there means none.
void TestSqlTexts::keyRows_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QDate>("start");
    const QDate d1(2024, 1, 1);
    const QDate d2(2030, 12, 31);
    QTest::newRow("as the key table writes it")
        << QVariantList{QString::fromLatin1(fullCode), 5, 1, 0, 1, d1, d2} << fullCode << 5 << 1 << false
        << d1;
    // The code is brought to lower case and loses its trailing blanks, so it equals the code as
    // keyCodeFromInput() gives it.
    QTest::newRow("upper case, padded")
        << QVariantList{QString::fromLatin1(fullCode.toUpper()) + QStringLiteral("  "),
                        5,
                        0,
                        0,
                        0,
                        QDate(),
                        QDate()}
        << fullCode << 5 << 0 << false << QDate();
    // Four characters and twelve blanks fill the 16 of the column. The blanks must go before the
    // code is judged, or a short code would look like a malformed full one.
    QTest::newRow("short code padded by CHAR(16)")
        << QVariantList{QStringLiteral("12ab            "), 0, 0, 1, 0, QDate(), QDate()}
        << QByteArray("12ab") << 0 << 0 << true << QDate();
    // Numbers given as text count like numbers. 255 and 3 are also the highest level and type
    // accepted: 256 and 4 are among the refused rows.
    QTest::newRow("levels and types as text") << QVariantList{QStringLiteral("12ab"),
                                                              QStringLiteral("255"),
                                                              QStringLiteral("3"),
                                                              QStringLiteral("1"),
                                                              QStringLiteral("0"),
                                                              QDate(),
                                                              QDate()}
                                              << QByteArray("12ab") << 255 << 3 << true << QDate();
    // A bit column may arrive as a raw byte or as a character of code 1, which is not the digit
    // "1". Both mean set here: the first blocks the key, the second gives it a period, hence the
    // expected start.
    QTest::newRow("bit field bytes") << QVariantList{QStringLiteral("12ab"), 1,  0, QByteArray("\x01", 1),
                                                     QString(QChar(1)),      d1, d2}
                                     << QByteArray("12ab") << 1 << 0 << true << d1;
    QTest::newRow("no period, no dates") << QVariantList{QStringLiteral("12ab"),
                                                         1,
                                                         0,
                                                         false,
                                                         false,
                                                         QVariant(QMetaType(QMetaType::QDate)),
                                                         QVariant(QMetaType(QMetaType::QDate))}
                                         << QByteArray("12ab") << 1 << 0 << false << QDate();
    // Both dates are valid and in order, yet the start must come out invalid: with the flag unset
    // they are dropped, not carried along.
    QTest::newRow("dates without a period: none")
        << QVariantList{QStringLiteral("12ab"), 1, 0, false, false, d1, d2} << QByteArray("12ab") << 1 << 0
        << false << QDate();
    // One day later, 1 January 2255, the period is refused; see "period to 2255" below.
    QTest::newRow("last storable day")
        << QVariantList{QStringLiteral("12ab"), 1, 0, 0, 1, d1, QDate(2254, 12, 31)} << QByteArray("12ab")
        << 1 << 0 << false << d1;
    // The end day belongs to the period, so equal dates are in order and only a start later than
    // the end is refused.
    QTest::newRow("period of one day") << QVariantList{QStringLiteral("12ab"), 1, 0, 0, 1, d2, d2}
                                       << QByteArray("12ab") << 1 << 0 << false << d2;
    // Without a period its dates are not looked at.
    QTest::newRow("dates the wrong way round without a period")
        << QVariantList{QStringLiteral("12ab"), 1, 0, 0, 0, d2, d1} << QByteArray("12ab") << 1 << 0 << false
        << QDate();
}

void TestSqlTexts::keyRows()
{
    QFETCH(QVariantList, values);
    QFETCH(QByteArray, code);
    QFETCH(int, level);
    QFETCH(int, type);
    QFETCH(bool, blocked);
    QFETCH(QDate, start);
    SqlKeyRow row;
    QString error;
    QVERIFY2(SqlKeyRow::fromRecord(recordOf(values), &row, &error), qPrintable(error));
    QCOMPARE(row.code, code);
    QCOMPARE(int(row.level), level);
    QCOMPARE(int(row.typeIndex), type);
    QCOMPARE(row.blocked, blocked);
    // The flag is checked against the expected start, so a row cannot pass with a period but no
    // start, or with a start but no period.
    QCOMPARE(row.period, start.isValid());
    QCOMPARE(row.start, start);
}

// The full text is expected for each refusal, because it is what tells the operator which key and
// which value to correct.
void TestSqlTexts::refusedKeyRows_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("error");
    const QString code = QString::fromLatin1(fullCode);
    // The refused code closes the message, so with an empty one nothing follows the colon and
    // blank.
    QTest::newRow("empty code") << QVariantList{QString(), 1, 0, 0, 0, QDate(), QDate()}
                                << QStringLiteral("Неверный код ключа: ");
    QTest::newRow("17 digits") << QVariantList{code + QStringLiteral("0"), 1, 0, 0, 0, QDate(), QDate()}
                               << QStringLiteral("Неверный код ключа: ") + code + QStringLiteral("0");
    QTest::newRow("short code with f") << QVariantList{QStringLiteral("12f"), 1, 0, 0, 0, QDate(), QDate()}
                                       << QStringLiteral("Неверный код ключа: 12f");
    // Cut to 8 bits, 256 would turn into level 0 and the -1 of the next row into 255, both valid
    // levels. The range is therefore checked on the whole number.
    QTest::newRow("level 256") << QVariantList{code, 256, 0, 0, 0, QDate(), QDate()}
                               << QStringLiteral("Неверный уровень доступа ключа %1: 256").arg(code);
    QTest::newRow("level -1") << QVariantList{code, -1, 0, 0, 0, QDate(), QDate()}
                              << QStringLiteral("Неверный уровень доступа ключа %1: -1").arg(code);
    // A failed conversion gives 0, which is a valid level, so its success must be checked too. The
    // message shows the text as the row had it.
    QTest::newRow("level text") << QVariantList{code, QStringLiteral("high"), 0, 0, 0, QDate(), QDate()}
                                << QStringLiteral("Неверный уровень доступа ключа %1: high").arg(code);
    QTest::newRow("type 300") << QVariantList{code, 1, 300, 0, 0, QDate(), QDate()}
                              << QStringLiteral("Неверный тип ключа %1: 300").arg(code);
    // No key type of the controller's: not written as a main key.
    QTest::newRow("type 4") << QVariantList{code, 1, 4, 0, 0, QDate(), QDate()}
                            << QStringLiteral("Неверный тип ключа %1: 4").arg(code);
    QTest::newRow("type -1") << QVariantList{code, 1, -1, 0, 0, QDate(), QDate()}
                             << QStringLiteral("Неверный тип ключа %1: -1").arg(code);
    QTest::newRow("period to 2255")
        << QVariantList{code, 1, 0, 0, 1, QDate(2024, 1, 1), QDate(2255, 1, 1)}
        << QStringLiteral("Неверный период ключа %1: 01.01.2024 - 01.01.2255").arg(code);
    // A value the row does not give is no 0: not a main key, level 0, open, without a period.
    const QVariant none(QMetaType(QMetaType::Int));
    // QVariant::toInt() gives 0 for a null value, so the null must be looked for before
    // converting. The same goes for the three rows that follow.
    QTest::newRow("level NULL") << QVariantList{code, none, 0, 0, 0, QDate(), QDate()}
                                << QStringLiteral("Не указан уровень доступа ключа %1").arg(code);
    QTest::newRow("type NULL") << QVariantList{code, 1, none, 0, 0, QDate(), QDate()}
                               << QStringLiteral("Не указан тип ключа %1").arg(code);
    QTest::newRow("blocked NULL") << QVariantList{code, 1, 0, none, 0, QDate(), QDate()}
                                  << QStringLiteral("Не указано, заблокирован ли ключ %1").arg(code);
    QTest::newRow("period NULL")
        << QVariantList{code, 1, 0, 0, none, QDate(), QDate()}
        << QStringLiteral("Не указано, есть ли у ключа %1 период действия").arg(code);
    // A period without its dates is no key valid for ever.
    const QVariant noDate(QMetaType(QMetaType::QDate));
    // A missing date and an unreadable one share these texts, so the rows below expect the same
    // message for both.
    const QString noStart = QStringLiteral("Не указана дата начала периода ключа %1").arg(code);
    const QString noEnd = QStringLiteral("Не указана дата окончания периода ключа %1").arg(code);
    QTest::newRow("period without its start")
        << QVariantList{code, 1, 0, 0, 1, noDate, QDate(2030, 1, 1)} << noStart;
    QTest::newRow("period without its end")
        << QVariantList{code, 1, 0, 0, 1, QDate(2024, 1, 1), noDate} << noEnd;
    // With both dates missing the start is the one named: it is checked first, and one message is
    // given per row.
    QTest::newRow("period without dates") << QVariantList{code, 1, 0, 0, 1, noDate, noDate} << noStart;
    // February has no 31st day, so the text gives no valid date and counts as not given.
    QTest::newRow("period, start unreadable")
        << QVariantList{code, 1, 0, 0, 1, QStringLiteral("31.02.2024"), QDate(2030, 1, 1)} << noStart;
    // A key that would never open.
    QTest::newRow("period ending before it starts")
        << QVariantList{code, 1, 0, 0, 1, QDate(2024, 1, 2), QDate(2024, 1, 1)}
        << QStringLiteral("Дата начала периода ключа %1 позже даты окончания").arg(code);
    // The flag given as text "1" must count as set. Taken for unset, it would let the row pass,
    // since the dates are then not looked at.
    QTest::newRow("period, end unreadable")
        << QVariantList{code, 1, 0, 0, QStringLiteral("1"), QDate(2024, 1, 1), QStringLiteral("never")}
        << noEnd;
}

// The texts come close to the limit checked here: with a 16-character code, the one about a start
// later than the end has 26 + 16 + 21 = 63 characters. A longer wording has to be counted against
// the 64.
void TestSqlTexts::refusedKeyRows()
{
    QFETCH(QVariantList, values);
    QFETCH(QString, error);
    SqlKeyRow row;
    QString text;
    QVERIFY(!SqlKeyRow::fromRecord(recordOf(values), &row, &text));
    QCOMPARE(text, error);
    // The device table's error column holds 64 characters.
    QVERIFY(text.size() <= 64);
    // A refused row leaves the code empty, so a caller cannot take a half-read key for a usable
    // one.
    QVERIFY(row.code.isEmpty());
}

// The first value is the address and the fourth the status. One row object serves all the calls,
// so each has to set what is checked after it.
void TestSqlTexts::deviceRows()
{
    SqlDeviceRow row;
    QString error;
    QVERIFY(SqlDeviceRow::fromRecord(recordOf({5, 16, 102, 1, QString()}), &row, &error));
    QCOMPARE(row.address, 5);
    QCOMPARE(row.status, 1);
    // No longer cut to its low 8 bits: 261 is not controller 5.
    QVERIFY(!SqlDeviceRow::fromRecord(recordOf({261, 0, 0, 1, QString()}), &row, &error));
    QCOMPARE(error, QStringLiteral("Неверный адрес прибора: 261"));
    // Though refused, the row keeps the address as the table has it and its status, so the caller
    // can still tell which entry failed and whether it asked for work.
    QCOMPARE(row.tableAddress, 261);
    QCOMPARE(row.status, 1);
    // A status of 257 asks for nothing.
    QVERIFY(SqlDeviceRow::fromRecord(recordOf({5, 0, 0, 257, QString()}), &row, &error));
    // Cut to 8 bits, 257 would be 1, the status of the first row. The call still succeeds: an
    // unknown status is no error.
    QVERIFY(row.status != 1);
    // Nor does an empty status.
    QVERIFY(SqlDeviceRow::fromRecord(recordOf({5, 0, 0, QVariant(QMetaType(QMetaType::Int)), QString()}),
                                     &row, &error));
    // A null status reads as 0, unlike the null level or type of a key row, which is refused.
    QCOMPARE(row.status, 0);
}

void TestSqlTexts::rowErrorTexts_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("row"); // what the device table's error column gets
    QTest::newRow("short, as it is") << QStringLiteral("Прибор №5 не отвечает.")
                                     << QStringLiteral("Прибор №5 не отвечает.");
    // Cut, it would lose the new read it asks for.
    QTest::newRow("count changed")
        << QStringLiteral("Не совпадает количество ключей в приборе №127 и ранее считанное количество ключей "
                          "для этого прибора. Требуется повторное считывание ключей из прибора.")
        << QStringLiteral("Число ключей в приборе №127 изменилось, нужно считать их заново.");
    // Cut at 64 characters, this would stop at "по этой связи", in the middle of the reason. The
    // shorter text ends with the full statement, at 50.
    QTest::newRow("keys held twice")
        << QStringLiteral("В приборе №127 больше трёх ключей записаны дважды: по этой связи их не проверить.")
        << QStringLiteral("В приборе №127 больше трёх ключей записаны дважды.");
    // What to mend is the line.
    QTest::newRow("line adding bytes")
        << QStringLiteral(
               "Не удалось проверить ключи, считанные из прибора №127: линия добавляет байты за каждым "
               "его ответом (например, байт переключения направления передачи), а их не отличить от "
               "начала ответа, который ещё в пути.")
        << QStringLiteral("Линия добавляет байты за ответами прибора №127.");
    // 27 characters, 80 zeros and a bracket make 108. Text with no shorter wording of its own is
    // cut from the right, here to the 27 and 37 zeros.
    const QString longText =
        QStringLiteral("Неверный ответ прибора №5 (") + QString(80, QLatin1Char('0')) + QStringLiteral(")");
    QTest::newRow("other long text, cut") << longText << longText.left(64);
}

void TestSqlTexts::rowErrorTexts()
{
    QFETCH(QString, error);
    QFETCH(QString, row);
    QCOMPARE(SqlSource::rowErrorText(error), row);
    // The shortened texts must fit with a three-digit address: the one for a changed key count is
    // exactly 64 characters long with №127, so it has no room for another.
    QVERIFY(row.size() <= SqlSource::errorTextLength);
}

// The main() made here creates a QCoreApplication, so the tests run without a display. The moc
// file is included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSqlTexts)
#include "tst_sqltexts.moc"
