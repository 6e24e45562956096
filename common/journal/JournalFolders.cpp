/*
 * Keeps the two folder names as shared state behind one mutex, so readers copy them whole while
 * setNames replaces both in one step, and spells numbers as folder names.
 */
#include "JournalFolders.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex namesMutex;
QString eventsName = QStringLiteral("Events");
QString adcName = QStringLiteral("ADC");

} // namespace

namespace JournalFolders {

QString events()
{
    QMutexLocker lock(&namesMutex);
    return eventsName;
}

QString adc()
{
    QMutexLocker lock(&namesMutex);
    return adcName;
}

void setNames(const QString &events, const QString &adc)
{
    QMutexLocker lock(&namesMutex);
    eventsName = events;
    adcName = adc;
}

QString consoleFolder(quint16 console)
{
    // Console 261 gives 261 & 0xFF = 5 for "P005" and 261 >> 8 = 1 for "A001-P005".
    const QString last = QStringLiteral("P") + threeDigits(console & 0xFF);
    return console >= 256 ? QStringLiteral("A%1-%2").arg(threeDigits(console >> 8), last) : last;
}

QString threeDigits(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

} // namespace JournalFolders
