#pragma once

#include <QString>
#include <QtGlobal>

// The operator client's local copies, under its program folder: "Cache/Base" (configuration records
// "PKU<sss>-<nnn>.bin", plan folders, key photographs), "Cache/Base/Note" (partition notes),
// "Cache/Events" (journals and merged indexes) and "Cache/ADC" (measurement histories). A console is
// named by its key, server index << 8 | console number; <sss> and <nnn> are the two bytes in three
// digits.
namespace ClientCache {

QString baseFolder();   // "Cache/Base"
QString noteFolder();   // "Cache/Base/Note"
QString eventsFolder(); // "Cache/Events"
QString adcFolder();    // "Cache/ADC"

// Makes the shared journal, measurement and plan classes keep their files in the client's cache folders,
// and makes a data file there that does not load a copy to fetch again (bindata::setCopyFolder), not a
// failure to report in a box. Takes the program folder as it is now.
void useCacheFolders();

// "<program folder>/Cache/Base/PKU<sss>-<nnn>.bin": the console's configuration record.
QString recordPath(quint16 key);
// "<program folder>/Cache/Base/Note/Note<sss>-<nnn>.bin": the console's partition notes.
QString notesFilePath(quint16 key);

// Creates "Cache/Base/Note" and "Cache/Base" when missing; true when "Cache/Base" is there afterwards
// (a note folder that cannot be made shows when a note file is written).
bool ensureCacheDirs();

} // namespace ClientCache
