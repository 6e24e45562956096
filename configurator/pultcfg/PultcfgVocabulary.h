#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QTextCodec;

// The vocabulary of the PultCfg configuration text (the sectioned Windows-1251 text of the consoles'
// own configuration program): section headers, line kinds, field names and the word lists that turn
// names into numbers. Reader and writer take every header and label from here, so both always agree.
// Each table is built on first use and never changes afterwards.

// Section header -> section index 0-12. A line is a header only when it equals a key exactly.
const QMap<QString, quint8> &pultcfgSections();
// The header of a section index; empty for an unknown index.
QString pultcfgSectionHeader(quint8 section);
// The section indexes in the order an export writes the sections, every one of them in every file.
constexpr quint8 pultcfgExportOrder[] = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11, 12};
// The file's first line (its "В" is Cyrillic, unlike the first header's "V").
QString pultcfgTitle();
// Entry i: the line-kind words of section i joined by '|'; a word's position is its kind number.
const QStringList &pultcfgLineKinds();
// One entry per line kind, in flat order (every kind of section 0, then of section 1, ...): the kind's
// field names joined by '|'; a name's position is its field position. Names are matched literally:
// the point of "Исх. программа упр.:" is a point.
const QStringList &pultcfgFieldPatterns();

// The eight rights of a level's "Полномочия:": bit k of a rights byte is name k.
const QStringList &rightsNames();
// "Тип_пароля:" names: 0 "Ключ", 1 "Пароль".
const QStringList &passwordTypeNames();
// The ten event classes of "События:", in the order they are written; eventClassBit gives each name's
// bit in the 10-bit class mask (not its list position for the last five).
const QStringList &eventClassNames();
int eventClassBit(int position);
// "Группа:" and "Формат:" of a renaming scenario's event, "Тип:" of a control scenario: name -> number.
const QMap<QString, quint8> &eventGroupNames();
const QMap<QString, quint8> &eventFormatNames();
const QMap<QString, quint8> &controlScenarioTypeNames();

// The codec of PultCfg files, Windows-1251; null only where Qt lacks it.
QTextCodec *windows1251();
// One raw line of a PultCfg file decoded from Windows-1251.
QString fromWindows1251(const QByteArray &line);
// The line simplified as QByteArray::simplified does (ASCII blanks, tabs and line ends trimmed and each
// run of them made one blank) and decoded, into text, whose buffer is reused.
void simplifiedFromWindows1251(QByteArrayView line, QString &text);
// The text encoded in Windows-1251 as the codec encodes it, a character the code page lacks as "?".
QByteArray toWindows1251(const QString &text);
// The same bytes, written from out on (room for a byte a UTF-16 unit); returns the end of them.
char *encodeWindows1251(QStringView text, char *out);
// Whether Windows-1251 holds every character of the text.
bool windows1251Holds(const QString &text);

// Tables derived from the vocabulary at start-up, and the PultCfg names of "Data/Eventsp.bin". Empty
// until initPultcfgTables has run.

// Per section: the flat index of its kind 0 in pultcfgFieldPatterns.
const QByteArray &pultcfgSectionBase();
// Per section: line-kind word -> kind number.
const QList<QMap<QString, quint8>> &pultcfgKindIndex();
// Per section and kind: field name -> field position.
const QList<QList<QMap<QString, quint8>>> &pultcfgFieldIndex();
// Per section and kind: the field names in position order (the same table, for the line scanner and
// the writer).
const QList<QList<QStringList>> &pultcfgFieldLabels();
// The label at a field position of a line kind; empty when there is none.
QString pultcfgLabel(quint8 section, quint8 kind, quint8 position);
// The line-kind word of a kind; empty when there is none.
QString pultcfgKindWord(quint8 section, quint8 kind);

// Event code -> event name and state code -> state name, the two maps of "Data/Eventsp.bin".
const QMap<quint8, QString> &pultcfgEventNames();
const QMap<quint8, QString> &pultcfgStateNames();
// The lowest code whose name is exactly the text; 0 when no name is.
quint8 pultcfgEventCode(const QString &name);
quint8 pultcfgStateCode(const QString &name);

// Loads the names of "<appDir>/Data/Eventsp.bin" and derives the tables above, once: when the tables are
// built already nothing happens and the result is true. False when the name file does not load or
// holds a payload of another format (the container logs why); the tables then stay empty. Names that
// would not read back to their own code through a PultCfg file are logged as a critical message.
bool initPultcfgTables(const QString &appDir);
bool pultcfgTablesReady();
