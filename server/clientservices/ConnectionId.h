#pragma once

#include <QtGlobal>

// Connection identifiers of the client services. Every connection (an operator client accepted by the
// framed TCP server, later a peer link) is named by a number handed out once, when it is accepted or
// connected, and never again within the life of the process. Socket descriptors are not used: the
// system hands a closed descriptor to the next socket at once, and a new client must never be taken
// for an old one that was logged in.
namespace ConnectionId {

// The next identifier: 1, 2, 3, ... Thread-safe.
qintptr next();

} // namespace ConnectionId
