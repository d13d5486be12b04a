#include "commands/address_bans.h"

#include "state/server.h"

namespace kelpvane {

const AddressBan* FindActiveBan(const Server& server, std::uint32_t address) {
  for (const AddressBan& ban : server.addressBans) {
    bool inForce = ban.expiresAt == 0 || server.now < ban.expiresAt;
    if (inForce && BlockContains(ban.block, address)) return &ban;
  }
  return nullptr;
}

}  // namespace kelpvane
