#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// Name look-ups with a time limit. The system resolver may wait a long time for a DNS server that
// does not answer; start-up must not hang on it.
namespace HostLookup {

// Resolves every name at once and waits at most timeoutMs for all of them together. A name that
// failed, or did not resolve in time (its look-up is then abandoned), has no entry. Call from a thread
// with an event dispatcher (the look-ups are Qt's own); the call itself does not run an event loop.
QHash<QString, QList<QHostAddress>> resolve(const QStringList &names, int timeoutMs);

} // namespace HostLookup
