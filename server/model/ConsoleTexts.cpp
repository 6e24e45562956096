/*
 * Chooses a console's type name by version alone; version 0 also gives "В3000".
 */
#include "ConsoleTexts.h"

QString consoleTypeText(quint16 version)
{
    return version < 200 ? QStringLiteral("В3000") : QStringLiteral("В3000М");
}
