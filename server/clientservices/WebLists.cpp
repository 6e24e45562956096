/*
 * Builds the JSON replies to the web functions that walk one console's configuration. A call first
 * tries the functions that need no argument, then reads one number from the request and uses it as
 * a partition, a partition group or a device, depending on the function. Nothing is kept between
 * calls, and the pieces of each reply are joined by the WebReply helpers.
 */
#include "WebLists.h"

#include "DeviceTexts.h"
#include "VadazState.h"
#include "WebReply.h"

using namespace WebReply;

namespace {

// Keys of one device's objects: (device address << 8) | number on the device, in stored order.
QList<quint16> objectKeys(const QMap<quint8, QList<quint8>> &perDevice, quint8 device)
{
    // Device 3 with number 5 on it gives 3 * 256 + 5 = 773. A device without an entry gives an
    // empty list, so the reply still carries an empty array.
    QList<quint16> keys;
    const QList<quint8> numbers = perDevice.value(device);
    keys.reserve(numbers.size());
    for (const quint8 number : numbers)
        keys.append(quint16(quint16(device) << 8 | number));
    return keys;
}

} // namespace

namespace WebLists {

QString consoleQuery(WebFunction function, const VadazState &console, quint8 number,
                     const WebRequest &request)
{
    const QString funct = jsonText(QStringLiteral("funct"), webFunctionName(function));
    const QString pku = jsonInt(QStringLiteral("pku"), number);
    const QString ret = QStringLiteral("ret");

    switch (function) {
    case WebFunction::GetPKUVersion:
        return reply({funct, pku, jsonInt(ret, console.versionPKU)});
    case WebFunction::GetPKUTypeStr:
        return reply({funct, pku, jsonText(ret, consoleTypeText(console.versionPKU))});
    case WebFunction::GetPKUDescription:
        return reply({funct, pku, jsonText(ret, console.namePKU)});
    case WebFunction::GetListDevices:
        return reply({funct, pku, jsonByteList(ret, console.devType.keys())});
    case WebFunction::GetListParts:
        return reply({funct, pku, jsonWordList(ret, console.partName.keys())});
    case WebFunction::GetListGParts:
        return reply({funct, pku, jsonWordList(ret, console.gpartParts.keys())});
    default:
        break;
    }

    // The number is cut to 16 bits before use, so 65537 is looked up, and repeated in the reply,
    // as 1.
    const quint16 req = quint16(request.readInt(QStringLiteral("req")));
    // Device functions use just the low byte: 773 asks about device 5, although the reply still
    // repeats 773 as the requested number.
    const auto device = quint8(req);
    QString list;
    switch (function) {
    case WebFunction::GetListPartSh:
        list = jsonWordList(ret, console.partSh.value(req));
        break;
    case WebFunction::GetListPartExit:
        list = jsonWordList(ret, console.partEx.value(req));
        break;
    case WebFunction::GetListPartDev:
        list = jsonByteList(ret, console.partDev.value(req));
        break;
    case WebFunction::GetListGPartParts:
        list = jsonWordList(ret, console.gpartParts.value(req));
        break;
    case WebFunction::GetListSh:
        list = jsonWordList(ret, objectKeys(console.devSh, device));
        break;
    case WebFunction::GetListExit:
        list = jsonWordList(ret, objectKeys(console.devEx, device));
        break;
    case WebFunction::GetListRelay:
        list = jsonWordList(ret, objectKeys(console.devRl, device));
        break;
    case WebFunction::GetListReader:
        list = jsonWordList(ret, objectKeys(console.devRd, device));
        break;
    // A function that neither switch knows gets an empty string instead of a JSON object.
    default:
        return QString();
    }
    return reply({funct, pku, jsonInt(QStringLiteral("req"), req), list});
}

} // namespace WebLists
