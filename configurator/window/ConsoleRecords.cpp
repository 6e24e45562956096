/*
 * Writes or removes the server's files per console and moves whole records between consoles
 * through an in-memory stream. An import saves the target's connection, overwrites both records
 * and puts the connection back. File failures are collected by console number, so one bad console
 * does not stop the others.
 */
#include "ConsoleRecords.h"

#include "BinData.h"
#include "FileErrorText.h"
#include "VadazPKU.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

namespace ConsoleRecords {

namespace {

// A file is gone when it never was or when it could be removed; a failure is logged.
bool removeFile(const QString &path)
{
    if (!QFile::exists(path))
        return true;
    QFile file(path);
    if (file.remove())
        return true;
    qCritical("[ConsoleRecords::writeConsoleFiles] Файл не удалён (%s): %s",
              qUtf8Printable(fileErrorText(file.errorString())), qUtf8Printable(path));
    return false;
}

// Looks at key 0 alone; bindings under other keys stay even if their address has no device.
void dropDangling(QMap<quint8, quint8> &bindings, const QMap<quint8, quint8> &devices)
{
    const auto console = bindings.constFind(0);
    if (console != bindings.cend() && !devices.contains(console.value()))
        bindings.remove(0);
}

} // namespace

QSet<quint8> writeConsoleFiles(const QMap<quint8, TorvSetup::VadazPKU *> &consoles,
                               const QSet<quint8> &numbers)
{
    QSet<quint8> failed;
    for (const quint8 number : numbers) {
        // A number missing from the map gives a null pointer, which selects the removal branch.
        const TorvSetup::VadazPKU *console = consoles.value(number);
        bool done = false;
        if (console) {
            // Both files are tried: a console whose password file failed still gets its configuration.
            const bool data = saveVadazData(*console, pkuFileName(number), 0);
            const bool passwords = saveVadazPaswd(*console, pwdFileName(number));
            done = data && passwords;
        } else {
            // Two statements rather than one && expression, so a failed first removal does not
            // skip the second.
            const bool data = removeFile(pkuFileName(number));
            const bool passwords = removeFile(pwdFileName(number));
            done = data && passwords;
        }
        if (!done)
            failed.insert(number);
    }
    return failed;
}

void copyRecords(const VadazData &fromData, const VadazPaswd &fromPasswords, VadazData &toData,
                 VadazPaswd &toPasswords)
{
    QByteArray image;
    {
        QDataStream out(&image, QIODevice::WriteOnly);
        out.setVersion(bindata::streamVersion);
        out << fromData << fromPasswords;
    }
    // Reading must use the same stream version and the same order as the writing above: data
    // first, then passwords.
    QDataStream in(image);
    in.setVersion(bindata::streamVersion);
    in >> toData;
    toPasswords.clear();
    in >> toPasswords;
}

// A field added to Connection must be copied both here and in applyTo, or an import would reset or
// replace it.
Connection Connection::of(const VadazData &record)
{
    Connection c;
    c.addrRS = record.addrRS;
    c.typeConnect = record.typeConnect;
    c.portRS = record.portRS;
    c.baudRate = record.baudRate;
    c.addressEth = record.addressEth;
    c.portEth = record.portEth;
    c.namePKU = record.namePKU;
    c.pwdPKU = record.pwdPKU;
    return c;
}

void Connection::applyTo(VadazData &record) const
{
    record.addrRS = addrRS;
    record.typeConnect = typeConnect;
    record.portRS = portRS;
    record.baudRate = baudRate;
    record.addressEth = addressEth;
    record.portEth = portEth;
    record.namePKU = namePKU;
    record.pwdPKU = pwdPKU;
}

void takeImported(const VadazData &importedData, const VadazPaswd &importedPasswords, VadazData &consoleData,
                  VadazPaswd &consolePasswords)
{
    // Taken before the copy, which overwrites the connection fields along with the rest.
    const Connection kept = Connection::of(consoleData);
    copyRecords(importedData, importedPasswords, consoleData, consolePasswords);
    kept.applyTo(consoleData);
}

void dropDanglingConsoleBindings(VadazData &record)
{
    dropDangling(record.devRd1, record.devType);
    dropDangling(record.devRd2, record.devType);
}

} // namespace ConsoleRecords
