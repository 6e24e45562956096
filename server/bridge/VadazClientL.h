#pragma once

#include "VadazClientA.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <atomic>

class ClientMessage;
struct JournalWriteFailure;
class VadazEvent;
class VadazPKUnet;

// The bridge client of one network console. Once the bridge server has bound an authenticated
// connection to it, it speaks the operator-client protocol of the server polling the console (the
// connector) as a client with full rights: it announces itself, hands over its configuration record
// when the connector asks for it, brings the console's journals, text tables and measurement
// histories in step with the connector's, reads the state tables, and keeps the network console
// equal to the connector's console from the answers and pushes that follow. In the other direction it
// turns every command given to the network console into one request (VadazClientA).
//
// It never touches a socket: requests leave by signalSendData, which the bridge server sends on the
// bound connection; the bridge server hands every message of that connection to readyRead.
//
// Journals and histories are written only from their local record count on: a block that starts past
// the local count (a hole) is refused, and the records of a block that the journal already holds are
// skipped, so a block that arrives twice, or overlaps another, never duplicates a record. A block's
// records are written and synced to the disk before the next request counts them; when a write or the
// sync fails, the rest of that delivery is dropped, the failure is logged once (the file and the reason)
// and once more when writing works again, and the journal counts are asked for again every
// retryMs until the records are stored. When the sync fails, the records it was to confirm are held
// and written again before anything else. The alarm
// journal's reason and measure texts are copied with the operator names, so the numbers inside copied
// alarms name the same texts here as on the connector.
//
// Threads: readyRead and disconnected run on the bridge server's thread and hold mutex for a whole
// message; the VadazClientA operations run on any thread without a lock. Lock order: the bridge
// server's lock, then mutex, then the journal and history locks.
class VadazClientL : public QObject, public VadazClientA
{
    Q_OBJECT
public:
    // How long storing must work after its last failure before an outage counts as over (10 s; tests
    // shorten it).
    static void setOutageEndMs(qint64 ms) { outageEndMs = ms; }
    static constexpr int retryMs = 1000;

    explicit VadazClientL(VadazPKUnet *console, QObject *parent = nullptr);
    ~VadazClientL() override;

    VadazPKUnet *networkConsole() const { return console; }

    // VadazClientA.
    void controlObjectSet(quint8 console, const QSet<quint16> &zones, quint8 action) override;
    void controlRelay(quint8 console, quint16 relay, quint8 action, quint8 program, quint16 time1,
                      quint16 time2) override;
    void controlReader(quint8 console, quint16 reader, quint8 action) override;
    void requestAdcHistorySize(quint8 console, quint16 object) override;
    void requestValues(quint8 console, const QSet<quint16> &objects, quint8 kind) override;
    void sendDeviceBeep(quint8 console, quint8 device, quint8 action) override;
    void sendDeviceText(quint8 console, quint8 device, const QString &text) override;
    void requestExchangeCount(quint8 console) override;
    quint8 remoteConsole() const override;
    void sendRlOrigin(quint8 console, quint16 relay, quint16 origin) override;
    void sendRdOrigin(quint8 console, quint16 reader, quint16 origin) override;
    void sendShOrigin(quint8 console, quint16 zone, quint16 origin) override;
    void sendShOrigins(quint8 console, const QSet<quint16> &zones, quint16 origin) override;

    // The connector's number of the console, set by the bridge server when it binds a connection.
    void setRemoteConsole(quint8 number);
    // The protocol version the connector reported; kept, not used further.
    quint16 remoteVersion() const;

signals:
    void signalSendData(const QByteArray &request);

public slots:
    // Both send [0x05]: the connector answers with its protocol version, which starts the exchange.
    void lanReady();
    void connected();
    void readyRead(const QByteArray &message);
    // Empties the network console's live state and its exchange count (the bridge server calls it
    // when it unbinds the console's connection).
    void disconnected();

private:
    void send(const ClientMessage &request);
    void sendRequest(quint8 command);
    void sendSync();
    void sendDescription();
    void sendStateRequests();
    void sendPartRequest(quint8 part);

    // Answers and pushes that carry the console byte; in is positioned after it.
    void handleAnswer(quint8 command, ClientMessage &in);
    void journalStamps(ClientMessage &in);
    void journalCounts(ClientMessage &in);
    void tableEntry(ClientMessage &in);
    void tableReplaced(ClientMessage &in);
    void block(ClientMessage &in);
    void adcHistory(ClientMessage &in);
    void fetchAdc(quint16 object, int from);
    // Says once per outage that a journal block could not be stored, with the file and the reason, and
    // once that storing works again: an outage ends when storing has worked outageEndMs after its last
    // failure (a nearly full disk that takes a block now and then is one outage, not many).
    void noteStoring(bool ok, const JournalWriteFailure &failure);
    static std::atomic<qint64> outageEndMs;
    // Writes again, and syncs, the records that a failed sync left held in the journal; false when
    // that failed (noted).
    bool storeHeld(VadazEvent &journal);
    // After a block that could not be stored: writes what is held, then asks for the journal counts.
    void retryStoring();

    // Held by readyRead and disconnected for the whole of their work on the console.
    QMutex mutex;
    VadazPKUnet *const console;
    std::atomic<quint8> remotePku{0};
    std::atomic<quint16> remoteVersionValue{0};
    bool storingFailed = false;     // mutex
    QTimer retry;                   // asks for the journal counts again after a failed block
    bool outageSaid = false;        // mutex: the failure line of the outage in progress was said
    QElapsedTimer lastStoreFailure; // mutex
    // mutex: the event journal was emptied for the peer's, whose records up to its next count are fetched
    // again and are not new to the scripts.
    bool eventsReplaced = false;
};
