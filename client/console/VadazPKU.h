#pragma once

#include "VadazBD.h"
#include "VadazNotes.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

class VadazClientA;

// The operator client's console object: one console of one server, keyed by (server index << 8) |
// console number (VadazState::pku). It never polls: its configuration record is the cached copy the
// server link downloads, its live state is what the link applies from the server's messages, and its
// controls are requests to the server through the console's link. It also keeps the console's
// partition notes.
//
// The registry (VadazCPKU) creates, loads and deletes these objects; the link is set when the server
// lists the console. A console loaded from the cache before its server listed it has no link: its
// controls send nothing and canControlRelay answers false.
//
// Lives in the client's main thread.
class VadazPKU : public virtual VadazBD
{
    Q_OBJECT
public:
    VadazPKU();
    ~VadazPKU() override;

    // The low byte of the key.
    quint8 consoleNumber() const { return quint8(pku & 0xFF); }

    // The link of the console's server; not owned, null until the server lists the console.
    void setServerLink(VadazClientA *link) { serverLink = link; }
    VadazClientA *link() const { return serverLink; }

    // --- Controls: requests to the server (messages 82 to 86); the server checks the rights again and
    // the outcome comes back as state changes.
    void controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1, quint16 time2) override;
    void controlReader(quint16 reader, quint8 action) override;
    // Zone code for a set of zones (0 disarm, 2 arm, 9 fire test, 10 its end).
    void controlShs(const QSet<quint16> &zones, quint8 action) override;
    // The zones of every partition of the set, in one zone request (also when none has zones).
    void controlParts(const QSet<quint16> &parts, quint8 action) override;
    void sendDeviceBeep(quint8 address, quint8 action) override;
    void sendDeviceText(quint8 address, const QString &text) override;
    // Current values of a kind (0 measured value, 7 counter, 8 interval, 10 dust level), message 43.
    void requestADC(const QSet<quint16> &objects, quint8 kind);

    // Whether the operator may switch the relay: never relays b + 1 and b + 2 of an actuator b of the
    // device (they belong to the actuator), else the operator's relay right on the server.
    bool canControlRelay(quint16 relay) const;
    // Whether the relay takes commands at all, whoever is logged in: it belongs to no actuator.
    bool relayTakesCommands(quint16 relay) const;

    // The notes the server sent replace the console's notes, are written to its note file and are
    // announced with signalUpdatePart(key, 0). A failed write is logged by the file container.
    void setNotes(const QMap<quint16, QString> &notes);
    const QMap<quint16, QString> &notes() const { return partitionNotes.notes(); }
    // Reads the note file at load: a missing or damaged file leaves the notes empty.
    void loadNotes();

    // Forgets the live state (the link is down) and announces every table; configuration, journals and
    // notes stay.
    void resetStates();

    // The sorted device address list kept for the views (deviceAddresses).
    const QList<quint8> &addressList() const { return addresses; }
    void setAddressList(const QList<quint8> &list) { addresses = list; }

private:
    VadazClientA *serverLink = nullptr;
    VadazNotes partitionNotes;
    QList<quint8> addresses;
};

// "V3000 (вер. 1.99)" for a console version below 200, "V3000М (вер. 2.15)" from 200 on, of the
// configured version or else the reported one; empty for version 0.
QString deviceModelName(const VadazState &console, bool configured);
