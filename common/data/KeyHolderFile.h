#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The key holder file "Base/KEYS/keys.csv" as every program reads it: UTF-8 text, one key per line,
// the key code and then, each in double quotes, the holder's name, a note, the department and the
// position, and last the personnel number. The configurator's own lines carry only the code and the
// name; both writers double a double quote inside a quoted field.
struct KeyHolderFile
{
    // What one key's line says about its holder (fields 2 to 6).
    struct Holder
    {
        QString name; // null when the line holds only the code
        QString note;
        QString department;
        QString position;
        QString personnelNumber;
    };

    // Key code text (Latin-1, ASCII letters in lower case; not checked further) -> its holder.
    QMap<QByteArray, Holder> holders;

    // "<program folder>/Base/KEYS/keys.csv"
    static QString filePath(const QString &programFolder);

    // Reads the file; false, with no holders, when it cannot be opened. Each line is cut with
    // splitCsvLine after its white space is collapsed; a byte-order mark before the first line is
    // dropped. A line without a code is skipped. A later line of the same code replaces the name, and
    // each further field only where it is not empty. Fields after the sixth are ignored.
    bool read(const QString &path);
};
