// The frame of the text, the sections "[Версия пульта V3000]", "[Типы_приборов]" and "[Пульт]", and the
// shared pieces; the other sections are written in PultcfgWriterDevices.cpp, PultcfgWriterAccess.cpp
// and PultcfgWriterScenarios.cpp.

#include "PultcfgWriter.h"

#include "PultcfgFieldLine.h"
#include "PultcfgVocabulary.h"
#include "pultcfg.h"

namespace {

// Shown for a line break in the list of changed texts.
QString visible(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\\n"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\n"));
}

} // namespace

PultcfgWriter::PultcfgWriter(const pultcfg &record) : r(record) {}

QByteArray PultcfgWriter::bytes()
{
    out.setDevice(nullptr);
    // Room for the whole text up front (steps and their conditions make most of a large one), so the
    // text is not copied as it grows.
    qsizetype steps = 0;
    for (const QList<quint8> &list : r.controlSteps)
        steps += list.size();
    build(4096 + steps * 384 + r.devType.size() * 2048 + r.pwdType.size() * 128 + r.levelName.size() * 512 +
          (r.partName.size() + r.gpartName.size()) * 64);
    return out.take();
}

bool PultcfgWriter::write(QIODevice &device)
{
    out.setDevice(&device);
    build(PultcfgOutText::chunkSize);
    const bool written = out.flush();
    out.setDevice(nullptr);
    return written;
}

void PultcfgWriter::build(qsizetype reserve)
{
    out.clear();
    escaped.clear();
    unencodable.clear();
    out.reserve(reserve);
    out += pultcfgTitle();
    out += QStringLiteral("\r\n\r\n");
    // The sections in pultcfgExportOrder.
    writeVersion();
    writeDeviceTypes();
    writeConsole();
    writeDevices();
    writeLevels();
    writePasswords();
    writePartitions();
    writeGroups();
    writeZoneDelays();
    writeEventTransmission();
    writeControlBinding();
    writeRenameScenarios();
    writeControlScenarios();
}

QString PultcfgWriter::outText(const QString &text)
{
    QString written = text;
    bool changed = false;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QChar c = written.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            written[i] = QLatin1Char(' ');
            changed = true;
        } else if (c == QLatin1Char('"')) {
            // The reader takes a double quote before a comma for the end of the text.
            qsizetype next = i + 1;
            while (next < written.size() && written.at(next) == QLatin1Char(' '))
                ++next;
            if (next < written.size() && written.at(next) == QLatin1Char(',')) {
                written[i] = QLatin1Char('\'');
                changed = true;
            }
        }
    }
    if (changed)
        escaped.append(QStringLiteral("\"%1\" -> \"%2\"").arg(visible(text), written));
    if (!windows1251Holds(written))
        unencodable.append(QStringLiteral("\"%1\"").arg(written));
    return written;
}

QString PultcfgWriter::quoted(const QString &text)
{
    return QLatin1String(" \"") + outText(text) + QLatin1Char('"');
}

void PultcfgWriter::header(quint8 section, bool emptyLineAfter)
{
    out += pultcfgSectionHeader(section);
    endLine();
    if (emptyLineAfter)
        endLine();
}

void PultcfgWriter::padded(const QString &value, int width)
{
    const qsizetype from = out.size();
    out += value;
    fill(from, width);
}

void PultcfgWriter::fill(qsizetype from, int width)
{
    out.fill(from, width);
}

void PultcfgWriter::appendNumber(uint n)
{
    out.appendNumber(n);
}

void PultcfgWriter::appendEighths(quint16 v)
{
    // As pultcfg::eighthsText: seconds, a point, the thousandths without leading zeros.
    appendNumber(v >> 3);
    out += QLatin1Char('.');
    appendNumber((v & 7) * 125);
}

void PultcfgWriter::appendQuoted(const QString &text)
{
    out += QLatin1String(" \"");
    out += outText(text);
    out += QLatin1Char('"');
}

void PultcfgWriter::writeVersion()
{
    header(0);
    out += pultcfgKindWord(0, 0) + QLatin1String(": ") + pultcfg::versionText(r.versionPKU);
    endLine();
    endLine();
}

void PultcfgWriter::writeDeviceTypes()
{
    header(1);
    const QString number = pultcfgLabel(1, 0, 0);
    const QString zones = pultcfgLabel(1, 0, 1);
    const QString relays = pultcfgLabel(1, 0, 2);
    const QString base = pultcfgLabel(1, 0, 3);
    const QString name = pultcfgLabel(1, 0, 4);
    for (auto it = r.typeShCount.cbegin(); it != r.typeShCount.cend(); ++it) {
        const quint8 t = it.key();
        out += number;
        padded(QStringLiteral(" %1,").arg(t), 5);
        out += zones;
        padded(QStringLiteral(" %1,").arg(it.value()), 6);
        out += relays;
        padded(QStringLiteral(" %1,").arg(r.typeRlCount.value(t, 0)), 7);
        // The base type goes by its name, without a blank before it.
        out += base;
        padded(outText(r.typeName.value(r.typeBase.value(t, 0))) + QLatin1Char(','), 13);
        out += name + quoted(r.typeName.value(t));
        endLine();
    }
    endLine();
}

void PultcfgWriter::writeConsole()
{
    header(2);
    const quint8 console = 0;
    PultcfgFieldLine state;
    state.add(r.devCustomEvents.contains(console), QLatin1String("  ") + pultcfgLabel(2, 0, 1),
              QString::number(r.devCustomEvents.value(console)), 5);
    state.add(r.devCid.contains(console), pultcfgLabel(2, 0, 2), QString::number(r.devCid.value(console)), 7);
    state.add(r.devPart.contains(console), pultcfgLabel(2, 0, 3), QString::number(r.devPart.value(console)),
              7);
    const QString description = r.devDescr.value(console);
    state.addQuoted(!description.isEmpty(), pultcfgLabel(2, 0, 4),
                    description.isEmpty() ? QString() : quoted(description));
    if (!state.isEmpty()) {
        out += pultcfgKindWord(2, 0) + QLatin1String(":,  ");
        state.writeTo(out);
        endLine();
    }

    const quint16 keyboard = 0;
    PultcfgFieldLine reader;
    reader.add(r.rdCustomEvents.contains(keyboard), pultcfgLabel(2, 1, 1),
               QString::number(r.rdCustomEvents.value(keyboard)), 5);
    reader.add(r.rdCid.contains(keyboard), pultcfgLabel(2, 1, 2), QString::number(r.rdCid.value(keyboard)),
               7);
    reader.add(r.rdPart.contains(keyboard), pultcfgLabel(2, 1, 3), QString::number(r.rdPart.value(keyboard)),
               6);
    const bool described = r.rdDescr.contains(keyboard);
    reader.addQuoted(described, QLatin1Char(' ') + pultcfgLabel(2, 1, 4),
                     described ? quoted(r.rdDescr.value(keyboard)) : QString());
    // A keyboard without values is written too, or it would be lost on the way back.
    if (!reader.isEmpty() || r.devRd.value(console).contains(0)) {
        out += pultcfgKindWord(2, 1) + QLatin1String(":,    ");
        reader.writeTo(out);
        endLine();
    }
    endLine();
}
