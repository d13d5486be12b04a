#pragma once
// Disconnection: the single way a client leaves.

#include <string>

namespace kelpvane {

struct Server;

// Closing line while the link is up, socket closed, channel peers told once each,
// memberships dropped, identity cleared. Safe to call twice.
void DisconnectClient(Server& server, int n, std::string reason);

}  // namespace kelpvane
