/*
 * Turns the selection and the device list into the addresses to read or write; it only reads the
 * key stores.
 */
#include "DeviceTargets.h"

#include "DataKeys.h"

namespace DeviceTargets {

QList<quint8> forRead(const QList<quint8> &selected, const QList<quint8> &listed)
{
    return selected.isEmpty() ? listed : selected;
}

Write forWrite(const QList<quint8> &selected, const QList<quint8> &listed, const QMap<quint8, DataKeys *> &stores)
{
    Write write;
    for (const quint8 address : selected) {
        if (stores.value(address))
            write.addresses << address;
        else
            write.withoutStore << address;
    }
    // A selection is final even when none of it has a store: the write never widens to the whole
    // list.
    if (!selected.isEmpty())
        return write;
    for (const quint8 address : listed) {
        const DataKeys *keys = stores.value(address);
        if (keys && keys->needsWrite())
            write.addresses << address;
    }
    return write;
}

} // namespace DeviceTargets
