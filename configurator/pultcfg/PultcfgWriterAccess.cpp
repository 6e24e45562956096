// The sections "[Уровни]", "[Пароли]", "[Разделы]" and "[Группы разделов]": who may do what on the
// console. Key and password codes go out in clear, as the format needs.

#include "KeyCodeText.h"
#include "PultcfgFieldLine.h"
#include "PultcfgVocabulary.h"
#include "PultcfgWriter.h"
#include "pultcfg.h"

namespace {

// The rights of a rights byte in the order the consoles' program lists them (not the bit order).
QString rightsText(quint8 rights)
{
    // These are bit numbers, and the loop tests them in this sequence, so the sequence alone sets
    // the order of the words. A rights byte of 0x45 has bits 0, 2 and 6 set and gives name 6, then
    // name 0, then name 2.
    static constexpr int order[] = {6, 0, 1, 7, 2, 3, 4, 5};
    QStringList names;
    for (const int bit : order) {
        if (rights & (1u << bit))
            names.append(rightsNames().at(bit));
    }
    // A rights byte of 0 leaves the list empty and gives an empty text, so an entry without rights
    // still has its line, ending after the label and a blank.
    return names.join(QLatin1String(", "));
}

} // namespace

// levelName decides which levels exist in the text: rights stored for a level that is not a key
// there are not written. A level's line is followed by its partition entries and then its group
// entries, indented by two blanks, so the entries belong to the nearest level line above them.
void PultcfgWriter::writeLevels()
{
    header(6);
    const QString level = pultcfgLabel(6, 0, 0);
    const QString text = pultcfgLabel(6, 0, 1);
    const QString style = pultcfgLabel(6, 0, 2);
    const QString part = QLatin1String("  ") + pultcfgLabel(6, 1, 0);
    const QString group = QLatin1String("  ") + pultcfgLabel(6, 2, 0);
    const QString rights = pultcfgLabel(6, 1, 1);
    for (auto it = r.levelName.cbegin(); it != r.levelName.cend(); ++it) {
        const quint8 l = it.key();
        out += level + QLatin1Char(' ') + QString::number(l);
        if (!it.value().isEmpty())
            out += QLatin1String(",    ") + text + quoted(it.value());
        if (r.levelStyle.contains(l))
            out +=
                QLatin1String(",     ") + style + QLatin1Char(' ') + QString::number(r.levelStyle.value(l));
        endLine();
        // False comes first, so partitions precede groups. Both maps have the same shape, number
        // to rights byte, and a level without entries yields an empty map and no lines.
        for (const bool groups : {false, true}) {
            const QMap<quint16, quint8> entries = (groups ? r.levelGPartRights : r.levelPartRights).value(l);
            for (auto e = entries.cbegin(); e != entries.cend(); ++e) {
                out += groups ? group : part;
                padded(QStringLiteral(" %1,").arg(e.key()), 7);
                out += rights + QLatin1Char(' ') + rightsText(e.value());
                endLine();
            }
        }
    }
    endLine();
}

// pwdType decides which numbers are written. pwdCodes runs the other way, from code to number, so
// it is inverted first to find the code of a number.
void PultcfgWriter::writePasswords()
{
    header(7);
    const QString number = pultcfgLabel(7, 0, 0);
    const QString type = pultcfgLabel(7, 0, 1);
    const QString code = pultcfgLabel(7, 0, 2);
    const QString holder = pultcfgLabel(7, 0, 3);
    const QString level = pultcfgLabel(7, 0, 4);
    const QString duress = pultcfgLabel(7, 0, 5);
    // A number's code is the first code, in the codes' order, that names it.
    QMap<quint16, QByteArray> codes;
    for (auto it = r.pwdCodes.cbegin(); it != r.pwdCodes.cend(); ++it) {
        if (!codes.contains(it.value()))
            codes.insert(it.value(), it.key());
    }
    for (auto it = r.pwdType.cbegin(); it != r.pwdType.cend(); ++it) {
        const quint16 n = it.key();
        out += number;
        padded(QStringLiteral(" %1,").arg(n), 6);
        out += type;
        // The name comes from the vocabulary and needs no outText. A type outside the list gives
        // an empty pair of quotes. The fill stands before the next comma: type 0 makes 7
        // characters and gets 4 blanks.
        padded(QStringLiteral(" \"%1\"").arg(passwordTypeNames().value(it.value())), 11);
        out += QLatin1String(", ") + code;
        padded(QLatin1Char(' ') + QString::fromLatin1(keyCodeToText(codes.value(n))), 17);
        const QString name = r.pwdName.value(n);
        if (!name.isEmpty()) {
            out += QLatin1String(", ") + holder;
            padded(quoted(name), 21);
        }
        // Level 0 counts as no level, the same as a missing entry.
        if (const quint8 l = r.pwdLevel.value(n, 0))
            out += QLatin1String(", ") + level + QLatin1Char(' ') + QString::number(l);
        if (r.pwdDuress.contains(n))
            out += QLatin1String(",    ") + duress + QLatin1Char(' ') +
                   QString::fromLatin1(keyCodeToText(r.pwdDuress.value(n)));
        endLine();
    }
    endLine();
}

// A partition goes out when partName has its number, even with an empty name; the line then holds
// the number without a text field.
void PultcfgWriter::writePartitions()
{
    header(4);
    const QString part = pultcfgLabel(4, 0, 0);
    const QString text = pultcfgLabel(4, 0, 1);
    for (auto it = r.partName.cbegin(); it != r.partName.cend(); ++it) {
        PultcfgFieldLine line;
        line.add(true, part, QString::number(it.key()), 7);
        line.addQuoted(!it.value().isEmpty(), text, it.value().isEmpty() ? QString() : quoted(it.value()));
        line.writeTo(out);
        endLine();
    }
    endLine();
}

void PultcfgWriter::writeGroups()
{
    header(5);
    const QString group = pultcfgLabel(5, 0, 0);
    const QString text = pultcfgLabel(5, 0, 1);
    const QString part = QLatin1String("  ") + pultcfgLabel(5, 1, 0) + QLatin1Char(' ');
    for (auto it = r.gpartName.cbegin(); it != r.gpartName.cend(); ++it) {
        PultcfgFieldLine line;
        line.add(true, group, QString::number(it.key()), 7);
        line.addQuoted(!it.value().isEmpty(), text, it.value().isEmpty() ? QString() : quoted(it.value()));
        line.writeTo(out);
        endLine();
        // The members follow their group's line in list order. A group without an entry in
        // gpartParts keeps its own line and has no member lines.
        for (const quint16 p : r.gpartParts.value(it.key())) {
            out += part + QString::number(p);
            endLine();
        }
    }
    endLine();
}
