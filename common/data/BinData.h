#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFileDevice>
#include <QIODevice>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <utility>

// Data files: the container every program of the system uses for the files it writes for itself.
//
//   offset 0   2 bytes  magic A8 D5
//   offset 2   1 byte   file type
//   offset 3   1 byte   version of that type (binFileVersions; 0 for a type not registered)
//   offset 4   8 bytes  stamp: signed, little-endian, milliseconds since 1970-01-01T00:00:00 UTC
//   offset 12  rest     qCompress of the payload: 4-byte big-endian uncompressed size, zlib stream
//
// By convention the payload is a QDataStream image (stream version 12, big-endian) that begins with
// the payload format number 12 (startPayload / startReading below).
//
// Saves go to a temporary file that replaces the old one only when every byte is written, so a failed
// save leaves the previous file whole. Loading bounds the declared uncompressed size and never inflates
// past it. Failures are logged as critical messages and reported by a result of 0.

// Registry of file types and their current versions, filled once at start-up
// (bindata::registerFileVersions) and only read afterwards.
extern QMap<quint8, quint8> binFileVersions;

namespace bindata {

// The file types of the system.
enum FileType : quint8
{
    EventNamesFile = 1,          // "Data/Events.bin"
    EventNamesConfigFile = 2,    // "Data/Eventsp.bin", read by the configurator only
    RelayNamesFile = 3,          // "Data/Rele.bin"
    ConsoleFile = 128,           // Base/PKUnnn.bin, a console's configuration
    ReasonTextsFile = 130,       // alarm reason texts of a console
    MeasureTextsFile = 131,      // alarm measure texts of a console
    AlarmOperatorsFile = 132,    // operator names of a console's alarm journal; not registered (version 0)
    JournalIndexFile = 133,      // the operator client's journal index caches
    PasswordFile = 135,          // Base/PWDnnn.bin, a console's passwords
    KeyTableFile = 136,          // key table of a console's event journal
    UserNamesFile = 137,         // user names of a console's event journal
    WorkstationAccessFile = 138, // "Base/armAccess.bin"
    ServerListFile = 139,        // the operator client's server list
    PlanItemsFile = 140,         // sPKUnnn.bin in a plan folder
    OperatorsFile = 141,         // "Base/operators.bin"
    ConsoleStateFile = 142,      // "tState.bin", a console's saved state
    NotesFile = 143              // Base/Note/Notennn.bin, a console's notes
};

constexpr quint16 magic = 0xD5A8;
constexpr int headerSize = 12;
constexpr qint8 payloadFormat = 12;
constexpr QDataStream::Version streamVersion = QDataStream::Qt_4_6; // 12

// The largest payload a data file may hold, far above any file of the system. Saves of more are
// refused, and a file that declares more is refused before anything is inflated.
constexpr qint64 maxPayloadSize = 256 * 1024 * 1024;

// Fills binFileVersions with the table every program of the system uses (types 1-3 and 128-143 but
// 132, each at version 1).
void registerFileVersions();

// Writes the file and returns its size in bytes (12 plus the compressed payload), or 0 when it could
// not be written; the old file is then left as it was. A stamp of 0 stands for the current time.
// Permissions other than none are given to the new file before any byte is written (a file holding
// secrets is its owner's alone from the start).
int saveBinFile(const QString &fileName, quint8 type, const QByteArray &payload, qint64 stamp = 0,
                QFileDevice::Permissions permissions = {});
// The same without a log line, for a caller that tells the failure itself: false with the reason, in
// the user's language, in error.
bool writeBinFile(const QString &fileName, quint8 type, const QByteArray &payload, QString *error,
                  qint64 stamp = 0, QFileDevice::Permissions permissions = {});

// Reads the file, checks magic, type and version, stores the header's stamp in stamp, replaces payload
// with the uncompressed body and returns the file's size in bytes; 0 on any failure. A file refused by
// its header leaves payload and stamp untouched; a body that does not inflate empties payload and
// leaves the header's stamp stored. A file under the copy folder (setCopyFolder) that fails is removed.
int loadBinFile(const QString &fileName, quint8 type, QByteArray &payload, qint64 &stamp);

// The folder where the program keeps copies of what its servers hold (the operator client's cache),
// which it fetches again when they are gone; empty (the default) when it keeps none. A file there that
// does not load is no failure of the program's own data, which would be critical (and a box that holds
// a window program until someone closes it): it is removed, so that it reads as empty and is fetched
// again, and said in one information line.
void setCopyFolder(const QString &folder);

// The same two steps on a file image in memory; fileName only names the file in the log.
QByteArray encodeBinFile(quint8 type, const QByteArray &payload, qint64 stamp = 0);
int decodeBinFile(const QByteArray &image, const QString &fileName, quint8 type, QByteArray &payload,
                  qint64 &stamp);
// The same check without a word: true with the payload and the stamp when the image is a whole file of
// the type.
bool decodesWhole(const QByteArray &image, quint8 type, QByteArray &payload, qint64 &stamp);

// Writing a payload: sets the stream version and writes the payload format number.
void startPayload(QDataStream &out);

// Reading a payload: reads the payload format number; when it is 12, sets the stream version and
// returns true (the record follows), else returns false and the record must not be read.
bool startReading(QDataStream &in);

// Files without the container header: the bare qCompress image of the payload (4-byte big-endian size,
// then a zlib stream at the default level). Saved and inflated under the same rules as the container;
// neither function logs, the caller names the file in its own message.
bool saveCompressedFile(const QString &fileName, const QByteArray &payload, QString *error = nullptr);
// The two steps of saveCompressedFile apart, for a caller that keeps the image: the image of the
// payload (empty when the payload exceeds the limit), and the writing of an image (one this function
// made, or one loadCompressedFile read).
QByteArray compressedImage(const QByteArray &payload);
bool saveCompressedImage(const QString &fileName, const QByteArray &image, QString *error = nullptr);

enum class CompressedLoad
{
    Loaded,  // payload holds the inflated content
    Missing, // there is no such file
    Damaged  // it cannot be read or does not inflate; payload is untouched
};
// image, when given, receives the file's bytes as read (with a Loaded payload only).
CompressedLoad loadCompressedFile(const QString &fileName, QByteArray &payload, QByteArray *image = nullptr);
// The payload of a file that holds one value (a map, a record) after the format number.
template <typename T> QByteArray valuePayload(const T &value)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    startPayload(out);
    out << value;
    return payload;
}

// Writes such a file; true when it was written (stamp 0: now).
template <typename T> bool saveValue(const QString &fileName, quint8 type, const T &value, qint64 stamp = 0)
{
    return saveBinFile(fileName, type, valuePayload(value), stamp) > 0;
}

// Reads such a file. Only a value read whole replaces value, and only then stamp gets the file's
// stamp: a stamp kept without its value would pass for that of the value in memory.
template <typename T> bool loadValue(const QString &fileName, quint8 type, T &value, qint64 &stamp)
{
    QByteArray payload;
    qint64 fileStamp = 0;
    if (loadBinFile(fileName, type, payload, fileStamp) <= 0)
        return false;
    QDataStream in(payload);
    if (!startReading(in))
        return false;
    T read;
    in >> read;
    if (in.status() != QDataStream::Ok)
        return false;
    value = std::move(read);
    stamp = fileStamp;
    return true;
}

} // namespace bindata
