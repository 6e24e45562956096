#include "RecordFields.h"

#include <type_traits>

namespace RecordFields {

namespace {

QString text(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString text(const QByteArray &value)
{
    return QLatin1Char('#') + QString::fromLatin1(value.toHex().toUpper());
}

template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> QString text(T value)
{
    return QString::number(value);
}

template <typename T> QString text(const QList<T> &list)
{
    QStringList items;
    for (const T &item : list)
        items.append(text(item));
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

template <typename K, typename V> QString text(const QMap<K, V> &map)
{
    QStringList items;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        items.append(text(it.key()) + QStringLiteral(": ") + text(it.value()));
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

#define TORV_FIELD(name) fields.insert(QStringLiteral(#name), text(r.name))

QMap<QString, QString> of(const VadazData &r)
{
    QMap<QString, QString> fields;
    TORV_FIELD(addrRS);
    TORV_FIELD(typeConnect);
    TORV_FIELD(baudRate);
    TORV_FIELD(portRS);
    TORV_FIELD(namePKU);
    TORV_FIELD(versionPKU);
    TORV_FIELD(typeShCount);
    TORV_FIELD(typeRlCount);
    TORV_FIELD(typeBase);
    TORV_FIELD(typeName);
    TORV_FIELD(partName);
    TORV_FIELD(gpartName);
    TORV_FIELD(gpartParts);
    TORV_FIELD(levelName);
    TORV_FIELD(levelPartRights);
    TORV_FIELD(levelGPartRights);
    TORV_FIELD(devType);
    TORV_FIELD(devCustomEvents);
    TORV_FIELD(devControl);
    TORV_FIELD(devVersion);
    TORV_FIELD(devPart);
    TORV_FIELD(devCid);
    TORV_FIELD(devDescr);
    TORV_FIELD(devRd);
    TORV_FIELD(rdCustomEvents);
    TORV_FIELD(extraMap1);
    TORV_FIELD(extraMap2);
    TORV_FIELD(rdDescr);
    TORV_FIELD(devSh);
    TORV_FIELD(shType);
    TORV_FIELD(shCustomEvents);
    TORV_FIELD(shControl);
    TORV_FIELD(shPart);
    TORV_FIELD(shCid);
    TORV_FIELD(shDescr);
    TORV_FIELD(shDelay);
    TORV_FIELD(devEx);
    TORV_FIELD(exPart);
    TORV_FIELD(exCustomEvents);
    TORV_FIELD(exCid);
    TORV_FIELD(devRl);
    TORV_FIELD(rlScenario);
    TORV_FIELD(rlProgram);
    TORV_FIELD(rlDelay);
    TORV_FIELD(rlTime);
    TORV_FIELD(rlDescr);
    TORV_FIELD(rlParts);
    TORV_FIELD(eventMaskPKU);
    TORV_FIELD(eventMaskPrinter);
    TORV_FIELD(printerParts);
    TORV_FIELD(printerGParts);
    TORV_FIELD(devEventMask);
    TORV_FIELD(devEventParts);
    TORV_FIELD(devEventGParts);
    TORV_FIELD(devControlParts);
    TORV_FIELD(devControlGParts);
    TORV_FIELD(customEventBase);
    TORV_FIELD(customEventText);
    TORV_FIELD(customEventAttr);
    TORV_FIELD(customEventSound);
    TORV_FIELD(controlName);
    TORV_FIELD(controlType);
    TORV_FIELD(controlInit);
    TORV_FIELD(controlSteps);
    TORV_FIELD(stepName);
    TORV_FIELD(stepProgram);
    TORV_FIELD(stepBlink);
    TORV_FIELD(stepDelay);
    TORV_FIELD(stepTime);
    TORV_FIELD(stepAllowStates);
    TORV_FIELD(stepAllowParts);
    TORV_FIELD(stepDenyStates);
    TORV_FIELD(stepDenyParts);
    TORV_FIELD(rdControl);
    TORV_FIELD(addressEth);
    TORV_FIELD(portEth);
    TORV_FIELD(pwdPKU);
    TORV_FIELD(rdPart);
    TORV_FIELD(rdCid);
    TORV_FIELD(exType);
    TORV_FIELD(devActuator);
    TORV_FIELD(levelStyle);
    TORV_FIELD(devRd1);
    TORV_FIELD(devRd2);
    TORV_FIELD(devChannel);
    TORV_FIELD(channelPart);
    TORV_FIELD(channelDescr);
    Q_ASSERT(fields.size() == VadazData::streamedFieldCount);
    return fields;
}

QMap<QString, QString> of(const VadazPaswd &r)
{
    QMap<QString, QString> fields;
    TORV_FIELD(pwdCodes);
    TORV_FIELD(pwdType);
    TORV_FIELD(pwdName);
    TORV_FIELD(pwdLevel);
    TORV_FIELD(pwdDuress);
    return fields;
}

QMap<QString, QString> derivedOf(const VadazData &r)
{
    QMap<QString, QString> fields;
    TORV_FIELD(partGParts);
    TORV_FIELD(partSh);
    TORV_FIELD(partEx);
    TORV_FIELD(partRl);
    TORV_FIELD(partRd);
    TORV_FIELD(partDev);
    return fields;
}

#undef TORV_FIELD

QMap<QString, QString> of(const VadazData &record, const VadazPaswd &passwords)
{
    QMap<QString, QString> fields = of(record);
    fields.insert(of(passwords));
    return fields;
}

QStringList differences(const QMap<QString, QString> &actual, const QMap<QString, QString> &expected)
{
    QStringList out;
    QStringList names = actual.keys() + expected.keys();
    names.removeDuplicates();
    names.sort();
    for (const QString &name : std::as_const(names)) {
        if (actual.value(name) != expected.value(name))
            out.append(
                QStringLiteral("%1: %2, expected %3").arg(name, actual.value(name), expected.value(name)));
    }
    return out;
}

} // namespace RecordFields
