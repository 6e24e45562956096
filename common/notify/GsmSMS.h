#pragma once

#include "GsmSMSApi.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSerialPort>
#include <QSet>
#include <QString>

// One GSM modem on a serial port, driven with AT commands in SMS PDU mode: sends SMS and USSD
// requests for scripts (the global "sms"), polls signal quality, registration and operator, reads
// every stored incoming SMS, hands it on and deletes it from the modem.
//
// The modem's output is read line by line. Only a final result code (OK, ERROR, +CME ERROR:,
// +CMS ERROR:) or the "> " prompt ends the command in flight; unsolicited codes (RING, +CMTI:,
// +CUSD:) are handled wherever they arrive and end nothing. One command is in flight at a time.
//
// With echo off nothing in an answer names its command. A command given up at the poll tick may
// still be answered, so before anything else goes out the modem is asked a query whose answer
// carries its own label: every result that comes before that answer is a late one, credited to the
// given-up commands in order, and ends nothing of the command in flight.
//
// A modem that says nothing for a whole poll period while it owes an answer has stalled: that is
// logged once, the link writes it nothing but a sync query and then a probe a period until it speaks
// again (however long that takes), and the end of the stall is logged too. Whatever it then still answers of the commands and probes written to it
// is taken as late, so SMS queued meanwhile go out after it, each with its own prompt and result.
class GsmSMS : public GsmSMSApi
{
    Q_OBJECT
public:
    explicit GsmSMS(QObject *parent = nullptr);
    ~GsmSMS() override;

    // Texts of concatenated SMS under reassembly, keyed by sender and reference number.
    struct PartialText
    {
        quint8 total = 0;
        QMap<quint8, QString> parts; // by sequence number, 1..total
        quint64 order = 0;           // arrival of the first part, for dropping the oldest
    };
    using PartialKey = QPair<QByteArray, quint16>;
    using PartialTexts = QMap<PartialKey, PartialText>;
    static constexpr int maxPartialTexts = 64;

    // The poll period (2000 ms): a command unanswered this long is abandoned, and the modem is polled
    // this long after its last answer. Tests shorten it; a period that runs is started again at the
    // new length.
    void setPollInterval(int ms);
    // How long a submission (AT+CMGS, the prompt, the PDU and its result) may take before it is
    // given up as failed; the network can take far longer than a poll period to send an SMS.
    void setSubmitTimeout(int ms);

    // For a program that keeps its links in a thread of their own (GsmSMSProxy).
    QString currentPort() const { return portName; }
    bool isStarted() const { return started; }
    // SMS not yet handed to the network (queued, or waiting for the prompt), and one whose result is
    // still awaited.
    int unsentCount() const;
    // Those SMS, in the order they go out: the destination number as the script gave it, the text, and
    // whether the modem took it already (its result is awaited).
    struct UnsentSms
    {
        QByteArray phone;
        QString text;
        bool awaitingResult = false;
    };
    QList<UnsentSms> unsentMessages() const;
    // Whether stored incoming messages are read (and then deleted from the modem); on by default. A
    // link that nobody listens to leaves them for the next one.
    void setListing(bool on);
    // The SMS that did not go out yet move to the front of the other link's queue; their results are
    // told to nobody (whoever queued them is gone). The one whose PDU went out already stays here.
    void handOverUnsent(GsmSMS &to);

    // PDU and USSD coding (3GPP TS 23.040 / 23.038), in GsmSMSPdu.cpp.
    // The SMS-SUBMIT PDU in hexadecimal text (UCS2, international number, text cut to 70 UTF-16
    // units); empty when the number is not 1-16 digits (after an optional leading '+').
    static QByteArray buildSubmitPdu(const QByteArray &phone, const QString &msg);
    // Decodes one SMS-DELIVER; true when a complete message (single, or the last missing part of a
    // concatenated one) is in the outputs. Messages that cannot be read as text return false.
    static bool decodePdu(const QByteArray &pdu, QByteArray &sender, QDateTime &dateTime, QString &text,
                          PartialTexts &partial, QString *whyNot = nullptr);
    static QByteArray unpack7bit(const QByteArray &octets);
    static QString decodeUcs2(const QByteArray &octets);
    static QByteArray swapSemiOctets(const QByteArray &digits);
    static bool parseConcatHeader(const QByteArray &header, quint16 &reference, quint8 &total,
                                  quint8 &sequence);
    // Septets (one per byte, the low 7 bits used) packed into GSM 7-bit octets, with the carriage
    // return padding of the standard for USSD strings.
    static QByteArray packUssd(const QByteArray &septets);
    // "AT+CUSD=1,\"<packed hex>\",15\r\n"
    static QByteArray ussdCommand(const QByteArray &request);
    // The text of a "+CUSD:" answer string (quotes removed) in coding 15 (GSM 7-bit) or 72 (UCS2).
    static QString decodeUssd(const QByteArray &hex, int coding);

    // The script's slots and signals (GsmSMSApi).
    void changePort(const QString &portName) override;
    void start() override;
    void stop() override;
    void sendMsg(const QByteArray &phone, const QString &msg) override;
    void sendUSSD(const QByteArray &msg) override;

private slots:
    void readyRead();
    void errorOccurred(QSerialPort::SerialPortError error);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    enum class Command
    {
        None,
        Plain,
        Sync, // a labelled query after a command was given up (see the class comment)
        Listing,
        Deletion,
        SubmitPrompt, // "AT+CMGS=" written, the prompt awaited
        SubmitResult, // PDU written, "+CMGS:" or an error awaited
    };

    struct Submission
    {
        QByteArray phone;
        QByteArray pdu;
        QString text;
        int refusals = 0; // "AT+CMGS=" answered without a prompt
        bool silent = false; // handed over from another link: its result is told to nobody
    };
    static constexpr int maxSubmitRefusals = 3;
    // Poll periods a sync query waits for its answer while the modem goes on talking without giving
    // it; a modem that has not given it by then lost the query, and another one goes out. (A silent
    // modem owes it still: the link then probes until the modem speaks again.)
    static constexpr int maxSyncTicks = 5;
    // Given-up commands and probes remembered for their late results; older probes are forgotten.
    static constexpr qsizetype maxLateCommands = 16;

    void openPort();
    void closePort();
    void sendNext();
    void writeCommand(const QByteArray &line);
    void writeSync();
    void rememberLate(const QByteArray &line);
    void restartTimer();
    void stopTimer();
    static bool answerValue(const QByteArray &buffer, const QByteArray &label, QByteArray &value);

    void handleLine(const QByteArray &raw);
    void handlePrompt();
    void finishCommand(bool ok, const QByteArray &errorText);
    void finishLate(const QByteArray &line, bool ok);
    void finishDeletion(const QByteArray &line, bool ok);
    // Emits signalModel when the lines hold a new identity; true when it did.
    bool readIdentity(const QList<QByteArray> &lines);
    void handleResultLine(const QByteArray &label, const QByteArray &value);
    void handleListedPdu(const QByteArray &hex);
    void abandonCommand();
    void giveUpSilent();
    void heardModem();
    void noteSilence();
    void queueDeletion(uint index);
    void submissionFailed();
    void creditSubmission(bool ok);
    void reportError(const QString &text);
    void clearError();

    uchar level = 0;
    uchar registration = 0;
    QString operatorName;
    QString lastError;
    QByteArray manufacturer, model, imei;
    QSerialPort port; // a child, so that it moves to another thread with the link
    QString portName;
    bool started = false;
    bool listing = true;
    bool alive = false;
    bool probeOutstanding = false;  // a probe went out this poll period
    bool resyncNeeded = false;      // something written may still be answered: a sync query goes first
    bool heard = false;             // the modem said something since the timer last started
    bool stalled = false;           // its silence is logged; its end will be
    QElapsedTimer lastHeard;        // since the modem last said something (or the port opened)
    bool operatorRequeried = false; // the operator's name asked for again since the last poll
    Command current = Command::None;
    QByteArray currentLine;
    QList<QByteArray> answerLines; // information lines since the last final result (the identity)
    // Given-up commands and unanswered probes whose result may still come, in the order they were
    // written: late results are credited to them in turn (every result before the sync query's label
    // is late, listed or not).
    QList<QByteArray> lateCommands;
    QByteArray syncLabel;      // the label of the sync query in flight ("+CSQ:")
    bool syncAnswered = false; // its labelled line was read
    int syncTicks = 0;         // poll ticks the sync query in flight has waited
    QDeadlineTimer submitDeadline;
    bool submitCredited = false;
    Submission inFlight; // the submission whose PDU went out last
    QList<QByteArray> commands;
    QList<Submission> submissions;
    QByteArray receiveBuffer;
    bool listedPduExpected = false; // a "+CMGL:" header was read; its PDU line comes next
    qint64 listedIndex = -1;
    QSet<uint> outstandingDeletions; // delivered, not yet confirmed deleted
    int timerId = 0;
    int pollMs = 2000;
    int submitTimeoutMs = 60000;
    PartialTexts partial;
};
