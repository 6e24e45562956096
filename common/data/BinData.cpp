#include "BinData.h"

#include "BoundedInflate.h"
#include "FileErrorText.h"
#include "WholeFile.h"

#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

QMap<quint8, quint8> binFileVersions;

namespace {

using namespace bindata;

qint64 maxBodySize()
{
    return 4 + qint64(compressBound(uLong(maxPayloadSize)));
}

void logLoadFailure(const QString &fileName)
{
    qCritical("[bindata::loadBinFile] Ошибка загрузки данных из: %s", qUtf8Printable(fileName));
}

enum class Header
{
    Refused, // wrong magic, type or version: logged, nothing touched
    Short,   // right magic, type and version, but the stamp is cut off
    Valid
};

// Checks the first bytes of a file in the order magic, type, version; a byte that is missing counts
// as 0. Stores the stamp when the header is whole.
Header checkHeader(QByteArrayView head, const QString &fileName, quint8 type, qint64 &stamp)
{
    const auto *p = reinterpret_cast<const uchar *>(head.data());
    const qsizetype n = head.size();
    const quint16 fileMagic = quint16((n > 0 ? p[0] : 0) | (n > 1 ? p[1] << 8 : 0));
    if (fileMagic != magic) {
        qCritical("[bindata::loadBinFile] Неверный файл: %s", qUtf8Printable(fileName));
        return Header::Refused;
    }
    if ((n > 2 ? p[2] : 0) != type) {
        qCritical("[bindata::loadBinFile] Неверный тип файла: %s", qUtf8Printable(fileName));
        return Header::Refused;
    }
    if ((n > 3 ? p[3] : 0) != binFileVersions.value(type, 0)) {
        qCritical("[bindata::loadBinFile] Неверная версия файла: %s", qUtf8Printable(fileName));
        return Header::Refused;
    }
    if (n < headerSize)
        return Header::Short;
    stamp = qFromLittleEndian<qint64>(p + 4);
    return Header::Valid;
}

// Inflates a body written by qCompress in bounded steps; empty when it is bad or declares more than
// the limit.
QByteArray inflateBody(QByteArrayView body)
{
    if (body.size() > maxBodySize())
        return {};
    QByteArray out;
    boundedUncompress(body, maxPayloadSize, out);
    return out;
}

// The part of a load after the header: the payload becomes the inflated body (empty when it is bad).
int finishLoad(QByteArrayView body, const QString &fileName, QByteArray &payload, qint64 fileSize)
{
    payload = inflateBody(body);
    if (payload.isEmpty()) {
        logLoadFailure(fileName);
        return 0;
    }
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
    for (const quint8 type : types)
        binFileVersions.insert(type, 1);
}

QByteArray encodeBinFile(quint8 type, const QByteArray &payload, qint64 stamp)
{
    if (payload.size() > maxPayloadSize)
        return {};
    if (stamp == 0)
        stamp = QDateTime::currentMSecsSinceEpoch();
    const QByteArray body = qCompress(payload, -1);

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
    const Header header =
        checkHeader(view.first(qMin<qsizetype>(view.size(), headerSize)), fileName, type, stamp);
    if (header == Header::Refused)
        return 0;
    return finishLoad(header == Header::Valid ? view.sliced(headerSize) : QByteArrayView(), fileName, payload,
                      image.size());
}

int loadBinFile(const QString &fileName, quint8 type, QByteArray &payload, qint64 &stamp)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("[bindata::loadBinFile] Файл не прочитан (%s): %s",
                  qUtf8Printable(fileErrorText(file.errorString())), qUtf8Printable(fileName));
        return 0;
    }
    const QByteArray head = file.read(headerSize);
    const Header header = checkHeader(head, fileName, type, stamp);
    if (header == Header::Refused)
        return 0;
    const qint64 fileSize = file.size();
    QByteArray body;
    if (header == Header::Valid && fileSize - headerSize <= maxBodySize())
        body = file.readAll();
    return finishLoad(body, fileName, payload, fileSize);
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
    if (format != payloadFormat)
        return false;
    in.setVersion(streamVersion);
    return true;
}

bool saveCompressedFile(const QString &fileName, const QByteArray &payload, QString *error)
{
    if (payload.size() > maxPayloadSize) {
        if (error)
            *error = QStringLiteral("payload of %1 bytes exceeds the limit").arg(payload.size());
        return false;
    }
    return saveCompressedImage(fileName, qCompress(payload), error);
}

QByteArray compressedImage(const QByteArray &payload)
{
    return payload.size() > maxPayloadSize ? QByteArray() : qCompress(payload);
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
    if (image)
        *image = bytes;
    return CompressedLoad::Loaded;
}

} // namespace bindata
