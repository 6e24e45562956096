#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

// The content of "Base/operators.bin" as the configurator keeps it: the operators, the names and
// rights of the access levels, and the configurator's own password digest. The file is a data file of
// type 141 whose payload is the format number 12 followed by the nine items in the order below; the
// server reads the first eight of them.
struct OperatorsFile
{
    // Rights of one access level on one console: level << 8 | console -> object number -> rights bits.
    using Rights = QMap<quint16, QMap<quint16, qint8>>;

    QMap<quint8, QString> operatorNames;
    QMap<quint8, QByteArray> operatorPasswords; // SHA-1 digests
    QMap<quint8, quint8> operatorPriorities;
    QMap<quint8, quint8> operatorLevels;
    Rights zoneRights;
    QMap<quint8, QString> levelNames;
    Rights relayRights;
    Rights readerRights;
    QByteArray configuratorPasswordHash; // SHA-1 digest; empty: no configurator password

    // "<program folder>/Base/operators.bin"
    static QString filePath(const QString &programFolder);

    enum class Load
    {
        Read,    // out holds the file's items
        Missing, // there is no such file; out is untouched
        Refused  // it does not load, its format number is not 12 or it does not read whole (each logged);
                 // out is untouched
    };
    // Reads the file into out, every item replacing its own, only when the whole file reads.
    static Load read(const QString &path, OperatorsFile &out);

    // The file's payload: the format number and the nine items.
    QByteArray payload() const;
    // Writes the file through the data-file writer; false when it was not written (logged).
    bool write(const QString &path) const;
};
