#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

// The comma-separated text files of the system (the key holder file "Base/KEYS/keys.csv", the access
// level names "Base/KEYS/levels.csv"): every reader cuts its lines with splitCsvLine, every writer
// protects its text fields with quoteCsvField, so a text survives a save and a reload.

// Splits one line (with or without its line end) into fields. The line is simplified first (white
// space at the ends removed, inner runs of white space made one blank, inside quotes too). A field
// whose first character is a double quote is quoted: it ends at the first comma after an odd number of
// further quotes (its closing quote), or at the line's last character when no such comma follows, and
// doubled quotes inside become one. Any other field runs to the next comma. A comma at the end of the
// line adds no empty field; an empty line gives no field.
QStringList splitCsvLine(const QString &line);
// The same for a line that is simplified already (QString::simplified), without doing it again.
QStringList splitSimplifiedCsvLine(const QString &line);
// The fields of such a line one by one, without a list: take(field, quoted) gets each as a view of the
// line, a quoted one without its quotes and with its inner quotes still doubled (csvFieldText makes
// the field's text of it).
void forEachSimplifiedCsvField(QStringView line, const std::function<void(QStringView, bool)> &take);
QString csvFieldText(QStringView field, bool quoted);

// The text with every double quote doubled; the writer's format puts the quotes around it.
QString quoteCsvField(const QString &text);
