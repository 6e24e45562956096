/*
 * Converts the name tables to and from the payloads of their three data files. Saving and loading
 * both pass the maps as an argument list to a generic helper, and the order of that list is the
 * file layout. Each payload method and its load method must therefore name the same maps in the
 * same order.
 */
#include "NameTables.h"

#include "BinData.h"

#include <QDataStream>
#include <QDir>

const QString NameTables::eventsFile = QStringLiteral("Data/Events.bin");
const QString NameTables::eventspFile = QStringLiteral("Data/Eventsp.bin");
const QString NameTables::releFile = QStringLiteral("Data/Rele.bin");

namespace {

template <typename... Maps> QByteArray payloadOf(const Maps &...maps)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // startReading in loadFile expects what this writes ahead of the maps; the fold after it
    // streams them left to right, in argument order.
    bindata::startPayload(out);
    (out << ... << maps);
    return payload;
}

// Loads a file of the family and reads its maps in order; fails when the file does not load or its
// payload is of another format.
template <typename... Maps> bool loadFile(const QString &path, quint8 type, Maps &...maps)
{
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, type, payload, stamp) <= 0)
        return false;
    QDataStream in(payload);
    if (!bindata::startReading(in))
        return false;
    (in >> ... >> maps);
    return true;
}

} // namespace

QByteArray NameTables::eventsPayload() const
{
    // The last four maps share one type, so swapping two of them here but not in loadEvents would
    // load without an error and mix up, say, groups and colours.
    return payloadOf(eventTexts, stateTexts, eventGroups, stateColourCodes, eventPriorities, eventAttributes);
}

QByteArray NameTables::relePayload() const
{
    return payloadOf(releTexts);
}

QByteArray NameTables::eventspPayload() const
{
    return payloadOf(pultcfgEventNames, pultcfgStateNames);
}

bool NameTables::loadEvents(const QString &path, NameTables &tables)
{
    return loadFile(path, bindata::EventNamesFile, tables.eventTexts, tables.stateTexts, tables.eventGroups,
                    tables.stateColourCodes, tables.eventPriorities, tables.eventAttributes);
}

bool NameTables::loadRele(const QString &path, NameTables &tables)
{
    return loadFile(path, bindata::RelayNamesFile, tables.releTexts);
}

bool NameTables::loadEventsp(const QString &path, NameTables &tables)
{
    return loadFile(path, bindata::EventNamesConfigFile, tables.pultcfgEventNames, tables.pultcfgStateNames);
}

bool NameTables::saveAll(const QString &dataDir, qint64 stamp) const
{
    const QDir dir(dataDir);
    // The && chain stops at the first failure, and files written before it keep their new
    // contents.
    return bindata::saveBinFile(dir.filePath(eventsFile), bindata::EventNamesFile, eventsPayload(), stamp) >
               0 &&
           bindata::saveBinFile(dir.filePath(releFile), bindata::RelayNamesFile, relePayload(), stamp) > 0 &&
           bindata::saveBinFile(dir.filePath(eventspFile), bindata::EventNamesConfigFile, eventspPayload(),
                                stamp) > 0;
}
