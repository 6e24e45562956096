#include "StrangerLines.h"

#include "AdmissionPolicy.h"
#include "Logging.h"

StrangerLines::StrangerLines(LogFile &journal, const QString &logName) : journal(journal), name(logName) {}

void StrangerLines::stranger(qintptr id, const QHostAddress &peer, const QString &text)
{
    if (!AdmissionPolicy::lineCredit(name)) {
        hold(id, peer, text);
        return;
    }
    connectionOf(id, peer);
    writeHeld(id);
    journal.write(text);
}

StrangerLines::Held &StrangerLines::connectionOf(qintptr id, const QHostAddress &peer)
{
    // The address its first line gave (the one it was accepted from): the socket may be gone by its later
    // lines.
    Held &lines = held[id];
    if (lines.peer.isNull())
        lines.peer = peer;
    return lines;
}

void StrangerLines::hold(qintptr id, const QHostAddress &peer, const QString &text)
{
    Held &lines = connectionOf(id, peer);
    if (lines.lines.size() >= heldMost) {
        AdmissionPolicy::linesNotWritten(name, lines.peer, 1);
        return;
    }
    lines.lines.append({QDateTime::currentDateTime(), text});
}

void StrangerLines::known(qintptr id)
{
    writeHeld(id);
}

void StrangerLines::client(qintptr id, const QString &text)
{
    writeHeld(id);
    journal.write(text);
}

void StrangerLines::ended(qintptr id)
{
    const Held lines = held.take(id);
    if (!lines.lines.isEmpty())
        AdmissionPolicy::linesNotWritten(name, lines.peer, lines.lines.size());
}

void StrangerLines::forget(qintptr id)
{
    held.remove(id);
}

void StrangerLines::writeHeld(qintptr id)
{
    const auto it = held.find(id);
    if (it == held.end())
        return;
    // Each with the time it was said.
    for (const Line &line : std::as_const(it->lines))
        journal.write(line.text, line.at);
    it->lines.clear();
}
