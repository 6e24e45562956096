#include "KeyHolderFile.h"

#include "AppPaths.h"
#include "CsvFields.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace KeyHolderFile {

namespace {

const QChar byteOrderMark(0xFEFF);

// Files are written in code order: each entry is tried at the map's end first.
void put(QMap<QByteArray, QString> &table, const QByteArray &code, const QString &text)
{
    table.insert(table.cend(), code, text);
}

void takeText(QMap<QByteArray, QString> &table, const QByteArray &code, const QStringList &fields, int index)
{
    if (index >= fields.size())
        return;
    // The line was simplified: only the ends of a field can hold a blank.
    const QString text = fields.at(index).trimmed();
    if (!text.isEmpty())
        put(table, code, text);
}

void readLine(QByteArrayView bytes, bool first, KeyHolders *holders)
{
    QString line = QString::fromUtf8(bytes).simplified();
    if (first && line.startsWith(byteOrderMark))
        line = line.mid(1).simplified();
    const QStringList fields = splitSimplifiedCsvLine(line);
    if (fields.isEmpty())
        return;
    const QByteArray code = fields.at(0).toLatin1().toLower();
    if (code.isEmpty())
        return;
    put(holders->names, code, fields.size() > 1 ? fields.at(1).trimmed() : QString());
    takeText(holders->notes, code, fields, 2);
    takeText(holders->departments, code, fields, 3);
    takeText(holders->positions, code, fields, 4);
    takeText(holders->personnelNumbers, code, fields, 5);
}

// A text field between its quotes: quotes doubled, line breaks made blanks.
QString quoted(const QString &text)
{
    QString field = quoteCsvField(text);
    field.replace(QLatin1Char('\r'), QLatin1Char(' '));
    field.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return field;
}

QString codeField(const QByteArray &code)
{
    QString text = QString::fromLatin1(code);
    // A code read from a quoted field may hold what would cut the line elsewhere when written bare.
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')))
        return QLatin1Char('"') + quoted(text) + QLatin1Char('"');
    return text;
}

} // namespace

QString filePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/KEYS/keys.csv"));
}

void parse(const QByteArray &bytes, KeyHolders *holders)
{
    *holders = KeyHolders();
    qsizetype start = 0;
    bool first = true;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        readLine(QByteArrayView(bytes).sliced(start, end - start), first, holders);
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

QByteArray encode(const KeyHolders &holders)
{
    QString text;
    for (auto it = holders.names.cbegin(); it != holders.names.cend(); ++it) {
        const QByteArray &code = it.key();
        text += codeField(code) + QStringLiteral(",\"") + quoted(it.value()) + QStringLiteral("\",\"") +
                quoted(holders.notes.value(code)) + QStringLiteral("\",\"") +
                quoted(holders.departments.value(code)) + QStringLiteral("\",\"") +
                quoted(holders.positions.value(code)) + QStringLiteral("\",\"") +
                quoted(holders.personnelNumbers.value(code)) + QStringLiteral("\"\n");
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
