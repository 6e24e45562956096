#pragma once

#include <QString>

// The toolkit's own texts in Russian: the standard buttons and dialogs ("Отмена", "Перейти к:"), the
// calendar's month and day names, the serial ports' error texts. Loads Qt's Russian catalogue (which
// brings the catalogues of the modules it names) from the folder given, or from Qt's translations
// folder when none is, into the application, and makes Russian the default locale. Called once by the
// start-up of each window program, after the application object exists; false (with a warning) when
// the catalogue was not found, and the toolkit then speaks English.
bool installQtTranslations(const QString &folder = QString());

// Makes Russian the locale of the program whatever the host's: the default locale (the widgets' dates,
// month names and numbers) and, where Qt takes the system locale from the environment (Linux and the
// other Unix systems but macOS), the system locale too, with which Qt's own file dialog writes the
// sizes and dates of files. The first call of a window program's main, before the application object
// exists and before anything asks for the system locale; the host's environment is left as it was.
// (On Windows the system locale is the user's own, and the file dialogs there are the system's.)
void useRussianLocale();

// Qt's translations folder (QLibraryInfo::TranslationsPath).
QString qtTranslationsFolder();
