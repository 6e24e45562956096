#pragma once

#include <QString>

// The folders, under the program's data folder, that hold the consoles' journals and measurement
// histories. The server keeps them in "Events" and "ADC"; the operator client keeps its copies in its
// cache ("Cache/Events", "Cache/ADC"). A program that wants other names sets them once at start,
// before any journal is opened.
namespace JournalFolders {

QString events();
QString adc();
void setNames(const QString &events, const QString &adc);
// A console's folder inside them: "P005" for console 5, "A001-P005" when the number's high byte (1)
// names the bridge it is reached through.
QString consoleFolder(quint16 console);
// n written with three digits, zeros in front.
QString threeDigits(int n);

} // namespace JournalFolders
