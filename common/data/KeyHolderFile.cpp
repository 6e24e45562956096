#include "KeyHolderFile.h"

#include "CsvFields.h"

#include <QDir>
#include <QFile>
#include <QStringList>

QString KeyHolderFile::filePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("Base/KEYS/keys.csv"));
}

bool KeyHolderFile::read(const QString &path)
{
    holders.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool first = true;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine().simplified()).simplified();
        if (first && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).simplified();
        first = false;
        const QStringList fields = splitCsvLine(line);
        if (fields.isEmpty())
            continue;
        const QByteArray code = fields.at(0).toLatin1().toLower();
        if (code.isEmpty())
            continue;
        Holder &holder = holders[code];
        holder.name = fields.size() > 1 ? fields.at(1).simplified() : QString();
        const auto setIfGiven = [&fields](QString &value, int index) {
            if (fields.size() <= index)
                return;
            const QString text = fields.at(index).simplified();
            if (!text.isEmpty())
                value = text;
        };
        setIfGiven(holder.note, 2);
        setIfGiven(holder.department, 3);
        setIfGiven(holder.position, 4);
        setIfGiven(holder.personnelNumber, 5);
    }
    return true;
}
