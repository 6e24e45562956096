// The texts a person sees of a journal record, derived from its columns, the console's configuration
// record and the process-wide name tables, each kept in a bounded per-record cache.
#include "VadazEvent.h"

#include "PackedDateTime.h"
#include "VadazData.h"
#include "VadazStatic.h"

QString VadazEvent::pkuDescription()
{
    QMutexLocker lock(&mutex);
    return config ? config->namePKU : QString();
}

quint8 VadazEvent::customEventIndex(int i)
{
    return cachedValue<quint8>(customEventCache, i, 255, [&]() -> quint8 {
        if (!config)
            return 255;
        const quint8 ev = event(i);
        const quint8 d = device(i);
        const quint8 u = unit(i);
        const quint16 key = quint16((d << 8) | u);
        int scenario = 255;
        if (isLoopUnit(i))
            scenario =
                u != 0 ? config->shCustomEvents.value(key, 255) : config->devCustomEvents.value(d, 255);
        else if (isReaderUnit(i))
            scenario = config->rdCustomEvents.value(key, 255);
        if (scenario == 255)
            return 255;
        const quint16 wanted = quint16((scenario << 8) | ev);
        for (auto it = config->customEventBase.cbegin(); it != config->customEventBase.cend(); ++it) {
            if (it.value() == wanted)
                return it.key();
        }
        return 255;
    });
}

quint8 VadazEvent::eventGroup(int i)
{
    return cachedValue<quint8>(groupCache, i, 0, [&]() -> quint8 {
        const quint8 c = customEventIndex(i);
        if (c == 255) {
            return VadazStatic::nameTables.eventGroups.value(event(i), 0);
        }
        return quint8((config->customEventAttr.value(c, 0) >> 2) + 1);
    });
}

QString VadazEvent::cdateText(int i)
{
    return cachedValue<QString>(cdateTextCache, i, QString(), [&] { return packedDateText(cdate(i)); });
}

QString VadazEvent::ctimeText(int i)
{
    return cachedValue<QString>(ctimeTextCache, i, QString(), [&] { return packedTimeText(cdate(i)); });
}

QString VadazEvent::dateText(int i)
{
    return cachedValue<QString>(dateTextCache, i, QString(), [&] {
        return (isServerDate(i) ? QStringLiteral("*") : QString()) + packedDateText(date(i));
    });
}

QString VadazEvent::timeText(int i)
{
    return cachedValue<QString>(timeTextCache, i, QString(), [&] {
        return (isServerTime(i) ? QStringLiteral("*") : QString()) + packedTimeText(date(i));
    });
}

QString VadazEvent::eventText(int i)
{
    return cachedValue<QString>(eventTextCache, i, QString(), [&] {
        const quint8 c = customEventIndex(i);
        if (c != 255)
            return QStringLiteral("*") + config->customEventText.value(c);
        const quint8 ev = event(i);
        const auto it = VadazStatic::nameTables.eventTexts.constFind(ev);
        if (it != VadazStatic::nameTables.eventTexts.cend())
            return it.value();
        return QStringLiteral("Неизвестное событие (%1)").arg(ev);
    });
}

QString VadazEvent::partText(int i)
{
    if (!hasPart(i))
        return QString();
    return cachedValue<QString>(partTextCache, i, QString(), [&] { return QString::number(other1(i)); });
}

QString VadazEvent::eventDescription(int i)
{
    return cachedValue<QString>(descriptionCache, i, QString(), [&]() -> QString {
        QString text;
        if (hasPart(i) && config) {
            const quint16 p = other1(i);
            text = config->partName.value(p);
            if (text.isEmpty())
                text = config->gpartName.value(p);
            if (!text.isEmpty())
                text += QLatin1Char(' ');
        }
        const quint8 d = device(i);
        if (d == 0) {
            if (!text.isEmpty())
                return text;
            const quint16 version = config ? config->versionPKU : 0;
            return QStringLiteral("Пульт %1: %2")
                .arg(version < 200 ? QStringLiteral("В3000") : QStringLiteral("В3000М"),
                     config ? config->namePKU : QString());
        }
        const quint8 u = unit(i);
        const QString deviceName = config ? config->devDescr.value(d) : QString();
        if (u == 0)
            return text.isEmpty() ? deviceName : text;

        const quint16 key = quint16((d << 8) | u);
        if (isLoopUnit(i)) {
            const QString loop = config ? config->shDescr.value(key) : QString();
            if (!loop.isEmpty())
                text += QStringLiteral("(%1)").arg(loop);
        } else if (isRelayUnit(i)) {
            QString name = config ? config->rlDescr.value(key) : QString();
            if (text.isEmpty())
                name = deviceName;
            if (!name.isEmpty())
                text += QStringLiteral("<%1> ").arg(name);
            const quint16 prog = other2(i);
            if (prog != 0) {
                text +=
                    QStringLiteral("%1 (%2)").arg(VadazStatic::nameTables.releTexts.value(prog)).arg(prog);
            }
        } else if (isReaderUnit(i)) {
            const QString reader = config ? config->rdDescr.value(key) : QString();
            if (!reader.isEmpty())
                text += QStringLiteral("[%1]").arg(reader);
        }
        text = text.simplified();
        return text.isEmpty() ? deviceName : text;
    });
}

QString VadazEvent::eventAddress(int i)
{
    return cachedValue<QString>(addressCache, i, QString(), [&] {
        const quint8 u = unit(i);
        const quint8 d = device(i);
        if (!isDeviceOnly(i) && u != 0) {
            QString kind;
            if (isLoopUnit(i))
                kind = QStringLiteral("ШС ");
            else if (isRelayUnit(i))
                kind = QStringLiteral("Рл ");
            else if (isReaderUnit(i))
                kind = QStringLiteral("Сч ");
            return kind + QStringLiteral("%1/%2").arg(d).arg(u);
        }
        if (d != 0)
            return QStringLiteral("Пр %1").arg(d);
        return QStringLiteral("ПКУ");
    });
}
