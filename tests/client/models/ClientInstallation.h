#pragma once

#include "ClientRig.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PlanTabs;
class QIcon;
class QAbstractItemView;
class TcpRelay;
class VadazCPKU;
class VadazClient;
class VadazPKU;

// The installation the operator client's model tests run against: ServerTorv polling consoles 200 and
// 201 of the scenario "client.ini", each on a line of its own, and what a scenario cannot say written
// into the server's folder first: names of the partitions, partition groups, units and device types,
// the partitions of the relays, exits and devices, the key holders of "Base/KEYS/keys.csv" with their
// photographs, two plans, and a measurement journal of zone 2.4 of console 200.
//
// The client side: a temporary program folder with the cache, the server's name tables, the palette
// and the device icons, one console registry and one link (server 1) through a TcpRelay, with the
// dispatcher logged in.
//
//   ClientInstallation site;
//   QVERIFY2(site.start(), qPrintable(site.errorText()));   // server folder, server, both links
//   QVERIFY2(site.connectClient(), qPrintable(site.errorText()));
//   QVERIFY(site.waitForConsoles());
class ClientInstallation
{
public:
    static constexpr quint8 server = ClientRig::serverIndex;
    static constexpr quint8 mainConsole = 200;
    static constexpr quint8 secondConsole = 201;
    // The zone whose measurement journal the server holds, and its records.
    static constexpr quint16 journalZone = 0x0204;
    static constexpr int journalRecords = 480;
    // Two plans: zone 2.1 of console 200 is on both.
    static QString firstPlan() { return QStringLiteral("S0000000C001"); }
    static QString secondPlan() { return QStringLiteral("S0000000C002"); }

    struct Holder
    {
        QByteArray key; // as the server shows it, lower case
        QString name;
        QString note;
        QString department;
        QString position;
    };
    // The key holders of keys.csv; the scenario's key A5000000C6315A01 has none.
    static QList<Holder> holders();
    static QByteArray unknownKey();
    // A passport-style portrait: a tinted background, head and shoulders, and the holder's initials.
    static QImage portrait(const QString &name, const QColor &tone);

    static quint16 keyOf(quint8 console) { return quint16(quint16(server) << 8 | console); }
    static quint16 unit(quint8 device, quint8 number) { return quint16(quint16(device) << 8 | number); }
    // Record i of the measurement journal: code and packed date.
    static quint8 journalValue(int i);
    static quint32 journalDate(int i);

    ClientInstallation();
    ~ClientInstallation();
    ClientInstallation(const ClientInstallation &) = delete;
    ClientInstallation &operator=(const ClientInstallation &) = delete;

    // The server's folder written, the server started and polling both consoles.
    bool start();
    // The client's folder, tables, registry and link; the plan tabs the link keeps plans for, if any.
    bool connectClient(PlanTabs *tabs = nullptr);
    // Both consoles loaded on the client with their zone and relay states, and the occupancy of all
    // the scenario's passages (so its scheduled key events are over).
    bool waitForConsoles(int timeoutMs = 30000);
    // The two consoles of a registry loaded with their zone and relay states and the occupancy of all
    // the scenario's passages: its scheduled key events are over, the server's journals grow no more
    // by themselves.
    static bool scenarioPlayed(const VadazPKU *main, const VadazPKU *second);
    // The records of the server's event ('e') or alarm ('a') journal of a console.
    int serverRecords(quint8 console, char kind) const;

    // A key event at a reader (device << 8 | reader) of a console, raised by its simulator: code 26
    // (key shown) or 32 (passage, into the access zone given); the key as the server shows it.
    bool raiseKeyEvent(quint8 console, quint16 reader, quint8 code, const QByteArray &key, int zone = -1);

    VadazPKU *console(quint8 number) const;
    VadazClient &client() { return *link; }
    // server index -> link, as the main window keeps them.
    QMap<quint8, VadazClient *> &links() { return linkMap; }
    VadazCPKU &consoles() { return *registry; }
    TcpRelay &frames() { return *relay; }
    QString clientFolder() const { return clientDir.path(); }

    ClientRig rig;

    QString errorText() const { return error; }

private:
    bool fail(const QString &text);
    bool writeServerFolder();
    bool completeRecords();
    bool writeKeyHolders();
    bool writePlans();
    bool writeJournal();

    QTemporaryDir clientDir;
    std::unique_ptr<VadazCPKU> registry;
    std::unique_ptr<VadazClient> link;
    std::unique_ptr<TcpRelay> relay;
    QMap<quint8, VadazClient *> linkMap;
    QString error;
};

// A view as a picture shows it: no focus frame and no current cell, so only the model's own colours
// show.
void pictureView(QAbstractItemView *view);

// The icon is the style's apply button (true) rather than its cancel button (false): the style renders
// a standard icon anew for each request, with small differences at the edges, so it is told by the
// nearer of the two.
bool isApplyIcon(const QIcon &icon);
