#include "StrangerLines.h"

#include "AdmissionPolicy.h"
#include "Logging.h"

StrangerLines::StrangerLines(LogFile &journal, const QString &logName) : journal(journal), name(logName) {}

StrangerLines::~StrangerLines()
{
    // (At the server's stop the ports' last ends may not have reached the owner.)
    for (const Held &lines : std::as_const(held))
        notWritten(lines);
}

void StrangerLines::stranger(qintptr id, const QHostAddress &peer, const QString &text, Said said,
                             const QString &named)
{
    if (!AdmissionPolicy::lineCredit(name)) {
        hold(id, peer, text, said, named);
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

void StrangerLines::hold(qintptr id, const QHostAddress &peer, const QString &text, Said said,
                         const QString &named)
{
    Held &lines = connectionOf(id, peer);
    if (lines.lines.size() >= heldMost) {
        AdmissionPolicy::linesNotWritten(name, lines.peer, said, named, 1);
        return;
    }
    lines.lines.append({QDateTime::currentDateTime(), text, said, named});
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
    notWritten(held.take(id));
}

void StrangerLines::notWritten(const Held &lines)
{
    for (const Line &line : lines.lines)
        AdmissionPolicy::linesNotWritten(name, lines.peer, line.said, line.named, 1);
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
