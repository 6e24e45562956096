#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The files of graphic plans and key holders' photographs under the program's base folder: "Base" of
// the server and the configurator, "Cache/Base" of the operator client (which keeps copies of the
// server's). A plan folder holds "name.txt" (the title), "image.png" (the picture) and one plan item
// file per console. Names that come from outside become paths only in their legal form: a plan folder
// is a plain folder name (the operator client accepts plan uids only), a photograph's key is 1 to 16
// hexadecimal digits; any other name gives an empty path.

// The base folder, relative to the program's data folder; "Base" unless the program sets another at
// start, before any path is built.
QString planBaseFolder();
void setPlanBaseFolder(const QString &folder);

// True when the name can only name a folder directly under the base folder: not empty, not "." or
// "..", without a path separator or a NUL.
bool isPlanFolderName(const QString &name);
// A plan uid: "S" and 11 characters of "0123456789ABCDEF" (upper case only).
bool isPlanUid(const QString &uid);

// "<data folder>/<base folder>/<uid>"; empty for a name that is not a plain folder name.
QString planDir(const QString &uid);
// planDir + "/image.png" and planDir + "/name.txt".
QString planImageFile(const QString &uid);
QString planNameFile(const QString &uid);
// planDir + "/sPKU<sss>-<nnn>.bin" with the server index and the console number in three digits, or
// "/sPKU<nnn>.bin" with the console number alone for server index 0 (the server's own files).
QString planItemsFile(const QString &uid, quint8 server, quint8 console);

// True for the text of an access key's code: 1 to 16 hexadecimal digits.
bool isKeyCode(const QString &key);
// "<data folder>/<base folder>/KEYS": the key holders' photographs.
QString keyPhotoDir();
// keyPhotoDir + "/<key in lower case>.jpg"; empty when the text is not a key code.
QString keyPhotoPath(const QString &key);

// MD4 of a file's whole content, the digest plans and photographs are compared by; empty when the file
// is missing or cannot be read.
QByteArray fileDigest(const QString &path);
