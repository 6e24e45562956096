#pragma once

#include <QtGlobal>

// The process's limit of open files. Every console keeps its journal columns open for the life of the
// program (about thirty files; the server's journals and the operator client's copies alike), so a few
// dozen consoles pass the usual soft limit of 1024, and a journal that cannot be opened ends the
// program. The program raises the soft limit to the hard limit before it opens more journals than the
// limit allows, and says so in the log when even that is below what the consoles need.
namespace OpenFileLimit {

// Files one console keeps open: its event and alarm journal columns with their stamps and treatment
// columns, and a few measurement files.
constexpr qint64 filesPerConsole = 30;
// Files and sockets of the program itself: logs, listeners, connections, scripts, polling transports,
// the client's merged indexes.
constexpr qint64 serverReserve = 128;

// Files the program needs with this many consoles.
constexpr qint64 needed(int consoles)
{
    return serverReserve + filesPerConsole * consoles;
}

// The current soft limit (-1 when it cannot be read; RLIM_INFINITY reads as the largest qint64).
qint64 current();

// Raises the soft limit to the hard limit (when it is lower) and returns the soft limit then in force.
// Logs a critical line when it stays below needed(consoles).
qint64 raiseFor(int consoles);

} // namespace OpenFileLimit
