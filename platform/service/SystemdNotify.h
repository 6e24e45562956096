#pragma once

#include <QByteArray>

// The service's word to systemd, for a unit of Type=notify: systemd counts such a service as started
// only once it says "READY=1" (so "systemctl start" waits for the start-up, and fails when the service
// ends during it), and sees its ordered stop begin at "STOPPING=1". The socket is the one systemd names
// in NOTIFY_SOCKET; where nothing names one (a console run, the kit's registry), nothing is sent.
namespace SystemdNotify {

constexpr const char *socketVariable = "NOTIFY_SOCKET";

// Sends state ("READY=1", "STOPPING=1", ...) to the socket systemd named for this process. True when
// it was sent, false when no socket is named or it could not be reached.
bool notify(const QByteArray &state);

} // namespace SystemdNotify
