#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

// The plan folders under "Base" of the data folder: the configurator writes them, the server only
// digests their files so that operator clients fetch a file again only when its digest changed.
// A digest is the MD4 of a whole file; an empty array stands for a file that is missing or cannot be
// read. A folder name that is not a plain name (empty, "." or "..", or holding a path separator)
// names no file: its digests are empty and its item path is empty.

// True when the name can only name a folder directly under "Base".
bool isPlanFolderName(const QString &plan);

// "<data>/Base/<plan>/sPKU<nnn>.bin", nnn the low byte of the console number in three digits.
QString sPkuPath(const QString &plan, quint32 console);

// Digest of the plan's "name.txt".
QByteArray planNameHash(const QString &plan);

// Digest of the plan's "image.png", taken from the caller's cache when it holds the plan; a digest
// read from disk is kept there, a missing picture is not.
QByteArray planImageHash(QMap<QString, QByteArray> &cache, const QString &plan);

// MD4 digest of a file's contents; empty when the file cannot be read.
QByteArray fileDigest(const QString &path);

// Digest of each console's plan item file in the plan folder (an empty digest where it is missing).
QMap<quint8, QByteArray> planPkuHashes(const QString &plan, const QSet<quint8> &consoles);

// The plan exists when its folder holds "name.txt".
bool planExists(const QString &plan);
// "<data>/Base/<plan>/image.png" and "<data>/Base/<plan>/name.txt"; empty for a name that is not a
// plain folder name.
QString planImageFile(const QString &plan);
QString planNameFile(const QString &plan);
