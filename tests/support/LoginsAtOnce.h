#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class TestClient;
class WebTestClient;

// Clients that log in together from the workstation's address 127.0.0.1, as the workstations of a site
// behind one address do: each sends its first words as soon as it can (an operator client its
// identification as soon as it is connected and its answer as soon as its challenge comes, or a while
// later; a web client its workstation as soon as its upgrade is answered), and all wait for the server
// together, the caller's event loop spinning. An operator client is in once its login is accepted, a web
// client once its identification is.
class LoginsAtOnce
{
public:
    LoginsAtOnce();
    ~LoginsAtOnce();
    LoginsAtOnce(const LoginsAtOnce &) = delete;
    LoginsAtOnce &operator=(const LoginsAtOnce &) = delete;

    // An operator client of the server's port, naming armid and answering with the secret answerAfterMs
    // after its challenge came.
    void addOperator(quint16 port, const QString &armid, const QByteArray &secret, int answerAfterMs = 0);
    // A web client (ws://, or wss:// trusting the configuration) sending the request once open, in once
    // it is answered with loggedIn.
    void addWeb(quint16 port, const QString &request, const QString &loggedIn,
                const std::optional<QSslConfiguration> &tls = std::nullopt);

    // Starts them all at once and waits until each is in or has failed, at most timeoutMs: whether each
    // got in, in the order added. Each client starts anew when run again.
    QList<bool> run(int timeoutMs);
    // What became of each of the last run, in words ("operator 2: reset 12 ms after its connection,
    // having sent its identification").
    QStringList outcomes() const;

private:
    struct Login;
    std::vector<std::unique_ptr<Login>> logins;
};
