#include "ProgramLogs.h"

bool ProgramLogs::isProgramLog(const QString &fileName)
{
    // Windows opens "Info.log." and "Info.log " as "Info.log", and any case as any other.
    QString name = fileName;
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    static const QString rotation = QStringLiteral(".bak");
    if (name.endsWith(rotation, Qt::CaseInsensitive))
        name.chop(rotation.size());
    for (const QString *log : {&info, &critical, &fatal, &script, &connections, &webSocket, &localChannel,
                               &bridge, &keyChannelTcp, &keyChannelLocal}) {
        if (name.compare(*log, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
