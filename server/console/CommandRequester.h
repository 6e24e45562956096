#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// Who asked for an operator's control, so that a control the console refuses is said to that connection
// of the client services (an operator client, or a web client with the function it called) and to no
// other. A request handler names itself for its thread while it queues (Scope); the console object
// keeps the requester with each control it queues. A control nobody named (a script's, a peer
// server's) is refused with the log line alone.
struct CommandRequester
{
    enum Kind : quint8
    {
        Nobody,
        OperatorClient,
        WebClient
    };

    Kind kind = Nobody;
    qintptr connection = 0;
    QString webFunction; // a web client's: the control's function name, its refusal's "funct"

    bool isNobody() const { return kind == Nobody; }

    // The requester of the calling thread: the one its innermost Scope names, else nobody.
    static CommandRequester current() { return calling(); }

    // Names the requester for the calling thread while it lives.
    class Scope;

private:
    static CommandRequester &calling();
};

class CommandRequester::Scope
{
public:
    explicit Scope(CommandRequester requester) : previous(calling()) { calling() = std::move(requester); }
    ~Scope() { calling() = std::move(previous); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    CommandRequester previous;
};

inline CommandRequester &CommandRequester::calling()
{
    static thread_local CommandRequester requester;
    return requester;
}

Q_DECLARE_METATYPE(CommandRequester)
