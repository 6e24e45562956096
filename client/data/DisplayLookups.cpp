#include "DisplayLookups.h"

#include "BaseItem.h"
#include "DeviceTexts.h"
#include "VadazPKU.h"
#include "VadazState.h"
#include "VadazStatic.h"

#include <algorithm>

QMap<quint8, QColor> statePalette;
QMap<quint8, quint8> eventGroupColours;

namespace {

// The device type that names no device.
constexpr quint8 noDeviceType = 255;

QString titleOf(const VadazData &record, quint8 type, quint16 version)
{
    const auto name = record.typeName.constFind(type);
    return QStringLiteral("%1 (вер. %2)")
        .arg(name != record.typeName.cend() ? name.value() : QStringLiteral("Неизвестный"),
             versionText(version));
}

} // namespace

void initStateColors()
{
    statePalette = {
        {1, QColor(Qt::red)},    {2, QColor(Qt::magenta)},   {3, QColor(Qt::yellow)},
        {4, QColor(Qt::green)},  {5, QColor(Qt::darkGreen)}, {6, QColor(Qt::blue)},
        {7, QColor(Qt::cyan)},   {8, QColor(150, 75, 0)},    {9, QColor(Qt::gray)},
        {10, QColor(Qt::black)}, {11, QColor(Qt::white)},    {12, QColor(255, 128, 0)},
    };
    // The plan items colour their units from the same palette.
    BaseItem::setPalette(&statePalette);
    eventGroupColours = {{1, 0xA2}, {2, 0xA1}, {3, 0x3A}, {4, 0xA4}, {5, 0x54},
                         {6, 0xAB}, {7, 0xA3}, {8, 0xA9}, {9, 0xB6}};
}

QColor stateColor(quint8 index, Qt::GlobalColor fallback)
{
    const auto colour = statePalette.constFind(index);
    return colour != statePalette.cend() ? colour.value() : QColor(fallback);
}

quint8 stateColorByte(quint8 state)
{
    return VadazStatic::nameTables.stateColourCodes.value(state, 0);
}

QString versionText(quint16 version)
{
    return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}

QString deviceTitle(const VadazState &console, quint8 address)
{
    const auto type = console.devType.constFind(address);
    if (type == console.devType.cend() || type.value() == noDeviceType)
        return QString();
    return titleOf(console, type.value(), console.devVersion.value(address, 0));
}

QString deviceTitleFromState(const VadazState &console, quint8 address)
{
    const VadazStateMaps live = console.snapshot();
    const auto type = live.deviceTypes.constFind(address);
    if (type == live.deviceTypes.cend() || type.value() == noDeviceType)
        return QString();
    return titleOf(console, type.value(), live.deviceVersions.value(address, 0));
}

QString deviceStateName(const QMap<quint8, quint16> &words, quint8 address, int selector)
{
    return stateCodeText(deviceWordByte(words, address, selector == 1 ? 1 : 0));
}

QList<quint8> deviceAddresses(VadazPKU &console, bool rebuild)
{
    if (rebuild) {
        QList<quint8> addresses = console.devType.keys();
        const QList<quint8> reported = console.snapshot().deviceTypes.keys();
        for (const quint8 address : reported) {
            if (!console.devType.contains(address))
                addresses.append(address);
        }
        std::sort(addresses.begin(), addresses.end());
        console.setAddressList(addresses);
    }
    return console.addressList();
}

quint8 deviceTypeAt(const VadazData &console, quint8 address)
{
    return console.devType.value(address, noDeviceType);
}
