// The import frame, the line parser and the handlers of the version, device types, partitions, groups,
// levels and passwords; the console's and devices' lines are read in pultcfgDevices.cpp, the rest in
// pultcfgScenarios.cpp.

#include "pultcfg.h"

#include "KeyCodeText.h"
#include "PultcfgValues.h"
#include "PultcfgVocabulary.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <iterator>

using PultcfgValues::number;
using PultcfgValues::numberOr0;

namespace {

constexpr int valueCount = 10;
constexpr quint8 noSection = 255;
constexpr int maxPartitions = 511;
constexpr int maxGroups = 128;
constexpr int maxPasswords = 1023;
constexpr quint16 maxPasswordNumber = 2047;
constexpr quint8 maxLevel = 252;

// The sections each of the three passes takes (bit i: section i): device types, partitions and
// groups first; then levels, passwords and both kinds of scenarios; then the console, its devices,
// zone delays, event transmission and control binding, which refer to all of those.
constexpr quint16 passSections[] = {0x0033, 0x18C0, 0x070C};

const QString &standardTypeName()
{
    static const QString name = QStringLiteral("стандартный");
    return name;
}

struct LabelMatch
{
    qsizetype start;
    qsizetype end;
    quint8 position;
};

// Where a quoted value opened at open ends: at a double quote followed, blanks aside, by a comma or the
// line's end; -1 when no quote does.
qsizetype closingQuote(const QString &text, qsizetype open)
{
    for (qsizetype q = text.indexOf(QLatin1Char('"'), open + 1); q >= 0;
         q = text.indexOf(QLatin1Char('"'), q + 1)) {
        qsizetype after = q + 1;
        while (after < text.size() && text.at(after) == QLatin1Char(' '))
            ++after;
        if (after == text.size() || text.at(after) == QLatin1Char(','))
            return q;
    }
    return -1;
}

// A line's labels, without a heap allocation for the few a line has.
using LabelMatches = QVarLengthArray<LabelMatch, 16>;

// The labels of a line, left to right. A label without a colon counts only as the line's first word;
// the others are found anywhere outside quoted values, so a description never supplies a field.
LabelMatches findLabels(const QString &text, const QString &firstWord, const QStringList &labels)
{
    LabelMatches matches;
    qsizetype i = 0;
    for (int k = 0; k < labels.size(); ++k) {
        if (!labels.at(k).endsWith(QLatin1Char(':')) && labels.at(k) == firstWord) {
            matches.append({0, firstWord.size(), quint8(k)});
            i = firstWord.size();
            break;
        }
    }
    const QStringView view(text);
    bool valueStart = true; // only blanks or a comma since the last label or comma
    bool closers = true;    // false once a quote found no closing one: no later quote can
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"') && valueStart && closers) {
            const qsizetype close = closingQuote(text, i);
            closers = close >= 0;
            if (closers) {
                i = close + 1;
                valueStart = false;
                continue;
            }
        }
        int found = -1;
        for (int k = 0; k < labels.size(); ++k) {
            const QString &label = labels.at(k);
            if (!label.isEmpty() && label.at(0) == c && label.endsWith(QLatin1Char(':')) &&
                view.sliced(i).startsWith(label) && (found < 0 || label.size() > labels.at(found).size()))
                found = k;
        }
        if (found >= 0) {
            matches.append({i, i + labels.at(found).size(), quint8(found)});
            i += labels.at(found).size();
            valueStart = true;
            continue;
        }
        if (c == QLatin1Char(','))
            valueStart = true;
        else if (c != QLatin1Char(' '))
            valueStart = false;
        ++i;
    }
    return matches;
}

// A value as the writer puts it: blanks collapsed, one separating comma and the quotes dropped.
QString cleanValue(QStringView piece)
{
    QString value = piece.toString().simplified();
    if (value.endsWith(QLatin1Char(','))) {
        value.chop(1);
        value = value.simplified();
    }
    if (value.endsWith(QLatin1Char('"')))
        value.chop(1);
    if (value.startsWith(QLatin1Char('"')))
        value.remove(0, 1);
    return value;
}

// The bit set of the names the text contains anywhere (any order, any separator).
template <typename Bit> quint16 namesMask(const QString &text, const QStringList &names, Bit bitOf)
{
    quint16 mask = 0;
    for (int k = 0; k < names.size(); ++k) {
        if (text.contains(names.at(k)))
            mask |= quint16(1u << bitOf(k));
    }
    return mask;
}

quint8 rightsOf(const QString &text)
{
    return quint8(namesMask(text, rightsNames(), [](int k) { return k; }));
}

quint16 classesOf(const QString &text)
{
    return namesMask(text, eventClassNames(), eventClassBit);
}

// The first 254 comma-separated parts of a condition list.
QStringList conditionParts(const QString &text)
{
    constexpr int maxParts = 254;
    QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() > maxParts)
        parts.resize(maxParts);
    return parts;
}

QList<quint8> statesOf(const QString &text)
{
    QList<quint8> codes;
    for (const QString &part : conditionParts(text)) {
        QString name = part.simplified();
        if (name.endsWith(QLatin1Char('"')))
            name.chop(1);
        if (name.startsWith(QLatin1Char('"')))
            name.remove(0, 1);
        if (const quint8 code = pultcfgStateCode(name))
            codes.append(code);
    }
    return codes;
}

QList<quint16> numbersOf(const QString &text)
{
    QList<quint16> numbers;
    for (const QString &part : conditionParts(text)) {
        if (const std::optional<quint16> n = number(part, 1, pultcfg::maxPartNumber))
            numbers.append(*n);
    }
    return numbers;
}

quint8 byteOr0(const QString &text)
{
    return quint8(numberOr0(text, 0, 255));
}

// Whether the line, simplified, starts as every section header does.
// Whether a line holds nothing but blanks, control characters (an old editor's end-of-file mark) and
// its line end.
bool blankLine(const QByteArray &line)
{
    return std::all_of(line.cbegin(), line.cend(), [](char c) { return c == ' ' || (c >= 0 && c < ' '); });
}

bool mayBeHeader(const QByteArray &line)
{
    for (const char c : line) {
        if (c != ' ' && (c < '\t' || c > '\r'))
            return c == '[';
    }
    return false;
}

// The file is read in binary: a line ends in LF or CR LF.
qsizetype lineEndSize(const QByteArray &line)
{
    return line.endsWith("\r\n") ? 2 : line.endsWith('\n') ? 1 : 0;
}

// Whether the file, read again from its start, is UTF-8 text holding Cyrillic letters: one saved in the
// wrong encoding, whose section headers never read as the Windows-1251 ones. Lines end in LF, which is
// never inside a UTF-8 sequence, so each line is checked on its own; line is the reading buffer.
bool cyrillicUtf8(QIODevice &device, QByteArray &line)
{
    if (!device.seek(0))
        return false;
    bool cyrillic = false;
    while (!device.atEnd()) {
        const qint64 read = device.readLine(line.data(), line.size());
        if (read <= 0)
            return false;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(QByteArrayView(line.constData(), read));
        if (utf8.hasError())
            return false;
        cyrillic = cyrillic || std::any_of(text.cbegin(), text.cend(),
                                           [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    }
    return cyrillic;
}

// Whether the file's first line is UTF-16 text without a byte-order mark. A Windows-1251 text holds no
// NUL byte; UTF-16 puts one in the high half of every Latin letter, digit, blank and line end (Cyrillic
// letters have 04 there). So the line is UTF-16 when it ends in the LF unit (0A, whose 00 starts the
// next line, little-endian; 00 0A big-endian), all its NUL bytes stand on the same side of the 16-bit
// units, and read as UTF-16 it holds no control character but CR, LF and tab.
bool utf16WithoutMark(QByteArrayView line)
{
    if (!line.endsWith('\n') || !line.contains('\0'))
        return false;
    const bool little = line.size() % 2 == 1;
    QByteArray units = line.toByteArray();
    if (little)
        units.append('\0');
    for (qsizetype i = 0; i < units.size(); ++i) {
        if (units.at(i) == '\0' && (i % 2 == 1) != little)
            return false;
    }
    QStringDecoder utf16(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                         QStringDecoder::Flag::Stateless);
    const QString text = utf16(units);
    return !utf16.hasError() && std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 && c != QLatin1Char('\r') && c != QLatin1Char('\n') &&
               c != QLatin1Char('\t');
    });
}

// The headers of the sections a file lacks (bit i of found: section i read), in index order, each in
// double quotes.
QStringList missingSections(quint16 found)
{
    QStringList missing;
    for (quint8 index = 0; index < quint8(pultcfgSections().size()); ++index) {
        if (!((found >> index) & 1))
            missing.append(QStringLiteral("\"%1\"").arg(pultcfgSectionHeader(index)));
    }
    return missing;
}

} // namespace

void pultcfg::noteUnfinishedLine(const QByteArray &raw, qint64 lineNumber, quint8 section,
                                 quint16 sectionsFound)
{
    QString text;
    simplifiedFromWindows1251(raw, text);
    // Blanks or a control character (an old editor's end-of-file mark) after the last line end cut
    // nothing.
    if (std::all_of(text.cbegin(), text.cend(),
                    [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; }))
        return;
    const auto header = pultcfgSections().constFind(text);
    if (header != pultcfgSections().cend()) {
        section = header.value();
        sectionsFound |= quint16(1u << section);
    }
    // An export starts with the title and the version: a cut there leaves the file without its version.
    cutBeforeVersion = section == 0 || (section == noSection && (pultcfgTitle().startsWith(text) ||
                                                                 pultcfgSectionHeader(0).startsWith(text)));
    constexpr qsizetype shownChars = 80;
    const QString shown = text.size() > shownChars ? text.left(shownChars) + QStringLiteral("…") : text;
    importCut = QStringLiteral("Строка %1 обрывается без конца строки, которым выгрузка заканчивает каждую "
                               "строку: файл, похоже, обрезан.")
                    .arg(lineNumber);
    if (section != noSection)
        importCut += QStringLiteral(" Раздел \"%1\" может быть неполным.").arg(pultcfgSectionHeader(section));
    importCut +=
        QStringLiteral("\n\nСтрока %1 не будет загружена:\n%2").arg(QString::number(lineNumber), shown);
    const QStringList missing = missingSections(sectionsFound);
    if (!missing.isEmpty())
        importCut += QStringLiteral("\n\nВ файле нет разделов: %1.").arg(missing.join(QStringLiteral(", ")));
    cutLine = lineNumber;
}

void pultcfg::noteMissingSections(quint16 sectionsFound)
{
    const QStringList missing = missingSections(sectionsFound);
    if (missing.isEmpty())
        return;
    importMissing = QStringLiteral("В файле нет разделов, которые выгрузка пишет всегда: %1.")
                        .arg(missing.join(QStringLiteral(", ")));
    // An export writes its sections in one order: a file holding only the first of them stopped after
    // the last it holds, at a line end, maybe inside that section.
    qsizetype held = 0;
    while (held < qsizetype(std::size(pultcfgExportOrder)) &&
           ((sectionsFound >> pultcfgExportOrder[held]) & 1))
        ++held;
    if (held == 0 || held != qsizetype(std::size(pultcfgExportOrder) - missing.size()))
        return;
    const QString last = pultcfgSectionHeader(pultcfgExportOrder[held - 1]);
    importMissing += held == 1
                         ? QStringLiteral(" Файл, похоже, обрезан после раздела \"%1\".").arg(last)
                         : QStringLiteral(" Файл, похоже, обрезан после раздела \"%1\", и этот раздел может "
                                          "быть неполным.")
                               .arg(last);
}

pultcfg::pultcfg()
{
    typeName.insert(0, standardTypeName());
}

void pultcfg::reset()
{
    VadazData::clear();
    VadazPaswd::clear();
    typeName.insert(0, standardTypeName());
    currentDevice = 255;
    currentRelay.clear();
    relayAccepted = false;
    currentGroup.clear();
    currentLevel.clear();
    currentRenameScenario.clear();
    currentBindingAddress.clear();
    conditionAllows = 1;
    currentControlScenario = 255;
    stepCount = 0;
    stepAccepted = false;
    currentEventAddress = 0;
    eventTarget = 0;
    baseTypeNames.clear();
}

bool pultcfg::refuse(const QString &name, const QString &reason)
{
    reset();
    importCut.clear();
    importRefusal = reason;
    qInfo("[pultcfg::importText] %s, файл не загружен: %s", qUtf8Printable(reason), qUtf8Printable(name));
    return false;
}

bool pultcfg::importText(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        importRefusal = file.errorString();
        qInfo("[pultcfg::importText] %s: %s", qUtf8Printable(file.errorString()), qUtf8Printable(fileName));
        return false;
    }
    return importText(file, fileName);
}

bool pultcfg::importText(QIODevice &device, const QString &name)
{
    importRefusal.clear();
    importCut.clear();
    importMissing.clear();
    cutBeforeVersion = false;
    const QMap<QString, quint8> &sections = pultcfgSections();
    QByteArray line(maxLineBytes + 3, Qt::Uninitialized); // the longest line, CR LF and a NUL
    QString text;                                         // the line simplified and decoded
    quint16 sectionsFound = 0;                            // bit i: the header of section i was read
    // The first pass's last line holding anything, and whether it is the title or the version header:
    // a file that ends there at a line end was cut before its version.
    qint64 lastTextLine = 0;
    bool endsBeforeVersion = false;
    for (int pass = 0; pass < int(std::size(passSections)); ++pass) {
        if (!device.seek(0))
            return refuse(name, QStringLiteral("Файл не читается с начала"));
        quint8 section = noSection;
        qint64 lineNumber = 0;
        while (!device.atEnd()) {
            // One buffer for every line: a line longer than the limit shows as one without its end.
            const qint64 read = device.readLine(line.data(), line.size());
            ++lineNumber;
            const QByteArray raw = QByteArray::fromRawData(line.constData(), qMax<qint64>(read, 0));
            QString reason;
            if (read <= 0)
                reason = QStringLiteral("Ошибка чтения (%1)").arg(device.errorString());
            // The first pass reads every byte, so the file's own checks are made there, before the
            // first line that depends on another section.
            // A byte-order mark of UTF-16, and the NUL bytes its Latin letters, blanks and line ends
            // carry (a Windows-1251 line may start with "яю", the same two bytes).
            else if (pass == 0 && lineNumber == 1 &&
                     (((raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF")) && raw.contains('\0')) ||
                      utf16WithoutMark(raw)))
                reason =
                    QStringLiteral("Файл записан в кодировке UTF-16, а файл pultcfg должен быть в кодировке "
                                   "Windows-1251");
            else if (pass == 0 && raw.size() - lineEndSize(raw) > maxLineBytes)
                reason = QStringLiteral("Строка %1 длиннее %2 байт").arg(lineNumber).arg(maxLineBytes);
            else if (pass == 0 && raw.contains('\0'))
                reason = QStringLiteral("Строка %1 содержит нулевой байт").arg(lineNumber);
            if (!reason.isEmpty())
                return refuse(name, reason);
            // Only the file's last line can end without a line end (a longer one is refused above). An
            // export ends every line with CR LF: such a line is one cut short, whose values may be cut
            // too (the address 12 read as 1), so it is not read at all.
            if (!raw.endsWith('\n')) {
                if (pass == 0)
                    noteUnfinishedLine(raw, lineNumber, section, sectionsFound);
                if (!importCut.isEmpty())
                    continue;
            }
            if (pass == 0 && !blankLine(raw)) {
                endsBeforeVersion = false;
                if (lastTextLine == 0 && !mayBeHeader(raw)) {
                    simplifiedFromWindows1251(raw, text);
                    endsBeforeVersion = text == pultcfgTitle();
                }
                lastTextLine = lineNumber;
            }
            const bool sectionRead = section != noSection && (passSections[pass] >> section) & 1;
            if (!sectionRead && !mayBeHeader(raw))
                continue; // only a header would change anything
            simplifiedFromWindows1251(raw, text);
            const auto header = sections.constFind(text);
            if (header != sections.cend()) {
                section = header.value();
                sectionsFound |= quint16(1u << section);
                if (pass == 0)
                    endsBeforeVersion = section == 0;
            } else if (sectionRead) {
                parseLine(text, section);
            }
        }
        if (pass == 0) {
            resolveBaseTypes();
            if (versionPKU == 0 && !importCut.isEmpty() && cutBeforeVersion)
                return refuse(name, QStringLiteral("Файл обрезан: строка %1 обрывается без конца строки, а "
                                                   "версии пульта в разделе \"%2\" перед ней нет")
                                        .arg(QString::number(cutLine), pultcfgSectionHeader(0)));
            if (versionPKU == 0 && importCut.isEmpty() && endsBeforeVersion)
                return refuse(name,
                              QStringLiteral("Файл обрезан: он кончается после строки %1, а версии пульта в "
                                             "разделе \"%2\" в нём нет")
                                  .arg(QString::number(lastTextLine), pultcfgSectionHeader(0)));
            if (versionPKU == 0)
                return refuse(
                    name,
                    cyrillicUtf8(device, line)
                        ? QStringLiteral("Файл записан в кодировке UTF-8, а файл pultcfg "
                                         "должен быть в кодировке Windows-1251")
                        : QStringLiteral("Нет раздела \"%1\" с версией выше 0").arg(pultcfgSectionHeader(0)));
        }
    }
    rebuildIndexes();
    if (!importCut.isEmpty()) {
        qInfo("[pultcfg::importText] Строка %lld обрывается без конца строки, файл, похоже, обрезан: %s",
              qlonglong(cutLine), qUtf8Printable(name));
    } else {
        noteMissingSections(sectionsFound);
        if (!importMissing.isEmpty())
            qInfo("[pultcfg::importText] %s: %s", qUtf8Printable(importMissing), qUtf8Printable(name));
    }
    return true;
}

void pultcfg::parseLine(const QString &text, quint8 section)
{
    if (text.isEmpty() || section >= pultcfgKindIndex().size())
        return;
    qsizetype wordEnd = 0;
    while (wordEnd < text.size() && text.at(wordEnd) != QLatin1Char(':') &&
           text.at(wordEnd) != QLatin1Char(','))
        ++wordEnd;
    const QString firstWord = text.left(wordEnd).simplified();
    const auto kind = pultcfgKindIndex().at(section).constFind(firstWord);
    if (kind == pultcfgKindIndex().at(section).cend() ||
        kind.value() >= pultcfgFieldLabels().at(section).size())
        return;

    const LabelMatches matches =
        findLabels(text, firstWord, pultcfgFieldLabels().at(section).at(kind.value()));
    Values x(valueCount);
    for (int k = 0; k < matches.size(); ++k) {
        const qsizetype end = k + 1 < matches.size() ? matches.at(k + 1).start : text.size();
        if (matches.at(k).position < valueCount)
            x[matches.at(k).position] =
                cleanValue(QStringView(text).sliced(matches.at(k).end, end - matches.at(k).end));
    }
    dispatch(section, kind.value(), x);
}

void pultcfg::dispatch(quint8 section, quint8 kind, const Values &x)
{
    switch (section * 16 + kind) {
    case 0x00:
        readVersion(x[0]);
        break;
    case 0x10:
        readDeviceType(x[0], x[1], x[2], x[3], x[4]);
        break;
    case 0x20: // the console's own state
        currentDevice = 0;
        readOwnState(x[1], x[2], x[3], x[4]);
        break;
    case 0x21: // the console's own keyboard
        currentDevice = 0;
        readReader(QStringLiteral("0"), x[1], x[2], x[3], x[4], QString());
        break;
    case 0x30:
        readDevice(x[0], x[1], x[2], x[3], x[4], x[5], x[6]);
        break;
    case 0x31: // the address written in the line is not used: it is the current device's state
        readOwnState(x[1], x[3], x[2], QString());
        break;
    case 0x32:
        readReader(QStringLiteral("0"), x[1], x[3], x[2], x[4], x[5]);
        break;
    case 0x33:
        readReader(x[0], x[1], x[3], x[2], x[4], x[5]);
        break;
    case 0x34:
        readZone(x[0], x[1], x[2], x[3], x[4], x[5], x[6]);
        break;
    case 0x35:
        readOutput(x[0], x[1], x[2], x[3], x[4], x[5]);
        break;
    case 0x36:
        readActuator(x[0], x[1], x[2], x[3], x[4]);
        break;
    case 0x37: // "Сценарий_упр:" wins over the older "Сценарий:"
        currentRelay = x[0];
        readRelay(x[6].isEmpty() ? x[1] : x[6], x[2], x[3], x[4], x[5]);
        break;
    case 0x38:
        readRelayPart(x[0]);
        break;
    case 0x39:
        readChannel(x[0], x[1], x[2]);
        break;
    case 0x40:
        readPart(Partition, x[0], x[1]);
        break;
    case 0x50:
        currentGroup = x[0];
        readPart(Group, currentGroup, x[1]);
        break;
    case 0x51:
        readGroupPart(currentGroup, x[0]);
        break;
    case 0x60:
        currentLevel = x[0];
        readLevel(currentLevel, x[1], x[2]);
        break;
    case 0x61:
        readLevelRights(Partition, currentLevel, x[0], rightsOf(x[1]));
        break;
    case 0x62:
        readLevelRights(Group, currentLevel, x[0], rightsOf(x[1]));
        break;
    case 0x70:
        readPassword(x[0], x[1] == passwordTypeNames().at(1), x[2], x[3], x[4], x[5]);
        break;
    case 0x80:
        readZoneDelay(x[0], x[1], x[2]);
        break;
    case 0x90:
        eventTarget = 0;
        eventMaskPKU = classesOf(x[1]);
        break;
    case 0x91:
        eventTarget = 1;
        eventMaskPrinter = classesOf(x[1]);
        break;
    case 0x92:
        readEventAddress(x[0], classesOf(x[1]));
        break;
    case 0x93:
        readEventPart(Partition, x[0]);
        break;
    case 0x94:
        readEventPart(Group, x[0]);
        break;
    case 0xA0:
        currentBindingAddress = QStringLiteral("0");
        break;
    case 0xA1:
        currentBindingAddress = x[0];
        break;
    case 0xA2:
        readControlBinding(Partition, currentBindingAddress, x[0]);
        break;
    case 0xA3:
        readControlBinding(Group, currentBindingAddress, x[0]);
        break;
    case 0xB0:
        currentRenameScenario = x[0];
        break;
    case 0xB1:
        readRenameEvent(currentRenameScenario, x[0], x[1], pultcfgEventCode(x[2]),
                        eventGroupNames().value(x[3], 7), eventFormatNames().value(x[4], 0), byteOr0(x[5]),
                        byteOr0(x[6]));
        break;
    case 0xC0:
        readControlScenario(x[0], x[1], x[2], byteOr0(x[3]), byteOr0(x[4]));
        break;
    case 0xC1: // "Статус:" is not used
        readStep(x[0], x[1], x[2], x[3], x[4], x[5]);
        break;
    case 0xC2:
        conditionAllows = 1;
        break;
    case 0xC3:
        conditionAllows = 0;
        break;
    case 0xC4:
        if (const QList<quint8> codes = statesOf(x[0]); !codes.isEmpty())
            readStepStates(codes);
        break;
    case 0xC5:
        if (const QList<quint16> numbers = numbersOf(x[0]); !numbers.isEmpty())
            readStepParts(numbers);
        break;
    case 0xC6:
        if (const std::optional<quint16> group =
                number(x[0].section(QLatin1Char(','), 0, 0), 1, maxPartNumber))
            readStepParts({*group});
        break;
    default:
        break;
    }
}

bool pultcfg::partitionExists(quint16 p) const
{
    return partName.contains(p);
}

bool pultcfg::groupExists(quint16 g) const
{
    return gpartName.contains(g);
}

bool pultcfg::renameScenarioExists(quint16 s) const
{
    if (s > 63)
        return false;
    for (quint8 e = 0; e < 4; ++e) {
        if (customEventAttr.contains(quint8(s * 4 + e)))
            return true;
    }
    return false;
}

bool pultcfg::controlScenarioExists(quint16 c) const
{
    return c <= 255 && controlName.contains(quint8(c));
}

void pultcfg::readVersion(const QString &text)
{
    if (const std::optional<quint16> v = PultcfgValues::version(text))
        versionPKU = *v;
}

void pultcfg::readDeviceType(const QString &number, const QString &zones, const QString &relays,
                             const QString &base, const QString &name)
{
    const std::optional<quint16> code = PultcfgValues::number(number, 1, 255);
    if (!code || typeShCount.contains(quint8(*code))) // the first definition of a type wins
        return;
    const quint8 t = quint8(*code);
    typeShCount.insert(t, byteOr0(zones));
    typeRlCount.insert(t, byteOr0(relays));
    typeBase.insert(t, 0);
    baseTypeNames.insert(t, base);
    typeName.insert(t, name.isEmpty() ? QStringLiteral("Пользов. %1").arg(t) : name);
}

// A base type is named, not numbered: it is found among all the types of the section, its own line and
// later lines included, and among the standard type 0.
void pultcfg::resolveBaseTypes()
{
    for (auto it = baseTypeNames.cbegin(); it != baseTypeNames.cend(); ++it) {
        quint8 base = 0;
        for (auto type = typeName.cbegin(); type != typeName.cend(); ++type) {
            if (type.value() == it.value()) {
                base = type.key();
                break;
            }
        }
        typeBase.insert(it.key(), base);
    }
    baseTypeNames.clear();
}

void pultcfg::readPart(Which which, const QString &number, const QString &description)
{
    // Partitions and groups share one number space.
    const std::optional<quint16> n = PultcfgValues::number(number, 1, maxPartNumber);
    if (!n || partitionExists(*n) || groupExists(*n))
        return;
    if (which == Group) {
        if (gpartName.size() < maxGroups)
            gpartName.insert(*n, description);
    } else if (partName.size() < maxPartitions) {
        partName.insert(*n, description);
    }
}

void pultcfg::readGroupPart(const QString &group, const QString &partition)
{
    const std::optional<quint16> g = number(group, 1, maxPartNumber);
    const std::optional<quint16> p = number(partition, 1, maxPartNumber);
    if (g && p && groupExists(*g) && partitionExists(*p))
        gpartParts[*g].append(*p);
}

void pultcfg::readLevel(const QString &number, const QString &description, const QString &style)
{
    const std::optional<quint16> l = PultcfgValues::number(number, 1, maxLevel);
    if (!l || levelName.contains(quint8(*l)))
        return;
    levelName.insert(quint8(*l), description);
    if (const std::optional<quint16> s = PultcfgValues::number(style, 0, 255))
        levelStyle.insert(quint8(*l), quint8(*s));
}

void pultcfg::readLevelRights(Which which, const QString &level, const QString &number, quint8 rights)
{
    const std::optional<quint16> l = PultcfgValues::number(level, 1, 255);
    const std::optional<quint16> n = PultcfgValues::number(number, 1, maxPartNumber);
    if (!l || !levelName.contains(quint8(*l)) || !n)
        return;
    if (which == Partition && partitionExists(*n))
        levelPartRights[quint8(*l)].insert(*n, rights);
    else if (which == Group && groupExists(*n))
        levelGPartRights[quint8(*l)].insert(*n, rights);
}

void pultcfg::readPassword(const QString &number, bool isPassword, const QString &code, const QString &holder,
                           const QString &level, const QString &duress)
{
    const std::optional<quint16> m = PultcfgValues::number(number, 1, maxPasswordNumber);
    if (!m)
        return;
    // An empty code stores none; a code that is neither a key nor a password skips the line.
    const QByteArray key = keyCodeFromText(code.toLatin1());
    if (!code.isEmpty() && key.isEmpty())
        return;
    if (pwdType.size() >= maxPasswords || (!key.isEmpty() && pwdCodes.contains(key)) || pwdType.contains(*m))
        return;
    if (!key.isEmpty())
        pwdCodes.insert(key, *m);
    pwdType.insert(*m, isPassword ? 1 : 0);
    pwdName.insert(*m, holder);
    // Levels 253-255 are the console's own and need no "[Уровни]" entry.
    const std::optional<quint16> l = PultcfgValues::number(level, 1, 255);
    if (l && (*l > maxLevel || levelName.contains(quint8(*l))))
        pwdLevel.insert(*m, quint8(*l));
    if (!duress.isEmpty()) {
        const QByteArray duressKey = keyCodeFromText(duress.toLatin1());
        if (!duressKey.isEmpty())
            pwdDuress.insert(*m, duressKey);
    }
}

QString pultcfg::versionText(quint16 v)
{
    return QStringLiteral("%1.%2").arg(v / 100).arg(v % 100, 2, 10, QLatin1Char('0'));
}

QString pultcfg::eighthsText(quint16 v)
{
    return QStringLiteral("%1.%2").arg(v >> 3).arg((v & 7) * 125);
}

QString pultcfg::eventClassesText(quint16 mask)
{
    QStringList names;
    for (int k = 0; k < eventClassNames().size(); ++k) {
        if (mask & (1u << eventClassBit(k)))
            names.append(eventClassNames().at(k));
    }
    return names.join(QStringLiteral(", "));
}
