#include "KeyHolderFile.h"

#include "AppPaths.h"
#include "CsvFields.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace KeyHolderFile {

namespace {

const QChar byteOrderMark(0xFEFF);

// Files are written in code order: each entry is tried at the map's end first.
void put(QMap<QByteArray, QString> &table, const QByteArray &code, const QString &text)
{
    table.insert(table.cend(), code, text);
}

// The code of a field: its text in Latin-1, ASCII letters in lower case. A bare ASCII field, the usual
// one, is made in one step.
QByteArray codeOf(QStringView field, bool quoted)
{
    const auto isAscii = [](QChar c) { return c.unicode() < 0x80; };
    if (!quoted && std::all_of(field.begin(), field.end(), isAscii)) {
        QByteArray code(field.size(), Qt::Uninitialized);
        char *out = code.data();
        for (const QChar c : field) {
            const char16_t u = c.unicode();
            *out++ = u >= u'A' && u <= u'Z' ? char(u - u'A' + 'a') : char(u);
        }
        return code;
    }
    return csvFieldText(field, quoted).toLatin1().toLower();
}

// The texts of one simplified line: a code, then up to five fields.
void readLine(QStringView line, KeyHolders *holders)
{
    struct Field
    {
        QStringView view;
        bool quoted = false;
    };
    Field fields[6];
    int count = 0;
    forEachSimplifiedCsvField(line, [&](QStringView view, bool quoted) {
        if (count < 6)
            fields[count] = {view, quoted};
        ++count;
    });
    if (count == 0)
        return;
    const QByteArray code = codeOf(fields[0].view, fields[0].quoted);
    if (code.isEmpty())
        return;
    // The line was simplified: only the ends of a field can hold a blank.
    const auto text = [&](int index) {
        return index < count ? csvFieldText(fields[index].view, fields[index].quoted).trimmed() : QString();
    };
    put(holders->names, code, text(1));
    QMap<QByteArray, QString> *const tables[] = {&holders->notes, &holders->departments, &holders->positions,
                                                 &holders->personnelNumbers};
    for (int index = 2; index < 6; ++index) {
        const QString value = text(index);
        if (!value.isEmpty())
            put(*tables[index - 2], code, value);
    }
}

// True when the line is as QString::simplified leaves it: no blank at either end, no white space but
// single blanks inside.
bool isSimplified(QStringView line)
{
    if (line.isEmpty())
        return true;
    if (line.front() == QLatin1Char(' ') || line.back() == QLatin1Char(' '))
        return false;
    bool blank = false;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u == u' ') {
            if (blank)
                return false;
            blank = true;
            continue;
        }
        blank = false;
        if ((u >= 0x09 && u <= 0x0D) || (u >= 0x80 && c.isSpace()))
            return false;
    }
    return true;
}

// One line as read, without its LF: simplified (and, first in the file, without a byte-order mark)
// when it needs it, then read.
void takeLine(QStringView raw, bool first, KeyHolders *holders)
{
    // A CR before the LF is what simplifying removes first.
    QStringView line = raw;
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    if (!(first && line.startsWith(byteOrderMark)) && isSimplified(line)) {
        readLine(line, holders);
        return;
    }
    QString simplified = raw.toString().simplified();
    if (first && simplified.startsWith(byteOrderMark))
        simplified = simplified.mid(1).simplified();
    readLine(simplified, holders);
}

// A text field between its quotes, appended: quotes doubled, line breaks made blanks.
void appendQuoted(QString &out, QStringView text)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Letters and most signs lie above the quote: one comparison lets them pass.
        if (c.unicode() > u'"' || (c != QLatin1Char('"') && c != QLatin1Char('\r') && c != QLatin1Char('\n')))
            continue;
        out += text.sliced(from, i - from);
        out += c == QLatin1Char('"') ? QStringView(u"\"\"") : QStringView(u" ");
        from = i + 1;
    }
    out += text.sliced(from);
}

void appendCode(QString &out, const QByteArray &code)
{
    const QString text = QString::fromLatin1(code);
    // A code read from a quoted field may hold what would cut the line elsewhere when written bare.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))) {
        out += text;
        return;
    }
    out += QLatin1Char('"');
    appendQuoted(out, text);
    out += QLatin1Char('"');
}

} // namespace

QString filePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/KEYS/keys.csv"));
}

void parse(const QByteArray &bytes, KeyHolders *holders)
{
    *holders = KeyHolders();
    // Decoded at once and read line by line in place. Bytes that are no UTF-8 decode differently
    // whole and cut into lines: such a file is decoded a line at a time.
    const QString text = QString::fromUtf8(bytes);
    const bool decodedWhole = !text.contains(QChar(QChar::ReplacementCharacter));
    const qsizetype size = decodedWhole ? text.size() : bytes.size();
    qsizetype start = 0;
    bool first = true;
    while (start < size) {
        qsizetype end = decodedWhole ? text.indexOf(QLatin1Char('\n'), start) : bytes.indexOf('\n', start);
        if (end < 0)
            end = size;
        if (decodedWhole)
            takeLine(QStringView(text).sliced(start, end - start), first, holders);
        else
            takeLine(QString::fromUtf8(QByteArrayView(bytes).sliced(start, end - start)), first, holders);
        first = false;
        start = end + 1;
    }
}

Load load(const QString &path, KeyHolders *holders)
{
    *holders = KeyHolders();
    QFile file(path);
    if (!file.exists())
        return Load::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return Load::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Load::Unreadable;
    parse(bytes, holders);
    return Load::Loaded;
}

Load load(const QString &path, KeyHolders *holders, QByteArray *image)
{
    *image = QByteArray();
    return load(path, holders);
}

bool save(const QString &path, const QByteArray &bytes)
{
    if (!AppPaths::ensurePath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray encode(const KeyHolders &holders)
{
    // The texts of a field's map follow its codes in the order of the names: walked along, not looked up.
    struct Column
    {
        const QMap<QByteArray, QString> &map;
        QMap<QByteArray, QString>::const_iterator at;

        QStringView textOf(const QByteArray &code)
        {
            while (at != map.cend() && at.key() < code)
                ++at;
            return at != map.cend() && at.key() == code ? QStringView(at.value()) : QStringView();
        }
    };
    Column columns[] = {{holders.notes, holders.notes.cbegin()},
                        {holders.departments, holders.departments.cbegin()},
                        {holders.positions, holders.positions.cbegin()},
                        {holders.personnelNumbers, holders.personnelNumbers.cbegin()}};
    QString text;
    text.reserve(holders.names.size() * 96);
    for (auto it = holders.names.cbegin(); it != holders.names.cend(); ++it) {
        const QByteArray &code = it.key();
        appendCode(text, code);
        text += QStringView(u",\"");
        appendQuoted(text, it.value());
        for (Column &column : columns) {
            text += QStringView(u"\",\"");
            appendQuoted(text, column.textOf(code));
        }
        text += QStringView(u"\"\n");
    }
    return text.toUtf8();
}

bool save(const QString &path, const KeyHolders &holders)
{
    if (!AppPaths::ensurePath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = encode(holders);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

} // namespace KeyHolderFile
