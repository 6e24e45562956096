#pragma once

#include <QString>

// The reason of a failed file operation in the user's language. Qt gives it in English (the system's
// text of the error number, or a text of its own that only the toolkit's translations make Russian,
// and the server loads none): the reasons a save or a read meets in practice are given in Russian, and
// any other text comes back as it is.
QString fileErrorText(const QString &errorString);

// Makes the folder and its missing parents; false, with the system's reason as fileErrorText gives it,
// when a folder could not be made.
bool makeFolder(const QString &path, QString *error);
