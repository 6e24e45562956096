#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// The per-controller files of the key programmer below its program folder (AppPaths::dataDir):
//   "Base/KEYS/DEV/kDevNNN.bin"   the keys as last read from (or programmed into) the controller
//   "Base/KEYS/PROG/kDevNNN.bin"  the keys the controller shall hold
//   "Base/KEYS/PROG/gDevNNN.bin"  the access groups as this controller sees them
// NNN is the controller address in three decimal digits. Each file is the bare qCompress image of its
// stream, without the data-file container's header.

QString deviceFileName(quint8 address);
QString programFileName(quint8 address);
QString groupFileName(quint8 address);

// Gives a controller's three files the names of another address, replacing what that address had on
// disk: a file the old address lacks leaves the new address without one, so no stale file of the new
// address is read later. False (each failure logged with saveErrorText) when a file could not be moved.
bool moveKeyFiles(quint8 from, quint8 to);

// Creates "Base/KEYS/PROG" with its parents when missing; true when it exists afterwards.
bool ensureProgramFolder();

// Every file of the key programmer (its key files, the device list, the key groups) is the bare
// qCompress image of a stream.
enum class KeyFileLoad
{
    Loaded,
    Missing, // there is no such file: nothing read, nothing reported
    Damaged  // unreadable, not inflating, or refused by the decoder: logged with loadErrorText
};
// A key file's content with the compressed image it was last read from or written as: saving the same
// content again writes that image again instead of compressing the content anew.
struct KeyFileImage
{
    QByteArray content;
    QByteArray image;
};
// Reads and inflates the file and hands the content to decode, which takes it only when it decodes
// whole (and then returns true); then kept, when given, holds the content and the file's image.
KeyFileLoad loadKeyFile(const QString &fileName, const std::function<bool(const QByteArray &)> &decode,
                        KeyFileImage *kept = nullptr);
// Writes the image of the content through a temporary file, creating the folder first; false (logged
// with saveErrorText) when the file could not be written whole. With kept, the image it holds is
// written when its content is this one, and a written file is kept there.
bool saveKeyFile(const QString &fileName, const QByteArray &content, KeyFileImage *kept = nullptr);

// The one message of every file writer of the program; %1 is the file whose writing failed.
extern const QString saveErrorText;
// The message of a key file that cannot be read or does not decode whole; %1 is the file.
extern const QString loadErrorText;
