#include "EventExport.h"

#include "CsvFields.h"
#include "VadazIEvents.h"

#include <QIODevice>
#include <QTextCodec>

namespace EventExport {

// Bytes gathered before each write.
constexpr int blockBytes = 1 << 20;

bool writeCsv(QIODevice &out, VadazIEvents &journal, const QList<int> &rows, bool utf8)
{
    const QChar separator = utf8 ? QLatin1Char(',') : QLatin1Char(';');
    QTextCodec *codec = QTextCodec::codecForName(utf8 ? "UTF-8" : "Windows-1251");
    if (!codec)
        return false;
    const QString header =
        QStringLiteral("Дата%1Время%1Событие%1Раздел%1Описание%1Адрес%1Хозорган\r\n").arg(separator);
    QByteArray block = codec->fromUnicode(header);
    const QString quote = QStringLiteral("\"");
    const QString between = quote + separator + quote;
    for (const int row : rows) {
        const QString line =
            quote + quoteCsvField(journal.dateText(row)) + between + quoteCsvField(journal.timeText(row)) +
            between + quoteCsvField(journal.eventText(row)) + between + quoteCsvField(journal.partText(row)) +
            between + quoteCsvField(journal.eventDescription(row)) + between +
            quoteCsvField(journal.eventAddress(row)) + between + quoteCsvField(journal.eventUser(row)) +
            QStringLiteral("\"\r\n");
        block += codec->fromUnicode(line);
        if (block.size() >= blockBytes) {
            if (out.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return block.isEmpty() || out.write(block) == block.size();
}

QString clipboardText(VadazIEvents &journal, const QList<int> &rows, bool storedTime)
{
    QString text;
    const QChar tab = QLatin1Char('\t');
    for (const int row : rows) {
        text += journal.dateText(row) + tab + journal.timeText(row) + tab + journal.eventText(row) + tab +
                journal.partText(row) + tab + journal.zoneText(row) + tab + journal.eventDescription(row) +
                tab + journal.eventAddress(row) + tab + journal.eventUser(row);
        if (storedTime)
            text += tab + journal.cdateText(row) + tab + journal.ctimeText(row);
        text += QStringLiteral("\r\n");
    }
    return text;
}

} // namespace EventExport
