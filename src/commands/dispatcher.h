#pragma once
// The command dispatcher.

namespace kelpvane {

struct Server;

// Takes at most one complete line out of connection n's recvBuffer, applies the
// flood limit and runs exactly one handler or one error reply for it.
void DispatchLine(Server& server, int n);

}  // namespace kelpvane
