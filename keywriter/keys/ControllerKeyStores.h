#pragma once

#include <QList>
#include <QMap>
#include <QObject>

class DataKeys;

// The key stores of all controllers the programmer knows, one DataKeys per controller address. It
// owns them: clear() and the destructor delete them. The key table and the group table follow the
// list of addresses through signalKeyAddresses.
class ControllerKeyStores : public QObject
{
    Q_OBJECT
public:
    explicit ControllerKeyStores(QObject *parent = nullptr);
    ~ControllerKeyStores() override;

    // The store of that address, created (empty) and announced when there was none. Never null.
    DataKeys *dataKeysFor(quint8 address);
    // The store of that address, or null.
    DataKeys *value(quint8 address) const { return stores.value(address); }
    const QMap<quint8, DataKeys *> &all() const { return stores; }
    // Ascending.
    QList<quint8> addresses() const { return stores.keys(); }

    // Deletes every store (before a device list is loaded).
    void clear();
    // Deletes the store of that address and announces the addresses; false when there was none.
    bool remove(quint8 address);
    // Files the store of `from` under `to`, with its three files (moveKeyFiles), and announces the
    // addresses. Nothing happens when `from` has no store or `to` has one. False when a file could
    // not be moved (logged); the store is moved all the same.
    bool move(quint8 from, quint8 to);
    // Tells the key and group tables the addresses, in ascending order.
    void updateKeyAddressLists();

signals:
    void signalKeyAddresses(const QList<quint8> &addresses);

private:
    QMap<quint8, DataKeys *> stores;
};
