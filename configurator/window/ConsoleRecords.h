#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QtGlobal>

class VadazData;
class VadazPaswd;

namespace TorvSetup {
class VadazPKU;
}

// What the consoles page does with whole console records: writing the server's console files, and
// carrying records between a console and a PultCfg import or export.
namespace ConsoleRecords {

// Writes the console file and the password file of every listed console the map holds, and removes
// both files of every listed console it no longer holds. Returns the numbers whose write or removal
// failed (the writer logs each failure); they must be written again by the next save.
QSet<quint8> writeConsoleFiles(const QMap<quint8, TorvSetup::VadazPKU *> &consoles,
                               const QSet<quint8> &numbers);

// Copies both records through their stream images, so the target is exactly what a reader of the files
// would get: every field replaced, the derived maps rebuilt, the target's own file size and stamp kept.
void copyRecords(const VadazData &fromData, const VadazPaswd &fromPasswords, VadazData &toData,
                 VadazPaswd &toPasswords);

// The connection of a console with the server and the user: they belong to the console, not to its
// PultCfg configuration.
struct Connection
{
    quint8 addrRS = 0;
    quint8 typeConnect = 0;
    QString portRS;
    qint32 baudRate = 0;
    QString addressEth;
    qint32 portEth = 0;
    QString namePKU;
    QByteArray pwdPKU;

    static Connection of(const VadazData &record);
    void applyTo(VadazData &record) const;
};

// Gives a console the imported configuration and passwords while it keeps its connection fields.
void takeImported(const VadazData &importedData, const VadazPaswd &importedPasswords, VadazData &consoleData,
                  VadazPaswd &consolePasswords);

// The reader bindings of the console itself (key 0) that name an address with no device are dropped.
void dropDanglingConsoleBindings(VadazData &record);

} // namespace ConsoleRecords
