#pragma once
// Disconnection: the single way a client leaves.

#include <cstddef>
#include <string>

namespace kelpvane {

struct Server;

// Closing line while the link is up, socket closed, channel peers told once each,
// memberships dropped, identity cleared. Safe to call twice.
void DisconnectClient(Server& server, int n, std::string reason);
// The longest reason that keeps both of DisconnectClient's lines for connection n, the
// closing line and the QUIT line, within 512 bytes.
std::size_t QuitReasonRoom(const Server& server, int n);

}  // namespace kelpvane
