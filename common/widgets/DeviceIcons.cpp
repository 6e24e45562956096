/*
 * Serves icons from one shared array indexed by slot. loadDeviceIcons fills it; deviceIcon and
 * consoleIcon then turn a code into a slot and return a copy of the icon there. Loading again
 * replaces the icons in place.
 */
#include "DeviceIcons.h"

#include <QCoreApplication>

#include <array>

namespace {

// The 11 icons in their fixed order: the two console icons first, then the device icons.
enum IconSlot
{
    ConsoleV3000,
    ConsoleV3000M,
    Sigma20,
    Sigma20P,
    V3000,
    V3000KC,
    Aspt,
    Sigma20M,
    V3000BI,
    Brp,
    Sigma10,
    IconCount
};

// The order must match IconSlot, which indexes this table; slots 0 and 4 use the same picture.
const char *const iconFiles[IconCount] = {
    ":/devices/V3000.svg",    ":/devices/V3000M.svg",   ":/devices/Sigma20.svg", ":/devices/Sigma20P.svg",
    ":/devices/V3000.svg",    ":/devices/V3000-KC.svg", ":/devices/ASPT.svg",    ":/devices/Sigma20M.svg",
    ":/devices/V3000-BI.svg", ":/devices/BRP.svg",      ":/devices/Sigma10.svg"};

std::array<QIcon, IconCount> &icons()
{
    // Built at the first call with null icons, which is what a lookup before loading returns.
    static std::array<QIcon, IconCount> loaded;
    return loaded;
}

// Icons hold engines of the GUI library: they go with the application object, not after it.
void releaseIcons()
{
    for (QIcon &icon : icons())
        icon = QIcon();
}

IconSlot slotOf(quint8 type)
{
    switch (type) {
    case 1:
    case 11:
        return Sigma20;
    case 2:
        return Sigma20P;
    case 7:
        return V3000;
    case 10:
    case 22:
    case 28:
    case 44:
    case 45:
        return V3000BI;
    case 13:
        return V3000KC;
    case 14:
    case 20:
    case 25:
    case 30:
    case 46:
        return Aspt;
    case 26:
        return Sigma20M;
    case 33:
    case 38:
    case 39:
    case 54:
    case 55:
        return Brp;
    default:
        return Sigma10;
    }
}

} // namespace

void loadDeviceIcons()
{
    // Keeps a repeated load from registering the release routine a second time.
    static bool cleanupAdded = false;
    if (!cleanupAdded) {
        qAddPostRoutine(releaseIcons);
        cleanupAdded = true;
    }
    for (int i = 0; i < IconCount; ++i)
        icons()[size_t(i)] = QIcon(QString::fromLatin1(iconFiles[i]));
}

QIcon deviceIcon(int deviceType)
{
    // Only one byte chooses the slot: 269 (0x10D) becomes 13 and gives V3000KC, while -1 becomes
    // 255 and gives Sigma10.
    return icons()[size_t(slotOf(quint8(deviceType & 0xFF)))];
}

QIcon consoleIcon(quint16 consoleVersion)
{
    return icons()[consoleVersion < 200 ? ConsoleV3000 : ConsoleV3000M];
}
