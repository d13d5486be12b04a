#pragma once
// What must hold between the connection and channel tables after any pass, whatever
// the clients sent: for the fuzz target and for server-level tests alike.

#include <string>

namespace kelpvane {

struct Server;

namespace testing {

// The first breach found, as a sentence naming the slots involved; empty when the
// tables are sound.
std::string FindTableBreach(const Server& server);

}  // namespace testing
}  // namespace kelpvane
