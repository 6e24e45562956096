#pragma once

#include "KeyFiles.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

// The access-key programmer's device list, "Base/KEYS/PROG/devList.bin": the bare qCompress image of a
// data stream (Qt 6.0 layout, big-endian) holding the map address -> device type and then the map
// address -> description, each a 32-bit count and its pairs in ascending address order (a description
// is a QString: 32-bit byte length, UTF-16; a null one has the length 0xFFFFFFFF).
struct DeviceList
{
    QMap<quint8, quint8> types;
    QMap<quint8, QString> descriptions;


    static QString filePath();

    QByteArray encode() const;
    // False, leaving this list as it was, when the stream does not decode whole.
    bool decode(const QByteArray &stream);

    // Reads the file into this list; a damaged file (logged) changes nothing.
    KeyFileLoad load();
    // Writes the file through a temporary file; false (logged with saveErrorText) when it could not
    // be written whole.
    bool save() const;
};
