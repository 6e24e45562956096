#include "ConsoleTexts.h"

#include "VadazState.h"

QString consoleTypeText(quint16 version)
{
    return version < 200 ? QStringLiteral("В3000") : QStringLiteral("В3000М");
}

QString deviceDescription(const VadazState &console, quint8 address)
{
    if (address == 0)
        return QStringLiteral("ПКУ %1/%2").arg(console.pku >> 8).arg(console.pku & 0xFF);
    return console.devDescr.value(address);
}
