/*
 * Sends partition commands down to single zones and keeps the name tables and the refusal handler
 * that console objects share. A command for a set of partitions goes through controlPart,
 * partZones and finally the virtual controlSh, which the concrete console supplies. Names sit
 * behind namesLock and the handler behind refusalLock, so the two never block each other.
 */
#include "VadazPKUnetS.h"

VadazPKUnetS::VadazPKUnetS() = default;

VadazPKUnetS::~VadazPKUnetS() = default;

void VadazPKUnetS::controlParts(const QSet<quint16> &parts, quint8 action)
{
    for (const quint16 part : parts)
        controlPart(part, action);
}

void VadazPKUnetS::controlPart(quint16 part, quint8 action)
{
    const QSet<quint16> zones = partZones(part);
    for (const quint16 zone : zones)
        controlSh(zone, action);
}

void VadazPKUnetS::ageRequests() {}

void VadazPKUnetS::hourlyClockCheck() {}

void VadazPKUnetS::checkClock() {}

void VadazPKUnetS::takeOverFiles(const QString &, const QString &) {}

bool VadazPKUnetS::isPollFinished() const
{
    return false;
}

// Groups are looked up first, so a number that is both a group and a partition counts as the
// group. The set removes duplicates: if a group holds partitions 1 and 2 and both contain a zone,
// that zone is commanded once. An unknown number gives an empty set.
QSet<quint16> VadazPKUnetS::partZones(quint16 part) const
{
    QSet<quint16> zones;
    const auto group = gpartParts.constFind(part);
    if (group != gpartParts.constEnd()) {
        for (const quint16 partition : group.value()) {
            for (const quint16 zone : partSh.value(partition))
                zones.insert(zone);
        }
        return zones;
    }
    for (const quint16 zone : partSh.value(part))
        zones.insert(zone);
    return zones;
}

// Both tables change under one lock, so originName cannot pair new operators with old
// workstations.
void VadazPKUnetS::setLocalNames(const QMap<quint8, QString> &workstations,
                                 const QMap<quint8, QString> &operators)
{
    const std::lock_guard<std::mutex> lock(namesLock);
    workstationNames = workstations;
    operatorNames = operators;
}

void VadazPKUnetS::setKeyHolders(const QMap<QByteArray, QString> &holders)
{
    const std::lock_guard<std::mutex> lock(namesLock);
    keyHolderNames = holders;
}

void VadazPKUnetS::setPeerNames(const QMap<quint8, QString> &workstations,
                                const QMap<quint8, QString> &operators)
{
    const std::lock_guard<std::mutex> lock(namesLock);
    altWorkstationNames = workstations;
    altOperatorNames = operators;
}

QMap<QByteArray, QString> VadazPKUnetS::keyHolders() const
{
    const std::lock_guard<std::mutex> lock(namesLock);
    return keyHolderNames;
}

QMap<quint8, QString> VadazPKUnetS::localWorkstationNames() const
{
    const std::lock_guard<std::mutex> lock(namesLock);
    return workstationNames;
}

QMap<quint8, QString> VadazPKUnetS::localOperatorNames() const
{
    const std::lock_guard<std::mutex> lock(namesLock);
    return operatorNames;
}

QString VadazPKUnetS::originName(CommandOrigin origin) const
{
    if (origin.isEmpty())
        return QString();
    QString operatorName;
    QString workstationName;
    {
        // The references point into the guarded maps, so the names are copied out before the lock
        // ends.
        const std::lock_guard<std::mutex> lock(namesLock);
        const auto &operators = origin.peer ? altOperatorNames : operatorNames;
        const auto &workstations = origin.peer ? altWorkstationNames : workstationNames;
        operatorName = operators.value(origin.operatorIndex());
        workstationName = workstations.value(origin.workstation());
    }
    // Passing both names to one arg call keeps a "%2" inside an operator's name from being
    // replaced.
    return QStringLiteral("%1, [АРМ]: %2").arg(operatorName, workstationName);
}

void VadazPKUnetS::setRefusalHandler(RefusalHandler handler)
{
    const std::lock_guard<std::mutex> lock(refusalLock);
    refusalHandler = std::move(handler);
}

// The handler runs with refusalLock held, so it must not call setRefusalHandler or cause another
// refusal on this object: the mutex is not recursive.
void VadazPKUnetS::tellRefused(const CommandRequester &requester, quint16 console, const QString &text) const
{
    if (requester.isNobody())
        return;
    const std::lock_guard<std::mutex> lock(refusalLock);
    if (refusalHandler)
        refusalHandler(requester, console, text);
}
