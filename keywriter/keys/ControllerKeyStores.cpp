#include "ControllerKeyStores.h"

#include "DataKeys.h"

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

void ControllerKeyStores::updateKeyAddressLists()
{
    emit signalKeyAddresses(stores.keys());
}
