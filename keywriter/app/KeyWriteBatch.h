#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QtGlobal>

#include <optional>

class DataKeys;

// One write of keys into controllers, as the window keeps it while a link works on it: per controller
// the table of changed records that is sent, and the program that table was built from. A controller
// that completes now holds that program, not the program as later edits left it. A write that ends
// early (an error, a refusal, a lost link) ends at the first controller that did not complete, which
// may then hold part of its records.
class KeyWriteBatch
{
public:
    // The tables of the controllers that have a key store, in the order given.
    static KeyWriteBatch build(const QList<quint8> &addresses, const QMap<quint8, DataKeys *> &stores);

    const QList<quint8> &addresses() const { return controllers; }
    const QList<QByteArray> &tables() const { return keyTables; }
    bool isEmpty() const { return controllers.isEmpty(); }

    // The program list (DeviceKeyList) the controller's table was built from; empty for a controller
    // not in the batch.
    QByteArray sentProgram(quint8 address) const { return programs.value(address); }

    void completed(quint8 address);
    // The first controller that did not complete: where an error, a refusal or a lost link ended the
    // write. None when every controller completed.
    std::optional<quint8> stoppedAt() const;

private:
    QList<quint8> controllers;
    QList<QByteArray> keyTables;
    QMap<quint8, QByteArray> programs;
    QList<quint8> done;
};
