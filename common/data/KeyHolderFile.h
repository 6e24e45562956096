#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

class QIODevice;

// The holders of access keys, by key code text (Latin-1, ASCII letters in lower case).
struct KeyHolders
{
    QMap<QByteArray, QString> names;
    QMap<QByteArray, QString> notes;
    QMap<QByteArray, QString> departments;
    QMap<QByteArray, QString> positions;
    QMap<QByteArray, QString> personnelNumbers;

    // Field by field; maps that are shared copies compare at once.
    friend bool operator==(const KeyHolders &a, const KeyHolders &b)
    {
        return a.names == b.names && a.notes == b.notes && a.departments == b.departments &&
               a.positions == b.positions && a.personnelNumbers == b.personnelNumbers;
    }
    friend bool operator!=(const KeyHolders &a, const KeyHolders &b) { return !(a == b); }

    // Forgets everything held about a code.
    void remove(const QByteArray &code)
    {
        for (QMap<QByteArray, QString> *field : fields())
            field->remove(code);
    }
    // Moves everything held about a code to another code (a re-coded key keeps its holder's texts).
    void rename(const QByteArray &from, const QByteArray &to)
    {
        for (QMap<QByteArray, QString> *field : fields()) {
            if (field->contains(from))
                field->insert(to, field->take(from));
        }
    }

private:
    QList<QMap<QByteArray, QString> *> fields()
    {
        return {&names, &notes, &departments, &positions, &personnelNumbers};
    }
};

// The key holder file "Base/KEYS/keys.csv", which the server and the configurator read, the
// configurator writes with two fields and the key programmer with all six: UTF-8, one line per key
// named in `names`, in ascending byte order of the code, each ending in LF:
//
//   code,"name","note","department","position","personnel number"
//
// Quotes inside a field are doubled (quoteCsvField); a line break inside a text becomes a blank, as
// it would not survive the line-wise reading. The code stands bare unless it holds a comma or a quote.
// Reading (splitCsvLine) simplifies every line, drops a byte-order mark at the start, skips a line
// without a code, takes a missing field as empty and ignores fields beyond the sixth; the same code
// twice: the later name wins, and a text of either line survives unless the later line has its own.
namespace KeyHolderFile {

// "<data>/Base/KEYS/keys.csv".
QString filePath();

enum class Load
{
    Loaded,
    Missing,   // no such file: no holders
    Unreadable // the file is there but could not be read: no holders
};

// The holders of the file at the path, in place of what *holders held. With `image`, *image is then
// the file's bytes if they are exactly what encode(*holders) gives (as for a file written by save and
// left as it was), to be written again as they are while the holders stay the same; otherwise null.
Load load(const QString &path, KeyHolders *holders, QByteArray *image = nullptr);
// The holders of the file's bytes; true only when encode(*holders) gives the bytes back exactly (a few
// such files count as other ones: a code in quotes, a replacement character). A file of a megabyte or
// more is read in stretches of whole lines at once, on idle threads of the global pool.
bool parse(const QByteArray &bytes, KeyHolders *holders);
// The same in the given number of stretches (1: on the calling thread alone); neither the holders nor
// the answer depend on it.
bool parseInParts(const QByteArray &bytes, int parts, KeyHolders *holders);

QByteArray encode(const KeyHolders &holders);
// Writes the file whole through a temporary file, creating its folder; false when it could not be
// written (the old file then stays as it was), with the reason in error when given (nothing is logged).
bool save(const QString &path, const KeyHolders &holders, QString *error = nullptr);
// The same with the file's bytes as given (an image from load).
bool save(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace KeyHolderFile
