#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

class QDataStream;

// The passwords and keys configured in one console, with the name and access level of each holder. A
// code is the 8-byte form in which the console holds a key or password code; a password number is
// 1-2047 in the files the configurator writes.
class VadazPaswd
{
public:
    // Streamed fields, in stream order.
    QMap<QByteArray, quint16> pwdCodes;  // code -> password number
    QMap<quint16, quint8> pwdType;       // password number -> 1 password, 0 key
    QMap<quint16, QString> pwdName;      // password number -> holder name
    QMap<quint16, quint8> pwdLevel;      // password number -> access level
    QMap<quint16, QByteArray> pwdDuress; // password number -> duress code, 8 bytes

    // Not streamed: the password file this record was loaded from.
    int loadedSize = 0;   // its size in bytes, 0 when loading failed
    qint64 fileStamp = 0; // its stamp, milliseconds since the Unix epoch

    // Empties the five maps; loadedSize and fileStamp stay.
    void clear();
};

// The five maps in stream order; nothing else.
QDataStream &operator<<(QDataStream &stream, const VadazPaswd &record);
// Clears the record and reads the five maps. A stream that ends early leaves the remaining maps empty
// and the stream's status not Ok.
QDataStream &operator>>(QDataStream &stream, VadazPaswd &record);

// The password file of a console: "<data folder>/Base/PWDnnn.bin" (nnn at least three digits).
QString pwdFileName(quint8 console);

// Loads a password file ("Base/PWDnnn.bin"). A file that does not load, does not carry a payload of the
// current format, or holds a truncated or damaged record is refused: false and the maps as they were,
// and for a damaged record loadedSize 0.
bool loadVadazPaswd(VadazPaswd &record, const QString &fileName);
// Writes the record as a password file stamped with the current time; false when the file was not
// written (the old file then stays whole).
bool saveVadazPaswd(const VadazPaswd &record, const QString &fileName);
