#pragma once

#include <QIcon>
#include <QtGlobal>

// The icons of the consoles and devices (SVG resources under ":/devices/"), loaded once by a main
// window's constructor and released when the application object goes; empty before they are loaded.
void loadDeviceIcons();

// The icon of a device type; only the low 8 bits of the code count, and a type without an icon of its
// own gets the general device icon.
QIcon deviceIcon(int deviceType);

// The icon of a console: the В3000 below version 200 (version = major × 100 + minor), else the В3000М.
QIcon consoleIcon(quint16 consoleVersion);
