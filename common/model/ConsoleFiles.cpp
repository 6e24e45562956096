// Console files ("Base/PKUnnn.bin") and password files ("Base/PWDnnn.bin").

#include "AppPaths.h"
#include "BinData.h"
#include "UnreadableFile.h"
#include "VadazData.h"
#include "VadazPaswd.h"
#include "WholeFile.h"

#include <QDataStream>
#include <QDir>
#include <QIODevice>

namespace {

// Loads a record file into record. A refused file leaves the record's streamed fields and its stamp as
// they were; only a record read whole, without the data ending early, replaces them, so a damaged file
// can never be taken for a console's configuration or written back over the file later, and its stamp
// never passes for that of the record in memory (a copy compared by stamp would never be fetched again).
template <typename Record>
bool loadRecordFile(Record &record, const QString &fileName, quint8 type, const char *caller)
{
    QByteArray payload;
    qint64 stamp = 0;
    record.loadedSize = bindata::loadBinFile(fileName, type, payload, stamp);
    if (record.loadedSize <= 0)
        return false;
    QDataStream in(payload);
    if (!bindata::startReading(in))
        return false;
    Record read;
    in >> read;
    if (in.status() != QDataStream::Ok) {
        bindata::reportUnreadable(caller, QStringLiteral("Данные файла повреждены или неполны"), fileName);
        record.loadedSize = 0;
        return false;
    }
    read.loadedSize = record.loadedSize;
    read.fileStamp = stamp;
    record = std::move(read);
    return true;
}

template <typename Record>
bool saveRecordFile(const Record &record, const QString &fileName, quint8 type, qint64 stamp)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    bindata::startPayload(out);
    out << record;
    // Both hold secrets: the console password's digest (the bridge's key) and the console's passwords.
    return bindata::saveBinFile(fileName, type, payload, stamp, WholeFile::groupSecret) > 0;
}

QString baseFileName(const char *kind, quint8 console)
{
    return AppPaths::dataPath(
        QStringLiteral("Base/%1%2.bin").arg(QLatin1String(kind)).arg(console, 3, 10, QLatin1Char('0')));
}

} // namespace

QString pkuFileName(quint8 console)
{
    return baseFileName("PKU", console);
}

QStringList consoleFileNames()
{
    const QDir base(AppPaths::dataPath(QStringLiteral("Base")));
    return base.entryList({QStringLiteral("PKU[0-2][0-9][0-9].bin")}, QDir::Files,
                          QDir::Name | QDir::IgnoreCase);
}

std::optional<quint8> consoleFileNumber(const QString &fileName)
{
    constexpr int numberOffset = 3; // after "PKU"
    constexpr int numberDigits = 3;
    bool ok = false;
    const int number = fileName.mid(numberOffset, numberDigits).toInt(&ok);
    if (!ok || number < 1 || number > 255)
        return std::nullopt;
    return quint8(number);
}

QString pwdFileName(quint8 console)
{
    return baseFileName("PWD", console);
}

bool loadVadazData(VadazData &record, const QString &fileName)
{
    return loadRecordFile(record, fileName, bindata::ConsoleFile, "loadVadazData");
}

bool saveVadazData(const VadazData &record, const QString &fileName, qint64 stamp)
{
    return saveRecordFile(record, fileName, bindata::ConsoleFile, stamp);
}

bool loadVadazPaswd(VadazPaswd &record, const QString &fileName)
{
    return loadRecordFile(record, fileName, bindata::PasswordFile, "loadVadazPaswd");
}

bool saveVadazPaswd(const VadazPaswd &record, const QString &fileName)
{
    return saveRecordFile(record, fileName, bindata::PasswordFile, 0);
}
