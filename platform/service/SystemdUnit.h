#pragma once

#include "ServiceBackEnd.h"

#include <QString>

// The systemd unit of a service: its file name and its text.
namespace SystemdUnit {

// The ordered stop of a service may take this long before systemd kills it: longer than the kit's own
// stop waits for it (ServiceController::stopTimeoutMs, 30 s by default).
constexpr int stopTimeoutSec = 90;
// The start-up of a service may take this long before systemd gives up on it: systemd counts the
// service as started once it says so (Type=notify), and a server that opens the journals of many
// consoles takes a while.
constexpr int startTimeoutSec = 120;

// "<name>.service"; empty when the name is not a legal unit name (letters, digits, ":_.-").
QString fileName(const QString &serviceName);

// The unit's text, the account already resolved (empty user: the unit runs as root). Empty, with the
// reason in error, when a path cannot stand in a unit (not absolute, or holding a quote, a backslash or
// a control character, which systemd refuses in a command) or the name is not a legal unit name.
QString text(const ServiceRecord &record, const QString &user, const QString &group, QString *error);

} // namespace SystemdUnit
