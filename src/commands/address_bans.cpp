/*
 * Keeps the list of banned address blocks and answers whether an address falls under one. A ban
 * that has run out may linger in the list but counts as absent, because lookup and lifting both
 * test BanInForce; saving erases such entries before the file is written. Changing the list,
 * saving it and disconnecting the clients a block covers are separate steps, left to the caller.
 */
#include "commands/address_bans.h"

#include <optional>

#include "base/conf_files.h"
#include "commands/admission.h"
#include "commands/bans_file.h"
#include "commands/disconnect.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

// The result points into server.addressBans, so it must not be kept across a change to that list.
const AddressBan* FindActiveBan(const Server& server, const IpAddress& address) {
  for (const AddressBan& ban : server.addressBans) {
    if (BanInForce(ban, server.now) && BlockContains(ban.block, address)) return &ban;
  }
  return nullptr;
}

const AddressBan* FindActiveBan(const Server& server, std::uint32_t address) {
  return FindActiveBan(server, IPv4Address(address));
}

bool BanInForce(const AddressBan& ban, std::int64_t now) {
  // An expiresAt of 0 never runs out; otherwise a ban until 500 holds at 499 and is over at 500.
  return ban.expiresAt == 0 || now < ban.expiresAt;
}

void PutBan(std::vector<AddressBan>& bans, const AddressBan& ban) {
  for (AddressBan& held : bans) {
    // One entry per block: a repeated ban takes the new expiry, even an earlier one, so that
    // LiftBan needs to erase only one.
    if (held.block == ban.block) {
      held.expiresAt = ban.expiresAt;
      return;
    }
  }
  bans.push_back(ban);
}

void DropExpiredBans(Server& server) {
  std::erase_if(server.addressBans,
                [&server](const AddressBan& ban) { return !BanInForce(ban, server.now); });
}

bool LiftBan(Server& server, const AddressBlock& block) {
  std::vector<AddressBan>& bans = server.addressBans;
  for (auto it = bans.begin(); it != bans.end(); ++it) {
    if (it->block != block) continue;
    // One that has run out is gone already as far as anybody can tell.
    if (!BanInForce(*it, server.now)) return false;
    bans.erase(it);
    return true;
  }
  return false;
}

int DisconnectBannedClients(Server& server, const AddressBlock& block) {
  int count = 0;
  for (int n = 1; n <= SlotCount(server); ++n) {
    const ClientRecord& client = server.clients[n];
    if (client.linkState != LinkState::kConnected || client.linkClosed) continue;
    std::optional<IpAddress> address = LimitedAddress(server, n);
    if (!address || !BlockContains(block, *address)) continue;
    DisconnectClient(server, n, "Banned from the admin console");
    ++count;
  }
  return count;
}

bool SaveBans(Server& server) {
  DropExpiredBans(server);
  if (server.files.ReplaceFile(kBansPath, BansFileText(server.addressBans))) return true;
  // The list in memory stays as changed after a failed write.
  server.console.WriteLine(std::string("Could not write ") + kBansPath +
                           ": the change holds until the server stops.");
  return false;
}

}  // namespace kelpvane
