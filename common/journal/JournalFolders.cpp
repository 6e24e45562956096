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

} // namespace JournalFolders
