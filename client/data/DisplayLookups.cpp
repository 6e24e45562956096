/*
 * Translates codes from the configuration record and the live state into the texts and colours
 * that views show. Colours take two steps: a state or event group gives a colour byte, and each
 * nibble of that byte is an index into the palette. initStateColors() must run before the palette
 * lookups, which otherwise return their fallbacks. Functions given a whole console take a snapshot
 * of its live state, while the others work on maps or values the caller already holds.
 */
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

// Shared by both titles, so a configured and a reported device read alike; only the source of type
// and version differs.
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
    // Index 0 is left out on purpose of the lookups: a colour byte of 0 finds no entry, so
    // stateColor() returns the caller's fallback for both nibbles.
    statePalette = {
        {1, QColor(Qt::red)},    {2, QColor(Qt::magenta)},   {3, QColor(Qt::yellow)},
        {4, QColor(Qt::green)},  {5, QColor(Qt::darkGreen)}, {6, QColor(Qt::blue)},
        {7, QColor(Qt::cyan)},   {8, QColor(150, 75, 0)},    {9, QColor(Qt::gray)},
        {10, QColor(Qt::black)}, {11, QColor(Qt::white)},    {12, QColor(255, 128, 0)},
    };
    // The plan items colour their units from the same palette.
    BaseItem::setPalette(&statePalette);
    // The high nibble is the text and the low one the background: 0x3A for group 3 is yellow (3)
    // on black (10).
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
    // The remainder is padded to two digits, so 1205 gives "12.05" and not "12.5".
    return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}

QString deviceTitle(const VadazState &console, quint8 address)
{
    const auto type = console.devType.constFind(address);
    if (type == console.devType.cend() || type.value() == noDeviceType)
        return QString();
    // A device without a version entry still gets a title, ending in version 0.00.
    return titleOf(console, type.value(), console.devVersion.value(address, 0));
}

QString deviceTitleFromState(const VadazState &console, quint8 address)
{
    // The snapshot is kept in a local because the iterator below points into it, and so that type
    // and version come from the same moment.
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
        // With 1, 4, 9 configured and 2, 4 reported, the loop appends only 2, giving 1, 4, 9, 2.
        // The sort then restores ascending order.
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

namespace {

// A listed device that has not reported a state yet.
constexpr quint8 deviceWithoutState = 152;
// Palette indexes 4 and 5, green and dark green.
constexpr quint8 relayWithoutState = 0x45;
// Both nibbles hold index 8, so the two halves look the same.
constexpr quint8 readerAbsent = 0x88;

quint8 lockNibble(bool blocked, bool freePassage)
{
    // Blocking is tested first and so wins over free passage.
    return blocked ? 1 : freePassage ? 6 : 4;
}

} // namespace

quint8 zoneColorCode(const QMap<quint16, quint8> &zoneStates, quint16 zone)
{
    return stateColorByte(zoneStates.value(zone, 0));
}

quint8 relayColorCode(const QMap<quint8, quint8> &devices, const QMap<quint16, quint8> &states, quint16 key)
{
    // A reported state wins even when the device is not in the list; the list only decides between
    // the two defaults.
    const auto state = states.constFind(key);
    if (state != states.cend())
        return stateColorByte(state.value());
    return devices.contains(quint8(key >> 8)) ? relayWithoutState : 0;
}

quint8 deviceStateCode(const VadazStateMaps &live, quint8 address)
{
    // Address 0 needs its own test because the console counts as present through its version, even
    // without an entry among the device types.
    if (live.deviceTypes.contains(address) || (address == 0 && live.pkuVersion != 0))
        return live.deviceState.value(address, deviceWithoutState);
    return 0;
}

QString deviceStateText(const VadazState &console, quint8 address)
{
    return stateCodeText(deviceStateCode(console.snapshot(), address));
}

quint8 deviceColorCode(const VadazState &console, quint8 address)
{
    return stateColorByte(deviceStateCode(console.snapshot(), address));
}

quint8 readerColorCode(bool devicePresent, quint8 lockBits)
{
    if (!devicePresent)
        return readerAbsent;
    const bool freePassage = lockBits & 0x04;
    // Free passage applies to both halves, each blocking bit to one: bits 0x06 give 0x16 (reader
    // blocked, exit side free), and 0x01 gives 0x41.
    return quint8(lockNibble(lockBits & 0x02, freePassage) << 4 | lockNibble(lockBits & 0x01, freePassage));
}

QString zoneDescription(const VadazData &console, quint16 zone)
{
    return console.shDescr.value(zone);
}

QString relayDescription(const VadazData &console, quint16 key)
{
    return console.rlDescr.value(key);
}

QString readerDescription(const VadazData &console, quint16 reader)
{
    return console.rdDescr.value(reader);
}

QString relayStateText(const QMap<quint16, quint8> &relayStates, quint16 key)
{
    const auto state = relayStates.constFind(key);
    // A state code without a name also gives an empty text, so empty does not prove that no state
    // was reported.
    return state != relayStates.cend() ? VadazStatic::relayStateTexts.value(state.value()) : QString();
}

QColor eventGroupBackground(quint8 group)
{
    // An unknown group yields byte 0, whose index the palette lacks, so its rows come out black on
    // white.
    return stateColor(eventGroupColours.value(group, 0) & 0x0F, Qt::white);
}

QColor eventGroupForeground(quint8 group)
{
    return stateColor(eventGroupColours.value(group, 0) >> 4, Qt::black);
}
