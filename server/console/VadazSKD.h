#pragma once

#include "AccessKeyChannel.h"
#include "ControllerBus.h"
#include "ServerLink.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

// The access-key service: programs the keys of В3000-2 access controllers behind the access-control
// console. The access-key programmer talks to it on channel 3 of the local channel (SkdMessage); one
// connection at a time holds the session. Each request becomes a queue of numbered task steps; the
// polling thread of the access-control console asks for the next step whenever it serves that console
// and hands every data answer of the console back. Results, progress and errors go to the holder.
//
// A task ends with its last answer ([4], [9], [11] or an error); its answer time-out runs from the
// start of the task and from each answer to one of its own steps, and never after the task has ended.
//
// Threads: the object lives in the server core's thread, where requests and the time-out are handled;
// the step builder and the answer handler run in the polling thread. The task state is guarded by one
// mutex. Outgoing messages and timer changes are handed to the core's thread in the order they were
// decided, so the holder receives them in that order.
class VadazSKD : public QObject, public AccessKeyChannel
{
    Q_OBJECT
public:
    static constexpr int defaultAnswerTimeoutMs = 1000;
    // The sub-channel of the local channel the service is registered on.
    static constexpr quint8 localChannel = 3;
    // Device type of the В3000-2 and the firmware version that keeps its key count in two memory bytes.
    static constexpr quint8 controllerType = ControllerBus::controllerType;
    static constexpr quint16 singleByteCountVersion = ControllerBus::singleByteCountVersion;
    static constexpr quint16 defaultKeyCapacity = ControllerBus::defaultKeyCapacity;

    explicit VadazSKD(QObject *parent = nullptr);
    ~VadazSKD() override;

    // The link to register on the local channel.
    ServerLink *localLink() { return &link; }
    void setAnswerTimeout(int ms) { answerTimeoutMs = ms; }

    // For the polling thread of the access-control console.
    // A step is waiting and no step answer is outstanding.
    bool hasKeyStep() override;
    // The next step's request payload with the console's command sequence; empty when the step yields
    // no request (the console's ordinary request goes out instead).
    QByteArray buildKeyStep(quint8 frameSequence, quint8 commandSequence) override;
    // A data answer of the access-control console: header (address, sequence, type) and data.
    void handleKeyAnswer(const QByteArray &header, const QByteArray &data) override;

    // The connection that holds the session; 0 when none.
    qintptr holder() const;
    bool isTaskRunning() const;

public slots:
    void readyReadLocal(qintptr id, const QByteArray &bytes);
    void delLocalConnection(qintptr id);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    enum Step
    {
        DeviceList = 2,
        DeviceScan = 3,
        DeviceInfo = 4,
        ReadCount = 5,
        ReadCountLow = 7,
        WriteCount = 8,
        WriteCountHigh = 10,
        ReadRecord = 11,
        WriteRecord = 12,
        KeysDone = 13
    };

    void processRequest(qintptr id, const QByteArray &bytes);

    // Everything below runs with the mutex held.
    void startTask(const QList<int> &taskSteps);
    void stopTask();
    void sendError(const QString &text);
    void finishTask();
    void sendProgress();
    void stepAnswered(quint8 sequence);
    void sendToHolder(const QByteArray &message);
    void sendReply(qintptr id, bool granted, qint8 reason);
    void post(qintptr id, const QByteArray &message);
    void checkCount();
    void storeKeyRecord(quint16 record, const QByteArray &data);
    void sendKeyList();
    void writeFinished();
    bool burstWaits(quint8 &burst);
    QByteArray deviceRequest(quint8 sequence, quint8 command, const QByteArray &parameters) const;
    int keysToWrite() const;
    QByteArray writeRecordRequest(quint8 sequence);
    void answerDeviceInfo(quint8 sequence, int step, const QByteArray &data);
    void answerDeviceList(quint8 sequence, const QByteArray &data);
    void answerDevice(quint8 sequence, int step, const QByteArray &data);

    // Timer changes, in the core's thread.
    void armTimer(quint64 task);
    void dropTimer();

    ServerLink link;
    int answerTimeoutMs = defaultAnswerTimeoutMs;

    mutable QMutex mutex;
    // Session.
    qintptr holderId = 0;
    // Task.
    bool taskRunning = false;
    quint64 taskNumber = 0; // counts tasks, so a late timer restart cannot touch a later task
    int timerId = 0;        // core thread only
    QList<int> steps;
    QList<quint8> scanList;
    QMap<quint8, int> stepBySeq;
    QMap<quint8, quint16> targetBySeq;
    int awaitedSeq = -1;
    quint8 deviceAddress = 0;
    quint8 deviceType = 0;
    quint16 deviceVersion = 0;
    quint16 keyCapacity = 0;
    quint16 keyCount = 0;
    quint16 countToWrite = 0;
    quint16 countReadBefore = 0;
    int progressTotal = 0;
    int progressDone = 0;
    int nextRecord = 1;
    quint8 readBurst = 0;
    quint8 writeBurst = 0;
    // Write task.
    QList<quint16> records;
    QList<QByteArray> codes;
    QList<quint8> levels;
    QList<quint8> types;
    QList<QDate> startDates;
    QList<QDate> endDates;
    // Read task results, by record number.
    QMap<quint16, QByteArray> readCodes;
    QMap<quint16, quint8> readLevels;
    QMap<quint16, quint8> readTypes;
    QMap<quint16, QDate> readStarts;
    QMap<quint16, QDate> readEnds;
};
