#pragma once

#include <QString>
#include <QtGlobal>

// The per-controller files of the key programmer below its program folder (AppPaths::dataDir):
//   "Base/KEYS/DEV/kDevNNN.bin"   the keys as last read from (or programmed into) the controller
//   "Base/KEYS/PROG/kDevNNN.bin"  the keys the controller shall hold
//   "Base/KEYS/PROG/gDevNNN.bin"  the access groups as this controller sees them
// NNN is the controller address in three decimal digits. Each file is the bare qCompress image of its
// stream, without the data-file container's header.

QString deviceFileName(quint8 address);
QString programFileName(quint8 address);
QString groupFileName(quint8 address);

// Creates "Base/KEYS/PROG" with its parents when missing; true when it exists afterwards.
bool ensureProgramFolder();
// The same for "Base/KEYS/DEV".
bool ensureDeviceFolder();

// The one message of every file writer of the program; %1 is the file whose writing failed.
extern const QString saveErrorText;
// The message of a key file that cannot be read or does not decode whole; %1 is the file.
extern const QString loadErrorText;
