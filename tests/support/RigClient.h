#pragma once

#include "ClientRig.h"
#include "FakeWorkstationInfo.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class TcpRelay;
class VadazCAlarms;
class VadazCEvents;
class VadazCPKU;
class VadazClient;
class VadazPKU;

// The operator client as the main window makes it, over a cache folder, linked to the rig's server:
// merged indexes, the registry loaded from the cache, one link (through a relay that sees its requests,
// or straight to a port, as a child process of a test runs it). And the checks that its copy of console
// 200 is the server's: journals, indexes, treated list, name tables, measurement histories.
//
// The copy follows the rig's workstation relay group when withholdZone4 set it before prepare(): zone
// 2.4 is withheld, its events are left out of the copy and its alarms blanked. Another relay group
// (withholdZones) is followed once the checks are told its zones (setWithheldZones).
class RigClient
{
public:
    static constexpr quint16 consoleKey = quint16(ClientRig::serverIndex) << 8 | ClientRig::console;

    // Through a relay to the rig's server.
    RigClient(ClientRig &rig, const QString &folder);
    // Straight to the server on port, as the rig's workstation.
    RigClient(const QString &folder, quint16 serverPort);
    // The client as a start opens its cache, without a link: what a kill left, as the next start finds it.
    explicit RigClient(const QString &folder);
    ~RigClient();
    RigClient(const RigClient &) = delete;
    RigClient &operator=(const RigClient &) = delete;

    VadazCEvents &eventsIndex() { return *events; }
    VadazCAlarms &alarmsIndex() { return *alarms; }
    VadazCPKU &registry() { return *consoles; }
    VadazClient &link() { return *client; }
    TcpRelay &relay() { return *relayed; }
    VadazPKU *console() const;
    // Requests the client sent after its login (the console list and plan list requests left out).
    QList<QByteArray> requests() const;

    // The copy equals the server's journals of console 200 (serverDir: the server's program folder):
    // events but the withheld, with the server's event counter, alarms with the withheld blanked, the
    // alarm text tables; the merged indexes hold every event and every alarm not blanked.
    bool copiesEqualTheServer(const QString &serverDir, QString *why);
    // The same for a copy that stopped on its way: each journal holds a beginning of the server's (the
    // event counter the one the server reached with the events held), the merged indexes every record
    // it holds; the text tables are not looked at. A copy without the console holds nothing.
    bool copiesAreTheServersSoFar(const QString &serverDir, QString *why);
    // The client's treated list holds the server's stamp and marks of the rig's workstation, some set.
    bool treatedAsTheServer(const QString &serverDir, QString *why);
    // The copy of an object's measurement history is the server's.
    bool historyAsTheServer(const QString &serverDir, quint16 object, QString *why);

    // The rig's workstation gets a relay group that withholds zone 2.4 (before prepare()).
    static void withholdZone4(ClientRig &rig);
    // The same for these zones of device 2 (none: every record relayed); after prepare() the access files
    // are written again, which the server reads at its next start.
    static bool withholdZones(ClientRig &rig, const QSet<quint8> &zones);
    // The zones of device 2 the copy's checks take as withheld (2.4 unless told otherwise).
    void setWithheldZones(const QSet<quint8> &zones) { hidden = zones; }
    // Whether a record image names zone 2.4, or one of zones of device 2.
    static bool withheld(const QByteArray &image, const QSet<quint8> &zones = {4});
    // The folder and prefix of a journal of console 200 under a program folder: kind 'e' or 'a'.
    static QString journalPrefix(const QString &programFolder, char kind);
    // The records of a journal as its columns hold them, in the images blocks carry: events with their
    // user number (18 bytes), alarms with their treatment (34 bytes).
    static QList<QByteArray> journalImages(const QString &prefix, bool alarms);
    // The same images one after another.
    static QByteArray journalBytes(const QString &prefix, bool alarms);
    // Appends the images' fields to the journal's columns, to those named in only (such as "CDate.bin")
    // when it is not empty, as an append cut off by a kill leaves them.
    static bool appendToColumns(const QString &prefix, const QList<QByteArray> &images, bool alarms,
                                const QStringList &only = {});

private:
    void start(const QString &folder);
    bool compareWithTheServer(const QString &serverDir, bool whole, QString *why);

    FakeWorkstationInfo ownWorkstation;
    QSet<quint8> hidden{4};
    std::unique_ptr<VadazCEvents> events;
    std::unique_ptr<VadazCAlarms> alarms;
    std::unique_ptr<VadazCPKU> consoles;
    std::unique_ptr<TcpRelay> relayed;
    std::unique_ptr<VadazClient> client;
};
