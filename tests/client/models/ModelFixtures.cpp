/*
 * Prepares what a model test needs before it creates a model: a program folder that is filled and
 * then read back into the client's lookups, and one console record composed in memory. The folder
 * step comes first, because the models take their words, colours and pictures from those lookups.
 * A last helper flattens a model into a list of strings, so that a whole tree can be compared in
 * one check.
 */
#include "ModelFixtures.h"

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "DeviceIcons.h"
#include "DisplayLookups.h"
#include "VadazStatic.h"

#include <QAbstractItemModel>

namespace ModelFixtures {

bool prepareClient(const QString &dir)
{
    // The folder is set before anything is written to it, and the tables are written before they
    // are read. The condition stops at the first step that fails, and then neither colours nor
    // icons are loaded.
    AppPaths::setDataDir(dir);
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    if (!ClientCache::ensureCacheDirs() || !DataFixtures::writeNameTables(dir, DataFixtures::shippedNameTablesWithLoopAlarm(loopAlarm)) ||
        !VadazStatic::loadNameTables(dir))
        return false;
    initStateColors();
    loadDeviceIcons();
    return true;
}

VadazData warehouse()
{
    VadazData r;
    r.namePKU = QStringLiteral("Склад №3");
    r.versionPKU = 210;
    r.typeName = {{1, QStringLiteral("Сигма-20")}, {2, QStringLiteral("Сигма-20П")}, {16, QStringLiteral("В3000-2")}};
    for (quint16 p = 1; p <= 7; ++p)
        r.partName.insert(p, QStringLiteral("Раздел %1").arg(p));
    r.devType = {{1, 1}, {2, 2}, {5, 16}};
    r.devVersion = {{1, 200}, {2, 203}, {5, 115}};
    r.devDescr = {{1, QStringLiteral("Охрана ворот")}, {2, QStringLiteral("Склад, первый этаж")},
                  {5, QStringLiteral("Проходная")}};
    r.devSh = {{1, {1, 2}}, {2, {1, 2, 3, 4}}};
    r.devRl = {{1, {1, 2}}, {2, {1, 2}}};
    r.devEx = {{5, {1, 2}}};
    r.devActuator = {{2, {1}}};
    const QList<QPair<quint16, quint16>> zones = {{objectKey(1, 1), 1}, {objectKey(1, 2), 1},
                                                   {objectKey(2, 1), 2}, {objectKey(2, 2), 2},
                                                   {objectKey(2, 3), 3}, {objectKey(2, 4), 0}};
    // A key holds the device in its high byte: 0x0203 reads as 2.3. Zone 2.4 is listed with
    // partition 0, so it gets a description but no partition entry.
    for (const auto &zone : zones) {
        r.shDescr.insert(zone.first,
                         QStringLiteral("Шлейф %1.%2").arg(zone.first >> 8).arg(zone.first & 0xFF));
        if (zone.second != 0)
            r.shPart.insert(zone.first, zone.second);
    }
    r.rlDescr = {{objectKey(1, 1), QStringLiteral("Сирена")}, {objectKey(1, 2), QStringLiteral("Табло")},
                 {objectKey(2, 1), QStringLiteral("Привод ворот")}, {objectKey(5, 1), QStringLiteral("Дверь 1")}};
    r.exPart = {{objectKey(1, 1), 1}};
    r.rdDescr = {{objectKey(5, 1), QStringLiteral("Вход")}};
    r.rebuildIndexes();
    return r;
}

namespace {

void collect(const QAbstractItemModel &model, const QModelIndex &parent, int column, QStringList &out)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        out.append(model.index(row, column, parent).data().toString());
        // Children hang on column 0 whichever column is read, so the descent takes its parent from
        // there.
        collect(model, model.index(row, 0, parent), column, out);
    }
}

} // namespace

QStringList columnTexts(const QAbstractItemModel &model, int column)
{
    QStringList out;
    collect(model, QModelIndex(), column, out);
    return out;
}

} // namespace ModelFixtures
