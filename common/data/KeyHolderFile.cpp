#include "KeyHolderFile.h"

#include "AppPaths.h"
#include "CsvFields.h"
#include "FileErrorText.h"
#include "ParallelTasks.h"
#include "WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace KeyHolderFile {

namespace {

const QChar byteOrderMark(0xFEFF);
// From this many names on, a file is written in stretches at once.
constexpr qsizetype parallelEncodeNames = 8192;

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

// The texts of one field that recur from line to line (a department, a position), made once: a line
// whose text was read before shares it. A field whose texts mostly differ (a name) soon stops looking.
class RecurringTexts
{
public:
    QString take(QStringView text)
    {
        if (!looking)
            return text.toString();
        const auto seenBefore = seen.constFind(text);
        if (seenBefore != seen.cend()) {
            ++hits;
            return seenBefore.value();
        }
        QString made = text.toString();
        if (++misses > 64 && misses > hits) {
            looking = false;
            seen.clear();
        } else {
            // The key views the characters of the text it finds, which nothing changes.
            seen.insert(QStringView(made), made);
        }
        return made;
    }

private:
    QHash<QStringView, QString> seen;
    int hits = 0;
    int misses = 0;
    bool looking = true;
};

// Whole lines of the file, read into holders of their own (on a thread of their own).
struct Stretch
{
    QByteArrayView bytes;
    bool fileStart = false;
    KeyHolders holders;
    bool decodedByLine = false;
    bool lineAfterMark = false; // a line after the file's first begins with a byte-order mark
    // Every line so far is the one encode writes for what it holds, in ascending order of the codes
    // from the first code to the last.
    bool asWritten = true;
    QByteArray firstCode;
    QByteArray lastCode;
    RecurringTexts texts[5];
};

struct Field
{
    QStringView view;
    bool quoted = false;
};

// Whether the fields of a simplified line are what encode writes for their texts: a bare code of ASCII
// with no capital letter or quote, then five texts, each in quotes that end just before the next comma
// or the end of the line, with no blank at either end inside them and each of their quotes doubled.
bool isWrittenForm(QStringView line, const Field *fields, int count)
{
    if (count != 6 || fields[0].quoted)
        return false;
    for (const QChar c : fields[0].view) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= u'A' && u <= u'Z') || u == u'"')
            return false;
    }
    const QChar quote(QLatin1Char('"'));
    for (int index = 1; index < 6; ++index) {
        const QStringView text = fields[index].view;
        const qsizetype closing = text.data() - line.data() + text.size();
        const qsizetype after = closing + 1;
        if (!fields[index].quoted || closing >= line.size() || line.at(closing) != quote)
            return false;
        if (index < 5 ? after >= line.size() || line.at(after) != QLatin1Char(',') : after != line.size())
            return false;
        if (!text.isEmpty() && (text.front() == QLatin1Char(' ') || text.back() == QLatin1Char(' ')))
            return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) != quote)
                continue;
            if (i + 1 == text.size() || text.at(i + 1) != quote)
                return false;
            ++i;
        }
    }
    return true;
}

// The texts of one simplified line: a code, then up to five fields. `asRead`: the line is the one in the
// file.
void readLine(QStringView line, bool asRead, Stretch *stretch)
{
    Field fields[6];
    int count = 0;
    forEachSimplifiedCsvField(line, [&](QStringView view, bool quoted) {
        if (count < 6)
            fields[count] = {view, quoted};
        ++count;
    });
    const QByteArray code = count == 0 ? QByteArray() : codeOf(fields[0].view, fields[0].quoted);
    if (stretch->asWritten) {
        stretch->asWritten = asRead && !code.isEmpty() && isWrittenForm(line, fields, count) &&
                             (stretch->lastCode.isNull() || stretch->lastCode < code);
        if (stretch->firstCode.isNull())
            stretch->firstCode = code;
        stretch->lastCode = code;
    }
    if (code.isEmpty())
        return;
    KeyHolders *const holders = &stretch->holders;
    // The line was simplified: only the ends of a field can hold a blank.
    const auto text = [&](int index) {
        if (index >= count)
            return QString();
        const Field &field = fields[index];
        if (field.quoted && field.view.contains(QLatin1Char('"')))
            return csvFieldText(field.view, true).trimmed();
        const QStringView plain = field.view.trimmed();
        return plain.isEmpty() ? plain.toString() : stretch->texts[index - 1].take(plain);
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
        // Above U+00A0 the first white space is U+1680: letters of most scripts need no look-up.
        if ((u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0xA0 || (u >= 0x1680 && c.isSpace()))
            return false;
    }
    return true;
}

// One line as read, without its LF: simplified (and, first in the file, without a byte-order mark)
// when it needs it, then read.
void takeLine(QStringView raw, bool first, Stretch *stretch)
{
    // A CR before the LF is what simplifying removes first.
    QStringView line = raw;
    const bool lineFeedOnly = !line.endsWith(QLatin1Char('\r'));
    if (!lineFeedOnly)
        line.chop(1);
    if (!(first && line.startsWith(byteOrderMark)) && isSimplified(line)) {
        readLine(line, lineFeedOnly, stretch);
        return;
    }
    QString simplified = raw.toString().simplified();
    if (first && simplified.startsWith(byteOrderMark))
        simplified = simplified.mid(1).simplified();
    readLine(simplified, false, stretch);
}

// Decoded at once and read line by line in place. Bytes that are no UTF-8 decode differently whole and
// cut into lines: such a stretch (with `byLine`, any) is decoded a line at a time, which drops a
// byte-order mark at the start of each line as it does at the start of the file.
void readStretch(Stretch *stretch, bool byLine)
{
    stretch->holders = KeyHolders();
    for (RecurringTexts &texts : stretch->texts)
        texts = RecurringTexts();
    const QByteArrayView bytes = stretch->bytes;
    QString text;
    if (!byLine) {
        // A stretch inside the file keeps the mark at its start; like fromUtf8, the decoder keeps no
        // state, so that a sequence cut short at the file's end is a replacement character too.
        constexpr auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
        text = stretch->fileStart ? QString::fromUtf8(bytes)
                                  : QString(QStringDecoder(QStringDecoder::Utf8, flags).decode(bytes));
        byLine = text.contains(QChar(QChar::ReplacementCharacter));
    }
    stretch->decodedByLine = byLine;
    stretch->lineAfterMark = false;
    stretch->asWritten = !byLine;
    stretch->firstCode = stretch->lastCode = QByteArray();
    const qsizetype size = byLine ? bytes.size() : text.size();
    qsizetype start = 0;
    bool first = stretch->fileStart;
    while (start < size) {
        qsizetype end = byLine ? bytes.indexOf('\n', start) : text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = size;
        if (byLine) {
            takeLine(QString::fromUtf8(bytes.sliced(start, end - start)), first, stretch);
        } else {
            const QStringView line = QStringView(text).sliced(start, end - start);
            if (!first && line.startsWith(byteOrderMark))
                stretch->lineAfterMark = true;
            takeLine(line, first, stretch);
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
    const auto add = [&](qsizetype end) {
        Stretch &stretch = stretches.emplace_back();
        stretch.bytes = all.sliced(start, end - start);
        stretch.fileStart = start == 0;
        start = end;
    };
    for (int i = 1; i < parts && start < all.size(); ++i) {
        const qsizetype target = all.size() * i / parts;
        if (target < start)
            continue;
        const qsizetype lineFeed = all.indexOf('\n', target);
        if (lineFeed < 0)
            break;
        add(lineFeed + 1);
    }
    if (start < all.size())
        add(all.size());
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
    if (stretches.size() <= 1) {
        *holders = stretches.empty() ? KeyHolders() : std::move(stretches.front().holders);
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

// Text as UTF-8, as QString::toUtf8 writes it ('?' for a surrogate without its partner), into room
// enough: three bytes for each unit. In quotes, a quote is doubled and a line break made a blank.
template <typename Unit> char *appendUtf8(char *out, const Unit *at, const Unit *end, bool inQuotes)
{
    while (at != end) {
        const char16_t u = *at++;
        if (u < 0x80) {
            // Letters and most signs lie above the quote: one comparison lets them pass.
            if (inQuotes && u <= u'"' && (u == u'"' || u == u'\r' || u == u'\n')) {
                *out++ = u == u'"' ? '"' : ' ';
                if (u != u'"')
                    continue;
            }
            *out++ = char(u);
        } else if (u < 0x800) {
            *out++ = char(0xC0 | (u >> 6));
            *out++ = char(0x80 | (u & 0x3F));
        } else if (!QChar::isSurrogate(u)) {
            *out++ = char(0xE0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && at != end && QChar::isLowSurrogate(*at)) {
            const char32_t c = QChar::surrogateToUcs4(u, char16_t(*at++));
            *out++ = char(0xF0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3F));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            *out++ = '?';
        }
    }
    return out;
}

char *appendText(char *out, QStringView text)
{
    return appendUtf8(out, text.utf16(), text.utf16() + text.size(), true);
}

// The code, in Latin-1: in quotes when it holds what would cut the line elsewhere written bare.
char *appendCode(char *out, const QByteArray &code)
{
    const auto *const begin = reinterpret_cast<const uchar *>(code.constData());
    const auto *const end = begin + code.size();
    const bool inQuotes = code.contains(',') || code.contains('"');
    if (inQuotes)
        *out++ = '"';
    out = appendUtf8(out, begin, end, inQuotes);
    if (inQuotes)
        *out++ = '"';
    return out;
}

// The lines of the names from `from` up to `to`.
QByteArray encodeLines(const KeyHolders &holders, QMap<QByteArray, QString>::const_iterator from,
                       QMap<QByteArray, QString>::const_iterator to, qsizetype count)
{
    // The texts of a field's map follow its codes in the order of the names: walked along, not looked up.
    struct Column
    {
        const QMap<QByteArray, QString> &map;
        QMap<QByteArray, QString>::const_iterator at;

        QStringView textOf(const QByteArray &code)
        {
            for (; at != map.cend(); ++at) {
                // The maps of a file as read share each code's bytes: the same bytes need no comparing.
                const QByteArray &key = at.key();
                const int order =
                    key.constData() == code.constData() && key.size() == code.size() ? 0 : key.compare(code);
                if (order == 0)
                    return at.value();
                if (order > 0)
                    break;
            }
            return QStringView();
        }
    };
    const auto startOf = [from, to](const QMap<QByteArray, QString> &map) {
        return from == to ? map.cend() : map.lowerBound(from.key());
    };
    Column columns[] = {{holders.notes, startOf(holders.notes)},
                        {holders.departments, startOf(holders.departments)},
                        {holders.positions, startOf(holders.positions)},
                        {holders.personnelNumbers, startOf(holders.personnelNumbers)}};
    // Written straight as UTF-8 into a buffer that grows when a line might not fit; most lines of the
    // file take less than the first guess.
    QByteArray bytes(count * 128, Qt::Uninitialized);
    char *out = bytes.data();
    for (auto it = from; it != to; ++it) {
        const QByteArray &code = it.key();
        const QStringView texts[] = {it.value(), columns[0].textOf(code), columns[1].textOf(code),
                                     columns[2].textOf(code), columns[3].textOf(code)};
        qsizetype room = 2 * code.size() + 3 + 5 * 3;
        for (const QStringView text : texts)
            room += 3 * text.size();
        const qsizetype used = out - bytes.data();
        if (bytes.size() - used < room) {
            bytes.resize(qMax(2 * bytes.size(), used + room));
            out = bytes.data() + used;
        }
        out = appendCode(out, code);
        for (const QStringView text : texts) {
            *out++ = ',';
            *out++ = '"';
            out = appendText(out, text);
            *out++ = '"';
        }
        *out++ = '\n';
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

// How many stretches a large file is read or written in: one per pool thread, up to eight.
int stretchCount()
{
    return qBound(1, QThreadPool::globalInstance()->maxThreadCount(), 8);
}

// How many stretches a file of the size is read in: from a megabyte on, stretchCount; below it the
// threads would cost about what they save.
int partsFor(qsizetype size)
{
    return size < 1024 * 1024 ? 1 : stretchCount();
}

} // namespace

QString filePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/KEYS/keys.csv"));
}

bool parse(const QByteArray &bytes, KeyHolders *holders)
{
    return parseInParts(bytes, partsFor(bytes.size()), holders);
}

bool parseInParts(const QByteArray &bytes, int parts, KeyHolders *holders)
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
    // Decoding drops a byte-order mark at the file's start unseen by the lines.
    bool asWritten = !bytes.startsWith("\xEF\xBB\xBF") && (bytes.isEmpty() || bytes.endsWith('\n'));
    for (size_t i = 0; i < stretches.size() && asWritten; ++i)
        asWritten = stretches[i].asWritten && (i == 0 || stretches[i - 1].lastCode < stretches[i].firstCode);
    join(stretches, holders);
    return asWritten;
}

Load load(const QString &path, KeyHolders *holders, QByteArray *image)
{
    if (image)
        *image = QByteArray();
    QFile file(path);
    Load result = Load::Missing;
    if (file.exists()) {
        result = Load::Unreadable;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError) {
                // What *holders held goes as each of its fields is replaced.
                const bool asWritten = parse(bytes, holders);
                // An empty file is an image too, one that is not null.
                if (image && asWritten)
                    *image = bytes.isNull() ? QByteArray(0, '\0') : bytes;
                return Load::Loaded;
            }
        }
    }
    *holders = KeyHolders();
    return result;
}

QByteArray encode(const KeyHolders &holders)
{
    // A large list is written in stretches of names at once, on idle pool threads, then joined.
    const QMap<QByteArray, QString> &names = holders.names;
    const qsizetype parts = names.size() < parallelEncodeNames ? 1 : stretchCount();
    if (parts == 1)
        return encodeLines(holders, names.cbegin(), names.cend(), names.size());
    std::vector<QMap<QByteArray, QString>::const_iterator> bounds{names.cbegin()};
    const qsizetype step = names.size() / parts;
    for (qsizetype part = 1; part < parts; ++part)
        bounds.push_back(std::next(bounds.back(), step));
    bounds.push_back(names.cend());
    std::vector<QByteArray> pieces(static_cast<size_t>(parts));
    std::vector<std::function<void()>> tasks;
    for (size_t part = 0; part < size_t(parts); ++part) {
        const qsizetype count = part + 1 < size_t(parts) ? step : names.size() - step * (parts - 1);
        tasks.push_back([&holders, &bounds, &pieces, part, count] {
            pieces[part] = encodeLines(holders, bounds[part], bounds[part + 1], count);
        });
    }
    runInParallel(tasks);
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray bytes;
    bytes.reserve(size);
    for (const QByteArray &piece : pieces)
        bytes.append(piece);
    return bytes;
}

bool save(const QString &path, const KeyHolders &holders, QString *error)
{
    return save(path, encode(holders), error);
}

bool save(const QString &path, const QByteArray &bytes, QString *error)
{
    QString reason;
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeFolder(folder, &reason)) {
        if (error)
            *error = QStringLiteral("папка %1 не создана: %2").arg(folder, reason);
        return false;
    }
    if (WholeFile::write(path, bytes, &reason) == WholeFile::Outcome::Saved)
        return true;
    if (error)
        *error = reason;
    return false;
}

} // namespace KeyHolderFile
