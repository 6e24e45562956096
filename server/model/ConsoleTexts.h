#pragma once

#include "DeviceTexts.h"

#include <QString>

// Texts that name a console as operators, web clients and scripts see them (device texts: DeviceTexts).

// "В3000" for a console version below 200, "В3000М" from 200 on.
QString consoleTypeText(quint16 version);
