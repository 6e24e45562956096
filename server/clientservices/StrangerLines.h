#pragma once

#include "AdmissionPolicy.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

class LogFile;

// The lines of one connection journal ("Connections.log", "WebSocket.log", "virtualPKU.log") about the
// connections whose clients are not known yet: their attempt, a refusal of them (an unknown workstation, a
// wrong password, a refused request), their leaving. What strangers make the server write is bounded
// (AdmissionPolicy::lineCredit): a stranger's line is written while the log has credit, the lines held for
// its connection before it first; without credit it is held, with the time it was said, until a later line
// of the connection finds credit or its client is known. A line beyond heldMost of a connection, and the
// lines still held when it ends (or when the journal's owner goes, at the server's stop), never will be
// written: they are counted by the connection's address and by what they said, a refusal with the
// workstation it names (AdmissionPolicy::linesNotWritten). A known client's lines are always written. So a
// connection's lines keep their order, and a flood of refusals never rotates the journal's history away.
//
// Used in the thread of the journal's owner, under its lock.
class StrangerLines
{
public:
    // The lines held for one connection at most: its attempt, a refusal, and its leaving.
    static constexpr int heldMost = 3;

    using Said = AdmissionPolicy::Said;

    // journal is the owner's, and outlives this; logName is its file name (ProgramLogs).
    StrangerLines(LogFile &journal, const QString &logName);
    // The lines still held are counted as never written.
    ~StrangerLines();
    StrangerLines(const StrangerLines &) = delete;
    StrangerLines &operator=(const StrangerLines &) = delete;

    // A line of connection id from peer, whose client is not known, saying that (named: the workstation
    // a refusal names).
    void stranger(qintptr id, const QHostAddress &peer, const QString &text, Said said,
                  const QString &named = QString());
    // The same, held without asking for credit: its connection's next line decides (a connector from an
    // address being refused, whose repeats are summed up elsewhere).
    void hold(qintptr id, const QHostAddress &peer, const QString &text, Said said,
              const QString &named = QString());
    // The connection's client is known: the lines held for it are written now.
    void known(qintptr id);
    // A line of a known client (or of the server's own link): always written, after those held for it.
    void client(qintptr id, const QString &text);
    // The connection has ended.
    void ended(qintptr id);
    // The lines held for the connection are left out without a count (its refusal is summed up elsewhere).
    void forget(qintptr id);

private:
    struct Line
    {
        QDateTime at;
        QString text;
        Said said = Said::Attempt;
        QString named;
    };
    // Each connection from its first line to its end: its address, and the lines held for it.
    struct Held
    {
        QHostAddress peer;
        QList<Line> lines;
    };
    Held &connectionOf(qintptr id, const QHostAddress &peer);
    void writeHeld(qintptr id);
    // The held lines of a connection never will be written.
    void notWritten(const Held &lines);

    LogFile &journal;
    QString name;
    QHash<qintptr, Held> held;
};
