#pragma once

#include "NameTables.h"

#include <QString>

// The readable source of the shipped name tables, one row per code, fields separated by '|':
//   events: code | event text | state text | group | colour | priority | class
//   relays: code | name
// Blank lines and lines starting with '#' are ignored; an empty field leaves the code out of that
// table. Numbers are decimal or, with "0x", hexadecimal. The PultCfg names of "Data/Eventsp.bin" are
// the event and state texts, so each text column must name every code differently.
class NameTableRows
{
public:
    // Each fills its tables from the text; false with a message naming the line when a row is wrong.
    static bool readEvents(const QString &text, NameTables &tables, QString *error);
    static bool readRelays(const QString &text, NameTables &tables, QString *error);
    // Reads both files (UTF-8).
    static bool readFiles(const QString &eventsPath, const QString &relaysPath, NameTables &tables,
                          QString *error);
};
