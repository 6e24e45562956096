/*
 * Tests how a PultCfg text file is imported into a console record and a password record, and how
 * damaged files are refused or reported. Lines are built as string lists, encoded into a file in a
 * temporary folder and imported into a pultcfg object, whose contents RecordFields turns into
 * named text fields for comparison. One large sample is checked against a hand-filled record and
 * then sent through the binary save and load functions, while tables of short texts pin down
 * single rules. Refusals and cut reports are also looked up in Info.log, so the program's logs
 * must be started before the first test and closed after the last.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "KeyCodeText.h"
#include "LogCapture.h"
#include "Logging.h"
#include "PultcfgFiles.h"
#include "PultcfgVocabulary.h"
#include "RecordFields.h"
#include "TestFolders.h"
#include "pultcfg.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The rich file: every section, every line kind, codes of every form, scenarios of the four types
// with both conditions. The header comes from PultcfgFiles::header().
QStringList richBody()
{
    // The devices name partitions, groups and scenarios whose sections stand further down, so the
    // sample passes only if such numbers are checked after those sections have been read. The
    // label Cтиль_управления starts with a Latin C here, and retyping it in Cyrillic would lose
    // the level's style. A change to a line needs the matching change in richRecord().
    return {
        QStringLiteral("[Типы_приборов]"),
        QString(),
        QStringLiteral(
            "Тип_прибора: 4,   Число_шлейфов: 8,     Число_реле: 2,      Базовый_тип: стандартный, "
            "Название: \"Сигнал-20\""),
        QStringLiteral(
            "Тип_прибора: 9,   Число_шлейфов: 2,     Число_реле: 4,      Базовый_тип: Сигнал-20,   "
            "Название: \"С2000-КДЛ\""),
        QStringLiteral(
            "Тип_прибора: 12,  Число_шлейфов: 0,     Число_реле: 0,      Базовый_тип: Ридер,       "
            "Название: \"Ридер\""),
        QStringLiteral(
            "Тип_прибора: 20,  Число_шлейфов: 1,     Число_реле: 0,      Базовый_тип: С2000-КДЛ,   "
            "Название: \"\""),
        QString(),
        QStringLiteral("[Пульт]"),
        QString(),
        QStringLiteral("Состояние:,  Сценарий_пер: 1,  Зона_Contact_ID: 10,  Раздел: 1,  Описание: "
                       "\"Состояние пульта\""),
        QStringLiteral("Клавиатура:,    Сценарий_пер: 2,  Зона_Contact_ID: 11,  Раздел: 2, Описание: "
                       "\"Клавиатура пульта\""),
        QString(),
        QStringLiteral("[Приборы]"),
        QString(),
        QStringLiteral(
            "Адрес: 1,   Тип_прибора: 4,  Сценарий_упр: 3,  Версия: 1.05,  Привязка_1_считывателя: 2, "
            "Привязка_2_считывателя: 3, Описание: \"Прибор, этаж 1\""),
        QStringLiteral(
            "  Состояние прибора с адресом: 1,  Сценарий_пер: 1,  Раздел: 1,  Зона_Contact_ID: 100"),
        QStringLiteral(
            "  Клавиатура,  Сценарий_пер: 2,  Раздел: 2,  Зона_Contact_ID: 101,  Сценарий_упр: 5,  "
            "Описание: \"Клавиатура 1\""),
        QStringLiteral(
            "  Считыватель: 1,   Сценарий_пер: 1,  Раздел: 1,  Зона_Contact_ID: 1022,  Сценарий_упр: 200,  "
            "Описание: \"Вход, Раздел: 9\""),
        QStringLiteral("  Шлейф: 1,  Раздел: 1,  Тип_шлейфа: 3,  Сценарий_пер: 2,  Зона_Contact_ID: 999,  "
                       "Сценарий_упр: 3,  Описание: \"Окно\""),
        QStringLiteral("  Шлейф: 2,  Раздел: 2,  Описание: \"Дверь\""),
        QStringLiteral("  Выход: 1,  Раздел: 1,  Тип_выхода: 5,  Сценарий_пер: 1,  Зона_Contact_ID: 2047,  "
                       "Описание: \"Сирена\""),
        QStringLiteral("  Исполнительное_устройство: 2,  Раздел: 2,  Сценарий_пер: 2,  Зона_Contact_ID: 5,  "
                       "Описание: \"Замок\""),
        QStringLiteral("  Реле: 4,  Сценарий_упр: 3,  Программа: 4,  Задержка включения: 1.500,  "
                       "Время управления: 2.5,  Описание: \"Табло\""),
        QStringLiteral("    Раздел: 1"),
        QStringLiteral("    Раздел: 2"),
        QStringLiteral("  Канал_передачи_извещений: 1,  Раздел: 2,  Описание: \"GSM\""),
        QStringLiteral("Адрес: 2,  Тип_прибора: 9,  Версия: 5.20"),
        QStringLiteral("  Состояние прибора с адресом: 2"),
        QStringLiteral(
            "  Реле: 3,  Сценарий: 4,  Программа: 7,  Задержка включения: 0.125,  Время управления: 1"),
        QStringLiteral("  Канал_передачи_извещений: 4"),
        QStringLiteral("Адрес: 12, Тип_прибора: 12"),
        QStringLiteral("  Считыватель: 2, Описание: \"\""),
        QString(),
        QStringLiteral("[Уровни]"),
        QString(),
        QStringLiteral("Номер_уровня: 1,    Описание: \"Охрана\",     Cтиль_управления: 2"),
        QStringLiteral("  Раздел: 1,     Полномочия: Взятие, Снятие"),
        QStringLiteral("  Группа_разделов: 10, Полномочия: Управление режимом Тест, "
                       "Управление исполнительным устройством"),
        QStringLiteral("Номер_уровня: 2"),
        QStringLiteral("  Раздел: 2,     Полномочия: "),
        QString(),
        QStringLiteral("[Пароли]"),
        QString(),
        QStringLiteral(
            "Номер: 1,    Тип_пароля: \"Ключ\"    , Пароль: a200000001b81c02, Хозорган: \"Иванов И.И.\"  , "
            "Уровень: 1,     Код_принуждения: 4321"),
        QStringLiteral("Номер: 2,    Тип_пароля: \"Пароль\"  , Пароль: 12345"),
        QStringLiteral("Номер: 3,    Тип_пароля: \"Пароль\"  , Пароль: 123456789012, Уровень: 253"),
        QStringLiteral("Номер: 4,    Тип_пароля: \"Ключ\"    , Пароль: "),
        QString(),
        QStringLiteral("[Разделы]"),
        QString(),
        QStringLiteral("Раздел: 1,     Описание: \"Склад\""),
        QStringLiteral("Раздел: 2,     Описание: \"Офис\""),
        QStringLiteral("Раздел: 3"),
        QString(),
        QStringLiteral("[Группы разделов]"),
        QString(),
        QStringLiteral("Группа_разделов: 10,   Описание: \"Здание\""),
        QStringLiteral("  Раздел: 1"),
        QStringLiteral("  Раздел: 2"),
        QString(),
        QStringLiteral("[Временные зоны]"),
        QString(),
        QStringLiteral("Адрес: 1,  Шлейф: 1,  Задержка: 30"),
        QString(),
        QStringLiteral("[Передача событий]"),
        QString(),
        QStringLiteral("Пульт,     События: Пожары, Тревоги, Неизвестные"),
        QStringLiteral("Принтер,   События: Реле, Доступ"),
        QStringLiteral("  Раздел: Нет"),
        QStringLiteral("  Раздел: 1"),
        QStringLiteral("  Группа_разделов: 10"),
        QStringLiteral(
            "Адрес: 1,  События: Взятие/снятие, Вз/сн шлейфов, Служебные, Технологические, Неисправности"),
        QStringLiteral("  Раздел: 2"),
        QStringLiteral("  Группа_разделов: 10"),
        QStringLiteral("Адрес: 0,  События: Неизвестные"),
        QStringLiteral("  Раздел: Нет"),
        QString(),
        QStringLiteral("[Привязка управления]"),
        QString(),
        QStringLiteral("Пульт:"),
        QStringLiteral("  Раздел: 1"),
        QStringLiteral("Адрес: 1"),
        QStringLiteral("  Раздел: 2"),
        QStringLiteral("  Группа_разделов: 10"),
        QStringLiteral("Адрес: 2"),
        QString(),
        QStringLiteral("[Сценарии переименования событий]"),
        QString(),
        QStringLiteral("Сценарий: 1"),
        QStringLiteral(
            "  Событие: 0,  Описание: \"Взят склад\", Базовое: \"Взятие на охрану\", Группа: \"Разделы\", "
            "Формат: \"Название раздела\", Звук: 3,  Тревожность: 1"),
        QStringLiteral(
            "  Событие: 1,  Описание: \"Снят\", Базовое: \"Снятие с охраны\", Группа: \"Тревоги\", "
            "Формат: \"Раздел, прибор, шлейф\", Звук: 12, Тревожность: 0"),
        QStringLiteral("Сценарий: 2"),
        QStringLiteral(
            "  Событие: 3,  Описание: \"\", Базовое: \"\", Группа: \"Реле\", Формат: \"Название шлейфа\", "
            "Звук: 0,  Тревожность: 5"),
        QString(),
        QStringLiteral("[Сценарии управления]"),
        QString(),
        QStringLiteral(
            "Сценарий_упр: 3, Тип: \"управление реле\", Описание: \"Сирена\", Исх. программа упр.: 4,   "
            "Исх. маска мигания: 5"),
        QStringLiteral("  Шаг: \"Включить\", Программа: 2,   Маска мигания: 7,   Задержка включения: 1.5,   "
                       "Время управления: 0.500"),
        QStringLiteral("    Разрешающее условие"),
        QStringLiteral("      Состояния: \"Взят\", \"Снят\""),
        QStringLiteral("      Разделы: 1, 2"),
        QStringLiteral("    Запрещающее условие"),
        QStringLiteral("      Состояния: \"Корпус вскрыт\""),
        QStringLiteral("      Группа_разделов: 10"),
        QStringLiteral("  Шаг: \"Выключить\", Программа: 1"),
        QString(),
        QStringLiteral("Сценарий_упр: 5, Тип: \"речевое оповещение\""),
        QStringLiteral(
            "  Шаг: \"Тревога\", Номер сообщения: 12,  Задержка включения: 2.0, Время управления: 10.875"),
        QString(),
        QStringLiteral(
            "Сценарий_упр: 7, Тип: \"управление доступом\", Описание: \"Дверь\", Исх. программа упр.: 9"),
        QStringLiteral("  Шаг: \"Открыть\", Программа: 3"),
        QString(),
        QStringLiteral("Сценарий_упр: 8, Тип: \"управление шлейфом\""),
        QStringLiteral("  Шаг: \"Взять\", Программа: 6, Маска мигания: 100"),
        QStringLiteral("    Разрешающее условие"),
        QStringLiteral("      Состояния: \"Взят\""),
        QStringLiteral("      Разделы: 10, 3"),
    };
}

// Looks a code up by its name, the reverse of the table's usual direction. Expected values
// therefore follow the vocabulary instead of repeating its numbers. A name that is not in the
// table gives the default key 0, so a misspelling here shows up as a wrong code, not as an error.
quint8 eventCode(const char *name)
{
    return pultcfgEventNames().key(QString::fromUtf8(name));
}

// Does the same for the states named in step conditions, which the record keeps as lists of codes
// in the order the line gives them.
quint8 stateCode(const char *name)
{
    return pultcfgStateNames().key(QString::fromUtf8(name));
}

// What the rich file holds, field by field.
void richRecord(VadazData &d, VadazPaswd &p)
{
    // Versions are held as whole hundredths: a device's 1.05 becomes 105 and 5.20 becomes 520, and
    // the console's version uses the same scale.
    d.versionPKU = 215;
    // Type 12 has no zones and no relays but still gets entries with 0, so a count of zero is not
    // the same as a type that is missing from the map.
    d.typeShCount = {{4, 8}, {9, 2}, {12, 0}, {20, 1}};
    d.typeRlCount = {{4, 2}, {9, 4}, {12, 0}, {20, 0}};
    // A base type is found by name on any line of the section, the type's own included.
    d.typeBase = {{4, 0}, {9, 4}, {12, 12}, {20, 9}};
    // Number 0 is the built-in standard type, present although no line defines it. Type 20 has an
    // empty name in the file and gets one made from its number.
    d.typeName = {{0, QStringLiteral("стандартный")},
                  {4, QStringLiteral("Сигнал-20")},
                  {9, QStringLiteral("С2000-КДЛ")},
                  {12, QStringLiteral("Ридер")},
                  {20, QStringLiteral("Пользов. 20")}};
    // A partition without a description keeps an entry with an empty name, because the keys of
    // this map are what tells which partitions exist.
    d.partName = {{1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}, {3, QString()}};
    d.gpartName = {{10, QStringLiteral("Здание")}};
    d.gpartParts = {{10, {1, 2}}};
    d.levelName = {{1, QStringLiteral("Охрана")}, {2, QString()}};
    // Rights are a bit mask per partition: Взятие is 1 and Снятие is 2, so both together give
    // 0x03. Level 2 lists partition 2 with no rights at all, and that still makes an entry with 0.
    d.levelPartRights = {{1, {{1, 0x03}}}, {2, {{2, 0x00}}}};
    d.levelGPartRights = {{1, {{10, 0xC0}}}};
    d.levelStyle = {{1, 2}};

    d.devType = {{1, 4}, {2, 9}, {12, 12}};
    d.devControl = {{1, 3}};
    // Device 12 has no version on its line and gets 0, whereas an absent control scenario or
    // reader binding leaves no entry in its map.
    d.devVersion = {{1, 105}, {2, 520}, {12, 0}};
    d.devRd1 = {{1, 2}};
    d.devRd2 = {{1, 3}};
    // The console's state line keeps the whole description, its first word included.
    d.devDescr = {{0, QStringLiteral("Состояние пульта")}, {1, QStringLiteral("Прибор, этаж 1")}};
    d.devCustomEvents = {{0, 1}, {1, 1}};
    d.devCid = {{0, 10}, {1, 100}};
    d.devPart = {{0, 1}, {1, 1}};
    // The keyboard is stored as reader 0 of its device, next to the real readers 1 and 2. Address
    // 0 is the console itself, so its keyboard line gives reader 0 of device 0.
    d.devRd = {{0, {0}}, {1, {0, 1}}, {12, {2}}};
    // Elements of a device are keyed by address * 256 + number. Reader 1 of device 1 is 0x101, the
    // keyboard of device 1 is 0x100 and the console's keyboard is 0x000. Zones, outputs, relays
    // and channels use the same scheme in their own maps.
    d.rdCustomEvents = {{0x000, 2}, {0x100, 2}, {0x101, 1}};
    d.rdCid = {{0x000, 11}, {0x100, 101}, {0x101, 1022}};
    d.rdPart = {{0x000, 2}, {0x100, 2}, {0x101, 1}};
    // Scenario 200 is not defined in the file, yet the reader keeps it. Devices and zones drop an
    // undefined control scenario, as the row "undefined scenarios" shows.
    d.rdControl = {{0x100, 5}, {0x101, 200}};
    // A label inside a quoted description is text.
    d.rdDescr = {{0x000, QStringLiteral("Клавиатура пульта")},
                 {0x100, QStringLiteral("Клавиатура 1")},
                 {0x101, QStringLiteral("Вход, Раздел: 9")}};
    d.devSh = {{1, {1, 2}}};
    d.shPart = {{0x101, 1}, {0x102, 2}};
    // A zone without a type is stored with type 0, while its missing rename scenario, Contact ID
    // zone and control scenario leave no entries. Zone 2 shows both cases.
    d.shType = {{0x101, 3}, {0x102, 0}};
    d.shCustomEvents = {{0x101, 2}};
    d.shCid = {{0x101, 999}};
    d.shControl = {{0x101, 3}};
    d.shDescr = {{0x101, QStringLiteral("Окно")}, {0x102, QStringLiteral("Дверь")}};
    // The delay comes from the section "[Временные зоны]", which refers to the zone by address and
    // number long after the device's own lines.
    d.shDelay = {{0x101, 30}};
    // An executive device is an output with an extra mark: number 2 appears here among the outputs
    // and again in devActuator.
    d.devEx = {{1, {1, 2}}};
    d.devActuator = {{1, {2}}};
    d.exPart = {{0x101, 1}, {0x102, 2}};
    d.exType = {{0x101, 5}};
    d.exCustomEvents = {{0x101, 1}, {0x102, 2}};
    d.exCid = {{0x101, 2047}, {0x102, 5}};
    d.devRl = {{1, {4}}, {2, {3}}};
    // Relay 3 of device 2 uses the label Сценарий instead of Сценарий_упр. Its scenario 4 is not
    // defined in the file and is kept all the same.
    d.rlScenario = {{0x104, 3}, {0x203, 4}};
    d.rlProgram = {{0x104, 4}, {0x203, 7}};
    // Relay times are stored in eighths of a second: 1.500 gives 12 and 0.125 gives 1. In the next
    // map 2.5 gives 20 and a plain 1 gives 8.
    d.rlDelay = {{0x104, 12}, {0x203, 1}};
    d.rlTime = {{0x104, 20}, {0x203, 8}};
    // Outputs and relays share one map of descriptions, so outputs 1 and 2 and relay 4 of device 1
    // stand side by side under their element keys.
    d.rlDescr = {{0x101, QStringLiteral("Сирена")},
                 {0x102, QStringLiteral("Замок")},
                 {0x104, QStringLiteral("Табло")}};
    d.rlParts = {{0x104, {1, 2}}};
    d.devChannel = {{1, {1}}, {2, {4}}};
    d.channelPart = {{0x101, 2}};
    d.channelDescr = {{0x101, QStringLiteral("GSM")}};

    // Each event class is one bit. Пожары is 1, Тревоги is 2 and Неизвестные is 0x200, which add
    // up to 0x203 for the console. Реле and Доступ together give the printer's 0x180.
    d.eventMaskPKU = 0x203;
    d.eventMaskPrinter = 0x180;
    // The word Нет in place of a partition number is stored as partition 0, ahead of the real
    // partition 1.
    d.printerParts = {0, 1};
    d.printerGParts = {10};
    // The five classes on the line of device 1 fill bits 2 to 6, which is 0x07C. Address 0 is
    // accepted here as the console's own address.
    d.devEventMask = {{0, 0x200}, {1, 0x07C}};
    d.devEventParts = {{0, {0}}, {1, {2}}};
    d.devEventGParts = {{1, {10}}};
    // The line "Пульт:" binds its partitions to address 0. Device 2 is named in this section
    // without partitions and therefore gets no entry.
    d.devControlParts = {{0, {1}}, {1, {2}}};
    d.devControlGParts = {{1, {10}}};

    // The key is scenario * 4 + event, so event 3 of scenario 2 is 11. The value holds the
    // scenario in the high byte and the code of the base event in the low byte. An empty base name
    // gives code 0, which leaves 0x200 for scenario 2.
    d.customEventBase = {{4, quint16(0x100 | eventCode("Взятие на охрану"))},
                         {5, quint16(0x100 | eventCode("Снятие с охраны"))},
                         {11, 0x200}};
    d.customEventText = {{4, QStringLiteral("Взят склад")}, {5, QStringLiteral("Снят")}, {11, QString()}};
    // The group number times 4 plus the format number: Разделы is 3 and "Название раздела" is 1,
    // which gives 13 for key 4.
    d.customEventAttr = {{4, 3 * 4 + 1}, {5, 1 * 4 + 0}, {11, 8 * 4 + 2}};
    // The sound stands in the high byte and the alarm level in the low byte. Sound 3 with level 1
    // is 769, and sound 0 with level 5 is plain 5.
    d.customEventSound = {{4, 3 * 256 + 1}, {5, 12 * 256}, {11, 5}};

    d.controlName = {
        {3, QStringLiteral("Сирена")}, {5, QString()}, {7, QStringLiteral("Дверь")}, {8, QString()}};
    // The type numbers are 0 for voice messages, 1 for relay control, 2 for access control and 3
    // for zone control. How the step lines are read depends on them.
    d.controlType = {{3, 1}, {5, 0}, {7, 2}, {8, 3}};
    // A relay scenario packs the initial program and the blink mask as program * 256 + mask, here
    // 4 and 5. An access scenario keeps the program alone, so scenario 7 holds 9. Scenarios 5 and
    // 8 give no initial values and have no entry.
    d.controlInit = {{3, 4 * 256 + 5}, {7, 9}};
    d.controlSteps = {{3, {0, 1}}, {5, {0}}, {7, {0}}, {8, {0}}};
    // Steps are keyed by scenario * 256 + index, and the index counts from 0, so the second step
    // of scenario 3 is 0x301.
    d.stepName = {{0x300, QStringLiteral("Включить")},
                  {0x301, QStringLiteral("Выключить")},
                  {0x500, QStringLiteral("Тревога")},
                  {0x700, QStringLiteral("Открыть")},
                  {0x800, QStringLiteral("Взять")}};
    // For the voice scenario the message number takes the place of the program, which is why step
    // 0x500 holds 12.
    d.stepProgram = {{0x300, 2}, {0x301, 1}, {0x500, 12}, {0x700, 3}, {0x800, 6}};
    // A blink mask above 64 is lowered to 64: the file gives 100 for step 0x800. Step 0x301 names
    // no mask and has no entry.
    d.stepBlink = {{0x300, 7}, {0x800, 64}};
    d.stepDelay = {{0x300, 12}, {0x500, 16}};
    // Step times use eighths of a second as relay times do: 0.500 gives 4 and 10.875 gives 87.
    d.stepTime = {{0x300, 4}, {0x500, 87}};
    d.stepAllowStates = {{0x300, {stateCode("Взят"), stateCode("Снят")}}, {0x800, {stateCode("Взят")}}};
    // The line of scenario 8 reads "Разделы: 10, 3", but a group in first place ends the list, so
    // group 10 stays alone and partition 3 is dropped.
    d.stepAllowParts = {{0x300, {1, 2}}, {0x800, {10}}};
    d.stepDenyStates = {{0x300, {stateCode("Корпус вскрыт")}}};
    d.stepDenyParts = {{0x300, {10}}};

    // A key's code is written in the file with its bytes in the opposite order: a200000001b81c02
    // is stored as 02 1C B8 01 00 00 00 A2. Password 4 has an empty code and is therefore missing
    // here, though it has a type and a name below.
    p.pwdCodes = {{QByteArray::fromHex("021CB801000000A2"), 1},
                  {keyCodeFromText("12345"), 2},
                  {keyCodeFromText("123456789012"), 3}};
    // Ключ is type 0 and Пароль is type 1.
    p.pwdType = {{1, 0}, {2, 1}, {3, 1}, {4, 0}};
    p.pwdName = {{1, QStringLiteral("Иванов И.И.")}, {2, QString()}, {3, QString()}, {4, QString()}};
    // Level 253 is kept although the file defines only levels 1 and 2. Passwords 2 and 4 name no
    // level and have no entry.
    p.pwdLevel = {{1, 1}, {3, 253}};
    p.pwdDuress = {{1, keyCodeFromText("4321")}};
}

// Gives the fields of an untouched object, the state in which a refused import must leave the
// record.
QMap<QString, QString> freshFields()
{
    const pultcfg fresh;
    return RecordFields::of(fresh, fresh);
}

// What a table row expects: "field=text" items, each compared with the imported record's field.
void checkFields(const pultcfg &cfg, const QStringList &expected)
{
    // The object is passed twice because it serves as the console record and as the password
    // record at once.
    const QMap<QString, QString> fields = RecordFields::of(cfg, cfg);
    for (const QString &item : expected) {
        const QString name = item.section(QLatin1Char('='), 0, 0);
        // A failed check returns from this helper only and not from the test that called it, so
        // the call belongs at the end of the test.
        QVERIFY2(fields.contains(name), qPrintable(QStringLiteral("no field %1").arg(name)));
        // The text after the first equals sign is taken whole, so a value may contain that sign
        // itself.
        QCOMPARE(fields.value(name), item.section(QLatin1Char('='), 1));
    }
}

// Device types, partitions, a group and one scenario of each kind: what device lines refer to.
QStringList devicePrelude()
{
    // The order matters at the end: the last line leaves scenario 3 open in the section of control
    // scenarios, and step3() adds its step right there without a header.
    return {
        QStringLiteral("[Типы_приборов]"),
        QStringLiteral("Тип_прибора: 4, Число_шлейфов: 8, Число_реле: 2, Базовый_тип: стандартный, Название: "
                       "\"Сигнал-20\""),
        QStringLiteral("[Разделы]"),
        QStringLiteral("Раздел: 1"),
        QStringLiteral("Раздел: 2"),
        QStringLiteral("[Группы разделов]"),
        QStringLiteral("Группа_разделов: 10"),
        QStringLiteral("[Сценарии переименования событий]"),
        QStringLiteral("Сценарий: 1"),
        QStringLiteral(
            "Событие: 0, Описание: \"x\", Базовое: \"\", Группа: \"Тревоги\", Формат: \"Название шлейфа\", "
            "Звук: 0, Тревожность: 0"),
        QStringLiteral("[Сценарии управления]"),
        QStringLiteral("Сценарий_упр: 3, Тип: \"управление реле\""),
    };
}

// The prelude, then device 1 of type 4 and the given element lines.
QStringList device1(const QStringList &lines)
{
    // The section header closes the open scenario of the prelude. Element lines then belong to
    // device 1 until the added lines name another address or another section.
    return devicePrelude() +
           QStringList{QStringLiteral("[Приборы]"), QStringLiteral("Адрес: 1, Тип_прибора: 4")} + lines;
}

// The prelude, then scenario 3 (relay control) with one step and the given lines.
QStringList step3(const QStringList &lines)
{
    // The step has index 0 in scenario 3, so what the added lines set appears under key 768.
    return devicePrelude() + QStringList{QStringLiteral("Шаг: \"a\"")} + lines;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase() first and
// cleanupTestCase() last. A slot whose name ends in _data fills the table for the test of the same
// name, which then runs once per row.
class TestPultcfgImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void richFile();
    void richFileLoadsInTheServersLoaders();
    void fileCutAfterSomeSections();
    void lastLineEnds_data();
    void lastLineEnds();
    void missingSections_data();
    void missingSections();
    void partitionAndGroupLimits();
    void passwordLimit();

    void edgeCases_data();
    void edgeCases();

    void badFiles_data();
    void badFiles();
    void missingFile();
    void longestLineIsRead();

private:
    // Both folders live as long as the test object. Tests write into the first one under fixed
    // names, so a later row overwrites the file of the row before it.
    QTemporaryDir dir;
    QTemporaryDir logFolder;
};

void TestPultcfgImport::initTestCase()
{
    QVERIFY(dir.isValid() && logFolder.isValid());
    // The import's refusals go to the program's Info.log.
    QVERIFY(PultcfgFiles::startProgram(logFolder.path()));
}

void TestPultcfgImport::cleanupTestCase()
{
    // The logs are closed while their folder still exists, since the folder is removed with the
    // test object and an open file can prevent that on Windows.
    closeProgramLogs();
}

void TestPultcfgImport::richFile()
{
    pultcfg cfg;
    QVERIFY(PultcfgFiles::import(cfg, dir.path(), richBody()));
    VadazData data;
    VadazPaswd passwords;
    richRecord(data, passwords);
    // The two records are compared as lists of differing fields, so a failure shows all
    // differences at once instead of stopping at the first field.
    const QStringList diff =
        RecordFields::differences(RecordFields::of(cfg, cfg), RecordFields::of(data, passwords));
    QVERIFY2(diff.isEmpty(), qPrintable(diff.join(QLatin1Char('\n'))));
    // The per-partition maps are those the record's own loader derives.
    data.rebuildIndexes();
    QCOMPARE(RecordFields::derivedOf(cfg), RecordFields::derivedOf(data));
    // Two spot checks with known values, because the comparison above would also pass if both
    // sides derived the same wrong maps. Zone 1 of device 1 lies in partition 1, and relay 4 of
    // that device lists partition 2.
    QCOMPARE(cfg.partSh.value(1), QList<quint16>{0x101});
    QCOMPARE(cfg.partRl.value(2), QList<quint16>{0x104});
}

void TestPultcfgImport::richFileLoadsInTheServersLoaders()
{
    pultcfg cfg;
    QVERIFY(PultcfgFiles::import(cfg, dir.path(), richBody()));
    const QString consoleFile = dir.filePath(QStringLiteral("PKU007.bin"));
    const QString passwordFile = dir.filePath(QStringLiteral("PWD007.bin"));
    // Saves the imported record in the binary format and loads it into separate objects. A value
    // that the import accepts but the binary files cannot carry would show up as a difference, and
    // so would a derived map that the loader builds in another way.
    QVERIFY(saveVadazData(cfg, consoleFile, 0));
    QVERIFY(saveVadazPaswd(cfg, passwordFile));

    VadazData data;
    VadazPaswd passwords;
    QVERIFY(loadVadazData(data, consoleFile));
    QVERIFY(loadVadazPaswd(passwords, passwordFile));
    const QStringList diff =
        RecordFields::differences(RecordFields::of(data, passwords), RecordFields::of(cfg, cfg));
    QVERIFY2(diff.isEmpty(), qPrintable(diff.join(QLatin1Char('\n'))));
    QCOMPARE(RecordFields::derivedOf(data), RecordFields::derivedOf(cfg));
}

void TestPultcfgImport::fileCutAfterSomeSections()
{
    // A file cut inside "[Приборы]", in the middle of a line: what comes before that line is imported;
    // the line is not (its values may be cut too), and the cut is reported with the line, its section
    // and the sections the file lacks.
    QStringList body = richBody();
    // The body is cut just before device 2, so the channel line of device 1 becomes the last one.
    // The next check makes sure that the sample still has that line there, since the byte count
    // removed below depends on its text.
    body = body.mid(0, body.indexOf(QStringLiteral("Адрес: 2,  Тип_прибора: 9,  Версия: 5.20")));
    QCOMPARE(body.constLast(),
             QStringLiteral("  Канал_передачи_извещений: 1,  Раздел: 2,  Описание: \"GSM\""));
    QByteArray bytes = PultcfgFiles::encode(PultcfgFiles::header() + body);
    bytes.chop(5); // the line loses "SM\"" and its line end
    const QString path = dir.filePath(QStringLiteral("cut.txt"));
    QVERIFY(PultcfgFiles::write(path, bytes));
    // The log is shared by the whole run, so its length is noted first and only the entries added
    // after it are compared.
    const int before = int(journalTexts(QStringLiteral("Info.log")).size());
    pultcfg cfg;
    QVERIFY(cfg.importText(path));

    VadazData rich;
    VadazPaswd richPasswords;
    richRecord(rich, richPasswords);
    QCOMPARE(cfg.versionPKU, rich.versionPKU);
    QCOMPARE(cfg.typeName, rich.typeName);
    // Device 1 is kept because its type was defined in a section before the cut.
    QCOMPARE(cfg.devType, (QMap<quint8, quint8>{{1, 4}}));
    QVERIFY(cfg.devChannel.isEmpty()); // the cut line
    // Relay 4 keeps partitions 1 and 2 although the section that defines them is gone. A relay
    // with a control scenario keeps undefined partitions, as the row "relay partitions" shows.
    QCOMPARE(cfg.rlParts, rich.rlParts);
    QVERIFY(cfg.partName.isEmpty()); // "[Разделы]" comes later in the file
    QVERIFY(cfg.pwdType.isEmpty());
    QVERIFY(cfg.controlType.isEmpty());

    // Lines are counted from 1 over the header and the body, so the sum of both sizes is the
    // number of the last line, the one that is cut.
    const int line = int(PultcfgFiles::header().size() + body.size());
    // The cut line is quoted with its runs of blanks reduced to one: the file has two blanks
    // between the fields and none at the start is shown.
    QCOMPARE(
        cfg.cutReport(),
        QStringLiteral("Строка %1 обрывается без конца строки, которым выгрузка заканчивает каждую строку: "
                       "файл, похоже, обрезан. Раздел \"[Приборы]\" может быть неполным.\n\n"
                       "Строка %1 не будет загружена:\n"
                       "Канал_передачи_извещений: 1, Раздел: 2, Описание: \"G\n\n"
                       "В файле нет разделов: \"[Разделы]\", \"[Группы разделов]\", \"[Уровни]\", "
                       "\"[Пароли]\", \"[Временные зоны]\", \"[Передача событий]\", "
                       "\"[Привязка управления]\", \"[Сценарии переименования событий]\", "
                       "\"[Сценарии управления]\".")
            .arg(line));
    QCOMPARE(journalTexts(QStringLiteral("Info.log")).mid(before),
             QStringList{QStringLiteral("[pultcfg::importText] Строка %1 обрывается без конца строки, файл, "
                                        "похоже, обрезан: %2")
                             .arg(line)
                             .arg(path)});

    // The next import of the same object starts without the report.
    QVERIFY(
        PultcfgFiles::import(cfg, dir.path(), {QStringLiteral("[Разделы]"), QStringLiteral("Раздел: 4")}));
    QVERIFY(cfg.cutReport().isEmpty());
}

void TestPultcfgImport::lastLineEnds_data()
{
    QTest::addColumn<QString>("last");   // the last line's text
    QTest::addColumn<QByteArray>("end"); // the bytes after it
    QTest::addColumn<QList<quint16>>("partitions");
    QTest::addColumn<int>("cutLine"); // 0: no report
    QTest::addColumn<QString>("section");
    const QString twelve = QStringLiteral("Раздел: 12");
    const QList<quint16> both{1, 12};
    QTest::newRow("CR LF") << twelve << QByteArray("\r\n") << both << 0 << QString();
    QTest::newRow("LF") << twelve << QByteArray("\n") << both << 0 << QString();
    QTest::newRow("blanks after the last line end")
        << twelve << QByteArray("\r\n  \t") << both << 0 << QString();
    QTest::newRow("end-of-file mark") << twelve << QByteArray("\r\n\x1A") << both << 0 << QString();
    // Without a complete line end the value itself could be cut, for instance 12 out of 125, so
    // partition 12 is left out. The line is number 9: six header lines, the section header,
    // partition 1 and this one.
    QTest::newRow("no line end") << twelve << QByteArray() << QList<quint16>{1} << 9 << "[Разделы]";
    // A lone CR is half of a line end and does not count as one.
    QTest::newRow("CR without LF") << twelve << QByteArray("\r") << QList<quint16>{1} << 9 << "[Разделы]";
    // The bytes after the bracket are the first letters of a section name in Windows-1251.
    // Partition 12 now has its line end and is kept, and since the broken header opens no section,
    // the report names the section before it.
    QTest::newRow("a header cut") << twelve << QByteArray("\r\n[\xCF\xE0\xF0\xEE") << both << 10
                                  << "[Разделы]";
    // This header has its full text and lacks only the line end, so the report names the new
    // section as the one that may be incomplete. Chopping two bytes removes the CR LF that
    // encode() adds.
    QTest::newRow("a whole header without its line end")
        << twelve << QByteArray("\r\n") + PultcfgFiles::encode({QStringLiteral("[Пароли]")}).chopped(2)
        << both << 10 << "[Пароли]";
}

void TestPultcfgImport::lastLineEnds()
{
    QFETCH(QString, last);
    QFETCH(QByteArray, end);
    QFETCH(QList<quint16>, partitions);
    QFETCH(int, cutLine);
    QFETCH(QString, section);
    // The two chopped bytes are the CR LF of the last line, which the row's own ending replaces.
    const QByteArray bytes =
        PultcfgFiles::encode(PultcfgFiles::header() +
                             QStringList{QStringLiteral("[Разделы]"), QStringLiteral("Раздел: 1"), last})
            .chopped(2) +
        end;
    const QString path = dir.filePath(QStringLiteral("ends.txt"));
    QVERIFY(PultcfgFiles::write(path, bytes));
    pultcfg cfg;
    QVERIFY(cfg.importText(path));
    QCOMPARE(cfg.partName.keys(), partitions);
    if (cutLine == 0) {
        QCOMPARE(cfg.cutReport(), QString());
        return;
    }
    QVERIFY2(cfg.cutReport().startsWith(QStringLiteral("Строка %1 обрывается без конца строки").arg(cutLine)),
             qPrintable(cfg.cutReport()));
    QVERIFY2(cfg.cutReport().contains(QStringLiteral("Раздел \"%1\" может быть неполным.").arg(section)),
             qPrintable(cfg.cutReport()));
}

void TestPultcfgImport::missingSections_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("report"); // empty: the file is whole
    QTest::addColumn<QList<quint8>>("devices");
    const QString missing = QStringLiteral("В файле нет разделов, которые выгрузка пишет всегда: %1.");
    // These nine sections come after the devices in an export. Two rows use the list, one of them
    // with the three earlier sections put in front.
    const QString later = QStringLiteral(
        "\"[Разделы]\", \"[Группы разделов]\", \"[Уровни]\", \"[Пароли]\", \"[Временные зоны]\", "
        "\"[Передача событий]\", \"[Привязка управления]\", \"[Сценарии переименования событий]\", "
        "\"[Сценарии управления]\"");

    QTest::newRow("every section") << PultcfgFiles::encode(PultcfgFiles::header() + richBody()) << QString()
                                   << QList<quint8>{1, 2, 12};
    // Cut at the line end after the first device: every line ends, nine sections are gone.
    QStringList body = richBody();
    // In contrast to the test of a cut line, the text stops at a line end here. No line is broken,
    // so the loss can be seen only from the missing sections.
    body = body.mid(0, body.indexOf(QStringLiteral("Адрес: 2,  Тип_прибора: 9,  Версия: 5.20")));
    QTest::newRow("cut at the line end of a device line")
        << PultcfgFiles::encode(PultcfgFiles::header() + body)
        << missing.arg(later) +
               QStringLiteral(" Файл, похоже, обрезан после раздела \"[Приборы]\", и этот раздел может быть "
                              "неполным.")
        << QList<quint8>{1};
    // With nothing but the header, the twelve other sections are named, and the version section is
    // the last one present.
    QTest::newRow("version only")
        << PultcfgFiles::encode(PultcfgFiles::header())
        << missing.arg(QStringLiteral("\"[Типы_приборов]\", \"[Пульт]\", \"[Приборы]\", ") + later) +
               QStringLiteral(" Файл, похоже, обрезан после раздела \"[Версия пульта V3000]\".")
        << QList<quint8>{};
    // A section left out in the middle (its lines then belong to the section before): no cut to name.
    QStringList holed = richBody();
    // Later sections are still present, so the report lists the missing one without saying that
    // the file was cut after some section.
    QVERIFY(holed.removeOne(QStringLiteral("[Пароли]")));
    QTest::newRow("a header left out")
        << PultcfgFiles::encode(PultcfgFiles::header() + holed) << missing.arg(QStringLiteral("\"[Пароли]\""))
        << QList<quint8>{1, 2, 12};
    // An export writes every header, also of an empty console.
    pultcfg empty;
    // The version has to be above 0, or the import would refuse the exported file.
    empty.versionPKU = 1;
    const QString exported = dir.filePath(QStringLiteral("empty-export.txt"));
    QVERIFY(empty.saveText(exported));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTest::newRow("export of an empty console") << file.readAll() << QString() << QList<quint8>{};
}

void TestPultcfgImport::missingSections()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, report);
    QFETCH(QList<quint8>, devices);
    const QString path = dir.filePath(QStringLiteral("sections.txt"));
    QVERIFY(PultcfgFiles::write(path, bytes));
    const int before = int(journalTexts(QStringLiteral("Info.log")).size());
    pultcfg cfg;
    QVERIFY(cfg.importText(path));
    QCOMPARE(cfg.devType.keys(), devices);
    // The two reports have different causes: cutReport() stays empty because the last line has its
    // line end, and incompleteReport() then equals the report on missing sections.
    QCOMPARE(cfg.cutReport(), QString());
    QCOMPARE(cfg.missingReport(), report);
    QCOMPARE(cfg.incompleteReport(), report);
    const QStringList info = journalTexts(QStringLiteral("Info.log")).mid(before);
    // A whole file must leave no entry in the log, and an incomplete one exactly one entry with
    // the report and the path.
    if (report.isEmpty())
        QCOMPARE(info, QStringList());
    else
        QCOMPARE(info, QStringList{QStringLiteral("[pultcfg::importText] %1: %2").arg(report, path)});
}

// Both lists go one past their limit, 512 partitions for 511 places and 129 groups for 128, and
// the last one of each must be missing. The import itself still succeeds.
void TestPultcfgImport::partitionAndGroupLimits()
{
    QStringList lines{QStringLiteral("[Разделы]")};
    for (int p = 1; p <= 512; ++p)
        lines.append(QStringLiteral("Раздел: %1").arg(p));
    lines.append(QStringLiteral("[Группы разделов]"));
    // The group numbers start at 1001 because partitions and groups share their numbers, and a
    // group numbered like one of the partitions above would be refused for that reason instead of
    // the limit.
    for (int g = 1001; g <= 1129; ++g)
        lines.append(QStringLiteral("Группа_разделов: %1").arg(g));
    pultcfg cfg;
    QVERIFY(PultcfgFiles::import(cfg, dir.path(), lines));
    QCOMPARE(cfg.partName.size(), 511);
    QVERIFY(!cfg.partName.contains(512));
    QCOMPARE(cfg.gpartName.size(), 128);
    QVERIFY(!cfg.gpartName.contains(1129));
}

// Offers 1024 passwords for 1023 places. The codes 100001 to 101024 all differ, since a repeated
// code would drop a line and hide the limit.
void TestPultcfgImport::passwordLimit()
{
    QStringList lines{QStringLiteral("[Пароли]")};
    for (int n = 1; n <= 1024; ++n)
        lines.append(QStringLiteral("Номер: %1, Тип_пароля: \"Пароль\", Пароль: %2").arg(n).arg(100000 + n));
    pultcfg cfg;
    QVERIFY(PultcfgFiles::import(cfg, dir.path(), lines));
    QCOMPARE(cfg.pwdType.size(), 1023);
    QCOMPARE(cfg.pwdCodes.size(), 1023);
    QVERIFY(!cfg.pwdType.contains(1024));
}

void TestPultcfgImport::edgeCases_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");
    // Shortens a row to its name, the lines to import and the fields to check. Fields that a row
    // does not list are not looked at.
    auto row = [](const char *name, const QStringList &lines, const QStringList &expected) {
        QTest::newRow(name) << lines << expected;
    };

    // The text format: headers and labels.
    row("Cyrillic header is an ordinary line",
        {"[Разделы]", "Раздел: 1", "[Версия пульта В3000]", "Раздел: 2"}, {"partName={1: \"\", 2: \"\"}"});
    row("header with trailing blanks", {"[Разделы]    ", "Раздел: 1"}, {"partName={1: \"\"}"});
    row("header with a trailing CR", {"[Разделы]\r", "Раздел: 1"}, {"partName={1: \"\"}"});
    // Headers are compared with their letter case, so this one opens no section. The group line
    // then falls into the section of partitions and has no effect there.
    row("header in other letter case", {"[Разделы]", "Раздел: 1", "[группы разделов]", "Группа_разделов: 10"},
        {"partName={1: \"\"}", "gpartName={}"});
    // With a Cyrillic first letter the label is not recognised, and the description runs on to the
    // end of the line. Its opening quote and the closing one after A therefore end up on different
    // sides of the kept text.
    row("Cyrillic style label is text", {"[Уровни]", "Номер_уровня: 1, Описание: \"A\", Стиль_управления: 3"},
        {"levelName={1: \"A\", Стиль_управления: 3\"}", "levelStyle={}"});
    row("Latin style label", {"[Уровни]", "Номер_уровня: 1, Cтиль_управления: 3"},
        {"levelName={1: \"\"}", "levelStyle={1: 3}"});
    row("colon-less label counts as the first word only",
        {"[Пульт]", "Состояние:,  Описание: Состояние пульта"}, {"devDescr={0: \"Состояние пульта\"}"});
    row("label inside a quoted description", {"[Разделы]", "Раздел: 1, Описание: \"Вход, Раздел: 9\""},
        {"partName={1: \"Вход, Раздел: 9\"}"});
    // Outside quotes a known label starts a new field. The second partition number 9 replaces 1
    // before the line is stored, and the description ends at the word before it.
    row("label inside an unquoted description cuts it", {"[Разделы]", "Раздел: 1, Описание: Вход Раздел: 9"},
        {"partName={9: \"Вход\"}"});
    row("quoted value keeps its comma", {"[Разделы]", "Раздел: 1, Описание: \"a, b\""},
        {"partName={1: \"a, b\"}"});
    // Only the outer pair of quotes is removed, so quotes in the middle of a text survive.
    row("quote inside a quoted value", {"[Разделы]", "Раздел: 1, Описание: \"say \"hi\" now\""},
        {"partName={1: \"say \"hi\" now\"}"});
    row("value loses one closing comma", {"[Разделы]", "Раздел: 1, Описание: x,,"}, {"partName={1: \"x,\"}"});
    row("blank runs collapse", {"[Разделы]", "Раздел: 1, Описание: \"a     b\""}, {"partName={1: \"a b\"}"});
    row("a field twice: the later value", {"[Разделы]", "Раздел: 1, Описание: \"a\", Описание: \"b\""},
        {"partName={1: \"b\"}"});
    row("one-character description after seven fields",
        device1({"Адрес: 2, Тип_прибора: 4, Сценарий_упр: 3, Версия: 1.00, Привязка_1_считывателя: 1, "
                 "Привязка_2_считывателя: 2, Описание: \"x\""}),
        {"devDescr={2: \"x\"}"});

    // Device types, partitions, groups, levels, passwords.
    row("passwords before levels",
        {"[Пароли]", "Номер: 1, Тип_пароля: \"Пароль\", Пароль: 11, Уровень: 1",
         "Номер: 2, Тип_пароля: \"Пароль\", Пароль: 22, Уровень: 254", "[Уровни]", "Номер_уровня: 1"},
        {"pwdLevel={2: 254}"});
    // Levels are looked up while the password line is read, so their section has to come first. In
    // the row above, password 1 loses level 1 for that reason. Level 254 is accepted without a
    // definition in both orders, and the undefined level 2 is dropped here.
    row("levels before passwords",
        {"[Уровни]", "Номер_уровня: 1", "[Пароли]",
         "Номер: 1, Тип_пароля: \"Пароль\", Пароль: 11, Уровень: 1",
         "Номер: 2, Тип_пароля: \"Пароль\", Пароль: 22, Уровень: 254",
         "Номер: 3, Тип_пароля: \"Пароль\", Пароль: 33, Уровень: 2"},
        {"pwdLevel={1: 1, 2: 254}"});
    // Base types are found after the section has been read, so a type may name one that is defined
    // below it.
    row("base type named on a later line",
        {"[Типы_приборов]", "Тип_прибора: 5, Базовый_тип: B, Название: \"A\"",
         "Тип_прибора: 6, Базовый_тип: стандартный, Название: \"B\""},
        {"typeBase={5: 6, 6: 0}"});
    row("base type is the type itself",
        {"[Типы_приборов]",
         "Тип_прибора: 5, Число_шлейфов: 4, Число_реле: 2, Базовый_тип: A, Название: \"A\""},
        {"typeBase={5: 5}", "typeShCount={5: 4}", "typeRlCount={5: 2}"});
    row("unknown base name", {"[Типы_приборов]", "Тип_прибора: 5, Базовый_тип: Нет такого, Название: \"A\""},
        {"typeBase={5: 0}"});
    row("first definition of a type wins",
        {"[Типы_приборов]", "Тип_прибора: 5, Название: \"A\"", "Тип_прибора: 5, Название: \"B\""},
        {"typeName={0: \"стандартный\", 5: \"A\"}"});
    // Numbers beyond 8 bits are refused, not shortened: 261 would otherwise turn into type 5 and
    // 256 into 0.
    row("type numbers 0, 256, 261 refused",
        {"[Типы_приборов]", "Тип_прибора: 0", "Тип_прибора: 256", "Тип_прибора: 261", "Тип_прибора: 255"},
        {"typeShCount={255: 0}", "typeName={0: \"стандартный\", 255: \"Пользов. 255\"}"});
    // A zone count out of range does not cost the line. The type stays with 0 zones and a relay
    // count of 255, the highest that fits.
    row("zone count over 255 counts 0",
        {"[Типы_приборов]", "Тип_прибора: 5, Число_шлейфов: 300, Число_реле: 255"},
        {"typeShCount={5: 0}", "typeRlCount={5: 255}"});
    row("same partition twice: the first stays",
        {"[Разделы]", "Раздел: 1, Описание: \"a\"", "Раздел: 1, Описание: \"b\""}, {"partName={1: \"a\"}"});
    // Partitions and groups share one range of numbers, and whichever comes first in the file
    // holds the number. The next row tests the same rule the other way round.
    row("partition number of a group refused",
        {"[Группы разделов]", "Группа_разделов: 10", "[Разделы]", "Раздел: 10", "Раздел: 1"},
        {"partName={1: \"\"}", "gpartName={10: \"\"}"});
    row("group number of a partition refused, its lines too",
        {"[Разделы]", "Раздел: 10", "[Группы разделов]", "Группа_разделов: 10", "Раздел: 10"},
        {"gpartName={}", "gpartParts={}"});
    row("partitions 0 and 10000 never stored", {"[Разделы]", "Раздел: 0", "Раздел: 10000", "Раздел: 9999"},
        {"partName={9999: \"\"}"});
    row("group partition before any group",
        {"[Разделы]", "Раздел: 1", "[Группы разделов]", "Раздел: 1", "Группа_разделов: 5"},
        {"gpartParts={}", "gpartName={5: \"\"}"});
    row("group partition after an out-of-range group",
        {"[Разделы]", "Раздел: 1", "[Группы разделов]", "Группа_разделов: 10000", "Раздел: 1"},
        {"gpartParts={}"});
    // A repeated group keeps its first name, but the partitions below it are still added to the
    // group. Partition 2 stays twice because this list keeps repeats, and 3 is dropped as
    // undefined.
    row("group partition after a repeated group",
        {"[Разделы]", "Раздел: 1", "Раздел: 2", "[Группы разделов]", "Группа_разделов: 5, Описание: \"a\"",
         "Раздел: 1", "Группа_разделов: 5, Описание: \"b\"", "Раздел: 2", "Раздел: 2", "Раздел: 3"},
        {"gpartName={5: \"a\"}", "gpartParts={5: [1, 2, 2]}"});
    // Ordinary levels run from 1 to 252. The numbers 253 and 254 can stand on a password line but
    // cannot be defined as levels.
    row("levels 300 and 253 refused",
        {"[Уровни]", "Номер_уровня: 300", "Номер_уровня: 253", "Номер_уровня: 0", "Номер_уровня: 252"},
        {"levelName={252: \"\"}"});
    // The second line for partition 1 replaces the mask instead of adding to it, which leaves 2
    // and not 3. Partition 2 is not defined and gets no rights.
    row("later rights replace",
        {"[Разделы]", "Раздел: 1", "[Уровни]", "Номер_уровня: 1", "Раздел: 1, Полномочия: Взятие",
         "Раздел: 1, Полномочия: Снятие", "Раздел: 2, Полномочия: Взятие"},
        {"levelPartRights={1: {1: 2}}"});
    // The names are searched for in the text whatever stands between them: Взятие is 1, Снятие is
    // 2 and Пуск АСПТ is 16, together 19.
    row("rights in any order and with any separator",
        {"[Разделы]", "Раздел: 1", "[Уровни]", "Номер_уровня: 1",
         "Раздел: 1, Полномочия: Снятие;Взятие Пуск АСПТ"},
        {"levelPartRights={1: {1: 19}}"});
    row("rights of a refused level",
        {"[Разделы]", "Раздел: 1", "[Уровни]", "Номер_уровня: 300", "Раздел: 1, Полномочия: Взятие"},
        {"levelPartRights={}"});
    row("empty codes store no code",
        {"[Пароли]", "Номер: 1, Тип_пароля: \"Ключ\", Пароль:", "Номер: 2, Тип_пароля: \"Ключ\", Пароль: "},
        {"pwdCodes={}", "pwdType={1: 0, 2: 0}", "pwdName={1: \"\", 2: \"\"}"});
    // The three codes fail in different ways: a letter among the digits, 13 digits where 12 are
    // the most, and hex text too short for a key. The whole line is dropped, so the password has
    // no type either.
    row("a code neither key nor password skips the line",
        {"[Пароли]", "Номер: 1, Тип_пароля: \"Пароль\", Пароль: 12a4",
         "Номер: 2, Тип_пароля: \"Пароль\", Пароль: 1234567890123",
         "Номер: 3, Тип_пароля: \"Ключ\", Пароль: ABCDEF"},
        {"pwdType={}", "pwdCodes={}"});
    row("a bad duress code is left out",
        {"[Пароли]", "Номер: 1, Тип_пароля: \"Пароль\", Пароль: 1234, Код_принуждения: 12x"},
        {"pwdType={1: 1}", "pwdDuress={}"});
    // A code may belong to one password only, since codes are the keys of pwdCodes. The later line
    // is dropped even though its type differs.
    row("the same code twice",
        {"[Пароли]", "Номер: 1, Тип_пароля: \"Пароль\", Пароль: 1234",
         "Номер: 2, Тип_пароля: \"Ключ\", Пароль: 1234"},
        {"pwdType={1: 1}"});
    // The first line wins with its type and code. In the stored code the digit pairs stand in
    // reverse, 34 before 12, filled up with FF. The last byte is taken from keyCodeFromText()
    // instead of being written out here.
    row("the same number twice",
        {"[Пароли]", "Номер: 1, Тип_пароля: \"Пароль\", Пароль: 1234",
         "Номер: 1, Тип_пароля: \"Ключ\", Пароль: 5678"},
        {"pwdType={1: 1}", "pwdCodes={#F03412FFFFFFFF" +
                               QString::fromLatin1(keyCodeFromText("1234").right(1).toHex().toUpper()) +
                               ": 1}"});
    // The accepted range is 1 to 2047. The type name is compared with its letter case, so the
    // lower-case word is not recognised and the type becomes 0.
    row("password numbers 0 and 2048 refused",
        {"[Пароли]", "Номер: 0, Пароль: 1", "Номер: 2048, Пароль: 2",
         "Номер: 2047, Тип_пароля: \"пароль\", Пароль: 3"},
        {"pwdType={2047: 0}"});

    // The console and its devices.
    row("keyboard's control scenario", device1({"  Клавиатура,  Раздел: 1,  Сценарий_упр: 5"}),
        {"rdControl={256: 5}", "rdPart={256: 1}", "devRd={1: [0]}"});
    // The section "[Пульт]" leaves address 0 current. State, keyboard and reader lines before the
    // first device are then taken for the console, and the later state line replaces partition 2
    // with 1. Zones, outputs, relays and channels have no place there and are dropped.
    row("lines before the first device, after [Пульт]",
        devicePrelude() + QStringList{"[Пульт]", "Состояние:, Раздел: 2", "[Приборы]", "Шлейф: 1", "Выход: 1",
                                      "Реле: 1, Программа: 1", "Исполнительное_устройство: 1",
                                      "Канал_передачи_извещений: 1",
                                      "Состояние прибора с адресом: 0, Раздел: 1", "Клавиатура, Раздел: 1",
                                      "Считыватель: 1, Описание: \"r\""},
        {"devSh={}", "devEx={}", "devRl={}", "devChannel={}", "devActuator={}", "devPart={0: 1}",
         "devRd={0: [0, 1]}", "rdDescr={1: \"r\"}"});
    row("no [Пульт]: nothing before the first device",
        devicePrelude() +
            QStringList{"[Приборы]", "Состояние прибора с адресом: 0, Раздел: 1", "Клавиатура, Раздел: 1"},
        {"devPart={}", "devRd={}"});
    // The second device is refused together with its lines, so zone 2 is not added to the first
    // device at address 5.
    row("second device at one address",
        device1({"Адрес: 5, Тип_прибора: 4, Описание: \"a\"", "Шлейф: 1",
                 "Адрес: 5, Тип_прибора: 4, Описание: \"b\"", "Шлейф: 2"}),
        {"devType={1: 4, 5: 4}", "devSh={5: [1]}", "devDescr={5: \"a\"}"});
    // Addresses run from 1 to 127. The zone after the refused 257 must land nowhere: neither at
    // address 1, which 257 would give in 8 bits, nor at the device accepted before it.
    row("addresses 0, 128, 200, 257 refused, 127 taken",
        device1({"Адрес: 0, Тип_прибора: 4", "Адрес: 128, Тип_прибора: 4", "Адрес: 200, Тип_прибора: 4",
                 "Адрес: 257, Тип_прибора: 4", "Шлейф: 1", "Адрес: 127, Тип_прибора: 4"}),
        {"devType={1: 4, 127: 4}", "devSh={}"});
    // Type 260 would become the defined type 4 if it were shortened to 8 bits, so the row proves
    // that the range is checked first.
    row("undefined device type, and type 260",
        device1({"Адрес: 5, Тип_прибора: 7", "Адрес: 6, Тип_прибора: 260"}), {"devType={1: 4}"});
    row("types defined after the devices",
        {"[Приборы]", "Адрес: 5, Тип_прибора: 6", "[Типы_приборов]", "Тип_прибора: 6"}, {"devType={5: 6}"});
    // Readers are numbered 1 and 2. A shortened 256 would turn into 0, which is the keyboard's
    // number. The repeated reader 2 is dropped with its description.
    row("readers 3 and 256 refused, reader 2 once",
        device1({"Считыватель: 3", "Считыватель: 2", "Считыватель: 2, Описание: \"b\"", "Считыватель: 256"}),
        {"devRd={1: [2]}", "rdDescr={}"});
    row("negative reader scenario refused",
        device1({"Считыватель: 1, Сценарий_пер: -250", "Считыватель: 2, Сценарий_пер: 1"}),
        {"rdCustomEvents={258: 1}"});
    // A zone is worth keeping without a valid type, so a missing, unreadable or out-of-range type
    // is stored as 0.
    row("zone types",
        device1({"Шлейф: 1", "Шлейф: 2, Тип_шлейфа: x", "Шлейф: 3, Тип_шлейфа: 256",
                 "Шлейф: 4, Тип_шлейфа: 255", "Шлейф: 5, Тип_шлейфа: -1"}),
        {"shType={257: 0, 258: 0, 259: 0, 260: 255, 261: 0}"});
    row("zones 0 and 257 refused", device1({"Шлейф: 0", "Шлейф: 257", "Шлейф: 255"}), {"devSh={1: [255]}"});
    // The highest Contact ID zone depends on the element: 999 for devices and zones, 1022 for
    // readers and 2047 for outputs. One above the limit leaves the element without an entry.
    row("Contact ID zone limits",
        device1({"Состояние прибора с адресом: 1, Зона_Contact_ID: 1000", "Шлейф: 2, Зона_Contact_ID: 999",
                 "Шлейф: 3, Зона_Contact_ID: 1000", "Считыватель: 1, Зона_Contact_ID: 1022",
                 "Считыватель: 2, Зона_Contact_ID: 1023", "Выход: 1, Зона_Contact_ID: 2047",
                 "Выход: 2, Зона_Contact_ID: 2048"}),
        {"devCid={}", "shCid={258: 999}", "rdCid={257: 1022}", "exCid={257: 2047}"});
    row("device Contact ID zone 999", device1({"Состояние прибора с адресом: 1, Зона_Contact_ID: 999"}),
        {"devCid={1: 999}"});
    // Rename scenarios must exist for zones and readers alike. An undefined control scenario is
    // dropped for the device and the zone but kept for the reader and the relay.
    row("undefined scenarios",
        device1({"Адрес: 2, Тип_прибора: 4, Сценарий_упр: 9", "Шлейф: 1, Сценарий_пер: 2, Сценарий_упр: 9",
                 "Считыватель: 1, Сценарий_пер: 2, Сценарий_упр: 9", "Реле: 1, Сценарий_упр: 9"}),
        {"devControl={}", "shControl={}", "shCustomEvents={}", "rdCustomEvents={}", "rdControl={513: 9}",
         "rlScenario={513: 9}"});
    // Сценарий_упр has precedence over Сценарий. When it is empty, the other label's value stays.
    row("relay scenario labels",
        device1({"Реле: 1, Сценарий: 4, Сценарий_упр: 5", "Реле: 2, Сценарий: 6, Сценарий_упр:"}),
        {"rlScenario={257: 5, 258: 6}"});
    // The delay and the time belong to the program, so without a readable program the relay keeps
    // neither.
    row("relay without a program",
        device1({"Реле: 1, Программа: x, Задержка включения: 1.0, Время управления: 2.0"}),
        {"devRl={1: [1]}", "rlProgram={}", "rlDelay={}", "rlTime={}"});
    // Seconds are multiplied by 8 and rounded: 2.05 gives 16.4 and becomes 16, 0.0625 gives 0.5
    // and becomes 1. The longest time, 8191.875, gives 65535 and just fits 16 bits. Program 256 is
    // out of range, so relay 4 loses its delay as well.
    row("relay times are decimal seconds",
        device1({"Реле: 1, Программа: 0, Задержка включения: 1.5, Время управления: 2.05",
                 "Реле: 2, Программа: 1, Задержка включения: 1.500, Время управления: 8191.875",
                 "Реле: 3, Программа: 2, Задержка включения: 0.0625, Время управления: 3",
                 "Реле: 4, Программа: 256, Задержка включения: 1.0"}),
        {"rlProgram={257: 0, 258: 1, 259: 2}", "rlDelay={257: 12, 258: 12, 259: 1}",
         "rlTime={257: 16, 258: 65535, 259: 24}"});
    row("output and relay share a description",
        device1({"Выход: 1, Описание: \"o\"", "Реле: 1, Описание: \"r\""}), {"rlDescr={257: \"r\"}"});
    // The second line repeats output 2 under its other label and is dropped, so its type is not
    // stored.
    row("executive device is an output",
        device1({"Исполнительное_устройство: 2, Описание: \"a\"", "Выход: 2, Тип_выхода: 5"}),
        {"devEx={1: [2]}", "devActuator={1: [2]}", "exType={}", "rlDescr={258: \"a\"}"});
    // Type 0 is a real value for an output and is stored, while 256 is left out. Output 128 is
    // refused although zones and channels go up to 255.
    row("output types", device1({"Выход: 1, Тип_выхода: 0", "Выход: 2, Тип_выхода: 256", "Выход: 128"}),
        {"exType={257: 0}", "devEx={1: [1, 2]}"});
    // Relay 1 has a control scenario and keeps the undefined partition 7, once. Relay 2 has none,
    // so 7 is dropped and 1 is stored.
    row("relay partitions",
        device1({"Реле: 1, Сценарий_упр: 3", "Раздел: 7", "Раздел: 7", "Реле: 2", "Раздел: 7", "Раздел: 1",
                 "Раздел: 1"}),
        {"rlParts={257: [7], 258: [1]}"});
    // A repeated or refused relay, and also a new device line, ends the list of the relay before
    // it. Partition 2 must therefore not reach relay 1.
    row("partitions after a refused relay",
        device1({"Реле: 1", "Раздел: 1", "Реле: 1", "Раздел: 2", "Адрес: 2, Тип_прибора: 4", "Раздел: 2",
                 "Реле: 0", "Раздел: 2"}),
        {"rlParts={257: [1]}", "devRl={1: [1]}"});
    // A version of 700.00 would be 70000 hundredths, which does not fit 16 bits, so 0 is stored. A
    // plain 3 counts as 3.00.
    row("device versions",
        device1({"Адрес: 2, Тип_прибора: 4, Версия: 5.20", "Адрес: 3, Тип_прибора: 4, Версия: 5.11",
                 "Адрес: 4, Тип_прибора: 4, Версия: 700.00", "Адрес: 5, Тип_прибора: 4, Версия: 3"}),
        {"devVersion={1: 0, 2: 520, 3: 511, 4: 0, 5: 300}"});
    // Binding 300 does not fit a byte and is left out, while 0 is a valid value and gets an entry.
    row("reader bindings",
        device1({"Адрес: 2, Тип_прибора: 4, Привязка_1_считывателя: 300, Привязка_2_считывателя: 0"}),
        {"devRd1={}", "devRd2={2: 0}"});
    row("channels",
        device1({"Канал_передачи_извещений: 1, Раздел: 7, Описание: \"c\"", "Канал_передачи_извещений: 1",
                 "Канал_передачи_извещений: 0", "Канал_передачи_извещений: 255, Раздел: 2"}),
        {"devChannel={1: [1, 255]}", "channelPart={511: 2}", "channelDescr={257: \"c\"}"});

    // Zone delays, event transmission, control binding and scenarios.
    row("zone delays",
        device1({"Шлейф: 1", "[Временные зоны]", "Адрес: 1, Шлейф: 1, Задержка: 10",
                 "Адрес: 1, Шлейф: 2, Задержка: 10", "Адрес: 1, Шлейф: 1, Задержка: 0",
                 "Адрес: 1, Шлейф: 1, Задержка: 256", "Адрес: 257, Шлейф: 1, Задержка: 5"}),
        {"shDelay={257: 10}"});
    // Among valid delays the last one counts. In the row above, the later lines with 0 and 256 are
    // out of range and leave the earlier 10 in place.
    row("a later zone delay replaces",
        device1({"Шлейф: 1", "[Временные зоны]", "Адрес: 1, Шлейф: 1, Задержка: 10",
                 "Адрес: 1, Шлейф: 1, Задержка: 20"}),
        {"shDelay={257: 20}"});
    // Device 9 does not exist, so the lines below it are dropped. If they were still counted for
    // device 1, its events would go out for partition 2 and group 10 as well.
    row("partitions after a refused event address",
        device1({"[Передача событий]", "Адрес: 1, События: Пожары", "Раздел: 1", "Адрес: 9, События: Тревоги",
                 "Раздел: 2", "Группа_разделов: 10"}),
        {"devEventMask={1: 1}", "devEventParts={1: [1]}", "devEventGParts={}"});
    row("a refused event address first", device1({"[Передача событий]", "Адрес: 9", "Раздел: 1"}),
        {"devEventParts={}", "devEventMask={}"});
    // Нет becomes partition 0, and this list stores a repeated partition once.
    row("Нет under the printer",
        device1({"[Передача событий]", "Принтер, События:", "Раздел: Нет", "Раздел: Нет", "Раздел: 1",
                 "Раздел: 1"}),
        {"printerParts=[0, 1]"});
    // Нет is accepted only before the first partition. After partition 1 it would contradict the
    // list and is ignored.
    row("Нет after a partition",
        device1(
            {"[Передача событий]", "Принтер, События:", "Раздел: 1", "Раздел: Нет", "Группа_разделов: 0"}),
        {"printerParts=[1]", "printerGParts=[]"});
    row("lines under the console entry",
        device1({"[Передача событий]", "Пульт, События: Пожары", "Раздел: 1", "Группа_разделов: 10"}),
        {"printerParts=[]", "devEventParts={}", "eventMaskPKU=1"});
    // The bits are 1 for Пожары and 0x180 for Реле and Доступ, in total 385.
    row("event classes in any order", device1({"[Передача событий]", "Пульт, События: Реле;Пожары  Доступ"}),
        {"eventMaskPKU=385"});
    // The names must match in letter case and in full: the plural Тревоги is a class, the singular
    // here is not.
    row("misspelt event classes", device1({"[Передача событий]", "Принтер, События: пожары, Тревога"}),
        {"eventMaskPrinter=0"});
    // The lines below the unknown device 9 are dropped. The console then gets partition 1 once,
    // and the undefined partition 7 is left out.
    row("control binding",
        device1({"[Привязка управления]", "Адрес: 9", "Раздел: 1", "Пульт:", "Раздел: 1", "Раздел: 1",
                 "Группа_разделов: 10", "Раздел: 7", "Адрес: 1", "Раздел: 2"}),
        {"devControlParts={0: [1], 1: [2]}", "devControlGParts={0: [10]}"});
    // Events run from 0 to 3, because event 4 of scenario 1 would take key 8, which belongs to
    // scenario 2. Event 2 is kept with its bad values replaced: an unknown group counts as 7 and
    // an unknown format as 0, giving 28, and sound 300 becomes 0. Events below the refused
    // scenarios 31 and x are dropped.
    row("rename events",
        {"[Сценарии переименования событий]", "Сценарий: 1", "Событие: 4", "Событие: -1",
         "Событие: 2, Группа: \"Нет такой\", Формат: \"Нет такого\", Звук: 300, Тревожность: 2",
         "Сценарий: 31", "Событие: 0", "Сценарий: x", "Событие: 1"},
        {"customEventAttr={6: 28}", "customEventBase={6: 256}", "customEventSound={6: 2}",
         "customEventText={6: \"\"}"});
    row("a later rename event replaces",
        {"[Сценарии переименования событий]", "Сценарий: 0",
         "Событие: 0, Описание: \"a\", Группа: \"Пожары\"",
         "Событие: 0, Описание: \"b\", Группа: \"Доступ\", Формат: \"Название раздела\""},
        {"customEventText={0: \"b\"}", "customEventAttr={0: 29}"});
    // The repeated scenario is refused with its steps and conditions, unlike a repeated partition
    // group, whose lines are still added to the first one.
    row("steps after a repeated scenario number",
        {"[Сценарии управления]", "Сценарий_упр: 3, Тип: \"управление реле\"", "Шаг: \"a\"",
         "Сценарий_упр: 3, Тип: \"речевое оповещение\"", "Шаг: \"b\"", "Разрешающее условие", "Разделы: 1"},
        {"controlSteps={3: [0]}", "stepName={768: \"a\"}", "controlType={3: 1}", "stepAllowParts={}"});
    row("scenario 255 refused", {"[Сценарии управления]", "Сценарий_упр: 255", "Шаг: \"x\""},
        {"controlSteps={}", "controlType={}"});
    row("unknown scenario type", {"[Сценарии управления]", "Сценарий_упр: 4, Тип: \"Нет такого\""},
        {"controlType={4: 0}", "controlInit={}"});
    row("conditions before the first step",
        devicePrelude() + QStringList{"Разрешающее условие", "Состояния: \"Взят\"", "Шаг: \"a\""},
        {"stepAllowStates={}", "controlSteps={3: [0]}"});
    // A group in first place ends the list, while in the next row a group after partitions is kept
    // like one of them.
    row("group first keeps only it", step3({"Разрешающее условие", "Разделы: 10, 1"}),
        {"stepAllowParts={768: [10]}"});
    row("partitions lose unknown numbers", step3({"Запрещающее условие", "Разделы: 1, 7, 2, 7, 10, x"}),
        {"stepDenyParts={768: [1, 2, 10]}"});
    // The two kinds of condition differ when nothing valid remains: states leave no entry, while
    // partitions leave an entry with an empty list.
    row("states all unknown store nothing, partitions all refused store an empty list",
        step3({"Разрешающее условие", "Состояния: \"Нет такого\"", "Разделы: 7"}),
        {"stepAllowStates={}", "stepAllowParts={768: []}"});
    // The second line of states replaces the first and keeps its own order. The refused group 0
    // does not wipe out group 10.
    row("a later condition replaces",
        step3({"Запрещающее условие", "Группа_разделов: 10, 1", "Группа_разделов: 0", "Состояния: \"Взят\"",
               "Состояния: \"Снят\", \"Взят\""}),
        {"stepDenyParts={768: [10]}",
         "stepDenyStates={768: [" + QString::number(pultcfgStateNames().key(QStringLiteral("Снят"))) + ", " +
             QString::number(pultcfgStateNames().key(QStringLiteral("Взят"))) + "]}"});
    // 2.05 seconds gives 16.4 and is stored as 16. The time 2 of the first step, written without a
    // fraction, leaves no entry, whereas on a relay line a plain 3 gives 24.
    row("relay step times are decimal seconds",
        devicePrelude() + QStringList{"Шаг: \"a\", Задержка включения: 1.5, Время управления: 2",
                                      "Шаг: \"b\", Задержка включения: 2.05, Время управления: 0.125"},
        {"stepDelay={768: 12, 769: 16}", "stepTime={769: 1}"});
    // Values above the limit are treated differently: program 256 is dropped, but mask 300 is
    // lowered to 64.
    row("relay step program and blink mask",
        devicePrelude() + QStringList{"Шаг: \"a\", Программа: 256, Маска мигания: 300",
                                      "Шаг: \"b\", Программа: 255, Маска мигания: 64"},
        {"stepProgram={769: 255}", "stepBlink={768: 64, 769: 64}"});
    // Message numbers are brought into the range 1 to 64, so 0 becomes 1 and 70 becomes 64. A
    // program on a voice step has no effect: the third step holds 63 and not 5.
    row("voice message numbers",
        {"[Сценарии управления]", "Сценарий_упр: 5, Тип: \"речевое оповещение\"",
         "Шаг: \"a\", Номер сообщения: 0", "Шаг: \"b\", Номер сообщения: 70",
         "Шаг: \"c\", Номер сообщения: 63, Программа: 5"},
        {"stepProgram={1280: 1, 1281: 64, 1282: 63}"});
    // An access step has no delay, so the one given is ignored. The initial program 300 is out of
    // range and is stored as 0, where a step or relay would have no entry.
    row("access step: the message number replaces the program",
        {"[Сценарии управления]", "Сценарий_упр: 7, Тип: \"управление доступом\", Исх. программа упр.: 300",
         "Шаг: \"a\", Программа: 5, Номер сообщения: 9", "Шаг: \"b\", Программа: 5, Задержка включения: 1.0"},
        {"stepProgram={1792: 9, 1793: 5}", "stepDelay={}", "controlInit={7: 0}"});

    // A scenario holds 90 steps, numbered 0 to 89. The 91st is refused, and the conditions after
    // it must not fall back to step 89. The expected list is built in the same loop and then loses
    // its last number.
    QStringList many = devicePrelude();
    QStringList steps;
    for (int i = 0; i < 91; ++i) {
        many.append(QStringLiteral("Шаг: \"%1\"").arg(i));
        steps.append(QString::number(i));
    }
    steps.removeLast();
    many += QStringList{"Разрешающее условие", "Состояния: \"Взят\"", "Разделы: 1"};
    row("conditions after a refused 91st step", many,
        {"controlSteps={3: [" + steps.join(QStringLiteral(", ")) + "]}", "stepAllowStates={}",
         "stepAllowParts={}"});
}

void TestPultcfgImport::edgeCases()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    pultcfg cfg;
    QVERIFY(PultcfgFiles::import(cfg, dir.path(), lines));
    checkFields(cfg, expected);
}

void TestPultcfgImport::badFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QString noVersion = QStringLiteral("Нет раздела \"[Версия пульта V3000]\" с версией выше 0");
    const QStringList sections{QStringLiteral("[Разделы]"), QStringLiteral("Раздел: 1")};

    QTest::newRow("empty file") << QByteArray() << noVersion;
    QTest::newRow("no header") << PultcfgFiles::encode(
                                      {QStringLiteral("Раздел: 1"), QStringLiteral("привет")})
                               << noVersion;
    QTest::newRow("no version section") << PultcfgFiles::encode(sections) << noVersion;
    QTest::newRow("version 0") << PultcfgFiles::encode(PultcfgFiles::header(QStringLiteral("0.00")) +
                                                       sections)
                               << noVersion;
    QTest::newRow("version over 16 bits")
        << PultcfgFiles::encode(PultcfgFiles::header(QStringLiteral("700.00")) + sections) << noVersion;
    // The header alone is not enough. The partitions section follows at once, so no version has
    // been read when the version section ends.
    QTest::newRow("version section without a version line")
        << PultcfgFiles::encode(QStringList{QStringLiteral("[Версия пульта V3000]")} + sections) << noVersion;
    QStringList cyrillic = PultcfgFiles::header();
    cyrillic[2] = QStringLiteral("[Версия пульта В3000]");
    QTest::newRow("Cyrillic letter in the version header")
        << PultcfgFiles::encode(cyrillic + sections) << noVersion;

    // A PultCfg text saved in UTF-8 (by an editor) is named as such; text that only happens to be valid
    // UTF-8 (no Cyrillic in it, or Windows-1251 bytes) is not.
    const QString wrongEncoding =
        QStringLiteral("Файл записан в кодировке UTF-8, а файл pultcfg должен быть в кодировке Windows-1251");
    const QByteArray utf8 =
        (PultcfgFiles::header() + sections).join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    QTest::newRow("UTF-8") << utf8 << wrongEncoding;
    QTest::newRow("UTF-8 with a byte-order mark") << "\xEF\xBB\xBF" + utf8 << wrongEncoding;
    // Splitting at CR and joining again removes the CR bytes and leaves LF alone.
    QTest::newRow("UTF-8 with LF line ends") << utf8.split('\r').join() << wrongEncoding;
    // One byte that cannot occur in UTF-8 makes the whole text invalid as UTF-8, so the file is
    // read as Windows-1251 and fails for lack of a version.
    QTest::newRow("UTF-8 but a stray byte") << utf8 + "\xC0\r\n" << noVersion;
    QTest::newRow("UTF-8 cut inside a letter") << utf8 + "\xD0" << noVersion;
    QTest::newRow("ASCII only") << QByteArray("[Version]\r\nVersion: 2.15\r\n") << noVersion;

    // A text saved in UTF-16 is named as such, before its NUL bytes would be.
    const QString text =
        (PultcfgFiles::header() + sections).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    const QString utf16 = QStringLiteral(
        "Файл записан в кодировке UTF-16, а файл pultcfg должен быть в кодировке Windows-1251");
    // encode() returns a helper object that is turned into bytes on demand. The explicit
    // conversion is needed because a row stores the type it is given, and that has to match the
    // QByteArray column.
    QTest::newRow("UTF-16 LE") << QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom)
                                      .encode(text)
                                      .
                                      operator QByteArray()
                               << utf16;
    QTest::newRow("UTF-16 BE") << QStringEncoder(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom)
                                      .encode(text)
                                      .
                                      operator QByteArray()
                               << utf16;
    // Without a byte-order mark: the NUL bytes of the Latin letters, digits, blanks and line ends stand on
    // one side of every 16-bit unit (the Cyrillic letters have 04 there).
    QTest::newRow("UTF-16 LE without a byte-order mark")
        << QStringEncoder(QStringEncoder::Utf16LE).encode(text).operator QByteArray() << utf16;
    QTest::newRow("UTF-16 BE without a byte-order mark")
        << QStringEncoder(QStringEncoder::Utf16BE).encode(text).operator QByteArray() << utf16;
    // The length 3 is passed because the literal would otherwise end at its first byte. The pair
    // 00 0D could start a UTF-16 text, but the rest of the file does not fit that, so the NUL byte
    // is what gets named.
    QTest::newRow("a NUL byte first, then CR LF")
        << QByteArray("\0\r\n", 3) + PultcfgFiles::encode(PultcfgFiles::header())
        << QStringLiteral("Строка 1 содержит нулевой байт");
    // The letters яю are the bytes FF FE in Windows-1251, the same as the UTF-16 LE byte-order
    // mark. The mark alone must not decide the encoding.
    QTest::newRow("Windows-1251 starting with the same bytes")
        << PultcfgFiles::encode({QStringLiteral("яю"), QStringLiteral("Раздел: 1")}) << noVersion;

    QByteArray nul = PultcfgFiles::encode(PultcfgFiles::header() + sections);
    nul.insert(nul.size() - 3, '\0');
    QTest::newRow("NUL byte") << nul << QStringLiteral("Строка 8 содержит нулевой байт");
    QByteArray huge = PultcfgFiles::encode(PultcfgFiles::header() + sections);
    huge += "Раздел: 2, Описание: \"" + QByteArray(10 * 1024 * 1024, 'x') + "\"\r\n";
    QTest::newRow("10 MB line") << huge << QStringLiteral("Строка 9 длиннее 65536 байт");
    // The line has no line end either, but its length is the reason that must be named.
    QByteArray long1 = PultcfgFiles::encode(PultcfgFiles::header());
    long1 += QByteArray(pultcfg::maxLineBytes + 1, 'x');
    QTest::newRow("last line one byte over") << long1 << QStringLiteral("Строка 7 длиннее 65536 байт");

    // Cut before its version was read: named as cut, not as a file without a version.
    const QString cut =
        QStringLiteral("Файл обрезан: строка %1 обрывается без конца строки, а версии пульта в "
                       "разделе \"[Версия пульта V3000]\" перед ней нет");
    // The rows below rely on the order of the header lines: the title, a blank line, the version
    // header, a blank line and then the version line, which is number 5.
    const QStringList head = PultcfgFiles::header();
    QTest::newRow("cut inside the version line")
        << PultcfgFiles::encode(head.mid(0, 4) + QStringList{QStringLiteral("Версия: 2")}).chopped(2)
        << cut.arg(5);
    QTest::newRow("cut inside the version header")
        << PultcfgFiles::encode(head.mid(0, 2) + QStringList{QStringLiteral("[Версия пу")}).chopped(2)
        << cut.arg(3);
    QTest::newRow("cut at the end of the version header")
        << PultcfgFiles::encode(head.mid(0, 3)).chopped(2) << cut.arg(3);
    QTest::newRow("cut inside the title")
        << PultcfgFiles::encode({QStringLiteral("Конфигурация пу")}).chopped(2) << cut.arg(1);
    // Cut at a line end before the version: named as cut, not as a file without its version section.
    const QString cutAfter = QStringLiteral("Файл обрезан: он кончается после строки %1, а версии пульта в "
                                            "разделе \"[Версия пульта V3000]\" в нём нет");
    QTest::newRow("cut right after the version header")
        << PultcfgFiles::encode(head.mid(0, 3)) << cutAfter.arg(3);
    QTest::newRow("cut after the version header and a blank line")
        << PultcfgFiles::encode(head.mid(0, 4)) + "  \r\n\x1A" << cutAfter.arg(3);
    QTest::newRow("cut after the title") << PultcfgFiles::encode(head.mid(0, 2)) << cutAfter.arg(1);
}

void TestPultcfgImport::badFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = dir.filePath(QStringLiteral("bad.txt"));
    QVERIFY(PultcfgFiles::write(path, bytes));
    const int before = int(journalTexts(QStringLiteral("Info.log")).size());
    pultcfg cfg;
    QVERIFY(!cfg.importText(path));
    // A refused file must leave nothing behind, not even values from lines that were read before
    // the fault was found.
    QCOMPARE(RecordFields::of(cfg, cfg), freshFields());
    const QStringList info = journalTexts(QStringLiteral("Info.log")).mid(before);
    // One refusal gives one log entry, with the reason and the path in a fixed form.
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.constFirst(),
             QStringLiteral("[pultcfg::importText] %1, файл не загружен: %2").arg(reason, path));

    // The same object takes a good file afterwards.
    QVERIFY(
        PultcfgFiles::import(cfg, dir.path(), {QStringLiteral("[Разделы]"), QStringLiteral("Раздел: 4")}));
    QCOMPARE(cfg.partName.keys(), QList<quint16>{4});
}

void TestPultcfgImport::missingFile()
{
    // The messages are caught directly here, and the single one must end with the path so that the
    // user can see which file could not be opened.
    LogCapture capture;
    pultcfg cfg;
    QVERIFY(!cfg.importText(dir.filePath(QStringLiteral("none.txt"))));
    QCOMPARE(RecordFields::of(cfg, cfg), freshFields());
    QCOMPARE(capture.messages(QtInfoMsg).size(), 1);
    QVERIFY(capture.messages(QtInfoMsg).constFirst().endsWith(dir.filePath(QStringLiteral("none.txt"))));
}

void TestPultcfgImport::longestLineIsRead()
{
    // The text around the description takes 23 bytes in Windows-1251, the two quotes included, so
    // the line is exactly as long as the limit allows. The size check below adds 2 for CR LF,
    // which does not count towards the limit.
    const QString description(pultcfg::maxLineBytes - 23, QLatin1Char('x'));
    const QString line = QStringLiteral("Раздел: 1, Описание: \"%1\"").arg(description);
    QCOMPARE(PultcfgFiles::encode({line}).size(), pultcfg::maxLineBytes + 2);
    pultcfg cfg;
    QVERIFY(PultcfgFiles::import(cfg, dir.path(), {QStringLiteral("[Разделы]"), line}));
    QCOMPARE(cfg.partName.value(1), description);
}

// Runs the tests under a QCoreApplication, without a GUI. The include after it brings in the code
// moc generates, which is needed because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestPultcfgImport)
#include "tst_pultcfgimport.moc"
