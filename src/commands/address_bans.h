#pragma once
// The console's address bans: which newcomers they refuse, and the operations on the
// list that the console's ban and unban commands use. Their file is bans_file.h.

#include <cstdint>
#include <vector>

#include "base/address_block.h"

namespace kelpvane {

struct Server;
struct AddressBan;

// The first ban in force at the server's `now` whose block holds `address`, or null.
const AddressBan* FindActiveBan(const Server& server, const IpAddress& address);
// The same for an IPv4 address, its first byte in the top bits.
const AddressBan* FindActiveBan(const Server& server, std::uint32_t address);

// True while `ban` holds at `now`: it has no expiry, or its expiry is still to come.
bool BanInForce(const AddressBan& ban, std::int64_t now);

// Adds `ban` at the end of `bans`; a ban already there on the same block takes the new
// expiry and keeps its place.
void PutBan(std::vector<AddressBan>& bans, const AddressBan& ban);

// Forgets the bans that have run out by the server's `now`.
void DropExpiredBans(Server& server);

// Lifts the ban in force on exactly `block` (not a wider or narrower one); false when
// there is none.
bool LiftBan(Server& server, const AddressBlock& block);

// Disconnects every connected client whose peer address lies in `block` and in no
// exempt block, as banned from the console. Returns how many it disconnected.
int DisconnectBannedClients(Server& server, const AddressBlock& block);

// Drops the bans that have run out and writes the rest to conf/bans.txt. False, after
// saying so on the console, when the file could not be written: the list still holds.
bool SaveBans(Server& server);

}  // namespace kelpvane
