/*
 * Runs a set of client logins side by side in one thread. Each login starts its connection without
 * blocking, and its first words go out from the socket's connected signal. After that the run
 * looks at every login again and again while the event loop spins, each look moving a login on by
 * what its client has queued. A login ends as in or failed, and the last run's states and words
 * stay for the outcomes until the next run resets them.
 */
#include "LoginsAtOnce.h"

#include "ClientMessage.h"
#include "TestClient.h"
#include "WebTestClient.h"

#include <QTest>

// One client's settings, kept between runs, and the state of its current run. The signal handlers
// hold a pointer to it, so it must stay at one address; the vector therefore owns logins through
// unique_ptr and may grow without moving them.
struct LoginsAtOnce::Login
{
    bool web = false;
    quint16 port = 0;
    QString words; // the operator client's armid, the web client's request
    QString loggedIn;
    QByteArray secret;
    int answerAfterMs = 0;
    std::optional<QSslConfiguration> tls;

    // The run's client and what became of it.
    std::unique_ptr<TestClient> operatorClient;
    std::unique_ptr<WebTestClient> webClient;
    enum class State
    {
        UnderWay,
        In,
        Failed
    } state = State::UnderWay;
    QElapsedTimer clock;
    // Times are in milliseconds since start(), and -1 means that the event has not come yet.
    qint64 connectedMs = -1;
    qint64 challengeMs = -1;
    qint32 challenge = 0;
    bool answered = false;
    QString outcome;

    void start();
    // One look: its next step taken when its time has come; true once it is in or has failed.
    bool step();
    void failed(const QString &why);
    bool has(quint8 command, QByteArray *payload = nullptr) const;
};

// Resets the run's state before connecting, then replaces the client of an earlier run. The old
// client's handlers have its socket as their context, so they go with it.
void LoginsAtOnce::Login::start()
{
    state = State::UnderWay;
    connectedMs = -1;
    challengeMs = -1;
    answered = false;
    outcome.clear();
    clock.start();
    if (web) {
        webClient = std::make_unique<WebTestClient>();
        QWebSocket &socket = webClient->socket();
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this]() {
            connectedMs = clock.elapsed();
            webClient->send(words);
        });
        // A null pointer stands for a login added without a TLS configuration.
        webClient->startOpening(port, tls ? &*tls : nullptr);
        return;
    }
    operatorClient = std::make_unique<TestClient>();
    QTcpSocket &socket = operatorClient->socket();
    // Its identification goes as soon as it is connected.
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [this]() {
        connectedMs = clock.elapsed();
        ClientMessage identify(ClientMessage::Identify);
        identify << words;
        operatorClient->send(identify);
    });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

// Looks for the command in each message's first byte and takes nothing from the queue, so a
// message found once is found again at the next look.
bool LoginsAtOnce::Login::has(quint8 command, QByteArray *payload) const
{
    for (const QByteArray &message : operatorClient->queued()) {
        if (!message.isEmpty() && quint8(message.at(0)) == command) {
            if (payload)
                *payload = message;
            return true;
        }
    }
    return false;
}

void LoginsAtOnce::Login::failed(const QString &why)
{
    state = State::Failed;
    // The time counts from the connection, not from the start: connected at 5 ms and failed at 17
    // ms gives "12 ms after its connection".
    const QString at = connectedMs < 0
                           ? QStringLiteral("before its connection")
                           : QStringLiteral("%1 ms after its connection").arg(clock.elapsed() - connectedMs);
    outcome = QStringLiteral("%1 %2").arg(why, at);
}

bool LoginsAtOnce::Login::step()
{
    if (state != State::UnderWay)
        return true;
    if (web) {
        // The queue is looked at before the socket's state, so an answer still counts when the
        // connection ended right behind it. The first message decides: text other than the
        // expected one is a failure.
        if (!webClient->pending().isEmpty()) {
            const QString answer = webClient->pending().constFirst();
            if (answer == loggedIn)
                state = State::In;
            else
                failed(QStringLiteral("answered \"%1\"").arg(answer));
        } else if (webClient->socket().state() == QAbstractSocket::UnconnectedState) {
            failed(QStringLiteral("ended (%1)").arg(webClient->socket().errorString()));
        }
        return state != State::UnderWay;
    }
    QByteArray payload;
    // Acceptance is looked for first, so a login that was accepted and then disconnected counts as
    // in.
    if (has(ClientMessage::LoginAccepted)) {
        state = State::In;
    } else if (challengeMs < 0 && has(ClientMessage::Challenge, &payload)) {
        // Done once per run: the challenge stays in the queue, and only challengeMs keeps later
        // looks from reading it again and restarting the delay.
        ClientMessage in(payload);
        in >> challenge;
        challengeMs = clock.elapsed();
    } else if (operatorClient->socket().state() == QAbstractSocket::UnconnectedState) {
        failed(QStringLiteral("%1 (%2)").arg(
            challengeMs < 0 ? QStringLiteral("ended having sent its identification")
            : answered      ? QStringLiteral("ended having sent its answer")
                            : QStringLiteral("ended waiting to answer its challenge"),
            operatorClient->socket().errorString()));
    }
    // The delay runs from the look that found the challenge. Found at 40 ms with a delay of 100,
    // the answer goes at the first look from 140 ms on; with a delay of 0 it goes in this same
    // look. The state is tested again because the branches above may have ended the login.
    if (state == State::UnderWay && challengeMs >= 0 && !answered &&
        clock.elapsed() - challengeMs >= answerAfterMs) {
        ClientMessage answer(ClientMessage::LoginAnswer);
        answer << ClientMessage::answerDigest(challenge, secret);
        operatorClient->send(answer);
        answered = true;
    }
    return state != State::UnderWay;
}

LoginsAtOnce::LoginsAtOnce() = default;

// Defined here, where Login is complete, because destroying the unique_ptr members needs the full
// type.
LoginsAtOnce::~LoginsAtOnce() = default;

void LoginsAtOnce::addOperator(quint16 port, const QString &armid, const QByteArray &secret,
                               int answerAfterMs)
{
    auto login = std::make_unique<Login>();
    login->port = port;
    login->words = armid;
    login->secret = secret;
    login->answerAfterMs = answerAfterMs;
    logins.push_back(std::move(login));
}

void LoginsAtOnce::addWeb(quint16 port, const QString &request, const QString &loggedIn,
                          const std::optional<QSslConfiguration> &tls)
{
    auto login = std::make_unique<Login>();
    login->web = true;
    login->port = port;
    login->words = request;
    login->loggedIn = loggedIn;
    login->tls = tls;
    logins.push_back(std::move(login));
}

QList<bool> LoginsAtOnce::run(int timeoutMs)
{
    for (const auto &login : logins)
        login->start();
    // (Those still under way at the end are said to have failed below.)
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [this]() {
            bool done = true;
            // step() stands left of && so that it runs for every login. The other way round, one
            // unfinished login would keep those behind it from moving on.
            for (const auto &login : logins)
                done = login->step() && done;
            return done;
        },
        timeoutMs);
    QList<bool> in;
    for (const auto &login : logins) {
        // One last look takes in what came just before the time ran out; a login still under way
        // after it is marked as failed.
        if (!login->step())
            login->failed(QStringLiteral("not in within %1 ms").arg(timeoutMs));
        in << (login->state == Login::State::In);
    }
    return in;
}

QStringList LoginsAtOnce::outcomes() const
{
    QStringList said;
    for (std::size_t i = 0; i < logins.size(); ++i) {
        const Login &login = *logins[i];
        // Logins are numbered from 1 in the order added, operators and web clients in one series.
        said << QStringLiteral("%1 %2: %3")
                    .arg(login.web ? QStringLiteral("web") : QStringLiteral("operator"))
                    .arg(i + 1)
                    .arg(login.state == Login::State::In ? QStringLiteral("in") : login.outcome);
    }
    return said;
}
