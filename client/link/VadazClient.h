#pragma once

#include "ClientMessage.h"
#include "LinkWorker.h"
#include "VadazClientA.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>

class AlarmSounds;
class PlanTabs;
class VadazCPKU;
class VadazPKU;
class WorkstationInfo;

// The operator client's link to one server: it owns the framed connection and the worker that logs the
// workstation in with the server secret, logs the operator in whenever the link comes up, keeps the
// operator's rights, dispatches the server's messages and sends the requests (VadazClientA).
//
// Link start: the worker logs the workstation in (LinkWorker), and message 6 establishes the link here;
// then [80 operator answer] when an operator password is kept, [7] and [39]. The server closes a link
// it refuses; the connection then tries again by itself.
//
// Lives in the client's main thread. Its worker (LinkWorker) holds the connection, logs the workstation
// in and keeps the copy of the consoles' journals: in this thread too, unless runInThread gives it a thread of its own, as the
// operator's window does, so that the copy is kept and an alarm sounds while the window's thread waits
// (on an X server that does not answer, say). The worker's news reach this side in order.
class VadazClient : public QObject, public VadazClientA
{
    Q_OBJECT
public:
    static constexpr int identifyDelayMs = LinkWorker::identifyDelayMs;

    explicit VadazClient(QObject *parent = nullptr);
    ~VadazClient() override;

    // The worker goes to a thread of its own, before the link first connects; the destructor stops it.
    void runInThread();
    bool runsInThread() const { return thread != nullptr; }

    // Set by the owner before the first connection.
    void setServer(quint8 index, const QString &name);
    // SHA-1 of the server's password as the server list keeps it.
    void setServerSecret(const QByteArray &digest);
    void setRegistry(VadazCPKU *consoles);
    // What sounds when an alarm is stored; not owned, null (the default) sounds nothing.
    void setAlarmSounds(const AlarmSounds *sounds);
    // The plan tabs the server's plans and their files are kept for; null keeps none.
    void setPlanTabs(PlanTabs *tabs) { planTabs = tabs; }
    // Readers whose key messages are not passed on: entries (console key << 16) | reader; not owned.
    void setReaderExclusions(const QSet<quint32> *readers) { excludedReaders = readers; }
    // The workstation the identifier is computed from: the machine itself unless a test gives another;
    // not owned, it outlives the link.
    void setWorkstation(const WorkstationInfo *info);

    // The worker's connection, for a link whose worker runs in this thread.
    TcpClient &connection() { return worker->connection(); }
    const TcpClient &connection() const { return worker->connection(); }
    // The peer of the next attempt, a new attempt now, the connection's state: from this thread,
    // wherever the worker runs.
    void setPeer(const QHostAddress &address, quint16 port);
    QHostAddress peerAddress() const { return peer; }
    quint16 peerPort() const { return peerPortNumber; }
    void reConnect();
    bool isConnected() const { return linkUp; }

    quint8 serverIndex() const { return index; }
    QString serverName() const { return name; }
    // The server accepted the workstation (message 6) and the link is up.
    bool isEstablished() const { return established; }
    quint16 serverVersion() const { return version; }
    bool hasFullAccess() const { return fullAccess; }
    // The numbers of the server's consoles, ascending, as its console list gave them.
    const QByteArray &consoles() const { return consoleNumbers; }

    // Logs the operator in with the SHA-1 of the UTF-8 password: forgets the operator and the rights,
    // keeps the digest for every later link, and sends the answer now when the link is established.
    void authorizeOperator(const QByteArray &digest);

    // Requests of one, two or three bytes, uncompressed.
    void sendCommand(quint8 command);
    void sendPkuCommand(quint8 command, quint8 console);
    void sendPkuSubCommand(quint8 command, quint8 console, quint8 sub);

    // VadazClientA.
    bool checkAccess1(quint8 console, quint16 zone) const override;
    bool checkAccess2(quint8 console, quint16 zone) const override;
    bool checkAccess3(quint8 console, quint16 relay) const override;
    bool checkAccess4(quint8 console, quint16 reader) const override;
    void controlRelay(quint8 console, quint16 relay, quint8 action, quint8 program, quint16 time1,
                      quint16 time2) override;
    void controlReader(quint8 console, quint16 reader, quint8 action) override;
    void controlObjectSet(quint8 console, const QSet<quint16> &zones, quint8 code) override;
    void requestAdcHistorySize(quint8 console, quint16 zone) override;
    void requestValues(quint8 console, const QSet<quint16> &zones, quint8 kind) override;
    void sendDeviceBeep(quint8 console, quint8 device, quint8 action) override;
    void sendDeviceText(quint8 console, quint8 device, const QString &text) override;
    void addNote(quint8 console, quint16 partition, const QString &text) override;
    // What the operator did about an alarm, named by its record in the console's alarm journal: the
    // reason (47), the measures taken (49), the move to the treated list (51). It goes out on the alarm
    // the copy holds there now, once the copy is checked against the server (on the same alarm where the
    // copy is filled again meanwhile), or the operator is told why not (signalCommandRefused). False, and
    // told so, when the link is not established: nothing can be sent. chosen, when given, is the alarm's
    // record (its 16 bytes) as the window showed it when the operator chose it, which the treatment then
    // names whatever the copy holds there now (the copy being filled again meanwhile).
    bool setAlarmReason(quint8 console, qint32 alarm, const QString &text, const QByteArray &chosen = {});
    bool setAlarmMeasures(quint8 console, qint32 alarm, const QString &text, const QByteArray &chosen = {});
    bool markAlarmTreated(quint8 console, qint32 alarm, const QByteArray &chosen = {});
    QString operatorName() const override { return operatorText; }

signals:
    void signalAlarm();
    void signalUpdateRS(ushort pkuAddr, uint speed1, uint speed60);
    void signalChangedConnection(uchar serverNum);
    void signalChangedStateAccess(uchar serverNum);
    void signalSetAlamsReasonMeasure();
    void signalSetAlamsTreated();
    void signalCurrentDateTime(uchar serverNum, QDateTime currentDateTime);
    // An operator's control or treatment was not carried out: the server refused the control and did not
    // send it, or the treatment could not be sent; text says why.
    void signalCommandRefused(uchar serverNum, QString text);
    void signalKey(ushort numPKU, ushort frd, QByteArray key, QString name, QString sNote,
                   QString sSubdivision, QString sPosition);
    // A key holder's photograph arrived whole; the key text as the server named it.
    void signalUpdatePhoto(QString);

public slots:
    void readyRead(const QByteArray &data);
    void connected();
    void disconnected();

private:
    void linkEstablished(ClientMessage &in);
    void operatorRights(ClientMessage &in);
    void forgetOperator();
    void send(const ClientMessage &message, bool compress = false);
    void sendBytes(const QByteArray &bytes, bool compress);
    bool sendTreatment(const ClientMessage &request, quint8 console, qint32 alarm, const QByteArray &chosen);
    // Treatments not sent, said to the operator together: those of one turn of the event loop, one text
    // per reason.
    void treatmentsRefused(const QByteArrayList &payloads, const QByteArrayList &records, int why);
    void tellRefusals();
    // One treatment as the operator reads it: what, and the alarm as its record names it.
    QString treatmentText(const QByteArray &payload, const QByteArray &record) const;
    // Treatments named one by one in a refusal at most; the others are counted.
    static constexpr int namedRefusals = 10;

    // Runs work in the worker's thread: at once when that is this one, else queued after the work and
    // messages handed to it before.
    template <typename Work> void toWorker(Work work);

    // The window's share of the synchronisation: the console list and a console's record; false for
    // any other command.
    bool syncMessage(ClientMessage &in);
    void consoleList(ClientMessage &in);
    void consoleRecord(VadazPKU &console, ClientMessage &in);
    // The requests of a console whose record is current: journal stamps and the state tables.
    void sendTableRequests(const VadazPKU &console);

    // The plans and key holders' photographs: the plan list, file chunks and key events; false for any
    // other command.
    bool planMessage(ClientMessage &in);
    void planList(ClientMessage &in);
    void fileChunk(ClientMessage &in);
    void keyEvent(ClientMessage &in);
    // [17, kind, uid or key text (, console)]: one file of a plan, or a photograph.
    void requestFile(qint8 kind, const QString &name, quint8 console = 0);

    // The live-state messages of one console (device list, states, notes, occupancy, info items,
    // exchange rates, measured values); false for any other command.
    bool stateMessage(ClientMessage &in);
    void infoItem(VadazPKU &console, ClientMessage &in);
    // The registered console object of this server's console number, or null.
    VadazPKU *consoleOf(quint8 number) const;
    quint16 keyOf(quint8 number) const { return quint16(quint16(index) << 8 | number); }

    bool established = false;
    VadazCPKU *registry = nullptr;
    QByteArray consoleNumbers;
    PlanTabs *planTabs = nullptr;
    const QSet<quint32> *excludedReaders = nullptr;
    // Key bytes -> MD4 of the photograph kept for that key.
    QMap<QByteArray, QByteArray> photoDigests;
    QByteArray operatorDigest;
    qint32 challenge = 0;
    QString operatorText;
    bool fullAccess = false;
    ClientMessage::RightsMap zoneRights;
    ClientMessage::RightsMap relayRights;
    ClientMessage::RightsMap readerRights;
    quint16 version = 0;
    quint8 index = 0;
    QString name;
    QHostAddress peer;
    quint16 peerPortNumber = 0;
    bool linkUp = false;
    struct Refusal
    {
        QByteArrayList payloads;
        QByteArrayList records;
    };
    QMap<int, Refusal> refusals;
    LinkWorker *worker;
    QThread *thread = nullptr;
};

template <typename Work> void VadazClient::toWorker(Work work)
{
    if (worker->thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(worker, std::move(work), Qt::QueuedConnection);
}
