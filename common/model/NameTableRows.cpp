/*
 * Parses the '|'-separated text of the name tables and stops at the first wrong row. The text is
 * cut into numbered rows, and a reader object made for each row checks its fields and words the
 * error with that row's number. The sets of codes and texts already seen live in the parsing
 * methods, outside the reader, because duplicates must be found across rows. Results gather in
 * local tables and reach the caller's only after the last row has passed, so a rejected text
 * changes nothing of its own tables.
 */
#include "NameTableRows.h"

#include <QFile>
#include <QSet>
#include <QStringList>

namespace {

struct Row
{
    // Counted from 1 over the whole text, skipped lines included, so a message points at the line
    // an editor shows.
    int line = 0;
    QStringList fields;
};

// Splits the text into rows of trimmed fields, skipping blank and comment lines.
QList<Row> rows(const QString &text)
{
    QList<Row> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The split keeps empty fields, so "5|Fire||1|||" still has seven and an omitted value
        // does not shift the columns.
        Row row{i + 1, line.split(QLatin1Char('|'))};
        for (QString &field : row.fields)
            field = field.trimmed();
        out.append(row);
    }
    return out;
}

bool parseNumber(const QString &field, uint max, uint &value)
{
    // Both bases are explicit, so "0x1F" gives 31 and "010" gives 10, not octal 8. An empty or
    // non-numeric field leaves ok false.
    bool ok = false;
    if (field.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = field.mid(2).toUInt(&ok, 16);
    else
        value = field.toUInt(&ok, 10);
    return ok && value <= max;
}

// Checks one row for either table parser. It keeps a reference to the row, which must outlive it,
// and a failed check returns false so that the caller can stop at once.
class RowReader
{
public:
    RowReader(const Row &row, QString *error) : row(row), error(error) {}

    // The row's field count and its code (field 0, listed once).
    bool start(int fieldCount, uint maxCode, QSet<uint> &codes, uint &code)
    {
        // Comes first because the later checks index the fields without testing the range.
        if (row.fields.size() != fieldCount)
            return fail(
                QStringLiteral("expected %1 fields, found %2").arg(fieldCount).arg(row.fields.size()));
        if (!number(0, "code", 0, maxCode, code))
            return false;
        if (codes.contains(code))
            return fail(QStringLiteral("code %1 is listed twice").arg(code));
        codes.insert(code);
        return true;
    }

    // A number in [min, max]; an empty optional field gives present = false.
    bool number(int index, const char *what, uint min, uint max, uint &value, bool *present = nullptr)
    {
        const QString &field = row.fields.at(index);
        if (present) {
            *present = !field.isEmpty();
            if (field.isEmpty())
                return true;
        }
        // With the group limits 1 to 9, "0" parses but falls below min, while "12" already fails
        // in parseNumber.
        if (!parseNumber(field, max, value) || value < min)
            return fail(QStringLiteral("%1 \"%2\" is not a number from %3 to %4")
                            .arg(QLatin1String(what), field)
                            .arg(min)
                            .arg(max));
        return true;
    }

    bool unique(QSet<QString> &seen, int index, const char *what)
    {
        const QString &text = row.fields.at(index);
        // Empty texts may repeat, since they name no code; the comparison is case-sensitive.
        if (text.isEmpty() || !seen.contains(text)) {
            seen.insert(text);
            return true;
        }
        return fail(QStringLiteral("%1 \"%2\" names another code too").arg(QLatin1String(what), text));
    }

    bool fail(const QString &message)
    {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(row.line).arg(message);
        return false;
    }

private:
    const Row &row;
    QString *error;
};

bool readText(const QString &path, QString &text, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    text = QString::fromUtf8(file.readAll());
    return true;
}

} // namespace

bool NameTableRows::readEvents(const QString &text, NameTables &tables, QString *error)
{
    NameTables read;
    QSet<uint> codes;
    QSet<QString> eventTexts;
    QSet<QString> stateTexts;
    for (const Row &row : rows(text)) {
        RowReader reader(row, error);
        uint code = 0;
        if (!reader.start(7, 255, codes, code) || !reader.unique(eventTexts, 1, "event text") ||
            !reader.unique(stateTexts, 2, "state text"))
            return false;
        const quint8 key = quint8(code);
        if (!row.fields.at(1).isEmpty())
            read.eventTexts.insert(key, row.fields.at(1));
        if (!row.fields.at(2).isEmpty())
            read.stateTexts.insert(key, row.fields.at(2));

        struct ByteColumn
        {
            int index;
            const char *what;
            uint min;
            uint max;
            QMap<quint8, quint8> &table;
        };
        const ByteColumn columns[] = {{3, "group", 1, 9, read.eventGroups},
                                      {4, "colour", 0, 255, read.stateColourCodes},
                                      {5, "priority", 0, 255, read.eventPriorities},
                                      {6, "class", 0, 255, read.eventAttributes}};
        for (const ByteColumn &column : columns) {
            uint value = 0;
            bool present = false;
            if (!reader.number(column.index, column.what, column.min, column.max, value, &present))
                return false;
            if (present)
                column.table.insert(key, quint8(value));
        }
    }
    read.pultcfgEventNames = read.eventTexts;
    read.pultcfgStateNames = read.stateTexts;
    // The assignment below replaces the whole struct, so the relay names, which this text does not
    // carry, are copied over first.
    read.releTexts = tables.releTexts;
    tables = read;
    return true;
}

bool NameTableRows::readRelays(const QString &text, NameTables &tables, QString *error)
{
    QMap<quint16, QString> names;
    QSet<uint> codes;
    QSet<QString> seen;
    for (const Row &row : rows(text)) {
        RowReader reader(row, error);
        uint code = 0;
        if (!reader.start(2, 65535, codes, code))
            return false;
        // unique lets empty texts pass, so a missing relay name has to be refused here.
        if (row.fields.at(1).isEmpty())
            return reader.fail(QStringLiteral("code %1 has no name").arg(code));
        if (!reader.unique(seen, 1, "name"))
            return false;
        names.insert(quint16(code), row.fields.at(1));
    }
    tables.releTexts = names;
    return true;
}

bool NameTableRows::readFiles(const QString &eventsPath, const QString &relaysPath, NameTables &tables,
                              QString *error)
{
    QString events;
    QString relays;
    // Both files are read before either is parsed, so an unreadable relay file leaves the tables
    // untouched.
    if (!readText(eventsPath, events, error) || !readText(relaysPath, relays, error))
        return false;
    QString message;
    if (!readEvents(events, tables, &message)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(eventsPath, message);
        return false;
    }
    // By now the event tables are already replaced; a wrong relay row returns false with only the
    // relay names kept as they were.
    if (!readRelays(relays, tables, &message)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(relaysPath, message);
        return false;
    }
    return true;
}
