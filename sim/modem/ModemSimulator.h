#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;
class SimPtyTransport;

// A GSM modem on a pseudo-terminal: answers the AT dialogue of SMS PDU mode (identity, signal,
// registration, operator, SMS submit, message listing and deletion, USSD) as a modem on a serial line
// does, with the faults of real ones on demand: late answers, answers in pieces, unsolicited codes
// riding with an answer, refusals, silence, and a port that vanishes and comes back.
class ModemSimulator : public QObject
{
    Q_OBJECT
public:
    explicit ModemSimulator(QObject *parent = nullptr);
    ~ModemSimulator() override;

    // Opens a new pseudo-terminal pair; the modem sits on the master side. With a link path, a
    // symbolic link of that name points at the terminal, so the port keeps its name across unplug()
    // and plug().
    bool plug(const QString &linkPath = QString());
    // Closes both sides: whoever has the port open sees it vanish.
    void unplug();
    bool isPlugged() const { return line != nullptr; }
    // The line rate at which bytes cross the terminal, for the next plug() (9600, as a modem's port).
    void setBaud(int baud);
    // The name to open: the link path when there is one, else the terminal's device path.
    QString portName() const;

    void setIdentity(const QByteArray &manufacturer, const QByteArray &model, const QByteArray &imei);
    void setSignal(int rssi);
    void setRegistration(int state);
    void setOperator(const QByteArray &name, const QByteArray &numeric);
    // The operator is always given by its numeric code, whatever format was asked for.
    void setNumericOperatorOnly(bool on);

    // Stores an incoming message (SMS-DELIVER PDU in hexadecimal) and returns its storage index.
    int storeMessage(const QByteArray &pduHex);
    QList<int> storedIndexes() const { return stored.keys(); }

    struct SentSms
    {
        QByteArray number;
        QString text;
        QByteArray pdu;
    };
    QList<SentSms> sent() const { return sentMessages; }

    // The answer to every USSD request, in GSM 7-bit (coding 15) or UCS2 (coding 72).
    void setUssdAnswer(const QString &text, bool ucs2 = false);
    QList<QByteArray> ussdRequests() const { return requests; }

    // Faults.
    void setAnswerDelay(int ms);
    void setSplit(int chunkBytes, int gapMs); // 0 bytes: answers go out whole
    void setMerge(bool on);                   // unsolicited codes go out with the next answer
    void setSilent(bool on);                  // commands are read but never answered
    // The next `times` commands starting with the prefix (or, for the prefix "PDU", submitted PDUs)
    // are answered with `result` ("ERROR", "+CMS ERROR: 500", ...) instead.
    void refuse(const QByteArray &prefix, const QByteArray &result, int times = 1);
    // The next `times` commands starting with the prefix get no answer at all.
    void ignore(const QByteArray &prefix, int times = 1);
    // The next `times` commands starting with the prefix are answered ms late; what follows waits
    // behind them, as on a modem busy with one command.
    void delay(const QByteArray &prefix, int ms, int times = 1);
    void setSubmitDelay(int ms); // time the network takes to carry one SMS
    // Back to a well-behaved modem: no delay, split, merge, silence, refusals or ignored commands.
    void clearFaults();
    void setUssdDelay(int ms);

    // Every command line received, in order.
    QList<QByteArray> commands() const { return commandLog; }
    int countCommands(const QByteArray &prefix) const;

signals:
    void commandReceived(QByteArray line);
    // An SMS the modem took for sending (the network always carries it).
    void messageSent(QByteArray number, QString text);

private:
    struct Rule
    {
        QByteArray prefix;
        QByteArray result;
        int times = 0;
        int delayMs = 0;
    };

    void receive(const QByteArray &bytes);
    void execute(const QByteArray &line);
    void respond(const QByteArray &line);
    void submit(const QByteArray &pduHex);
    void listMessages();
    void answerUssd(const QByteArray &line);
    bool applyRules(const QByteArray &key);
    // The first rule for the key, counted as used once.
    static std::optional<Rule> takeRule(QList<Rule> &rules, const QByteArray &key);
    QByteArray errorResult(const QByteArray &text, bool sms) const;
    void answer(const QByteArray &text);
    void unsolicited(const QByteArray &text);
    void output(const QByteArray &data, int delayMs);
    void flush();

    SimPtyTransport *line = nullptr;
    int baud = 9600;
    QTimer *outputTimer = nullptr;

    QByteArray lineBuffer;
    bool textEntry = false;
    int expectedLength = 0;
    bool echo = true;
    int errorMode = 0; // AT+CMEE
    int operatorFormat = 0;

    QByteArray manufacturer = "TORV";
    QByteArray model = "SIM-GSM1";
    QByteArray imei = "350000000000017";
    int rssi = 20;
    int registration = 1;
    QByteArray operatorName = "TorvNet";
    QByteArray operatorNumeric = "25099";
    bool numericOnly = false;

    QMap<int, QByteArray> stored;
    QList<SentSms> sentMessages;
    int messageReference = 0;
    QString ussdAnswer = QStringLiteral("Balance 100.00");
    bool ussdUcs2 = false;
    QList<QByteArray> requests;

    int answerDelayMs = 0;
    int chunkBytes = 0;
    int chunkGapMs = 10;
    bool merge = false;
    bool silent = false;
    int submitDelayMs = 0;
    int ussdDelayMs = 20;
    QList<Rule> refusals;
    QList<Rule> ignored;
    QList<Rule> delayed;
    int commandDelayMs = 0; // the delay of the command being answered
    QByteArray held;        // unsolicited output waiting for the next answer

    struct Pending
    {
        qint64 due;
        QByteArray data;
    };
    QList<Pending> queue;
    qint64 lastDue = 0;
    QList<QByteArray> commandLog;
};
