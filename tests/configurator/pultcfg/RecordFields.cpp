/*
 * Turns console and password records into maps from field name to text, and compares them. The
 * visit functions hold the lists of fields: each calls a visitor with a name and a member pointer.
 * The visitor from inserter() renders the member with the text() overloads, while those in equal()
 * compare the raw members. A new field therefore needs a line in the matching visit function, plus
 * a text() overload if its type has none. differences() works only on finished maps, whichever
 * function made them.
 */
#include "RecordFields.h"

#include <type_traits>

namespace RecordFields {

namespace {

// The quotes keep an empty string visible as "" and tell the text "5" from the number 5.
QString text(const QString &value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString text(const QByteArray &value)
{
    return QLatin1Char('#') + QString::fromLatin1(value.toHex().toUpper());
}

// Limited to arithmetic types, so strings, lists and maps go to their own overloads. A quint8 is
// promoted to int here, so 65 gives "65" and not the letter A.
template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> QString text(T value)
{
    return QString::number(value);
}

// Calls text() again for each item, so nested lists work too. The order is kept: [1, 2] and [2, 1]
// count as different.
template <typename T> QString text(const QList<T> &list)
{
    QStringList items;
    for (const T &item : list)
        items.append(text(item));
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Stands below the other overloads because map values may be lists, and ordinary lookup in a
// template finds only functions declared above it. QMap walks its keys in ascending order, so the
// text doesn't depend on the order of insertion.
template <typename K, typename V> QString text(const QMap<K, V> &map)
{
    QStringList items;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        items.append(text(it.key()) + QStringLiteral(": ") + text(it.value()));
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Every streamed field of the records, by name and member, in stream order.
template <typename Visit> void visitData(Visit &&visit)
{
    visit("addrRS", &VadazData::addrRS);
    visit("typeConnect", &VadazData::typeConnect);
    visit("baudRate", &VadazData::baudRate);
    visit("portRS", &VadazData::portRS);
    visit("namePKU", &VadazData::namePKU);
    visit("versionPKU", &VadazData::versionPKU);
    visit("typeShCount", &VadazData::typeShCount);
    visit("typeRlCount", &VadazData::typeRlCount);
    visit("typeBase", &VadazData::typeBase);
    visit("typeName", &VadazData::typeName);
    visit("partName", &VadazData::partName);
    visit("gpartName", &VadazData::gpartName);
    visit("gpartParts", &VadazData::gpartParts);
    visit("levelName", &VadazData::levelName);
    visit("levelPartRights", &VadazData::levelPartRights);
    visit("levelGPartRights", &VadazData::levelGPartRights);
    visit("devType", &VadazData::devType);
    visit("devCustomEvents", &VadazData::devCustomEvents);
    visit("devControl", &VadazData::devControl);
    visit("devVersion", &VadazData::devVersion);
    visit("devPart", &VadazData::devPart);
    visit("devCid", &VadazData::devCid);
    visit("devDescr", &VadazData::devDescr);
    visit("devRd", &VadazData::devRd);
    visit("rdCustomEvents", &VadazData::rdCustomEvents);
    visit("extraMap1", &VadazData::extraMap1);
    visit("extraMap2", &VadazData::extraMap2);
    visit("rdDescr", &VadazData::rdDescr);
    visit("devSh", &VadazData::devSh);
    visit("shType", &VadazData::shType);
    visit("shCustomEvents", &VadazData::shCustomEvents);
    visit("shControl", &VadazData::shControl);
    visit("shPart", &VadazData::shPart);
    visit("shCid", &VadazData::shCid);
    visit("shDescr", &VadazData::shDescr);
    visit("shDelay", &VadazData::shDelay);
    visit("devEx", &VadazData::devEx);
    visit("exPart", &VadazData::exPart);
    visit("exCustomEvents", &VadazData::exCustomEvents);
    visit("exCid", &VadazData::exCid);
    visit("devRl", &VadazData::devRl);
    visit("rlScenario", &VadazData::rlScenario);
    visit("rlProgram", &VadazData::rlProgram);
    visit("rlDelay", &VadazData::rlDelay);
    visit("rlTime", &VadazData::rlTime);
    visit("rlDescr", &VadazData::rlDescr);
    visit("rlParts", &VadazData::rlParts);
    visit("eventMaskPKU", &VadazData::eventMaskPKU);
    visit("eventMaskPrinter", &VadazData::eventMaskPrinter);
    visit("printerParts", &VadazData::printerParts);
    visit("printerGParts", &VadazData::printerGParts);
    visit("devEventMask", &VadazData::devEventMask);
    visit("devEventParts", &VadazData::devEventParts);
    visit("devEventGParts", &VadazData::devEventGParts);
    visit("devControlParts", &VadazData::devControlParts);
    visit("devControlGParts", &VadazData::devControlGParts);
    visit("customEventBase", &VadazData::customEventBase);
    visit("customEventText", &VadazData::customEventText);
    visit("customEventAttr", &VadazData::customEventAttr);
    visit("customEventSound", &VadazData::customEventSound);
    visit("controlName", &VadazData::controlName);
    visit("controlType", &VadazData::controlType);
    visit("controlInit", &VadazData::controlInit);
    visit("controlSteps", &VadazData::controlSteps);
    visit("stepName", &VadazData::stepName);
    visit("stepProgram", &VadazData::stepProgram);
    visit("stepBlink", &VadazData::stepBlink);
    visit("stepDelay", &VadazData::stepDelay);
    visit("stepTime", &VadazData::stepTime);
    visit("stepAllowStates", &VadazData::stepAllowStates);
    visit("stepAllowParts", &VadazData::stepAllowParts);
    visit("stepDenyStates", &VadazData::stepDenyStates);
    visit("stepDenyParts", &VadazData::stepDenyParts);
    visit("rdControl", &VadazData::rdControl);
    visit("addressEth", &VadazData::addressEth);
    visit("portEth", &VadazData::portEth);
    visit("pwdPKU", &VadazData::pwdPKU);
    visit("rdPart", &VadazData::rdPart);
    visit("rdCid", &VadazData::rdCid);
    visit("exType", &VadazData::exType);
    visit("devActuator", &VadazData::devActuator);
    visit("levelStyle", &VadazData::levelStyle);
    visit("devRd1", &VadazData::devRd1);
    visit("devRd2", &VadazData::devRd2);
    visit("devChannel", &VadazData::devChannel);
    visit("channelPart", &VadazData::channelPart);
    visit("channelDescr", &VadazData::channelDescr);
}

// None of these names occurs in visitData, which lets of() merge both records into one map without
// overwriting a field.
template <typename Visit> void visitPasswords(Visit &&visit)
{
    visit("pwdCodes", &VadazPaswd::pwdCodes);
    visit("pwdType", &VadazPaswd::pwdType);
    visit("pwdName", &VadazPaswd::pwdName);
    visit("pwdLevel", &VadazPaswd::pwdLevel);
    visit("pwdDuress", &VadazPaswd::pwdDuress);
}

// Kept apart from visitData, so neither equal() nor the check of the streamed field count takes
// the derived maps into account.
template <typename Visit> void visitDerived(Visit &&visit)
{
    visit("partGParts", &VadazData::partGParts);
    visit("partSh", &VadazData::partSh);
    visit("partEx", &VadazData::partEx);
    visit("partRl", &VadazData::partRl);
    visit("partRd", &VadazData::partRd);
    visit("partDev", &VadazData::partDev);
}

// Puts each visited field of the record into fields as its text.
template <typename Record> auto inserter(const Record &r, QMap<QString, QString> &fields)
{
    // The lambda holds references, so the record and the map must outlive the visit. Its auto
    // parameter lets one visitor take member pointers of different types.
    return
        [&r, &fields](const char *name, auto member) { fields.insert(QLatin1String(name), text(r.*member)); };
}

} // namespace

QMap<QString, QString> of(const VadazData &r)
{
    QMap<QString, QString> fields;
    visitData(inserter(r, fields));
    // Names are the map's keys, so a field left out of visitData, or two fields under one name,
    // makes the size fall short of the count. The check runs only in builds with assertions
    // enabled.
    Q_ASSERT(fields.size() == VadazData::streamedFieldCount);
    return fields;
}

QMap<QString, QString> of(const VadazPaswd &r)
{
    QMap<QString, QString> fields;
    visitPasswords(inserter(r, fields));
    return fields;
}

QMap<QString, QString> derivedOf(const VadazData &r)
{
    QMap<QString, QString> fields;
    visitDerived(inserter(r, fields));
    return fields;
}

bool equal(const VadazData &a, const VadazPaswd &aPasswords, const VadazData &b, const VadazPaswd &bPasswords)
{
    bool same = true;
    // Once same is false, && skips the further comparisons, though the visitor is still called for
    // the remaining fields.
    visitData([&](const char *, auto member) { same = same && a.*member == b.*member; });
    visitPasswords(
        [&](const char *, auto member) { same = same && aPasswords.*member == bPasswords.*member; });
    return same;
}

QMap<QString, QString> of(const VadazData &record, const VadazPaswd &passwords)
{
    QMap<QString, QString> fields = of(record);
    fields.insert(of(passwords));
    return fields;
}

QStringList differences(const QMap<QString, QString> &actual, const QMap<QString, QString> &expected)
{
    QStringList out;
    // Joins the names of both maps, so a field found in only one of them is looked at too. Sorting
    // fixes the order of the report.
    QStringList names = actual.keys() + expected.keys();
    names.removeDuplicates();
    names.sort();
    for (const QString &name : std::as_const(names)) {
        // A missing name yields a null string, which differs from any rendered field, since even
        // an empty one has its quotes, # or brackets. The three-argument arg() fills its places in
        // one pass, so a % inside a field's text isn't taken for a place marker.
        if (actual.value(name) != expected.value(name))
            out.append(
                QStringLiteral("%1: %2, expected %3").arg(name, actual.value(name), expected.value(name)));
    }
    return out;
}

} // namespace RecordFields
