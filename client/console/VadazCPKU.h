#pragma once

#include "ConsoleCopies.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

class VadazCAlarms;
class VadazCEvents;
class VadazPKU;

// The operator client's registry of console objects over all servers, keyed by (server index << 8) |
// console number. It creates a console object when a server lists the console (or its cached copy is
// found at start), loads the cached configuration record and notes, registers the console's journals
// with the merged event and alarm indexes, relays every console's state signals under one set of
// signals so that views connect once, removes a console with its cached record and journals, and builds
// the entries of the journal filter lists.
//
// The console's files under the program folder: the record "Cache/Base/PKU<sss>-<nnn>.bin", the notes
// "Cache/Base/Note/Note<sss>-<nnn>.bin", the journals in "Cache/Events/[A<sss>-]P<nnn>/" and the
// measurement histories in "Cache/ADC/[A<sss>-]P<nnn>" (the A part only for server index 1 and up).
//
// Lives in the client's main thread; owns its console objects.
class VadazCPKU : public QObject
{
    Q_OBJECT
public:
    // The merged indexes are the caller's; null leaves the journals out of any index.
    explicit VadazCPKU(VadazCEvents *eventsIndex = nullptr, VadazCAlarms *alarmsIndex = nullptr,
                       QObject *parent = nullptr);
    ~VadazCPKU() override;

    // The registered console, or a new one with its journals and measurement folder open (no signal).
    VadazPKU *getPKU(quint16 key);
    // The console of the key, or null.
    VadazPKU *console(quint16 key) const { return consoleMap.value(key); }
    // (Re)loads the console from its cached record: registers it first when needed; a missing or
    // damaged record leaves it registered but unloaded (the file container says why), with its
    // previous record and stamp. Loaded: notes read, journals registered with the indexes, signals
    // relayed (once, however often it is loaded), signalUpdateCPKU.
    void loadPKU(quint16 key);
    // Forgets the console and deletes its cached record and journal folder (its notes and measurement
    // histories stay); signalUpdateCPKU when it was registered.
    void removePKU(quint16 key);

    const QMap<quint16, VadazPKU *> &consoles() const { return consoleMap; }
    // The consoles as the server links reach them from their own threads.
    const ConsoleCopies &copies() const { return consoleCopies; }
    // The console numbers of each server, in the order they were registered.
    const QMap<quint8, QByteArray> &consolesOfServers() const { return consolesByServer; }

    // Filter lists of the journal views; key 0 selects every console, an unregistered key gives only
    // the leading entries. The first word of an entry is the number the filter reads.
    QStringList userFilterList(quint16 key) const;   // "Все сотрудники", the user names
    QStringList partFilterList(quint16 key) const;   // "Все разделы", "<partition> <name>"
    QStringList deviceFilterList(quint16 key) const; // "Все приборы", "ПКУ", "<address> <name>"
    QStringList deviceList(quint16 key) const;       // "<address> <name>" of one console
    QStringList readerFilterList(quint16 key) const; // "Все считыватели", "<address>/<reader> <name>"
    QStringList readerList(quint16 key) const;       // "<address>/<reader> <name>" of one console

signals:
    void signalUpdateCPKU();
    void signalPollFinished(ushort pku);
    void signalUpdateDeviceList(ushort pku);
    void signalUpdateDeviceState(ushort pku, uchar address);
    void signalUpdateDeviceAgreg(ushort pku, uchar address);
    void signalUpdateSh(ushort pku, ushort zone);
    void signalUpdateRd(ushort pku, ushort reader);
    void signalUpdateRl(ushort pku, ushort relay);
    void signalUpdateEx(ushort pku, ushort exit);
    void signalUpdatePart(ushort pku, ushort partition);
    void signalUpdateGPart(ushort pku, ushort group);
    void signalUpdateADCV(ushort pku, ushort object, QVariant value, uchar kind);
    void signalUpdateADC(ushort pku, ushort object, uchar value);
    void signalUpdateADC(ushort pku, ushort object);
    // A plan's zone menu asked to show a zone's measurements.
    void signalShowADC(ushort pku, ushort object);
    // New alarms came into a console's journal (its other changes reach the merged alarm index only).
    void signalUpdateAlarms(ushort pku);
    void signalUpdateEvents(ushort pku);
    void signalUpdateTableName(ushort pku, ushort number);

private:
    void relaySignals(VadazPKU *pku);
    void dropRelays(VadazPKU *pku);
    // The entries of one console, or for key 0 of every console in key order.
    QStringList entriesOf(quint16 key, QStringList (VadazCPKU::*list)(quint16) const) const;

    QMap<quint16, VadazPKU *> consoleMap;
    ConsoleCopies consoleCopies{thread()};
    QMap<quint8, QByteArray> consolesByServer;
    QPointer<VadazCEvents> eventsIndex;
    QPointer<VadazCAlarms> alarmsIndex;
};
