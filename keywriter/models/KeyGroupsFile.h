#pragma once

#include "KeyFiles.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// Which access group each key belongs to, "Base/KEYS/PROG/groups.bin": the bare qCompress image of a
// data stream (Qt 6.0 layout, big-endian) of the map key code text -> group name, as QDataStream
// writes a QMap<QByteArray, QString>: a 32-bit count, then per key in ascending order the code (32-bit
// length, bytes) and the name (32-bit byte length, UTF-16). The key list reads and writes it together
// with the holders' file.
namespace KeyGroupsFile {

QString filePath();

QByteArray encode(const QMap<QByteArray, QString> &groups);
// False, leaving the map as it was, when the stream does not decode whole. The entries of one group
// share one copy of its name. canonical, when given: the stream is exactly what encode makes of the map
// read (codes strictly ascending, no empty name).
bool decode(const QByteArray &stream, QMap<QByteArray, QString> *groups, bool *canonical = nullptr);

// Reads the file into the map; a damaged file (logged) leaves the map as it was. kept: as loadKeyFile,
// but left empty when the file's content is not what encode makes of the map read, so that a kept
// content always stands for the map as read.
KeyFileLoad load(QMap<QByteArray, QString> *groups, KeyFileImage *kept = nullptr);
// False (logged with saveErrorText) when the file could not be written whole.
bool save(const QMap<QByteArray, QString> &groups);

} // namespace KeyGroupsFile
