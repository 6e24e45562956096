// The texts a person sees of a journal record, derived from its columns, the console's configuration
// record and the process-wide name tables, each kept in a bounded per-record cache.
#include "VadazEvent.h"

#include "PackedDateTime.h"
#include "VadazData.h"
#include "VadazStatic.h"

QString VadazEvent::pkuDescription()
{
    // The name is copied into the return value before the lock is released, so the caller's text
    // does not depend on config staying in place.
    QMutexLocker lock(&cacheMutex);
    return config ? config->namePKU : QString();
}

// Two lookups: the unit or device gives a scenario number, then scenario and event code together
// give the custom event's index. 255 means none at both stages. The functions that take a record
// work on one already read; their indexed counterparts add the cache.
quint8 VadazEvent::customEventIndexOf(const EventRecord &r)
{
    if (!config)
        return 255;
    const quint8 ev = r.data.event;
    const quint8 d = r.data.device;
    const quint8 u = r.data.unit;
    const quint16 key = quint16((d << 8) | u);
    int scenario = 255;
    // A loop device with unit 0 is looked up by device number alone, other units by device and
    // unit: device 3, unit 5 gives key 0x0305 (773).
    if (isLoopUnitOf(r))
        scenario = u != 0 ? config->shCustomEvents.value(key, 255) : config->devCustomEvents.value(d, 255);
    else if (isReaderUnitOf(r))
        scenario = config->rdCustomEvents.value(key, 255);
    if (scenario == 255)
        return 255;
    // Scenario in the high byte, event in the low: scenario 2 and event 40 give 552. The map goes
    // from index to this value, so its values are searched and the first match wins.
    const quint16 wanted = quint16((scenario << 8) | ev);
    for (auto it = config->customEventBase.cbegin(); it != config->customEventBase.cend(); ++it) {
        if (it.value() == wanted)
            return it.key();
    }
    return 255;
}

quint8 VadazEvent::customEventIndex(int i)
{
    return cachedValue<quint8>(customEventCache, i, 255, [&] { return customEventIndexOf(recordAt(i)); });
}

quint8 VadazEvent::eventGroupOf(const EventRecord &r)
{
    const quint8 c = customEventIndexOf(r);
    if (c == 255)
        return VadazStatic::nameTables.eventGroups.value(r.data.event, 0);
    // The group number lies above the two low bits of the attribute, and custom groups start at 1:
    // attribute 13 gives 3 + 1 = 4. A missing attribute gives 1, while a standard event absent
    // from the name table gives 0.
    return quint8((config->customEventAttr.value(c, 0) >> 2) + 1);
}

quint8 VadazEvent::eventGroup(int i)
{
    return cachedValue<quint8>(groupCache, i, 0, [&] { return eventGroupOf(recordAt(i)); });
}

QString VadazEvent::cdateText(int i)
{
    return cachedValue<QString>(cdateTextCache, i, QString(), [&] { return packedDateText(cdate(i)); });
}

QString VadazEvent::ctimeText(int i)
{
    return cachedValue<QString>(ctimeTextCache, i, QString(), [&] { return packedTimeText(cdate(i)); });
}

void VadazEvent::appendDateText(QString &out, const EventRecord &r)
{
    // Date and time have separate flags, so one text can carry the asterisk without the other
    // although both come from the same packed value.
    if (r.data.flags & EventFlag::ServerDate)
        out += QLatin1Char('*');
    appendPackedDateText(out, r.data.date);
}

void VadazEvent::appendTimeText(QString &out, const EventRecord &r)
{
    if (r.data.flags & EventFlag::ServerTime)
        out += QLatin1Char('*');
    appendPackedTimeText(out, r.data.date);
}

QString VadazEvent::dateText(int i)
{
    return cachedValue<QString>(dateTextCache, i, QString(), [&] {
        QString text;
        appendDateText(text, recordAt(i));
        return text;
    });
}

QString VadazEvent::timeText(int i)
{
    return cachedValue<QString>(timeTextCache, i, QString(), [&] {
        QString text;
        appendTimeText(text, recordAt(i));
        return text;
    });
}

QString VadazEvent::eventTextOf(const EventRecord &r)
{
    const quint8 c = customEventIndexOf(r);
    // An index other than 255 comes back only when config is set, so config needs no check here.
    if (c != 255)
        return QStringLiteral("*") + config->customEventText.value(c);
    const quint8 ev = r.data.event;
    const auto it = VadazStatic::nameTables.eventTexts.constFind(ev);
    if (it != VadazStatic::nameTables.eventTexts.cend())
        return it.value();
    return QStringLiteral("Неизвестное событие (%1)").arg(ev);
}

QString VadazEvent::eventText(int i)
{
    return cachedValue<QString>(eventTextCache, i, QString(), [&] { return eventTextOf(recordAt(i)); });
}

QString VadazEvent::partTextOf(const EventRecord &r)
{
    return (r.data.flags & EventFlag::PartNumber) ? QString::number(r.data.other1) : QString();
}

QString VadazEvent::partText(int i)
{
    // Checked before the cache so that records without a part take no room in it.
    if (!hasPart(i))
        return QString();
    return cachedValue<QString>(partTextCache, i, QString(), [&] { return partTextOf(recordAt(i)); });
}

QString VadazEvent::descriptionOf(const EventRecord &r)
{
    QString text;
    if ((r.data.flags & EventFlag::PartNumber) && config) {
        const quint16 p = r.data.other1;
        text = config->partName.value(p);
        if (text.isEmpty())
            text = config->gpartName.value(p);
        if (!text.isEmpty())
            text += QLatin1Char(' ');
    }
    const quint8 d = r.data.device;
    if (d == 0) {
        if (!text.isEmpty())
            return text;
        const quint16 version = config ? config->versionPKU : 0;
        // Versions 0 to 199 select the first name, 200 and above the second; without config the
        // version counts as 0. Both values go in through one arg call, so a "%1" inside the
        // console's name is not taken for a placeholder.
        return QStringLiteral("Пульт %1: %2")
            .arg(version < 200 ? QStringLiteral("В3000") : QStringLiteral("В3000М"),
                 config ? config->namePKU : QString());
    }
    const quint8 u = r.data.unit;
    const QString deviceName = config ? config->devDescr.value(d) : QString();
    if (u == 0)
        return text.isEmpty() ? deviceName : text;

    const quint16 key = quint16((d << 8) | u);
    if (isLoopUnitOf(r)) {
        const QString loop = config ? config->shDescr.value(key) : QString();
        if (!loop.isEmpty())
            text += QStringLiteral("(%1)").arg(loop);
    } else if (isRelayUnitOf(r)) {
        QString name = config ? config->rlDescr.value(key) : QString();
        if (text.isEmpty())
            name = deviceName;
        if (!name.isEmpty())
            text += QStringLiteral("<%1> ").arg(name);
        const quint16 prog = r.data.other2;
        if (prog != 0)
            text += QStringLiteral("%1 (%2)").arg(VadazStatic::nameTables.releTexts.value(prog)).arg(prog);
    } else if (isReaderUnitOf(r)) {
        const QString reader = config ? config->rdDescr.value(key) : QString();
        if (!reader.isEmpty())
            text += QStringLiteral("[%1]").arg(reader);
    }
    // The pieces above may leave trailing or doubled spaces, which simplified removes: part "Hall"
    // with loop "Door" ends as "Hall (Door)". If nothing is left, the device name stands in.
    text = text.simplified();
    return text.isEmpty() ? deviceName : text;
}

QString VadazEvent::eventDescription(int i)
{
    return cachedValue<QString>(descriptionCache, i, QString(), [&] { return descriptionOf(recordAt(i)); });
}

QString VadazEvent::addressOf(const EventRecord &r)
{
    const quint8 u = r.data.unit;
    const quint8 d = r.data.device;
    // Device 3 with loop unit 7 gives "ШС 3/7", a unit of no recognised kind just "3/7". With
    // DeviceOnly or unit 0 the result is "Пр 3", or "ПКУ" when the device is 0 too.
    if (!(r.data.flags & EventFlag::DeviceOnly) && u != 0) {
        QString kind;
        if (isLoopUnitOf(r))
            kind = QStringLiteral("ШС ");
        else if (isRelayUnitOf(r))
            kind = QStringLiteral("Рл ");
        else if (isReaderUnitOf(r))
            kind = QStringLiteral("Сч ");
        return kind + QStringLiteral("%1/%2").arg(d).arg(u);
    }
    if (d != 0)
        return QStringLiteral("Пр %1").arg(d);
    return QStringLiteral("ПКУ");
}

QString VadazEvent::eventAddress(int i)
{
    return cachedValue<QString>(addressCache, i, QString(), [&] { return addressOf(recordAt(i)); });
}
