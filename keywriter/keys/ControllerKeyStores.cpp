/*
 * Maps controller addresses to their key stores, creating a store on first request, and emits the
 * address list after a change made by dataKeysFor(), remove() or move(), though not by clear().
 */
#include "ControllerKeyStores.h"

#include "DataKeys.h"
#include "KeyFiles.h"

ControllerKeyStores::ControllerKeyStores(QObject *parent) : QObject(parent) {}

ControllerKeyStores::~ControllerKeyStores()
{
    qDeleteAll(stores);
}

DataKeys *ControllerKeyStores::dataKeysFor(quint8 address)
{
    if (DataKeys *keys = stores.value(address))
        return keys;
    auto *keys = new DataKeys(address);
    stores.insert(address, keys);
    updateKeyAddressLists();
    return keys;
}

void ControllerKeyStores::clear()
{
    qDeleteAll(stores);
    stores.clear();
}

bool ControllerKeyStores::remove(quint8 address)
{
    DataKeys *keys = stores.take(address);
    if (!keys)
        return false;
    delete keys;
    updateKeyAddressLists();
    return true;
}

bool ControllerKeyStores::move(quint8 from, quint8 to)
{
    DataKeys *keys = stores.value(from);
    if (!keys || from == to || stores.contains(to))
        return true;
    // The files go first, and a failure there does not stop the move: the store then still changes
    // address, and the result is handed on.
    const bool filesMoved = moveKeyFiles(from, to);
    stores.remove(from);
    keys->moveTo(to);
    stores.insert(to, keys);
    updateKeyAddressLists();
    return filesMoved;
}

void ControllerKeyStores::updateKeyAddressLists()
{
    emit signalKeyAddresses(stores.keys());
}
