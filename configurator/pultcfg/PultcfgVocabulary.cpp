/*
 * Supplies the vocabulary of the PultCfg text (section headers, line kinds, field labels, value
 * names) and converts text to and from Windows-1251. The fixed lists are tied together by
 * position: a section's index selects its entry in the line kinds, and a running count over all
 * kinds selects the entry in the flat field list. initPultcfgTables must succeed before the
 * derived lookups hold anything; it loads event and state names, then builds the indexes in one
 * shared DerivedTables. The code page functions need no such call, since their byte table is built
 * on first use.
 */
#include "PultcfgVocabulary.h"

#include "NameTables.h"
#include "pultcfg.h"

#include <QDir>
#include <QHash>
#include <QTextCodec>

#include <array>
#include <bitset>

#include <iterator>

// The indexes must run from 0 without gaps, because deriveTables takes the map's size as the
// number of sections and uses each index as a position in pultcfgLineKinds.
const QMap<QString, quint8> &pultcfgSections()
{
    // The first header's "V" is Latin; a Cyrillic one makes an ordinary line.
    static const QMap<QString, quint8> sections{
        {QStringLiteral("[Версия пульта V3000]"), 0},
        {QStringLiteral("[Типы_приборов]"), 1},
        {QStringLiteral("[Пульт]"), 2},
        {QStringLiteral("[Приборы]"), 3},
        {QStringLiteral("[Разделы]"), 4},
        {QStringLiteral("[Группы разделов]"), 5},
        {QStringLiteral("[Уровни]"), 6},
        {QStringLiteral("[Пароли]"), 7},
        {QStringLiteral("[Временные зоны]"), 8},
        {QStringLiteral("[Передача событий]"), 9},
        {QStringLiteral("[Привязка управления]"), 10},
        {QStringLiteral("[Сценарии переименования событий]"), 11},
        {QStringLiteral("[Сценарии управления]"), 12},
    };
    return sections;
}

// Inverts pultcfgSections once, so each header is spelled in one place. An index without a section
// gives an empty string.
QString pultcfgSectionHeader(quint8 section)
{
    static const QMap<quint8, QString> headers = [] {
        QMap<quint8, QString> byIndex;
        const QMap<QString, quint8> &sections = pultcfgSections();
        for (auto it = sections.cbegin(); it != sections.cend(); ++it)
            byIndex.insert(it.value(), it.key());
        return byIndex;
    }();
    return headers.value(section);
}

QString pultcfgTitle()
{
    return QStringLiteral("Конфигурация пульта В3000");
}

// Entry i belongs to the section with index i, and a word's position between the bars is its kind
// number: in section 9, "Принтер" is kind 1. Adding or moving a word shifts the running count in
// deriveTables, so pultcfgFieldPatterns must change at the same place.
const QStringList &pultcfgLineKinds()
{
    static const QStringList kinds{
        QStringLiteral("Версия"),
        QStringLiteral("Тип_прибора"),
        QStringLiteral("Состояние|Клавиатура"),
        QStringLiteral("Адрес|Состояние прибора с адресом|Клавиатура|Считыватель|Шлейф|Выход|"
                       "Исполнительное_устройство|Реле|Раздел|Канал_передачи_извещений"),
        QStringLiteral("Раздел"),
        QStringLiteral("Группа_разделов|Раздел"),
        QStringLiteral("Номер_уровня|Раздел|Группа_разделов"),
        QStringLiteral("Номер"),
        QStringLiteral("Адрес"),
        QStringLiteral("Пульт|Принтер|Адрес|Раздел|Группа_разделов"),
        QStringLiteral("Пульт|Адрес|Раздел|Группа_разделов"),
        QStringLiteral("Сценарий|Событие"),
        QStringLiteral("Сценарий_упр|Шаг|Разрешающее условие|Запрещающее условие|Состояния|Разделы|"
                       "Группа_разделов"),
    };
    return kinds;
}

// One entry for each word of pultcfgLineKinds, in the same order; the position between the bars is
// the field number. Sections 0 to 8 take entries 0 to 21, so section 9 starts at 22 and its
// "Адрес", kind 2, finds entry 24, "Адрес:|События:". A missing or extra entry would give the
// kinds after it the wrong fields.
const QStringList &pultcfgFieldPatterns()
{
    static const QStringList patterns{
        // [Версия пульта V3000]
        QStringLiteral("Версия:"),
        // [Типы_приборов]
        QStringLiteral("Тип_прибора:|Число_шлейфов:|Число_реле:|Базовый_тип:|Название:"),
        // [Пульт]
        QStringLiteral("Состояние|Сценарий_пер:|Зона_Contact_ID:|Раздел:|Описание:"),
        QStringLiteral("Клавиатура|Сценарий_пер:|Зона_Contact_ID:|Раздел:|Описание:"),
        // [Приборы]
        QStringLiteral("Адрес:|Тип_прибора:|Сценарий_упр:|Версия:|Привязка_1_считывателя:|"
                       "Привязка_2_считывателя:|Описание:"),
        QStringLiteral("Состояние прибора с адресом:|Сценарий_пер:|Раздел:|Зона_Contact_ID:"),
        // A device's keyboard line carries the control scenario the writer puts there.
        QStringLiteral("Клавиатура|Сценарий_пер:|Раздел:|Зона_Contact_ID:|Описание:|Сценарий_упр:"),
        QStringLiteral("Считыватель:|Сценарий_пер:|Раздел:|Зона_Contact_ID:|Описание:|Сценарий_упр:"),
        QStringLiteral("Шлейф:|Раздел:|Тип_шлейфа:|Сценарий_пер:|Зона_Contact_ID:|Сценарий_упр:|Описание:"),
        QStringLiteral("Выход:|Раздел:|Тип_выхода:|Сценарий_пер:|Зона_Contact_ID:|Описание:"),
        QStringLiteral("Исполнительное_устройство:|Раздел:|Сценарий_пер:|Зона_Contact_ID:|Описание:"),
        QStringLiteral("Реле:|Сценарий:|Программа:|Задержка включения:|Время управления:|Описание:|"
                       "Сценарий_упр:"),
        QStringLiteral("Раздел:"),
        QStringLiteral("Канал_передачи_извещений:|Раздел:|Описание:|Зона_Contact_ID:"),
        // [Разделы]
        QStringLiteral("Раздел:|Описание:"),
        // [Группы разделов]
        QStringLiteral("Группа_разделов:|Описание:"),
        QStringLiteral("Раздел:"),
        // [Уровни]; the style label begins with a Latin "C", as the consoles' program writes it.
        QStringLiteral("Номер_уровня:|Описание:|C"
                       "тиль_управления:"),
        QStringLiteral("Раздел:|Полномочия:"),
        QStringLiteral("Группа_разделов:|Полномочия:"),
        // [Пароли]
        QStringLiteral("Номер:|Тип_пароля:|Пароль:|Хозорган:|Уровень:|Код_принуждения:"),
        // [Временные зоны]
        QStringLiteral("Адрес:|Шлейф:|Задержка:"),
        // [Передача событий]
        QStringLiteral("Пульт|События:"),
        QStringLiteral("Принтер|События:"),
        QStringLiteral("Адрес:|События:"),
        QStringLiteral("Раздел:"),
        QStringLiteral("Группа_разделов:"),
        // [Привязка управления]
        QStringLiteral("Пульт:"),
        QStringLiteral("Адрес:"),
        QStringLiteral("Раздел:"),
        QStringLiteral("Группа_разделов:"),
        // [Сценарии переименования событий]
        QStringLiteral("Сценарий:"),
        QStringLiteral("Событие:|Описание:|Базовое:|Группа:|Формат:|Звук:|Тревожность:"),
        // [Сценарии управления]
        QStringLiteral("Сценарий_упр:|Тип:|Описание:|Исх. программа упр.:|Исх. маска мигания:"),
        QStringLiteral("Шаг:|Программа:|Номер сообщения:|Маска мигания:|Задержка включения:|"
                       "Время управления:|Статус:"),
        QStringLiteral("Разрешающее условие"),
        QStringLiteral("Запрещающее условие"),
        QStringLiteral("Состояния:"),
        QStringLiteral("Разделы:"),
        QStringLiteral("Группа_разделов:"),
    };
    return patterns;
}

const QStringList &rightsNames()
{
    static const QStringList names{
        QStringLiteral("Взятие"),
        QStringLiteral("Снятие"),
        QStringLiteral("Вкл. автоматики"),
        QStringLiteral("Откл. автоматики"),
        QStringLiteral("Пуск АСПТ"),
        QStringLiteral("Откл. пуска АСПТ"),
        QStringLiteral("Управление режимом Тест"),
        QStringLiteral("Управление исполнительным устройством"),
    };
    return names;
}

const QStringList &passwordTypeNames()
{
    static const QStringList names{QStringLiteral("Ключ"), QStringLiteral("Пароль")};
    return names;
}

// A name's position here is the argument of eventClassBit, not the bit number itself, so the two
// must be changed together.
const QStringList &eventClassNames()
{
    static const QStringList names{
        QStringLiteral("Пожары"),        QStringLiteral("Тревоги"),         QStringLiteral("Неисправности"),
        QStringLiteral("Взятие/снятие"), QStringLiteral("Вз/сн шлейфов"),   QStringLiteral("Неизвестные"),
        QStringLiteral("Служебные"),     QStringLiteral("Технологические"), QStringLiteral("Доступ"),
        QStringLiteral("Реле"),
    };
    return names;
}

// Positions 0 to 4 are their own bits, but "Неизвестные" at position 5 takes bit 9 and the four
// names after it move down by one, so "Реле" at position 9 takes bit 8. Bits 5 to 8 thus equal the
// numbers eventGroupNames gives the same four names. A position outside the list gives -1, which
// must not be used as a shift count.
int eventClassBit(int position)
{
    static constexpr int bits[] = {0, 1, 2, 3, 4, 9, 5, 6, 7, 8};
    return position >= 0 && position < int(std::size(bits)) ? bits[position] : -1;
}

// Not interchangeable with eventClassNames: there is no "Неизвестные" here, and numbers 3 and 4
// carry other names.
const QMap<QString, quint8> &eventGroupNames()
{
    static const QMap<QString, quint8> names{
        {QStringLiteral("Пожары"), 0},
        {QStringLiteral("Тревоги"), 1},
        {QStringLiteral("Неисправности"), 2},
        {QStringLiteral("Разделы"), 3},
        {QStringLiteral("Шлейфы"), 4},
        {QStringLiteral("Служебные"), 5},
        {QStringLiteral("Технологические"), 6},
        {QStringLiteral("Доступ"), 7},
        {QStringLiteral("Реле"), 8},
    };
    return names;
}

const QMap<QString, quint8> &eventFormatNames()
{
    static const QMap<QString, quint8> names{
        {QStringLiteral("Раздел, прибор, шлейф"), 0},
        {QStringLiteral("Название раздела"), 1},
        {QStringLiteral("Название шлейфа"), 2},
    };
    return names;
}

const QMap<QString, quint8> &controlScenarioTypeNames()
{
    static const QMap<QString, quint8> names{
        {QStringLiteral("речевое оповещение"), 0},
        {QStringLiteral("управление реле"), 1},
        {QStringLiteral("управление доступом"), 2},
        {QStringLiteral("управление шлейфом"), 3},
    };
    return names;
}

// Qt owns the codec, so it must not be deleted. The pointer is null where Qt has no such codec;
// byteTable checks for that and falls back to Latin-1.
QTextCodec *windows1251()
{
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    return codec;
}

namespace {

// The codec's own mapping, taken once: lines are decoded and texts encoded by table, not by one
// converter each. Every character is encoded in one call, each followed by U+0001, which the code page
// holds as byte 1: the bytes between the ones are the character's (none for a character the codec
// drops, "?" for one it cannot hold).
struct ByteTable
{
    QChar toUnicode[256];
    // Not the same as having an entry in bytes: a unit the codec replaces by "?" has a byte there
    // but is not set here.
    std::bitset<0x10000> encodable;      // UTF-16 units one of the bytes stands for
    // Wider than a byte so that -1 stays apart from 0xFF, which is a real character of the code
    // page.
    std::array<qint16, 0x10000> bytes{}; // the byte the codec writes for a unit, -1 for none
};

const ByteTable &byteTable()
{
    static const ByteTable table = [] {
        ByteTable t;
        QTextCodec *const codec = windows1251();
        for (int b = 0; b < 256; ++b) {
            const QString decoded = codec ? codec->toUnicode(QByteArray(1, char(b))) : QString(QChar(b));
            t.toUnicode[b] = decoded.size() == 1 ? decoded.at(0) : QChar(QChar::ReplacementCharacter);
            // The replacement character marks a byte that has no single character of its own;
            // setting it would make windows1251Holds accept a text that does not survive the
            // conversion.
            if (t.toUnicode[b] != QChar(QChar::ReplacementCharacter))
                t.encodable.set(t.toUnicode[b].unicode());
        }
        constexpr char16_t separator = 1;
        QString all;
        // The 16-bit counter wraps from 0xFFFF to 0, which ends the loop. U+0000 and U+0001 are
        // filled in by hand below, since the separator as a character of its own would add a split
        // point.
        for (char16_t u = separator + 1; u != 0; ++u) {
            if (!QChar::isSurrogate(u))
                all.append(QChar(u)).append(QChar(separator));
        }
        const QList<QByteArray> encoded =
            (codec ? codec->fromUnicode(all) : all.toLatin1()).split(char(separator));
        qsizetype next = 0;
        t.bytes[0] = 0;
        t.bytes[separator] = char(separator);
        // Must pass over the same units as the loop above, because next counts pieces and not
        // units: piece 0 belongs to U+0002, and the first unit after the surrogates, U+E000, takes
        // piece 55294.
        for (char16_t u = separator + 1; u != 0; ++u) {
            if (QChar::isSurrogate(u)) {
                t.bytes[u] = '?';
                continue;
            }
            const QByteArray &b = encoded.value(next++);
            t.bytes[u] = b.isEmpty() ? qint16(-1) : qint16(uchar(b.at(0)));
        }
        return t;
    }();
    return table;
}

} // namespace

// Gives one unit for each byte, so positions in the line and in the result agree; blanks are kept.
QString fromWindows1251(const QByteArray &line)
{
    const ByteTable &table = byteTable();
    QString text(line.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : line)
        *out++ = table.toUnicode[uchar(byte)];
    return text;
}

// Decodes and trims in one pass, in the caller's string. For "  a \t b " the leading blanks leave
// the flag false because out is still at start, the run after "a" sets it, "b" first writes one
// space, and the last blank stays pending: the result is "a b". A no-break space, byte 0xA0, is
// not a blank here and goes through the table.
void simplifiedFromWindows1251(QByteArrayView line, QString &text)
{
    const ByteTable &table = byteTable();
    // Room for the longest result: each space written stands for at least one blank byte read, so
    // out cannot pass the end.
    text.resize(line.size());
    QChar *const start = text.data();
    QChar *out = start;
    bool blank = false; // a run of blanks after text, written once text follows
    for (const char byte : line) {
        const uchar b = uchar(byte);
        if (b == ' ' || (b >= '\t' && b <= '\r')) {
            blank = out != start;
            continue;
        }
        if (blank) {
            *out++ = QLatin1Char(' ');
            blank = false;
        }
        *out++ = table.toUnicode[b];
    }
    text.truncate(out - start);
}

// Does not report characters the code page lacks: they become "?" or disappear. windows1251Holds
// tells beforehand.
QByteArray toWindows1251(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized); // a byte a unit at most
    bytes.truncate(encodeWindows1251(text, bytes.data()) - bytes.constData());
    return bytes;
}

// The caller provides room for text.size() bytes and gets the length from the returned pointer,
// which is just past the last byte; no terminating zero is written. A lone half of a surrogate
// pair also gives one "?".
char *encodeWindows1251(QStringView text, char *out)
{
    const ByteTable &table = byteTable();
    const char16_t *unit = text.utf16();
    const char16_t *const end = unit + text.size();
    for (; unit != end; ++unit) {
        if (*unit < 0x80) { // the code page's lower half is ASCII
            *out++ = char(*unit);
            continue;
        }
        const qint16 byte = table.bytes[*unit];
        // The codec drops this character, so the output may be shorter than the text.
        if (byte < 0)
            continue;
        *out++ = char(byte);
        // A character beyond 16 bits is one "?", as the codec writes it.
        if (QChar::isHighSurrogate(*unit) && unit + 1 != end && QChar::isLowSurrogate(unit[1]))
            ++unit;
    }
    return out;
}

// Asks encodable and not bytes, where a replaced character would look like a real "?". Surrogates
// are not set there, so a character beyond 16 bits gives false; an empty text gives true.
bool windows1251Holds(const QString &text)
{
    const ByteTable &table = byteTable();
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 && !table.encodable.test(c.unicode()))
            return false;
    }
    return true;
}

namespace {

struct DerivedTables
{
    // For each section, the number of kinds in the sections before it.
    QByteArray sectionBase;
    QList<QMap<QString, quint8>> kindIndex;
    // By section, then kind: label to field number. fieldLabels is the way back, from field number
    // to label.
    QList<QList<QMap<QString, quint8>>> fieldIndex;
    QList<QList<QStringList>> fieldLabels;
    QMap<quint8, QString> eventNames;
    QMap<quint8, QString> stateNames;
    QHash<QString, quint8> eventCodes; // name -> lowest code
    QHash<QString, quint8> stateCodes;
};

// Writable so that initPultcfgTables can fill it; until then its containers are empty.
DerivedTables &derived()
{
    static DerivedTables tables;
    return tables;
}

// The walk goes up by code and the first holder of a name wins: if codes 5 and 9 share a name, it
// gives 5. Without the check the highest would stay, as insert replaces the value.
QHash<QString, quint8> codesByName(const QMap<quint8, QString> &names)
{
    QHash<QString, quint8> codes;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (!codes.contains(it.value()))
            codes.insert(it.value(), it.key());
    }
    return codes;
}

// Walks the line kinds section by section with one running counter into the flat field-name list, so
// each section's kinds find their field names however many kinds the sections before it have.
void deriveTables(DerivedTables &t)
{
    const QStringList &kinds = pultcfgLineKinds();
    const QStringList &patterns = pultcfgFieldPatterns();
    const int sections = int(pultcfgSections().size());
    t.sectionBase = QByteArray(sections, '\0');
    t.kindIndex = QList<QMap<QString, quint8>>(sections);
    t.fieldIndex = QList<QList<QMap<QString, quint8>>>(sections);
    t.fieldLabels = QList<QList<QStringList>>(sections);
    int counter = 0;
    for (int i = 0; i < sections; ++i) {
        // Stored before this section's kinds are counted; the first four bases are 0, 1, 2 and 4.
        t.sectionBase[i] = char(counter);
        // A section without an entry counts as one kind with an empty word, so it still uses up
        // one place in the field list.
        const QStringList words =
            i < kinds.size() ? kinds.at(i).split(QLatin1Char('|')) : QStringList{QString()};
        for (int j = 0; j < words.size(); ++j, ++counter) {
            t.kindIndex[i].insert(words.at(j), quint8(j));
            // The loop header still advances the counter here. kindIndex can then hold more kinds
            // than fieldIndex, so a kind number must be checked before it is used in the field
            // tables.
            if (counter >= patterns.size())
                continue;
            const QStringList names = patterns.at(counter).split(QLatin1Char('|'));
            QMap<QString, quint8> positions;
            for (int k = 0; k < names.size(); ++k)
                positions.insert(names.at(k), quint8(k));
            // Both lists grow together, which keeps kind j at index j in each.
            t.fieldIndex[i].append(positions);
            t.fieldLabels[i].append(names);
        }
    }
}

} // namespace

// The base plus a kind number is the place of that kind's entry in pultcfgFieldPatterns.
const QByteArray &pultcfgSectionBase()
{
    return derived().sectionBase;
}

const QList<QMap<QString, quint8>> &pultcfgKindIndex()
{
    return derived().kindIndex;
}

const QList<QList<QMap<QString, quint8>>> &pultcfgFieldIndex()
{
    return derived().fieldIndex;
}

const QList<QList<QStringList>> &pultcfgFieldLabels()
{
    return derived().fieldLabels;
}

// An index out of range at any level gives an empty string, as does a call before the tables are
// filled. Section 3, kind 7, position 2 gives "Программа:".
QString pultcfgLabel(quint8 section, quint8 kind, quint8 position)
{
    const QList<QList<QStringList>> &labels = derived().fieldLabels;
    if (section >= labels.size() || kind >= labels.at(section).size())
        return QString();
    return labels.at(section).at(kind).value(position);
}

// Reads the fixed list directly, so it works before initPultcfgTables; an unknown section or kind
// gives an empty string.
QString pultcfgKindWord(quint8 section, quint8 kind)
{
    return section < pultcfgLineKinds().size()
               ? pultcfgLineKinds().at(section).split(QLatin1Char('|')).value(kind)
               : QString();
}

const QMap<quint8, QString> &pultcfgEventNames()
{
    return derived().eventNames;
}

const QMap<quint8, QString> &pultcfgStateNames()
{
    return derived().stateNames;
}

// An unknown name gives 0, so the result alone does not tell it from a name whose code is 0.
quint8 pultcfgEventCode(const QString &name)
{
    return derived().eventCodes.value(name, 0);
}

quint8 pultcfgStateCode(const QString &name)
{
    return derived().stateCodes.value(name, 0);
}

// fieldIndex serves as the flag because deriveTables, the last step of filling, gives it one entry
// for each section.
bool pultcfgTablesReady()
{
    return !derived().fieldIndex.isEmpty();
}

// The first success decides: later calls return true without looking at appDir. A failed load
// returns before the shared tables are touched, so the call can be repeated.
bool initPultcfgTables(const QString &appDir)
{
    if (pultcfgTablesReady())
        return true;
    NameTables names;
    if (!NameTables::loadEventsp(QDir(appDir).filePath(NameTables::eventspFile), names))
        return false;
    DerivedTables &t = derived();
    t.eventNames = names.pultcfgEventNames;
    t.stateNames = names.pultcfgStateNames;
    t.eventCodes = codesByName(t.eventNames);
    t.stateCodes = codesByName(t.stateNames);
    deriveTables(t);
    // Runs once the tables are filled. Names that do not lead back to their code are logged and do
    // not fail the start; a name shared by two codes is such a case, since codesByName keeps the
    // lower one.
    const QStringList unreadable = pultcfg::namesNotReadBack();
    if (!unreadable.isEmpty())
        qCritical("[initPultcfgTables] Имена %s не читаются обратно в свой код: %s",
                  qUtf8Printable(NameTables::eventspFile),
                  qUtf8Printable(unreadable.join(QLatin1String("; "))));
    return true;
}
