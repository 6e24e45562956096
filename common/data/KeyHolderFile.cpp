#include "KeyHolderFile.h"

#include "AppPaths.h"
#include "CsvFields.h"
#include "ParallelTasks.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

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

// Whole lines of the file, read into holders of their own (on a thread of their own).
struct Stretch
{
    QByteArrayView bytes;
    bool fileStart = false;
    KeyHolders holders;
    bool decodedByLine = false;
    bool lineAfterMark = false; // a line after the file's first begins with a byte-order mark
};

// Decoded at once and read line by line in place. Bytes that are no UTF-8 decode differently whole and
// cut into lines: such a stretch (with `byLine`, any) is decoded a line at a time, which drops a
// byte-order mark at the start of each line as it does at the start of the file.
void readStretch(Stretch *stretch, bool byLine)
{
    stretch->holders = KeyHolders();
    const QByteArrayView bytes = stretch->bytes;
    QString text;
    if (!byLine) {
        // A stretch inside the file keeps the mark at its start.
        text = stretch->fileStart
                   ? QString::fromUtf8(bytes)
                   : QString(QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)
                                 .decode(bytes));
        byLine = text.contains(QChar(QChar::ReplacementCharacter));
    }
    stretch->decodedByLine = byLine;
    stretch->lineAfterMark = false;
    const qsizetype size = byLine ? bytes.size() : text.size();
    qsizetype start = 0;
    bool first = stretch->fileStart;
    while (start < size) {
        qsizetype end = byLine ? bytes.indexOf('\n', start) : text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = size;
        if (byLine) {
            takeLine(QString::fromUtf8(bytes.sliced(start, end - start)), first, &stretch->holders);
        } else {
            const QStringView line = QStringView(text).sliced(start, end - start);
            if (!first && line.startsWith(byteOrderMark))
                stretch->lineAfterMark = true;
            takeLine(line, first, &stretch->holders);
        }
        first = false;
        start = end + 1;
    }
}

// The bytes in up to `parts` stretches of about the same size, each ending after a line feed but the
// last.
std::vector<Stretch> cut(const QByteArray &bytes, int parts)
{
    std::vector<Stretch> stretches;
    stretches.reserve(size_t(qMax(parts, 1)));
    const QByteArrayView all(bytes);
    qsizetype start = 0;
    for (int i = 1; i < parts && start < all.size(); ++i) {
        const qsizetype target = all.size() * i / parts;
        if (target < start)
            continue;
        const qsizetype lineFeed = all.indexOf('\n', target);
        if (lineFeed < 0)
            break;
        stretches.push_back({all.sliced(start, lineFeed + 1 - start), start == 0, {}, false, false});
        start = lineFeed + 1;
    }
    if (start < all.size())
        stretches.push_back({all.sliced(start), start == 0, {}, false, false});
    return stretches;
}

// Reads the stretches at once.
void readEach(const std::vector<Stretch *> &stretches, bool byLine)
{
    std::vector<std::function<void()>> tasks;
    tasks.reserve(stretches.size());
    for (Stretch *const stretch : stretches)
        tasks.push_back([stretch, byLine] { readStretch(stretch, byLine); });
    runInParallel(tasks);
}

// The stretches' holders as one, the fields joined at once. Each entry of a later stretch is moved
// over (not copied) and wins, as a later line does; it is tried at the end first, where the entries of
// a file in code order belong.
void join(std::vector<Stretch> &stretches, KeyHolders *holders)
{
    if (stretches.empty()) {
        *holders = KeyHolders();
        return;
    }
    using Field = QMap<QByteArray, QString> KeyHolders::*;
    const Field fields[] = {&KeyHolders::names, &KeyHolders::notes, &KeyHolders::departments,
                            &KeyHolders::positions, &KeyHolders::personnelNumbers};
    std::vector<std::function<void()>> tasks;
    for (const Field field : fields) {
        tasks.push_back([&stretches, holders, field] {
            std::map<QByteArray, QString> all = std::move(stretches.front().holders.*field).toStdMap();
            for (size_t i = 1; i < stretches.size(); ++i) {
                std::map<QByteArray, QString> later = std::move(stretches[i].holders.*field).toStdMap();
                while (!later.empty()) {
                    auto entry = later.extract(later.begin());
                    const auto at = all.insert(all.cend(), std::move(entry));
                    // Not taken (the code is there already): the entry is still held here.
                    if (!entry.empty())
                        at->second = std::move(entry.mapped());
                }
            }
            holders->*field = QMap<QByteArray, QString>(std::move(all));
        });
    }
    runInParallel(tasks);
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

// How many stretches a file of the size is read in: one per idle pool thread, up to eight, from a
// megabyte on; below it the threads would cost about what they save.
int partsFor(qsizetype size)
{
    if (size < 1024 * 1024)
        return 1;
    return qBound(1, QThreadPool::globalInstance()->maxThreadCount(), 8);
}

} // namespace

QString filePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/KEYS/keys.csv"));
}

void parse(const QByteArray &bytes, KeyHolders *holders)
{
    parseInParts(bytes, partsFor(bytes.size()), holders);
}

void parseInParts(const QByteArray &bytes, int parts, KeyHolders *holders)
{
    std::vector<Stretch> stretches = cut(bytes, parts);
    std::vector<Stretch *> each;
    for (Stretch &stretch : stretches)
        each.push_back(&stretch);
    readEach(each, false);
    // Bytes that are no UTF-8 anywhere have the whole file decoded a line at a time, which also drops a
    // mark at the start of a line that a stretch decoded whole has kept.
    const auto byLine = [](const Stretch *stretch) { return stretch->decodedByLine; };
    if (std::any_of(each.cbegin(), each.cend(), byLine)) {
        const auto kept = [](const Stretch *stretch) { return !stretch->lineAfterMark; };
        each.erase(std::remove_if(each.begin(), each.end(), kept), each.end());
        readEach(each, true);
    }
    join(stretches, holders);
}

Load load(const QString &path, KeyHolders *holders)
{
    QFile file(path);
    Load result = Load::Missing;
    if (file.exists()) {
        result = Load::Unreadable;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError) {
                // What *holders held goes as each of its fields is replaced.
                parse(bytes, holders);
                return Load::Loaded;
            }
        }
    }
    *holders = KeyHolders();
    return result;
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
