/*
 * Writes and reads the program's binary files, compressed with zlib, in two forms: one with a
 * header of magic, type, version and time stamp, the other a bare compressed body. Saving goes
 * from payload to compressed image to WholeFile; loading checks the header, then inflates within a
 * fixed limit, and reports what it refuses. Headers take their version from a shared table that
 * registerFileVersions fills, so it has to run before files are written or read. A second shared
 * value, the copy folder, decides whether an unreadable file is merely reported or also deleted.
 */
#include "BinData.h"

#include "BoundedInflate.h"
#include "FileErrorText.h"
#include "Logging.h"
#include "UnreadableFile.h"
#include "WholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtEndian>

#include <zlib.h>

// Version by file type. A type that is not in the map counts as version 0, both when a header is
// written and when it is checked, so a file saved before registration is refused after it.
QMap<quint8, quint8> binFileVersions;

namespace {

using namespace bindata;

qint64 maxBodySize()
{
    // The largest body a permitted payload can give: the 4 length bytes that qCompress puts first,
    // plus zlib's worst case for data that does not shrink.
    return 4 + qint64(compressBound(uLong(maxPayloadSize)));
}

// Guards copyFolderPrefix, which setCopyFolder writes and isCopy reads.
QMutex copyFolderMutex;
// With a "/" at its end; empty when the program keeps no copies.
QString copyFolderPrefix;

// Compares path text, with both sides made absolute and cleaned, so "copies/../own.dat" does not
// pass for a copy. The "/" that ends the prefix keeps "/data/copies2/a" from matching the folder
// "/data/copies". Symbolic links are not resolved.
bool isCopy(const QString &fileName)
{
    const QMutexLocker lock(&copyFolderMutex);
    return !copyFolderPrefix.isEmpty() &&
           QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()).startsWith(copyFolderPrefix);
}

// Says why a file was not loaded ("Неверный файл: <name>"): a file read from the disk is closed first,
// so that a copy can go (bindata::reportUnreadable); the same bytes in memory are no file to remove.
void reportLoadFailure(const char *what, const QString &fileName, QFile *file)
{
    if (!file) {
        qCritical("[bindata::loadBinFile] %s: %s", what, qUtf8Printable(fileName));
        return;
    }
    file->close();
    bindata::reportUnreadable("bindata::loadBinFile", QString::fromUtf8(what), fileName);
}

enum class Header
{
    Refused, // wrong magic, type or version
    Short,   // right magic, type and version, but the stamp is cut off
    Valid
};

// Checks the first bytes of a file in the order magic, type, version; a byte that is missing counts
// as 0. Stores the stamp when the header is whole, else what is wrong in refusal.
Header checkHeader(QByteArrayView head, quint8 type, qint64 &stamp, const char *&refusal)
{
    const auto *p = reinterpret_cast<const uchar *>(head.data());
    const qsizetype n = head.size();
    // The low byte comes first: bytes 0x34 0x12 read as 0x1234. The length tests keep a short or
    // empty file from being read past its end.
    const quint16 fileMagic = quint16((n > 0 ? p[0] : 0) | (n > 1 ? p[1] << 8 : 0));
    if (fileMagic != magic) {
        refusal = "Неверный файл";
        return Header::Refused;
    }
    if ((n > 2 ? p[2] : 0) != type) {
        refusal = "Неверный тип файла";
        return Header::Refused;
    }
    if ((n > 3 ? p[3] : 0) != binFileVersions.value(type, 0)) {
        refusal = "Неверная версия файла";
        return Header::Refused;
    }
    // The stamp is left as the caller had it; the callers go on with an empty body, or give up.
    if (n < headerSize)
        return Header::Short;
    stamp = qFromLittleEndian<qint64>(p + 4);
    return Header::Valid;
}

// Inflates a body written by qCompress in bounded steps; empty when it is bad or declares more than
// the limit.
QByteArray inflateBody(QByteArrayView body)
{
    // Refused before any inflating, as no payload within the limit compresses to more than this.
    if (body.size() > maxBodySize())
        return {};
    QByteArray out;
    boundedUncompress(body, maxPayloadSize, out);
    return out;
}

// The part of a load after the header: the payload becomes the inflated body (empty when it is bad).
int finishLoad(QByteArrayView body, const QString &fileName, QByteArray &payload, qint64 fileSize,
               QFile *file)
{
    payload = inflateBody(body);
    // A body that inflates to nothing cannot be told from a bad one, so an empty payload does not
    // load. The caller's payload has been overwritten by now, also on failure.
    if (payload.isEmpty()) {
        reportLoadFailure("Ошибка загрузки данных из", fileName, file);
        return 0;
    }
    // The result is the size of the whole file with its header, not of the payload; 0 is kept for
    // failure.
    return int(fileSize);
}

} // namespace

namespace bindata {

void registerFileVersions()
{
    static constexpr quint8 types[] = {EventNamesFile,
                                       EventNamesConfigFile,
                                       RelayNamesFile,
                                       ConsoleFile,
                                       129,
                                       ReasonTextsFile,
                                       MeasureTextsFile,
                                       JournalIndexFile,
                                       134,
                                       PasswordFile,
                                       KeyTableFile,
                                       UserNamesFile,
                                       WorkstationAccessFile,
                                       ServerListFile,
                                       PlanItemsFile,
                                       OperatorsFile,
                                       ConsoleStateFile,
                                       NotesFile};
    // Raising a version here makes checkHeader refuse the files of that type already on disk.
    for (const quint8 type : types)
        binFileVersions.insert(type, 1);
}

// Builds the whole file in memory: magic in bytes 0-1, type in 2, version in 3, stamp in 4-11,
// then the compressed payload. Numbers are stored little-endian whatever the machine. The result
// is empty when the payload is over the limit.
QByteArray encodeBinFile(quint8 type, const QByteArray &payload, qint64 stamp)
{
    if (payload.size() > maxPayloadSize)
        return {};
    // A stamp of 0 asks for the current time in milliseconds since the epoch, so 0 itself cannot
    // be stored.
    if (stamp == 0)
        stamp = QDateTime::currentMSecsSinceEpoch();
    const QByteArray body = compressBody(payload);

    QByteArray image(headerSize, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(image.data());
    qToLittleEndian<quint16>(magic, p);
    p[2] = type;
    p[3] = binFileVersions.value(type, 0);
    qToLittleEndian<qint64>(stamp, p + 4);
    image.append(body);
    return image;
}

} // namespace bindata

namespace {

// The file's size once written (the header and the compressed payload), or 0 with the reason in error.
int writeImage(const QString &fileName, quint8 type, const QByteArray &payload, QString *error, qint64 stamp,
               QFileDevice::Permissions permissions)
{
    // encodeBinFile has the same limit but answers with an empty image; testing here first gives
    // the caller a reason and keeps that empty image from being written.
    if (payload.size() > maxPayloadSize) {
        *error = QStringLiteral("данных %1 байт, больше предела").arg(payload.size());
        return 0;
    }
    const QByteArray image = encodeBinFile(type, payload, stamp);
    if (WholeFile::write(fileName, image, error, permissions) != WholeFile::Outcome::Saved)
        return 0;
    return int(image.size());
}

} // namespace

namespace bindata {

bool writeBinFile(const QString &fileName, quint8 type, const QByteArray &payload, QString *error,
                  qint64 stamp, QFileDevice::Permissions permissions)
{
    return writeImage(fileName, type, payload, error, stamp, permissions) > 0;
}

// Does the same as writeBinFile, but logs the reason itself and returns the written size, 0 on
// failure.
int saveBinFile(const QString &fileName, quint8 type, const QByteArray &payload, qint64 stamp,
                QFileDevice::Permissions permissions)
{
    QString error;
    const int size = writeImage(fileName, type, payload, &error, stamp, permissions);
    if (size == 0)
        qCritical("[bindata::saveBinFile] Файл не сохранён (%s): %s", qUtf8Printable(error),
                  qUtf8Printable(fileName));
    return size;
}

int decodeBinFile(const QByteArray &image, const QString &fileName, quint8 type, QByteArray &payload,
                  qint64 &stamp)
{
    const QByteArrayView view(image);
    const char *refusal = nullptr;
    // The cut to the image's own size is needed because first() may not ask for more bytes than
    // the view holds.
    const Header header =
        checkHeader(view.first(qMin<qsizetype>(view.size(), headerSize)), type, stamp, refusal);
    if (header == Header::Refused) {
        reportLoadFailure(refusal, fileName, nullptr);
        return 0;
    }
    // A cut-off header is passed on as an empty body, so it is reported as a loading error and not
    // as a wrong file.
    return finishLoad(header == Header::Valid ? view.sliced(headerSize) : QByteArrayView(), fileName, payload,
                      image.size(), nullptr);
}

// Checks an image without logging. The payload is untouched when the header fails and empty when
// the body does; in the second case the stamp has already been set.
bool decodesWhole(const QByteArray &image, quint8 type, QByteArray &payload, qint64 &stamp)
{
    const QByteArrayView view(image);
    const char *refusal = nullptr;
    if (checkHeader(view.first(qMin<qsizetype>(view.size(), headerSize)), type, stamp, refusal) !=
        Header::Valid)
        return false;
    payload = inflateBody(view.sliced(headerSize));
    return !payload.isEmpty();
}

int loadBinFile(const QString &fileName, quint8 type, QByteArray &payload, qint64 &stamp)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        const QByteArray what =
            QStringLiteral("Файл не прочитан (%1)").arg(fileErrorText(file.errorString())).toUtf8();
        reportLoadFailure(what.constData(), fileName, &file);
        return 0;
    }
    // Reading the header alone lets a foreign file be refused without loading the rest of it.
    // Fewer bytes may come back, which checkHeader allows for.
    const QByteArray head = file.read(headerSize);
    const char *refusal = nullptr;
    const Header header = checkHeader(head, type, stamp, refusal);
    if (header == Header::Refused) {
        reportLoadFailure(refusal, fileName, &file);
        return 0;
    }
    const qint64 fileSize = file.size();
    QByteArray body;
    // An oversized file is not read into memory: the body stays empty and finishLoad reports it as
    // damaged.
    if (header == Header::Valid && fileSize - headerSize <= maxBodySize())
        body = file.readAll();
    return finishLoad(body, fileName, payload, fileSize, &file);
}

// The log level follows what is lost: a file outside the copy folder is an error and stays on
// disk, a copy is deleted with an information line, and a copy that cannot be deleted gives a
// warning.
void reportUnreadable(const char *caller, const QString &what, const QString &fileName)
{
    const QString line = QStringLiteral("[%1] %2: %3").arg(QString::fromUtf8(caller), what, fileName);
    if (!isCopy(fileName)) {
        qCritical("%s", qUtf8Printable(line));
        return;
    }
    QFile copy(fileName);
    // A copy that is already gone needs no removal, and a failed one would be logged as a warning.
    if (!copy.exists()) {
        qInfo("%s; копия будет получена заново", qUtf8Printable(line));
        return;
    }
    if (!copy.remove()) {
        qCWarning(torvWarnings, "%s; копия не удалена (%s)", qUtf8Printable(line),
                  qUtf8Printable(fileErrorText(copy.errorString())));
        return;
    }
    reportCopyDropped(caller, what, fileName);
}

void reportCopyDropped(const char *caller, const QString &what, const QString &fileName)
{
    qInfo("[%s] %s: %s; копия удалена, она будет получена заново", caller, qUtf8Printable(what),
          qUtf8Printable(fileName));
}

void setCopyFolder(const QString &folder)
{
    const QMutexLocker lock(&copyFolderMutex);
    // An empty folder clears the prefix, after which isCopy answers false for every file.
    copyFolderPrefix = folder.isEmpty()
                           ? QString()
                           : QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/');
}

void startPayload(QDataStream &out)
{
    out.setVersion(streamVersion);
    out << payloadFormat;
}

bool startReading(QDataStream &in)
{
    qint8 format = 0;
    in >> format;
    // The format is one byte, which reads the same in every stream version, so it can be tested
    // before the version is set. On false that byte has been consumed and the version is
    // unchanged.
    if (format != payloadFormat)
        return false;
    in.setVersion(streamVersion);
    return true;
}

// The file is the bare compressed body, with no magic, type or stamp, so loadCompressedFile can
// judge it only by whether it inflates.
bool saveCompressedFile(const QString &fileName, const QByteArray &payload, QString *error)
{
    if (payload.size() > maxPayloadSize) {
        if (error)
            *error = QStringLiteral("payload of %1 bytes exceeds the limit").arg(payload.size());
        return false;
    }
    return saveCompressedImage(fileName, compressBody(payload), error);
}

QByteArray compressedImage(const QByteArray &payload)
{
    // The empty result for a payload over the limit is what saveCompressedImage refuses to write.
    return payload.size() > maxPayloadSize ? QByteArray() : compressBody(payload);
}

bool saveCompressedImage(const QString &fileName, const QByteArray &image, QString *error)
{
    QString reason;
    if (image.isEmpty())
        reason = QStringLiteral("no image to write");
    else if (WholeFile::write(fileName, image, &reason) == WholeFile::Outcome::Saved)
        return true;
    if (error)
        *error = reason;
    return false;
}

// Payload and image change only on Loaded, so a caller keeps its old data after a failure. Missing
// means that no file exists; one that exists but cannot be opened, is too large or does not
// inflate is Damaged. Nothing is logged or deleted here.
CompressedLoad loadCompressedFile(const QString &fileName, QByteArray &payload, QByteArray *image)
{
    QFile file(fileName);
    if (!file.exists())
        return CompressedLoad::Missing;
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBodySize())
        return CompressedLoad::Damaged;
    const QByteArray bytes = file.readAll();
    QByteArray inflated = inflateBody(bytes);
    if (inflated.isEmpty())
        return CompressedLoad::Damaged;
    payload = std::move(inflated);
    // Hands back the compressed bytes as read, in the form saveCompressedImage takes, so they can
    // be written again without compressing.
    if (image)
        *image = bytes;
    return CompressedLoad::Loaded;
}

} // namespace bindata
