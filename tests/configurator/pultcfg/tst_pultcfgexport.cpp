/*
 * Checks the PultCfg text export from both ends: the exact bytes a record is written as, and the
 * record that importing those bytes gives back. Two tables drive it: byteCases pairs small records
 * with the expected lines of one section, and asymmetryCases lists records that do not survive the
 * trip whole. Their test functions fetch a row index and build the table again. Generated records,
 * one as large as the format holds and 2000 random ones, must return field for field and be
 * written again to the same bytes. The remaining tests cover number and name formats, altered
 * texts with their log lines, failed saves and file modes. initTestCase starts the program's logs
 * first, in a folder apart from the exports.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "FileModes.h"
#include "KeyCodeText.h"
#include "LogCapture.h"
#include "Logging.h"
#include "PultcfgFiles.h"
#include "PultcfgVocabulary.h"
#include "PultcfgWriter.h"
#include "RecordFields.h"
#include "RecordGenerator.h"
#include "TestFolders.h"
#include "pultcfg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <functional>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened gives an empty array, the same as an empty file, so callers
    // compare with known contents or check for emptiness.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString stateName(quint8 code)
{
    // A code without a name gives an empty string.
    return pultcfgStateNames().value(code);
}

quint8 stateCode(const char *name)
{
    // The reverse lookup scans the table by name and gives 0 for a name it does not hold.
    return pultcfgStateNames().key(QString::fromUtf8(name));
}

// The bytes of one section after its header line, up to the next header (or the end).
QByteArray sectionBody(const QByteArray &file, quint8 section)
{
    const QByteArray header = PultcfgFiles::encode({pultcfgSectionHeader(section)});
    const qsizetype start = file.indexOf(header);
    // No expected body equals this text, so a missing header fails a case even where the body
    // should be empty, as for section 12 without scenarios.
    if (start < 0)
        return QByteArray("no header");
    const qsizetype from = start + header.size();
    // The search starts two bytes early so that the header's own CR LF can be the one before the
    // next header; the length is then next + 2 - from = 0. Otherwise the CR LF in front of the
    // next header stays in the body, which is why expected bodies end with an empty line. Section
    // 12 is the last one, so nothing is found and the rest of the file is taken.
    const qsizetype next = file.indexOf("\r\n[", from - 2);
    return file.mid(from, next < 0 ? -1 : next + 2 - from);
}

// The bytes saveText writes for the record.
QByteArray textOf(const pultcfg &record)
{
    return PultcfgWriter(record).bytes();
}

// The bytes read as a file: written plainly (without saveText's sync to disk) and imported.
bool importBytes(pultcfg &cfg, const QByteArray &bytes, const QString &path)
{
    QFile file(path);
    // A short write counts as a failure too; otherwise a cut file would be imported and look like
    // a reading error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // The import opens the file by its path, so the buffered bytes must have reached it first.
    file.close();
    return cfg.importText(path);
}

QMap<QString, QString> fieldsOf(const pultcfg &cfg)
{
    // The result maps a field's name to its value as text, for example "pwdType" to "{1: 0}",
    // which lets a test check one field by name or list the differences.
    return RecordFields::of(cfg, cfg);
}

// One byte-exact case: a record fragment and the body of the section it shows in.
struct ByteCase
{
    // The row name in the test's output.
    const char *name;
    // The number sectionBody takes, 0 to 12. It is not the place in the file: levels (6) and
    // passwords (7) are written before partitions (4) and groups (5).
    quint8 section;
    // Sets fields on a default-constructed record, so whatever it leaves alone is absent.
    std::function<void(pultcfg &)> fill;
    QStringList body; // lines, each written with CR LF
};

// Most maps are keyed by number, and parts of a device by address << 8 | number: 0x102 is number 2
// of device 1. Address 0 is the console. The blanks in the expected lines are column padding and
// count as much as the words do.
QList<ByteCase> byteCases()
{
    // It looks like the Cyrillic letter but is a different byte in Windows-1251, 0x43 against
    // 0xD1, so typing the label in Cyrillic would break the byte comparison.
    const QString C = QStringLiteral("C"); // the Latin first letter of the style label
    QList<ByteCase> cases;
    auto add = [&](const char *name, quint8 section, std::function<void(pultcfg &)> fill,
                   const QStringList &body) {
        cases.append({name, section, std::move(fill), body});
    };

    // Version, device types and the console.
    add("version 2.15", 0, [](pultcfg &r) { r.versionPKU = 215; }, {"", "Версия: 2.15", ""});
    // Versions are kept in hundredths with two digits after the point: 5 is 0.05 and 215 is 2.15.
    add("version 0.05", 0, [](pultcfg &r) { r.versionPKU = 5; }, {"", "Версия: 0.05", ""});
    add("version 12.34", 0, [](pultcfg &r) { r.versionPKU = 1234; }, {"", "Версия: 12.34", ""});
    add("device type", 1,
        [](pultcfg &r) {
            r.typeShCount = {{5, 4}};
            r.typeRlCount = {{5, 2}};
            // The base type is a number in the record but a name in the text: type 5 is its own
            // base here, so its name "A" fills that column.
            r.typeBase = {{5, 5}};
            r.typeName.insert(5, QStringLiteral("A"));
        },
        {"",
         "Тип_прибора: 5,  Число_шлейфов: 4,   Число_реле: 2,    Базовый_тип:A,           Название: \"A\"",
         ""});
    // Base type 9 has no name, so the column holds blanks alone, and the missing relay count is
    // written as 0.
    add("base type without a name", 1,
        [](pultcfg &r) {
            r.typeShCount = {{7, 1}};
            r.typeBase = {{7, 9}};
        },
        {"", "Тип_прибора: 7,  Число_шлейфов: 1,   Число_реле: 0,    Базовый_тип:,            Название: \"\"",
         ""});
    // The column is padded by UTF-16 units. "A" and its comma are followed by 11 blanks; "Б" with
    // a surrogate pair makes three units, so 9 blanks follow.
    add("base type name beyond 16 bits", 1,
        [](pultcfg &r) {
            r.typeShCount = {{5, 4}};
            r.typeBase = {{5, 6}};
            r.typeName = {{5, QStringLiteral("A")}, {6, QStringLiteral("Б\U0001F600")}};
        },
        {"",
         "Тип_прибора: 5,  Число_шлейфов: 4,   Число_реле: 0,    Базовый_тип:Б\U0001F600,         "
         "Название: \"A\"",
         ""});
    // Without a typeBase entry the text says "стандартный", unlike a base number that merely has
    // no name. "200," fills the four places of the number column, so no blank follows it.
    add("no base type: the standard one; a three-digit type", 1,
        [](pultcfg &r) {
            r.typeShCount = {{200, 3}};
            r.typeName.insert(200, QStringLiteral("B"));
        },
        {"",
         "Тип_прибора: 200,Число_шлейфов: 3,   Число_реле: 0,    Базовый_тип:стандартный, Название: \"B\"",
         ""});
    add("console partition only", 2,
        [](pultcfg &r) {
            r.devPart = {{0, 1}};
        },
        {"", "Состояние:,  Раздел: 1", ""});
    // The gap after the label depends on what follows: four blanks before a renaming scenario, but
    // two when a partition or a description comes first, as in the cases around this one.
    add("console state, every field", 2,
        [](pultcfg &r) {
            r.devCustomEvents = {{0, 1}};
            r.devCid = {{0, 10}};
            r.devPart = {{0, 2}};
            r.devDescr = {{0, QStringLiteral("d")}};
        },
        {"", "Состояние:,    Сценарий_пер: 1,  Зона_Contact_ID: 10,   Раздел: 2,    Описание: \"d\"", ""});
    add("console keyboard, every field", 2,
        [](pultcfg &r) {
            // Reader number 0 is the keyboard, so the console's keyboard has key 0 in the rd maps,
            // the same key the console itself has in the dev maps.
            r.devRd = {{0, {0}}};
            r.rdCustomEvents = {{0, 3}};
            r.rdCid = {{0, 11}};
            r.rdPart = {{0, 4}};
            r.rdDescr = {{0, QStringLiteral("k")}};
        },
        {"", "Клавиатура:,    Сценарий_пер: 3,  Зона_Contact_ID: 11,   Раздел: 4,    Описание: \"k\"", ""});
    add("console keyboard, empty description only", 2,
        [](pultcfg &r) {
            // An rdDescr entry is enough to bring out the keyboard line, without devRd and even
            // with an empty text. The console's own empty description, further down, writes
            // nothing.
            r.rdDescr = {{0, QString()}};
        },
        {"", "Клавиатура:,     Описание: \"\"", ""});
    add("console keyboard without values", 2,
        [](pultcfg &r) {
            r.devRd = {{0, {0}}};
        },
        {"", "Клавиатура:,    ", ""});
    // Quotes inside a text are not escaped. Neither quote here has a comma right after it; that
    // pair is altered on writing, as changedTexts shows.
    add("console description with quotes and commas", 2,
        [](pultcfg &r) {
            r.devDescr = {{0, QStringLiteral("a, \"b\" c")}};
        },
        {"", "Состояние:,  Описание: \"a, \"b\" c\"", ""});
    add("empty console description", 2, [](pultcfg &r) { r.devDescr = {{0, QString()}}; }, {"", ""});

    // Devices.
    add("no device", 3, [](pultcfg &) {}, {"", ""});
    add("device type and version", 3,
        [](pultcfg &r) {
            r.devType = {{3, 4}};
            r.devVersion = {{3, 105}};
        },
        {"", "Адрес: 3,   Тип_прибора: 4,  Версия: 1.05", "  Состояние прибора с адресом: 3", ""});
    add("device without entries", 3,
        [](pultcfg &r) {
            r.devType = {{3, 0}};
            // Type 0, control scenario 255, version 0 and an empty description each count as not
            // set and leave no entry. The value 255 is not special everywhere: the next case
            // writes it for the second reader.
            r.devControl = {{3, 255}};
            r.devVersion = {{3, 0}};
            r.devDescr = {{3, QString()}};
        },
        {"", "Адрес: 3", "  Состояние прибора с адресом: 3", ""});
    add("device, every field", 3,
        [](pultcfg &r) {
            r.devType = {{1, 4}};
            r.devControl = {{1, 3}};
            // A value as wide as its column leaves no blank after the comma: 10000 gives "100.00,"
            // and partition 12345 gives "12345,", each followed directly by the next label.
            r.devVersion = {{1, 10000}};
            r.devRd1 = {{1, 2}};
            r.devRd2 = {{1, 255}};
            r.devDescr = {{1, QStringLiteral("D")}};
            r.devCustomEvents = {{1, 2}};
            r.devPart = {{1, 12345}};
            r.devCid = {{1, 999}};
        },
        {"",
         "Адрес: 1,   Тип_прибора: 4,  Сценарий_упр: 3,  Версия: 100.00,Привязка_1_считывателя: 2,  "
         "Привязка_2_считывателя: 255,  Описание: \"D\"",
         "  Состояние прибора с адресом: 1,    Сценарий_пер: 2,  Раздел: 12345,Зона_Contact_ID: 999", ""});
    add("keyboards and readers", 3,
        [](pultcfg &r) {
            r.devType = {{1, 4}, {2, 4}};
            // Number 0 becomes a keyboard line and number 2 a reader line. Device 2 lists a
            // keyboard without values, which is written as the bare word.
            r.devRd = {{1, {0, 2}}, {2, {0}}};
            r.rdPart = {{0x100, 1}};
            r.rdCustomEvents = {{0x102, 1}};
            r.rdCid = {{0x102, 1022}};
            r.rdControl = {{0x102, 7}};
            // The empty description of a reader is written as a pair of quotes, though reading it
            // gives no entry back; asymmetryCases has that case.
            r.rdDescr = {{0x102, QString()}};
        },
        {"", "Адрес: 1,   Тип_прибора: 4", "  Состояние прибора с адресом: 1", "  Клавиатура, Раздел: 1",
         "  Считыватель: 2,     Сценарий_пер: 1,  Зона_Contact_ID: 1022, Сценарий_упр: 7,  Описание: \"\"",
         "Адрес: 2,   Тип_прибора: 4", "  Состояние прибора с адресом: 2", "  Клавиатура", ""});
    add("zones", 3,
        [](pultcfg &r) {
            r.devType = {{1, 4}};
            r.devSh = {{1, {1, 2}}};
            r.shPart = {{0x101, 1}};
            r.shType = {{0x101, 3}, {0x102, 0}};
            // Renaming scenario 0 is a real scenario and is written, while 255 means none. In the
            // same way type 0, Contact ID 65535 and control scenario 255 leave no entry.
            r.shCustomEvents = {{0x101, 0}, {0x102, 255}};
            r.shCid = {{0x101, 65535}};
            r.shControl = {{0x101, 255}};
            r.shDescr = {{0x101, QStringLiteral("z")}};
        },
        {"", "Адрес: 1,   Тип_прибора: 4", "  Состояние прибора с адресом: 1",
         "  Шлейф: 1,   Раздел: 1,    Тип_шлейфа: 3,  Сценарий_пер: 0,  Описание: \"z\"", "  Шлейф: 2", ""});
    add("outputs, then executive devices", 3,
        [](pultcfg &r) {
            r.devType = {{1, 4}};
            r.devEx = {{1, {1, 2, 3}}};
            // Number 2 is in both lists and appears once, as an executive device; outputs 1 and 3
            // remain. Its type 9 is not written, and the value 65535 in exCustomEvents is left out
            // for output 1.
            r.devActuator = {{1, {2, 4}}};
            r.exType = {{0x101, 5}, {0x102, 9}};
            r.exCustomEvents = {{0x101, 65535}, {0x102, 1}};
            r.exCid = {{0x101, 2047}};
            r.exPart = {{0x102, 2}};
            r.rlDescr = {{0x101, QStringLiteral("o")}};
        },
        {"", "Адрес: 1,   Тип_прибора: 4", "  Состояние прибора с адресом: 1",
         "  Выход: 1,   Тип_выхода: 5,  Зона_Contact_ID: 2047, Описание: \"o\"", "  Выход: 3",
         "  Исполнительное_устройство: 2,   Раздел: 2,    Сценарий_пер: 1", "  Исполнительное_устройство: 4",
         ""});
    add("relays of a console from 2.05", 3,
        [](pultcfg &r) {
            r.versionPKU = 205;
            r.devType = {{1, 4}};
            r.devRl = {{1, {1, 2, 3}}};
            r.rlScenario = {{0x101, 3}};
            r.rlProgram = {{0x101, 4}, {0x102, 0}};
            // Times count eighths of a unit: 12 is 1.500 and 9 is 1.125, while whole values take
            // one decimal, as 0 gives 0.0. They depend on the program entry: relay 2 has program 0
            // and gets both times as zero, relay 3 has times but no program and gets none.
            r.rlDelay = {{0x101, 12}, {0x103, 8}};
            r.rlTime = {{0x101, 9}, {0x103, 8}};
            r.rlDescr = {{0x101, QStringLiteral("r")}};
            r.rlParts = {{0x101, {1, 2}}};
        },
        {"", "Адрес: 1,   Тип_прибора: 4", "  Состояние прибора с адресом: 1",
         "  Реле: 1,   Сценарий_упр: 3,  Программа: 4,  Задержка включения: 1.500,  Время управления: 1.125, "
         " "
         "Описание: \"r\"",
         "    Раздел: 1", "    Раздел: 2",
         "  Реле: 2,   Программа: 0,  Задержка включения: 0.0,    Время управления: 0.0", "  Реле: 3", ""});
    add("relay of a console before 2.05", 3,
        [](pultcfg &r) {
            // Version 2.04 is the last below the boundary, where the label is "Сценарий" and not
            // "Сценарий_упр".
            r.versionPKU = 204;
            r.devType = {{1, 4}};
            r.devRl = {{1, {1}}};
            r.rlScenario = {{0x101, 3}};
        },
        {"", "Адрес: 1,   Тип_прибора: 4", "  Состояние прибора с адресом: 1", "  Реле: 1,   Сценарий: 3",
         ""});
    add("channels", 3,
        [](pultcfg &r) {
            r.devType = {{1, 4}};
            r.devChannel = {{1, {1, 2}}};
            r.channelPart = {{0x101, 3}};
            r.channelDescr = {{0x101, QStringLiteral("c")}};
        },
        {"", "Адрес: 1,   Тип_прибора: 4", "  Состояние прибора с адресом: 1",
         "  Канал_передачи_извещений: 1,   Раздел: 3,    Описание: \"c\"", "  Канал_передачи_извещений: 2",
         ""});

    // Levels, passwords, partitions, groups.
    add("level with a description", 6,
        [](pultcfg &r) {
            r.levelName = {{2, QStringLiteral("X")}};
            // Rights are a bit mask: 0x03 sets bits 0 and 1, written as "Взятие, Снятие".
            r.levelPartRights = {{2, {{1, 0x03}}}};
        },
        {"", "Номер_уровня: 2,    Описание: \"X\"", "  Раздел: 1,    Полномочия: Взятие, Снятие", ""});
    add("level with a style, every right and none", 6,
        [](pultcfg &r) {
            r.levelName = {{4, QString()}};
            r.levelStyle = {{4, 7}};
            // The names do not follow bit order: 0x43 sets bits 0, 1 and 6, and the one for bit 6,
            // the test mode, comes first. A mask of 0 leaves the label with nothing after it.
            // Level 9 has rights but no levelName entry, so it is not written.
            r.levelPartRights = {{4, {{2, 0}, {3, 0x43}}}, {9, {{1, 1}}}};
            r.levelGPartRights = {{4, {{10, 0xFF}}}};
        },
        {"", "Номер_уровня: 4,     " + C + "тиль_управления: 7", "  Раздел: 2,    Полномочия: ",
         "  Раздел: 3,    Полномочия: Управление режимом Тест, Взятие, Снятие",
         "  Группа_разделов: 10,   Полномочия: Управление режимом Тест, Взятие, Снятие, "
         "Управление исполнительным устройством, Вкл. автоматики, Откл. автоматики, Пуск АСПТ, Откл. пуска "
         "АСПТ",
         ""});
    add("password with holder and level", 7,
        [](pultcfg &r) {
            r.pwdType = {{5, 0}};
            // This map runs from code to password number, the other way round from its neighbours,
            // so several codes can share one number. Twelve digits are the longest password; the
            // column has 16 places because a key takes 16 hexadecimal digits.
            r.pwdCodes = {{keyCodeFromText("123456789012"), 5}};
            r.pwdName = {{5, QStringLiteral("Y")}};
            r.pwdLevel = {{5, 2}};
        },
        {"",
         "Номер: 5,   Тип_пароля: \"Ключ\"    , Пароль: 123456789012    , Хозорган: \"Y\"                 , "
         "Уровень: 2",
         ""});
    // A character beyond 16 bits goes out as one "?" but fills two columns, as in the consoles' program.
    add("holder name beyond 16 bits", 7,
        [](pultcfg &r) {
            r.pwdType = {{5, 0}};
            r.pwdCodes = {{keyCodeFromText("123456789012"), 5}};
            r.pwdName = {{5, QStringLiteral("Я\U0001F600")}};
            r.pwdLevel = {{5, 2}};
        },
        {"",
         "Номер: 5,   Тип_пароля: \"Ключ\"    , Пароль: 123456789012    , "
         "Хозорган: \"Я\U0001F600\"               , Уровень: 2",
         ""});
    add("password of type 2 without code", 7,
        [](pultcfg &r) {
            // Types 0 and 1 have the names "Ключ" and "Пароль"; type 2 has none and gives empty
            // quotes. The code column is filled with blanks.
            r.pwdType = {{7, 2}};
        },
        {"", "Номер: 7,   Тип_пароля: \"\"        , Пароль:                 ", ""});
    add("two codes of one number, level without holder", 7,
        [](pultcfg &r) {
            r.pwdType = {{9, 1}};
            // One code fits on the line. It is 11, the lower one in byte order (F011 before F022),
            // although 22 is listed first here. The empty holder is left out and the level still
            // follows.
            r.pwdCodes = {{keyCodeFromText("22"), 9}, {keyCodeFromText("11"), 9}};
            r.pwdName = {{9, QString()}};
            r.pwdLevel = {{9, 3}};
        },
        {"", "Номер: 9,   Тип_пароля: \"Пароль\"  , Пароль: 11              , Уровень: 3", ""});
    add("long holder and a duress code", 7,
        [](pultcfg &r) {
            r.pwdType = {{1000, 1}};
            r.pwdCodes = {{QByteArray::fromHex("021CB801000000A2"), 1000}};
            // A holder longer than its column is written whole and not cut. Level 0 leaves no
            // entry, but the duress code after it does appear. The form of the code follows its
            // bytes and not pwdType: this key stays hexadecimal under type 1.
            r.pwdName = {{1000, QStringLiteral("Очень длинное имя хозоргана")}};
            r.pwdLevel = {{1000, 0}};
            r.pwdDuress = {{1000, keyCodeFromText("9")}};
        },
        {"",
         "Номер: 1000,Тип_пароля: \"Пароль\"  , Пароль: A200000001B81C02, Хозорган: \"Очень длинное имя "
         "хозоргана\", "
         "   Код_принуждения: 9",
         ""});
    add("partitions", 4,
        [](pultcfg &r) {
            r.partName = {{3, QStringLiteral("Z")}, {12345, QString()}};
        },
        {"", "Раздел: 3,    Описание: \"Z\"", "Раздел: 12345", ""});
    add("groups", 5,
        [](pultcfg &r) {
            r.gpartName = {{10, QStringLiteral("G")}, {11, QString()}};
            // Members are written as listed, duplicates included. Group 12 has members but no
            // gpartName entry, so no line is written for it.
            r.gpartParts = {{10, {3, 3}}, {12, {1}}};
        },
        {"", "Группа_разделов: 10,   Описание: \"G\"", "  Раздел: 3", "  Раздел: 3", "Группа_разделов: 11",
         ""});
    add("no levels", 6, [](pultcfg &) {}, {"", ""});
    add("no passwords", 7, [](pultcfg &) {}, {"", ""});

    // Zone delays, event transmission, control binding, renaming scenarios.
    add("zone delays", 8,
        [](pultcfg &r) {
            // The key splits into address and zone: 0x0503 is zone 3 of device 5, and 0x7FC8 is
            // 127 and 200.
            r.shDelay = {{0x0503, 10}, {0x7FC8, 1}};
        },
        {"", "Адрес: 5,   Шлейф: 3,   Задержка: 10", "Адрес: 127,  Шлейф: 200,  Задержка: 1", ""});
    add("no zone delay", 8, [](pultcfg &) {}, {"", ""});
    add("event transmission", 9,
        [](pultcfg &r) {
            // Entry 0 is written as "Нет" for a partition but as the plain number 0 for a group.
            r.printerParts = {0, 3};
            r.printerGParts = {0};
            // The mask names events by bit: 0x201 sets bits 0 and 9, "Пожары" and "Неизвестные". A
            // device appears when it has a mask, even 0; device 9 has partitions but no mask and
            // is left out.
            r.devEventMask = {{5, 0x201}, {12, 0}};
            r.devEventParts = {{5, {0}}, {9, {1}}};
            r.devEventGParts = {{12, {10}}};
        },
        {"", "Пульт,    События: ", "Принтер,  События: ", "  Раздел: Нет", "  Раздел: 3",
         "  Группа_разделов: 0", "Адрес: 5,  События: Пожары, Неизвестные", "  Раздел: Нет",
         "Адрес: 12, События: ", "  Группа_разделов: 10", ""});
    add("control binding", 10,
        [](pultcfg &r) {
            r.devType = {{3, 1}, {7, 1}};
            // The devices come from devType: 3 gets a line though nothing is bound to it, and 9
            // gets none because no such device exists. With no device at all, as in the next case,
            // even the console's binding is not written.
            r.devControlParts = {{0, {1}}, {9, {2}}};
            r.devControlGParts = {{7, {10}}};
        },
        {"", "Пульт:", "  Раздел: 1", "Адрес: 3", "Адрес: 7", "  Группа_разделов: 10", ""});
    add("control binding without devices", 10, [](pultcfg &r) { r.devControlParts = {{0, {1}}}; }, {"", ""});
    add("renaming scenarios", 11,
        [](pultcfg &r) {
            // The key is scenario * 4 + event, so 4 and 5 are events 0 and 1 of scenario 1, and 9
            // is event 1 of scenario 2. The value is group << 2 | format; group 9 and format 3
            // have no names and give empty quotes.
            r.customEventAttr = {{4, 1 << 2 | 1}, {5, 8 << 2 | 2}, {9, 9 << 2 | 3}};
            // The high byte repeats the scenario number and the low byte is the base event. Key 20
            // has no customEventAttr entry, so scenario 5 is not written despite its text.
            r.customEventBase = {{4, 0x100 | 24}, {5, 0x100}, {9, 0x200 | 250}, {20, 0x500 | 24}};
            r.customEventText = {{4, QStringLiteral("t")}, {20, QStringLiteral("x")}};
            // The high byte is the sound and the low byte the alarm level: 0x0903 gives 9 and 3.
            r.customEventSound = {{4, 0x0903}, {5, 0x0A00}};
        },
        {"", "Сценарий: 1",
         "  Событие: 0,  Описание: \"t\", Базовое: \"" + pultcfgEventNames().value(24) +
             "\", Группа: \"Тревоги\", Формат: \"Название раздела\", Звук: 9,  Тревожность: 3",
         "  Событие: 1,  Описание: \"\", Базовое: \"\", Группа: \"Реле\", Формат: \"Название шлейфа\", Звук: "
         "10, "
         "Тревожность: 0",
         "Сценарий: 2",
         "  Событие: 1,  Описание: \"\", Базовое: \"" + pultcfgEventNames().value(250) +
             "\", Группа: \"\", Формат: \"\", Звук: 0,  Тревожность: 0",
         ""});

    // Control scenarios: the last section, its header followed by one line end only.
    add("no control scenario", 12, [](pultcfg &) {}, {});
    add("access scenario", 12,
        [](pultcfg &r) {
            r.controlType = {{5, 2}};
            r.controlInit = {{5, 7}};
            r.controlName = {{5, QString()}};
            // Scenario 6 has steps but no type, and without a controlType entry nothing of it is
            // written.
            r.controlSteps = {{6, {0}}};
        },
        {"", "Сценарий_упр: 5,  Тип: \"управление доступом\", Исх. программа упр.: 7  "});
    add("relay scenario and its steps", 12,
        [](pultcfg &r) {
            r.controlType = {{1, 1}};
            // For a relay scenario this holds two values, the initial program in the high byte and
            // the blink mask in the low one: 0x0305 gives 3 and 5. For the access scenario above
            // the number was written as it stands.
            r.controlInit = {{1, 0x0305}};
            r.controlName = {{1, QStringLiteral("R")}};
            // Step keys are scenario << 8 | step. Step 2 is listed twice and is written twice.
            r.controlSteps = {{1, {0, 1, 2, 2}}};
            r.stepName = {
                {0x100, QStringLiteral("a")}, {0x101, QStringLiteral("b")}, {0x102, QStringLiteral("c")}};
            r.stepProgram = {{0x100, 4}};
            r.stepBlink = {{0x101, 7}};
            r.stepDelay = {{0x101, 16}, {0x102, 8}};
        },
        {"",
         "Сценарий_упр: 1,  Тип: \"управление реле\", Описание: \"R\", Исх. программа упр.: 3,  "
         "Исх. маска мигания: 5",
         "  Шаг: \"a\", Программа: 4,  ", "  Шаг: \"b\", Маска мигания: 7,  Задержка включения: 2.0,   ",
         "  Шаг: \"c\"Задержка включения: 1.0,   ", "  Шаг: \"c\"Задержка включения: 1.0,   "});
    add("voice and zone steps", 12,
        [](pultcfg &r) {
            r.controlType = {{0, 0}, {3, 3}};
            r.controlSteps = {{0, {0}}, {3, {0}}};
            r.stepName = {{0x000, QStringLiteral("v")}, {0x300, QStringLiteral("z")}};
            // The same field is a message number in a voice scenario (type 0) and a program in a
            // zone scenario (type 3).
            r.stepProgram = {{0x000, 3}, {0x300, 6}};
            r.stepBlink = {{0x300, 1}};
            // Delay 16 is 2.0 and time 4 is 0.500 for the voice step. The zone step shows its
            // program alone; its blink mask and delay are left out.
            r.stepDelay = {{0x000, 16}, {0x300, 1}};
            r.stepTime = {{0x000, 4}};
        },
        {"", "Сценарий_упр: 0,  Тип: \"речевое оповещение\"",
         "  Шаг: \"v\", Номер сообщения: 3,  Задержка включения: 2.0,    Время управления: 0.500", "",
         "Сценарий_упр: 3,  Тип: \"управление шлейфом\"", "  Шаг: \"z\", Программа: 6  "});
    add("conditions", 12,
        [](pultcfg &r) {
            r.gpartName = {{2, QString()}};
            r.controlType = {{2, 1}, {4, 4}};
            r.controlSteps = {{2, {0, 1}}, {4, {0}}};
            // The codes are looked up by name, so the case does not depend on the numbers the
            // table gives them.
            r.stepAllowStates = {{0x200, {stateCode("Взят"), stateCode("Снят")}}};
            // A partition list alone does not make a condition: step 0x201 has no states and shows
            // none.
            r.stepAllowParts = {{0x200, {3, 4}}, {0x201, {3}}};
            r.stepDenyStates = {{0x200, {150}}};
            // Number 2 is a group in gpartName, so the condition is written with that group and
            // partition 3 is dropped. The allow list 3, 4 holds no group and is written as
            // partitions. State 150 has no name and gives empty quotes.
            r.stepDenyParts = {{0x200, {2, 3}}};
            // Scenario type 4 has no name, and the program of its step is not written.
            r.stepProgram = {{0x400, 1}};
        },
        {"", "Сценарий_упр: 2,  Тип: \"управление реле\", Исх. программа упр.: 0,  Исх. маска мигания: 0",
         "  Шаг: \"\"", "    Разрешающее условие",
         "      Состояния: \"" + stateName(stateCode("Взят")) + "\", \"" + stateName(stateCode("Снят")) +
             "\"",
         "      Разделы: 3, 4", "    Запрещающее условие", "      Состояния: \"\"",
         "      Группа_разделов: 2", "  Шаг: \"\"", "", "Сценарий_упр: 4,  Тип: \"\"", "  Шаг: \"\", "});
    return cases;
}

// A record whose text does not give it back whole, and what the field reads back as.
struct Asymmetry
{
    const char *name;
    std::function<void(pultcfg &)> fill;
    // A field name as fieldsOf gives it.
    QString field;
    // The field's text after one trip. An empty string makes the test build the expected value
    // itself, for the case whose value contains a password code.
    QString readBack;
};

QList<Asymmetry> asymmetryCases()
{
    QList<Asymmetry> list;
    auto add = [&](const char *name, std::function<void(pultcfg &)> fill, const char *field,
                   const char *readBack) {
        list.append({name, std::move(fill), QString::fromUtf8(field), QString::fromUtf8(readBack)});
    };
    // Gives the record one complete device, number 1 of the defined and named type 4, so that the
    // case's own field is what gets lost.
    auto device = [](pultcfg &r) {
        r.typeShCount = {{4, 1}};
        r.typeRlCount = {{4, 0}};
        r.typeBase = {{4, 0}};
        r.typeName.insert(4, QStringLiteral("T"));
        r.devType = {{1, 4}};
        r.devVersion = {{1, 0}};
    };
    add(
        "empty reader description",
        [&](pultcfg &r) {
            device(r);
            r.devRd = {{1, {1}}};
            // Written as a pair of quotes, read back as no description.
            r.rdDescr = {{0x101, QString()}};
        },
        "rdDescr", "{}");
    add(
        "relay times without a program",
        [&](pultcfg &r) {
            device(r);
            r.devRl = {{1, {1}}};
            // Without an rlProgram entry neither time reaches the text, so there is nothing to
            // read.
            r.rlDelay = {{0x101, 8}};
            r.rlTime = {{0x101, 16}};
        },
        "rlDelay", "{}");
    add(
        "message number 0",
        [](pultcfg &r) {
            r.controlType = {{0, 0}};
            r.controlName = {{0, QString()}};
            r.controlSteps = {{0, {0}}};
            r.stepName = {{0, QString()}};
            // In a voice scenario this is a message number, and 0 comes back as 1.
            r.stepProgram = {{0, 0}};
        },
        "stepProgram", "{0: 1}");
    add(
        "a zone listed twice",
        [&](pultcfg &r) {
            device(r);
            r.devSh = {{1, {2, 2}}};
            r.shType = {{0x102, 0}};
        },
        "devSh", "{1: [2]}");
    add(
        "two codes of one password",
        [](pultcfg &r) {
            r.pwdType = {{1, 1}};
            r.pwdName = {{1, QString()}};
            // The line has room for one code, so 11 is kept and 22 is lost.
            r.pwdCodes = {{keyCodeFromText("11"), 1}, {keyCodeFromText("22"), 1}};
        },
        "pwdCodes", "");
    add(
        "password type 2",
        [](pultcfg &r) {
            // Type 2 is written as empty quotes, which read back as type 0.
            r.pwdType = {{1, 2}};
            r.pwdName = {{1, QString()}};
        },
        "pwdType", "{1: 0}");
    add(
        "a description of an address without a device",
        [](pultcfg &r) {
            // Device lines are made for addresses in devType, and 9 is not there.
            r.devDescr = {{9, QStringLiteral("d")}};
        },
        "devDescr", "{}");
    add(
        "device type 0",
        [&](pultcfg &r) {
            device(r);
            r.devType = {{1, 0}};
        },
        "devType", "{}");
    add(
        "renaming scenario 31",
        [](pultcfg &r) {
            // Key 124 is 31 * 4, the first one past the 31 scenarios of 4 events, whose keys run
            // from 0 to 123.
            r.customEventAttr = {{124, 0}};
            r.customEventBase = {{124, 31 << 8}};
            r.customEventText = {{124, QString()}};
            r.customEventSound = {{124, 0}};
        },
        "customEventAttr", "{}");
    add(
        "blink mask of a zone-control step",
        [](pultcfg &r) {
            r.controlType = {{3, 3}};
            r.controlName = {{3, QString()}};
            r.controlSteps = {{3, {0}}};
            r.stepName = {{0x300, QString()}};
            // The text of a zone-control step has no place for a blink mask.
            r.stepBlink = {{0x300, 5}};
        },
        "stepBlink", "{}");
    add(
        "a run of blanks in a text",
        [](pultcfg &r) {
            // The blanks are lost on reading, where a run of them becomes one.
            r.partName = {{1, QStringLiteral("a   b")}};
        },
        "partName", "{1: \"a b\"}");
    return list;
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase first and
// cleanupTestCase last. A slot ending in _data fills the table of rows for the test of the same
// name and runs just before it, so the case tables are built after initTestCase has succeeded.
class TestPultcfgExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void emptyConfiguration();
    void sections_data();
    void sections();

    void maximalRecordRoundTrips();
    void randomRecordsRoundTrip();
    void asymmetries_data();
    void asymmetries();

    void timesAndVersionsReadBack();
    void shippedNamesReadBack();

    void changedTexts();
    void charactersOutsideWindows1251();
    void missingFolder();
    void failedWriteKeepsTheOldFile();
    void permissions_data();
    void permissions();

private:
    QByteArray exported(const pultcfg &record);

    // Shared by the tests and deleted with the object. Tests take their own file names, except
    // that exported() and permissions() both use export.txt.
    QTemporaryDir dir;
    // Kept apart from dir so that log files do not mix with the exports.
    QTemporaryDir logFolder;
};

void TestPultcfgExport::initTestCase()
{
    QVERIFY(dir.isValid() && logFolder.isValid());
    QVERIFY(PultcfgFiles::startProgram(logFolder.path()));
}

void TestPultcfgExport::cleanupTestCase()
{
    // Runs while logFolder still exists; the folder is deleted afterwards with the test object.
    closeProgramLogs();
}

QByteArray TestPultcfgExport::exported(const pultcfg &record)
{
    const QString path = dir.filePath(QStringLiteral("export.txt"));
    // The save leaves its outcome in the object it is called on (lastSaveWritten, changedTexts),
    // so a copy takes it and the caller's record stays const.
    pultcfg copy = record;
    if (!copy.saveText(path))
        return QByteArray();
    return readFile(path);
}

void TestPultcfgExport::emptyConfiguration()
{
    // Even an empty record has each section header, version 0.00 and the console and printer lines
    // of event transmission. The last header has no empty line after it, which sets section 12
    // apart from the others.
    const QStringList lines{"Конфигурация пульта В3000",
                            "",
                            "[Версия пульта V3000]",
                            "",
                            "Версия: 0.00",
                            "",
                            "[Типы_приборов]",
                            "",
                            "",
                            "[Пульт]",
                            "",
                            "",
                            "[Приборы]",
                            "",
                            "",
                            "[Уровни]",
                            "",
                            "",
                            "[Пароли]",
                            "",
                            "",
                            "[Разделы]",
                            "",
                            "",
                            "[Группы разделов]",
                            "",
                            "",
                            "[Временные зоны]",
                            "",
                            "",
                            "[Передача событий]",
                            "",
                            "Пульт,    События: ",
                            "Принтер,  События: ",
                            "",
                            "[Привязка управления]",
                            "",
                            "",
                            "[Сценарии переименования событий]",
                            "",
                            "",
                            "[Сценарии управления]"};
    QCOMPARE(exported(pultcfg()), PultcfgFiles::encode(lines));
}

void TestPultcfgExport::sections_data()
{
    // The row carries an index because the case holds a std::function and has no Qt meta-type; the
    // table is the same at each call, so the index finds the same case again.
    QTest::addColumn<int>("index");
    const QList<ByteCase> cases = byteCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases.at(i).name) << i;
}

void TestPultcfgExport::sections()
{
    QFETCH(int, index);
    const ByteCase c = byteCases().at(index);
    pultcfg record;
    c.fill(record);
    const QByteArray file = exported(record);
    // Tells a failed save from a section with the wrong body.
    QVERIFY(!file.isEmpty());
    const QByteArray body = sectionBody(file, c.section);
    const QByteArray expected = PultcfgFiles::encode(c.body);
    // A failed QCOMPARE ends the test, so the decoded texts go first and show the difference in
    // readable Cyrillic; the byte comparison after it is the one that decides.
    QCOMPARE(fromWindows1251(body), fromWindows1251(expected));
    QCOMPARE(body, expected);
}

void TestPultcfgExport::maximalRecordRoundTrips()
{
    const pultcfg record = RecordGenerator::maximal();
    // These counts hold the generator to the format's limits; with a smaller record the round trip
    // would still pass but prove less.
    QCOMPARE(record.devType.size(), 127);
    QCOMPARE(record.partName.size(), 511);
    QCOMPARE(record.gpartName.size(), 128);
    QCOMPARE(record.levelName.size(), 252);
    QCOMPARE(record.pwdType.size(), 1023);
    // 31 scenarios of 4 events.
    QCOMPARE(record.customEventAttr.size(), 124);
    QCOMPARE(record.controlType.size(), 255);
    QCOMPARE(record.stepName.size(), 255 * 90);

    const QString path = dir.filePath(QStringLiteral("maximal.txt"));
    pultcfg out = record;
    QVERIFY(out.saveText(path));
    const QByteArray first = readFile(path);
    // A second guard on size, this time on the text itself, counted in lines.
    QVERIFY(first.count('\n') > 100000);
    pultcfg in;
    QVERIFY(in.importText(path));
    const QStringList diff = RecordFields::differences(fieldsOf(in), fieldsOf(record));
    // Ten differences are enough to find the cause; a record this large could yield thousands.
    QVERIFY2(diff.isEmpty(), qPrintable(diff.mid(0, 10).join(QLatin1Char('\n'))));
    QCOMPARE(RecordFields::derivedOf(in), RecordFields::derivedOf(record));
    QVERIFY(in.saveText(path));
    // QVERIFY and not QCOMPARE, which would try to print two huge files on a failure.
    QVERIFY(readFile(path) == first);
}

void TestPultcfgExport::randomRecordsRoundTrip()
{
    const QString path = dir.filePath(QStringLiteral("random.txt"));
    for (quint32 seed = 1; seed <= 2000; ++seed) {
        // The seed fixes the record, so the number in a failure message is enough to make the same
        // one again.
        const pultcfg record = RecordGenerator::random(seed);
        // Takes the bytes straight from the writer, which spares 2000 saves with their sync to
        // disk. The one file is truncated and reused on each pass.
        const QByteArray first = textOf(record);
        pultcfg in;
        QVERIFY2(importBytes(in, first, path), qPrintable(QStringLiteral("seed %1").arg(seed)));
        // The fields are named only when they differ.
        if (!RecordFields::equal(in, in, record, record)) {
            const QStringList diff = RecordFields::differences(fieldsOf(in), fieldsOf(record));
            QFAIL(qPrintable(QStringLiteral("seed %1: ").arg(seed) + diff.join(QLatin1Char('\n'))));
        }
        // Equal fields are not enough: the imported record must also be written to the same bytes,
        // so order and padding are covered as well.
        QVERIFY2(textOf(in) == first, qPrintable(QStringLiteral("seed %1").arg(seed)));
    }
}

void TestPultcfgExport::asymmetries_data()
{
    QTest::addColumn<int>("index");
    const QList<Asymmetry> list = asymmetryCases();
    for (int i = 0; i < list.size(); ++i)
        QTest::newRow(list.at(i).name) << i;
}

void TestPultcfgExport::asymmetries()
{
    QFETCH(int, index);
    const Asymmetry a = asymmetryCases().at(index);
    pultcfg record;
    // Set before the fill, so that a case could choose another version.
    record.versionPKU = 215;
    a.fill(record);
    const QString path = dir.filePath(QStringLiteral("asymmetry.txt"));
    pultcfg out = record;
    QVERIFY(out.saveText(path));
    pultcfg in;
    QVERIFY(in.importText(path));
    // The code of "11" contains a checksum, so it is computed here and not typed into the table.
    // The form is {#hex code: number}.
    const QString readBack =
        a.readBack.isEmpty()
            ? QStringLiteral("{#%1: 1}").arg(QString::fromLatin1(keyCodeFromText("11").toHex().toUpper()))
            : a.readBack;
    QCOMPARE(fieldsOf(in).value(a.field), readBack);
    // Shows that the case still loses something; if the field came back whole, its entry would no
    // longer belong in the list.
    QVERIFY(fieldsOf(in).value(a.field) != fieldsOf(record).value(a.field));
    // What was read back is written and read again unchanged: the text has reached its fixed point.
    QVERIFY(in.saveText(path));
    const QByteArray second = readFile(path);
    pultcfg again;
    QVERIFY(again.importText(path));
    QCOMPARE(fieldsOf(again), fieldsOf(in));
    QVERIFY(again.saveText(path));
    QVERIFY(readFile(path) == second);
}

void TestPultcfgExport::timesAndVersionsReadBack()
{
    // Every 16-bit value, through the very readers of relay and step times and of console and device
    // versions.
    for (int v = 0; v <= 0xFFFF; ++v) {
        // The counter is an int because a 16-bit one would wrap at 0xFFFF and the loop would not
        // end; the cast gives the width the fields have.
        const QString eighths = pultcfg::eighthsText(quint16(v));
        const QString version = pultcfg::versionText(quint16(v));
        pultcfg relay;
        relay.parseLine(QStringLiteral("Тип_прибора: 1"), 1);
        // The relay line below carries no address and belongs to the device read last, so this
        // line must come first. Together they give key 0x101.
        relay.parseLine(QStringLiteral("Адрес: 1, Тип_прибора: 1, Версия: %1").arg(version), 3);
        // QString::arg replaces both %1 markers, so delay and time get the same text. The program
        // is there because the writer gives times along with one.
        relay.parseLine(QStringLiteral("Реле: 1, Программа: 0, Задержка включения: %1, Время управления: %1")
                            .arg(eighths),
                        3);
        relay.parseLine(QStringLiteral("Версия: %1").arg(version), 0);
        pultcfg step;
        step.parseLine(QStringLiteral("Сценарий_упр: 1, Тип: \"управление реле\""), 12);
        // The first step after a scenario line gets number 0, hence key 0x100 for scenario 1.
        step.parseLine(QStringLiteral("Шаг: \"\", Задержка включения: %1, Время управления: %1").arg(eighths),
                       12);
        if (relay.rlDelay.value(0x101) != v || relay.rlTime.value(0x101) != v ||
            step.stepDelay.value(0x100) != v || step.stepTime.value(0x100) != v)
            QFAIL(qPrintable(QStringLiteral("time %1 (%2) reads back otherwise").arg(v).arg(eighths)));
        if (relay.versionPKU != v || relay.devVersion.value(1) != v)
            QFAIL(qPrintable(QStringLiteral("version %1 (%2) reads back otherwise").arg(v).arg(version)));
    }
}

void TestPultcfgExport::shippedNamesReadBack()
{
    QCOMPARE(pultcfg::namesNotReadBack(), QStringList());
    // All of them at once: every state name in one condition, every event name as a base event.
    pultcfg record;
    record.versionPKU = 215;
    record.controlType = {{0, 1}};
    record.controlName = {{0, QString()}};
    record.controlSteps = {{0, {0}}};
    record.stepName = {{0, QString()}};
    QList<quint8> states = pultcfgStateNames().keys();
    states.removeAll(0);
    record.stepAllowStates = {{0, states}};
    quint8 key = 0;
    for (const quint8 event : pultcfgEventNames().keys()) {
        record.customEventAttr.insert(key, 0);
        // The scenario goes into the high byte and the event into the low one, four keys to a
        // scenario: key 9 belongs to scenario 2, so its value is 0x200 | event.
        record.customEventBase.insert(key, quint16((key >> 2) << 8 | event));
        record.customEventText.insert(key, QString());
        record.customEventSound.insert(key, 0);
        ++key;
    }
    // Catches name tables that are empty, which would make the comparisons below pass with nothing
    // in them, and a count of events that no longer fits the 31 scenarios.
    QVERIFY(key > 0 && key < 124 && states.size() > 10);
    const QString path = dir.filePath(QStringLiteral("names.txt"));
    QVERIFY(record.saveText(path));
    pultcfg in;
    QVERIFY(in.importText(path));
    QCOMPARE(in.stepAllowStates, record.stepAllowStates);
    QCOMPARE(in.customEventBase, record.customEventBase);
}

void TestPultcfgExport::changedTexts()
{
    // The two sequences the reader cannot take back go out changed, are logged and named.
    pultcfg record;
    record.versionPKU = 215;
    record.partName = {{1, QStringLiteral("строка 1\r\nстрока 2")},
                       {2, QStringLiteral("\"кавычка\", запятая")},
                       {3, QStringLiteral("\"как есть\" и \"так\"")}};
    const QString path = dir.filePath(QStringLiteral("changed.txt"));
    // Earlier tests write to the same log, so the lines already there are counted and skipped
    // later.
    const int before = int(journalTexts(QStringLiteral("Info.log")).size());
    QVERIFY(record.saveText(path));
    QVERIFY(record.lastSaveWritten());
    // CR LF turns into two blanks and is shown as one \n in the list; a quote directly before a
    // comma turns into an apostrophe. The third text has quotes but no such pair, so it is not
    // listed.
    QCOMPARE(record.changedTexts(), QStringList({"\"строка 1\\nстрока 2\" -> \"строка 1  строка 2\"",
                                                 "\"\"кавычка\", запятая\" -> \"\"кавычка', запятая\""}));
    const QStringList info = journalTexts(QStringLiteral("Info.log")).mid(before);
    QCOMPARE(info.size(), 2);
    QVERIFY(info.at(0).contains(record.changedTexts().at(0)) && info.at(0).endsWith(path));
    pultcfg in;
    QVERIFY(in.importText(path));
    // The two blanks written for the line break are read back as one.
    QCOMPARE(in.partName.value(1), QStringLiteral("строка 1 строка 2"));
    QCOMPARE(in.partName.value(2), QStringLiteral("\"кавычка', запятая"));
    QCOMPARE(in.partName.value(3), record.partName.value(3));
    QCOMPARE(record.partName.value(1), QStringLiteral("строка 1\r\nстрока 2")); // the record stays as it was
}

void TestPultcfgExport::charactersOutsideWindows1251()
{
    pultcfg record;
    record.versionPKU = 215;
    // Windows-1251 has Ё and the euro sign, but neither ë nor the Chinese character.
    record.partName = {{1, QStringLiteral("Zoë 中")}, {2, QStringLiteral("Ёлка €")}};
    const QString path = dir.filePath(QStringLiteral("outside.txt"));
    // The file is written whole: a success, with one Info.log line per text and nothing critical.
    const int criticalBefore = int(journalTexts(QStringLiteral("Critical.log")).size());
    const int before = int(journalTexts(QStringLiteral("Info.log")).size());
    QVERIFY(record.saveText(path));
    QVERIFY(record.lastSaveWritten());
    QCOMPARE(record.changedTexts(), QStringList{QStringLiteral("\"Zoë 中\"")});
    // Counts texts and not characters: two characters were replaced in this one.
    QCOMPARE(record.replacedTexts(), 1);
    QCOMPARE(journalTexts(QStringLiteral("Critical.log")).size(), criticalBefore);
    const QStringList info = journalTexts(QStringLiteral("Info.log")).mid(before);
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.constFirst(),
             QStringLiteral("[pultcfg::saveText] Символы вне Windows-1251 записаны как \"?\": \"Zoë 中\": %1")
                 .arg(path));
    pultcfg in;
    QVERIFY(in.importText(path));
    QCOMPARE(in.partName.value(1), QStringLiteral("Zo? ?"));
    QCOMPARE(in.partName.value(2), QStringLiteral("Ёлка €"));
}

void TestPultcfgExport::missingFolder()
{
    const QString path = dir.filePath(QStringLiteral("no such folder/export.txt"));
    LogCapture capture;
    pultcfg record;
    QVERIFY(!record.saveText(path));
    QVERIFY(!record.lastSaveWritten());
    // A failed save must not create the folder on the way.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("no such folder"))));
    QCOMPARE(capture.messages(QtCriticalMsg).size(), 1);
    QVERIFY(capture.messages(QtCriticalMsg).constFirst().endsWith(path));
}

void TestPultcfgExport::failedWriteKeepsTheOldFile()
{
    // A folder of its own, since its permissions change and its listing is compared exactly.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("console.txt"));
    QVERIFY(PultcfgFiles::write(path, "old contents\r\n"));
    const pultcfg record = RecordGenerator::random(7);

    // The folder refuses new files. As root no folder does: a child whose files may not grow stands in.
    const bool root = geteuid() == 0;
    // Without write permission on the folder no file can be created or renamed in it, while the
    // old file can still be read.
    if (!root)
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
    // The child takes the file size limit and the silenced messages with it when it ends, so
    // neither touches the later tests.
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        if (root) {
            // Growing a file past the limit raises SIGXFSZ, which would kill the child; ignored,
            // the write fails with an error that saveText can report.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            // Just the soft limit goes to 0; the hard one stays as it was read.
            limit.rlim_cur = 0;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        pultcfg copy = record;
        const bool saved = copy.saveText(path);
        // _exit leaves the stdio buffers copied from the parent unflushed and skips exit handlers,
        // so no test output appears twice. Status 0 means the save failed and said so in both
        // ways.
        _exit(!saved && !copy.lastSaveWritten() ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    // Done before the next checks, since a failing one leaves the function, and the temporary
    // folder can be emptied only while it is writable.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A child killed by a signal has no exit status to look at.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0); // the save reported failure
    QCOMPARE(readFile(path), QByteArray("old contents\r\n"));
    // Hidden files are listed too, so a temporary file left by the failed save would show up.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("console.txt")});

    // Without the obstacle the same save replaces the file.
    pultcfg copy = record;
    QVERIFY(copy.saveText(path));
    QVERIFY(readFile(path).startsWith(PultcfgFiles::encode({QStringLiteral("Конфигурация пульта В3000")})));
}

void TestPultcfgExport::permissions_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existing"); // the file's mode before the export; -1: a new file
    QTest::addColumn<int>("expected");
    for (const int mask : {022, 027, 002}) {
        const QByteArray name = QByteArray::number(mask, 8).rightJustified(3, '0');
        // The new file's mode comes from the mask: 0666 with umask 027 gives 0640, with 022 it
        // gives 0644. The two rows after it expect the old mode under whichever mask.
        QTest::newRow("new, umask " + name) << mask << -1 << (0666 & ~mask);
        QTest::newRow("existing 0644, umask " + name) << mask << 0644 << 0644;
        QTest::newRow("existing 0600, umask " + name) << mask << 0600 << 0600;
    }
}

void TestPultcfgExport::permissions()
{
    // An export is the user's file: a new one gets what a plain write would give it (0666 less the
    // umask), an existing one keeps the mode it had.
    QFETCH(int, umask);
    QFETCH(int, existing);
    QFETCH(int, expected);
    const QString path = dir.filePath(QStringLiteral("export.txt"));
    // Other tests and earlier rows leave this file behind, and the rows for a new file need it
    // gone.
    QFile::remove(path);
    if (existing >= 0) {
        QVERIFY(PultcfgFiles::write(path, "x"));
        // Sets the mode outright, so the umask in force when the file was made has no effect on
        // it.
        QVERIFY(FileModes::set(path, existing));
    }
    // Comes after the starting file is made, so the mask bears on the export alone. The braces
    // matter: with round brackets the line would declare a function.
    const FileModes::ScopedUmask scoped{mode_t(umask)};
    pultcfg record;
    QVERIFY(record.saveText(path));
    QVERIFY(readFile(path).startsWith(PultcfgFiles::encode({QStringLiteral("Конфигурация пульта В3000")})));
    // Compared as octal text, so a failure shows 640 and not 416.
    QCOMPARE(QString::number(FileModes::of(path), 8), QString::number(expected, 8));
}

// Runs the tests under a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPultcfgExport)
#include "tst_pultcfgexport.moc"
