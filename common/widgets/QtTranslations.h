#pragma once

#include <QString>

// The toolkit's own texts in Russian: the standard buttons and dialogs ("Отмена", "Перейти к:"), the
// calendar's month and day names, the serial ports' error texts. Loads Qt's Russian catalogue (which
// brings the catalogues of the modules it names) from the folder given, or from Qt's translations
// folder when none is, into the application, and makes Russian the default locale. Called once by the
// start-up of each window program, after the application object exists; false (with a warning) when
// the catalogue was not found, and the toolkit then speaks English.
bool installQtTranslations(const QString &folder = QString());

// Qt's translations folder (QLibraryInfo::TranslationsPath).
QString qtTranslationsFolder();
