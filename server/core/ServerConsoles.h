#pragma once

#include "VadazCOM.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class AccessKeyChannel;
class VadazPKU;
class VadazPKUnet;
class VadazPKUnetS;
struct ServerSettings;

// The consoles of the server: one console object per console file ("Base/PKUnnn.bin") with its
// passwords, journals, saved state and notes and a copy of the console settings, entered in the
// console maps and in the polling group of its line, and one polling thread per group. A console
// reached through a peer server's console bridge (connection type 7) is a network console instead:
// its configuration, passwords and journals, but no settings, saved state, notes or polling group.
// Built once by the start-up; the maps and groups are complete before any polling thread or service
// sees them and do not change afterwards.
//
// The object owns the console objects and the polling threads. The shut-down stops the threads
// (stopPolling) before it deletes the consoles (deleteConsoles); the destructor does both in that order.
class ServerConsoles
{
public:
    // Connection types of the console configuration record.
    enum ConnectionType : quint8
    {
        Serial = 0,
        UdpConverter = 1,
        UdpPlain = 2,
        TcpClient = 3,
        TcpServer = 4,
        TcpServerSinglePeer = 5,
        Exported = 6, // polled on its serial line and offered to a peer server
        Network = 7   // reached through a peer server's console bridge, not polled here
    };

    ServerConsoles() = default;
    ~ServerConsoles();
    ServerConsoles(const ServerConsoles &) = delete;
    ServerConsoles &operator=(const ServerConsoles &) = delete;

    // Loads every console file of the data folder. A file whose number is refused, that repeats a
    // console number already loaded, or whose console or password file does not load is left out with
    // a log line. Raises the open-file limit for the consoles found before any journal is opened.
    void discover(const ServerSettings &settings);

    // One polling thread per group, started: serial groups, TCP-client groups, single-peer groups, UDP
    // groups, TCP-server groups, each kind in ascending key order. A group that holds the access-control
    // console, at any place, gets the access-key channel (none when keyChannel is null). Every console
    // object moves to the thread of its group.
    void startPolling(AccessKeyChannel *keyChannel, const VadazCOM::Timings &timings = VadazCOM::Timings());
    // Asks every polling thread to end and waits for it, map by map: TCP-server, UDP, single-peer,
    // TCP-client, serial.
    void stopPolling();
    // Deletes every console object and empties the maps and groups. After stopPolling().
    void deleteConsoles();

    // Consoles by number: polled here; every console (the command interface); offered to a peer;
    // reached through a peer server (shown to clients like the others, polled by no line).
    QMap<quint8, VadazPKU *> polledConsoles;
    QMap<quint8, VadazPKUnetS *> consoles;
    QMap<quint8, VadazPKUnetS *> exportedConsoles;
    QMap<quint8, VadazPKUnet *> networkConsoles;

    // Polling groups, one per line, each in file order: serial port name (types 0 and 6); the network
    // address, a colon and the port (type 3); the listening port (type 5); the local UDP port (types 1
    // and 2); the listening port (type 4).
    QMap<QString, QList<VadazPKU *>> serialGroups;
    QMap<QString, QList<VadazPKU *>> tcpClientGroups;
    QMap<int, QList<VadazPKU *>> singlePeerGroups;
    QMap<int, QList<VadazPKU *>> udpGroups;
    QMap<int, QList<VadazPKU *>> tcpServerGroups;

    // Polling threads, by the key of their group.
    QMap<QString, VadazCOM *> serialPollers;
    QMap<QString, VadazCOM *> tcpClientPollers;
    QMap<int, VadazCOM *> singlePeerPollers;
    QMap<int, VadazCOM *> udpPollers;
    QMap<int, VadazCOM *> tcpServerPollers;

    // Whether a console of the server travels over the console bridge: one offered to a peer server, or
    // one reached through a peer server.
    bool usesBridge() const;

    // Whether one of the consoles carries the access-key tasks.
    static bool hasAccessControlConsole(const QList<VadazPKU *> &group);

private:
    // The console object of a file with its files loaded, or null when they do not load. A network
    // console's object is returned as soon as its type is known, not opened and not set up.
    VadazPKU *loadConsole(const QString &fileName, quint8 number, const ServerSettings &settings);
    // The network console for a console object loaded by loadConsole: its files' records, opened.
    static VadazPKUnet *networkConsole(const VadazPKU &loaded, quint8 number);
    void addToGroup(VadazPKU *console);
    VadazCOM *newPoller(const QList<VadazPKU *> &group, AccessKeyChannel *keyChannel,
                        const VadazCOM::Timings &timings) const;
};
