#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

// The contents of the three shipped name-table files, and their reading and writing.
//   "Data/Events.bin"  (data-file type 1): event texts, state texts, then the group, colour, priority and
//                      class tables, all keyed by event or state code;
//   "Data/Rele.bin"    (type 3): relay program names;
//   "Data/Eventsp.bin" (type 2): the event and state names of the PultCfg configuration text.
// Each payload starts with the payload format number; bytes after the last map are ignored.
struct NameTables
{
    QMap<quint8, QString> eventTexts;
    QMap<quint8, QString> stateTexts;
    QMap<quint8, quint8> eventGroups;
    QMap<quint8, quint8> stateColourCodes;
    QMap<quint8, quint8> eventPriorities;
    QMap<quint8, quint8> eventAttributes;

    QMap<quint16, QString> releTexts;

    QMap<quint8, QString> pultcfgEventNames;
    QMap<quint8, QString> pultcfgStateNames;

    static const QString eventsFile;  // "Data/Events.bin"
    static const QString eventspFile; // "Data/Eventsp.bin"
    static const QString releFile;    // "Data/Rele.bin"

    // Payloads as the files carry them.
    QByteArray eventsPayload() const;
    QByteArray relePayload() const;
    QByteArray eventspPayload() const;

    // Each load fills only its own file's tables; false (with the container's log line) when the file
    // does not load or its payload is of another format. A short payload is not detected beyond that.
    static bool loadEvents(const QString &path, NameTables &tables);
    static bool loadRele(const QString &path, NameTables &tables);
    static bool loadEventsp(const QString &path, NameTables &tables);

    // Writes the three files into "<dataDir>/Data" (which must exist) with the given stamp (0: now).
    bool saveAll(const QString &dataDir, qint64 stamp) const;
};
