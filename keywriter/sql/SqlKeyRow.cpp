#include "SqlKeyRow.h"

#include "DataKeys.h"
#include "KeyCode.h"

#include <QVariant>

#include <algorithm>

namespace {

// A whole number from a column: integers as they come, numbers in text as the driver hands them over.
// NULL is no number.
bool wholeNumber(const QVariant &value, qint64 *number)
{
    if (value.isNull())
        return false;
    if (value.typeId() == QMetaType::Bool) {
        *number = value.toBool() ? 1 : 0;
        return true;
    }
    bool ok = false;
    *number = value.toString().trimmed().toLongLong(&ok);
    return ok;
}

// A BIT column: a number, or (as some drivers hand a bit field over) its raw bytes, any of them
// non-zero meaning set. The caller refuses NULL.
bool flag(const QVariant &value)
{
    qint64 number = 0;
    if (wholeNumber(value, &number))
        return number != 0;
    const QByteArray bytes =
        value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toLatin1();
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char byte) { return byte != 0; });
}

bool inByteRange(qint64 number)
{
    return number >= 0 && number <= 255;
}

} // namespace

bool SqlKeyRow::fromRecord(const QSqlRecord &record, SqlKeyRow *row, QString *error)
{
    const QByteArray raw = record.value(0).toString().toUtf8();
    const QByteArray code = raw.trimmed().toLower();
    if (!keyCodeWellFormed(code)) {
        *error = QStringLiteral("Неверный код ключа: %1").arg(QString::fromUtf8(code.left(32)));
        return false;
    }
    // A value the row does not give is not guessed: a key written as some default could open doors the
    // outside program never meant it to.
    static const QList<std::pair<int, QString>> required{
        {1, QStringLiteral("Не указан уровень доступа ключа %1")},
        {2, QStringLiteral("Не указан тип ключа %1")},
        {3, QStringLiteral("Не указано, заблокирован ли ключ %1")},
        {4, QStringLiteral("Не указано, есть ли у ключа %1 период действия")}};
    for (const auto &[column, text] : required) {
        if (record.value(column).isNull()) {
            *error = text.arg(QString::fromLatin1(code));
            return false;
        }
    }
    qint64 level = 0;
    qint64 type = 0;
    if (!wholeNumber(record.value(1), &level) || !inByteRange(level)) {
        *error = QStringLiteral("Неверный уровень доступа ключа %1: %2")
                     .arg(QString::fromLatin1(code), record.value(1).toString().left(12));
        return false;
    }
    // A type the controller has no key type for is refused, not written as some other type.
    if (!wholeNumber(record.value(2), &type) || type < 0 || type >= DataKeys::keyTypeCount) {
        *error = QStringLiteral("Неверный тип ключа %1: %2")
                     .arg(QString::fromLatin1(code), record.value(2).toString().left(12));
        return false;
    }
    const bool blocked = flag(record.value(3));
    const bool period = flag(record.value(4));
    const QDate start = record.value(5).toDate();
    const QDate end = record.value(6).toDate();
    // A period without its dates is refused, not dropped: a key meant to expire would open for ever.
    if (period && !start.isValid()) {
        *error = QStringLiteral("Не указана дата начала периода ключа %1").arg(QString::fromLatin1(code));
        return false;
    }
    if (period && !end.isValid()) {
        *error = QStringLiteral("Не указана дата окончания периода ключа %1").arg(QString::fromLatin1(code));
        return false;
    }
    const bool hasPeriod = period;
    if (hasPeriod && !DataKeys::isStorablePeriod(start, end)) {
        *error = QStringLiteral("Неверный период ключа %1: %2 - %3")
                     .arg(QString::fromLatin1(code), start.toString(QStringLiteral("dd.MM.yyyy")),
                          end.toString(QStringLiteral("dd.MM.yyyy")));
        return false;
    }
    // A key whose period ends before it starts never opens: the outside program made a mistake.
    if (hasPeriod && start > end) {
        *error = QStringLiteral("Дата начала периода ключа %1 позже даты окончания")
                     .arg(QString::fromLatin1(code));
        return false;
    }
    row->code = code;
    row->level = quint8(level);
    row->typeIndex = quint8(type);
    row->blocked = blocked;
    row->period = hasPeriod;
    row->start = hasPeriod ? start : QDate();
    row->end = hasPeriod ? end : QDate();
    return true;
}

bool SqlDeviceRow::fromRecord(const QSqlRecord &record, SqlDeviceRow *row, QString *error)
{
    qint64 address = 0;
    qint64 status = 0;
    // A device row's empty cell reads as 0: a row without a status asks for nothing.
    const auto numberOrZero = [](const QVariant &value, qint64 *number) {
        *number = 0;
        return value.isNull() || wholeNumber(value, number);
    };
    if (!numberOrZero(record.value(0), &address) || !numberOrZero(record.value(3), &status)) {
        *error = QStringLiteral("Неверная строка таблицы приборов");
        return false;
    }
    row->tableAddress = address;
    row->status = int(std::clamp<qint64>(status, -1, 256));
    if (!inByteRange(address)) {
        *error = QStringLiteral("Неверный адрес прибора: %1").arg(address);
        return false;
    }
    row->address = int(address);
    return true;
}
