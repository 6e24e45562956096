/*
 * Answers queries about lists of objects on one console, such as devices, zones, relays and
 * partitions. requestedNumbers turns the request into integers, and objectQuery cuts them to 16
 * bits, fetches one value for each and builds the reply. A function yields either texts or
 * numbers, and that choice decides both the lookup helper and the JSON list type. Device functions
 * further narrow each number to a one-byte address.
 */
#include "WebObjects.h"

#include "DeviceTexts.h"
#include "VadazState.h"
#include "WebReply.h"

using namespace WebReply;

namespace {

// A present device without a state of its own.
constexpr quint16 unknownDeviceState = 152;
// The type of an address the configuration does not hold.
constexpr quint8 unknownDeviceType = 255;

// Decides which lookup objectQuery uses, so it must list the same functions as textValue. A text
// function missing here would go to numberValue and be answered with zeros.
bool isTextFunction(WebFunction function)
{
    switch (function) {
    case WebFunction::GetDeviceDescription:
    case WebFunction::GetDeviceTypeStr:
    case WebFunction::GetShDescription:
    case WebFunction::GetRelayDescription:
    case WebFunction::GetReaderDescription:
    case WebFunction::GetPartDescription:
        return true;
    default:
        return false;
    }
}

bool isDeviceFunction(WebFunction function)
{
    // Relies on the order of the enumeration: the device functions must stay consecutive between
    // these two, or a function placed among them would have its object numbers cut to one byte.
    return int(function) >= int(WebFunction::GetDeviceDescription) &&
           int(function) <= int(WebFunction::GetDevicePowerState);
}

// The device's state code: its own when it is on the line (the console itself once its link is up),
// else 0.
quint16 deviceState(const VadazStateMaps &state, quint8 address)
{
    // Address 0 also counts as present when the console version is nonzero, even if the device
    // types do not list it. A present device without a stored state gives 152, an absent one gives
    // 0.
    if (state.deviceTypes.contains(address) || (address == 0 && state.pkuVersion != 0))
        return state.deviceState.value(address, unknownDeviceState);
    return 0;
}

QString textValue(WebFunction function, const VadazState &console, quint16 object)
{
    const auto device = quint8(object);
    switch (function) {
    case WebFunction::GetDeviceDescription:
        return deviceDescription(console, device);
    case WebFunction::GetDeviceTypeStr: {
        // Two fallbacks apply here: an address without a type is looked up as type 255, and a type
        // without a name gets the fixed text.
        const quint8 type = console.devType.value(device, unknownDeviceType);
        const auto name = console.typeName.constFind(type);
        return name != console.typeName.cend() ? name.value() : QStringLiteral("Неизвестный");
    }
    case WebFunction::GetShDescription:
        return console.shDescr.value(object);
    case WebFunction::GetRelayDescription:
        return console.rlDescr.value(object);
    case WebFunction::GetReaderDescription:
        return console.rdDescr.value(object);
    case WebFunction::GetPartDescription:
        return partName(console, object);
    default:
        return QString();
    }
}

// Mixes two sources: types, versions and partition assignments come from the configuration, states
// from the snapshot the caller passes in. Apart from the device type and device state, which have
// their own fallbacks, a missing map entry reads as 0.
quint16 numberValue(WebFunction function, const VadazState &console, const VadazStateMaps &state,
                    quint16 object)
{
    const auto device = quint8(object);
    switch (function) {
    case WebFunction::GetDeviceType:
        return console.devType.value(device, unknownDeviceType);
    case WebFunction::GetDeviceVersion:
        return console.devVersion.value(device);
    case WebFunction::GetDevicePart:
        return console.devPart.value(device);
    case WebFunction::GetDeviceState:
        return deviceState(state, device);
    case WebFunction::GetDeviceTamperState:
        // The tamper and power functions read different bytes of the same device word, byte 1 here
        // and byte 0 for power.
        return deviceWordByte(state.deviceWord, device, 1);
    case WebFunction::GetDevicePowerState:
        return deviceWordByte(state.deviceWord, device, 0);
    case WebFunction::GetShState:
        return state.shState.value(object);
    case WebFunction::GetShPart:
        return console.shPart.value(object);
    case WebFunction::GetRelayState:
        return state.rlState.value(object);
    case WebFunction::GetExitState:
        return state.exState.value(object);
    case WebFunction::GetExitPart:
        return console.exPart.value(object);
    case WebFunction::GetReaderState:
        return state.rdState.value(object);
    case WebFunction::GetPartState:
        return state.partState.value(object);
    default:
        return 0;
    }
}

} // namespace

namespace WebObjects {

// Depends on the enumeration order as well: a function added between these two is treated as an
// object query and, without a case in the lookups, answers 0 for each number.
bool isObjectFunction(WebFunction function)
{
    return int(function) >= int(WebFunction::GetDeviceDescription) &&
           int(function) <= int(WebFunction::GetPartDescription);
}

QList<int> requestedNumbers(const WebRequest &request)
{
    QList<int> numbers;
    const QVariantList list = request.readList(QStringLiteral("req"));
    numbers.reserve(list.size());
    for (const QVariant &element : list) {
        // Elements of other types, such as a double or a bool, are skipped, so the result can be
        // shorter than the request.
        if (element.typeId() == QMetaType::Int) {
            numbers.append(element.toInt());
        } else if (element.typeId() == QMetaType::QString) {
            // The flag tells a real 0 from text that is not a number: "0" is kept, while "12a" is
            // dropped instead of becoming object 0.
            bool ok = false;
            const int number = element.toString().toInt(&ok, 10);
            if (ok)
                numbers.append(number);
        }
    }
    return numbers;
}

QString objectQuery(WebFunction function, const VadazState &console, quint8 number, const QList<int> &numbers)
{
    if (!isObjectFunction(function) || function == WebFunction::GetShADC || numbers.isEmpty())
        return QString();
    const bool device = isDeviceFunction(function);
    QList<quint16> accepted;
    accepted.reserve(numbers.size());
    // Numbers wrap to 16 bits rather than being refused: 65537 becomes 1 and -1 becomes 65535. The
    // reply repeats these converted numbers.
    for (const int n : numbers)
        accepted.append(quint16(n));

    const QString ret = QStringLiteral("ret");
    QString values;
    if (isTextFunction(function)) {
        QStringList texts;
        texts.reserve(accepted.size());
        // For a device function 258 is looked up as address 2, while the reply still shows 258 as
        // the requested number.
        for (const quint16 object : std::as_const(accepted))
            texts.append(textValue(function, console, device ? quint8(object) : object));
        values = jsonTextList(ret, texts);
    } else {
        // Taken once before the loop, so that all values of one reply belong to the same state.
        // The text functions read only the configuration and need no snapshot.
        const VadazStateMaps state = console.snapshot();
        QList<quint16> words;
        words.reserve(accepted.size());
        for (const quint16 object : std::as_const(accepted))
            words.append(numberValue(function, console, state, device ? quint8(object) : object));
        values = jsonWordList(ret, words);
    }
    // Both lists are built from the same accepted numbers in the same order, so a client can pair
    // them by position.
    return reply({jsonText(QStringLiteral("funct"), webFunctionName(function)),
                  jsonInt(QStringLiteral("pku"), number), jsonWordList(QStringLiteral("req"), accepted),
                  values});
}

} // namespace WebObjects

// Looks for the entry itself, not for a nonempty name: a partition stored with an empty name in
// the first map returns that empty name, and the second map is not consulted.
QString partName(const VadazData &console, quint16 partition)
{
    const auto first = console.partName.constFind(partition);
    if (first != console.partName.cend())
        return first.value();
    return console.gpartName.value(partition);
}
