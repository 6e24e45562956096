#pragma once

#include <QList>
#include <QMap>
#include <QtGlobal>

class DataKeys;

// Which controllers a read or a write of the devices page covers: the selected devices, or, with none
// selected, the device list (for a write: those whose program differs from what they hold).
namespace DeviceTargets {

// The selected addresses, or every listed address when none is selected.
QList<quint8> forRead(const QList<quint8> &selected, const QList<quint8> &listed);

struct Write
{
    QList<quint8> addresses;    // the controllers to write, in order
    QList<quint8> withoutStore; // selected controllers the program keeps no keys for
};

// Selected controllers: each with its key store; those without one are named in withoutStore (and the
// caller writes nothing rather than something else). Nothing selected: the listed controllers whose
// store needs a write.
Write forWrite(const QList<quint8> &selected, const QList<quint8> &listed, const QMap<quint8, DataKeys *> &stores);

} // namespace DeviceTargets
