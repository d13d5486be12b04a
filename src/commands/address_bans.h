#pragma once
// The console's address bans: which newcomers they refuse. Their file and the console
// commands that change them build on this.

#include <cstdint>

namespace kelpvane {

struct Server;
struct AddressBan;

// The first ban in force at the server's `now` whose block holds `address`, or null.
const AddressBan* FindActiveBan(const Server& server, std::uint32_t address);

}  // namespace kelpvane
