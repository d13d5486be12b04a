// Admission: who may take a slot, judged by the peer address.

#include "commands/admission.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/address_block.h"
#include "base/ip_address.h"
#include "commands/address_bans.h"
#include "commands/disconnect.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {
namespace {

constexpr const char* kTooManyText = "Too many connections from your address";

struct AddressCount {
  int live = 0;       // connected and not ended
  int lingering = 0;  // of those, the ones counted as staying unregistered
};

// The other slots live from n's address. A slot ended in this pass (closed by its peer,
// killed, refused) no longer counts: the poll reset the first kind, the others have
// linkClosed set.
AddressCount CountOthers(const Server& server, int n) {
  AddressCount count;
  const std::string& address = server.clients[n].peerAddress;
  for (int m = 1; m <= SlotCount(server); ++m) {
    const ClientRecord& other = server.clients[m];
    if (m == n || other.linkState != LinkState::kConnected || other.linkClosed ||
        !SameLimitUnit(other.peerAddress, address)) {
      continue;
    }
    ++count.live;
    if (other.countedUnregistered) ++count.lingering;
  }
  return count;
}

bool Reached(int count, int limit) {
  return limit > 0 && count >= limit;
}

// The refusal's word in the event log for the limit n's address has reached; null when
// it is under both.
const char* LimitReached(const Server& server, int n) {
  const ServerSettings& s = server.settings;
  if (s.maxperaddress == 0 && s.maxunregperaddress == 0) return nullptr;
  AddressCount others = CountOthers(server, n);
  if (Reached(others.live, s.maxperaddress)) return "limit";
  if (Reached(others.lingering, s.maxunregperaddress)) return "unregistered-limit";
  return nullptr;
}

// True, once, for connection n found over a limit: a peer's close shows only when its
// slot reads the end, so a client that left and came straight back may still be counted
// in this pass; by the next, which must not wait, its old slot is gone.
bool LookAgainLater(Server& server, int n) {
  ClientRecord& client = server.clients[n];
  if (client.limitLookDeferred) return false;
  client.limitLookDeferred = true;
  server.passWasBusy = true;
  return true;
}

}  // namespace

void RecordRefusal(Server& server, int n, std::string_view reason) {
  server.events.Log("refuse", {{"addr", server.clients[n].peerAddress}, {"reason", reason}});
}

std::optional<IpAddress> LimitedAddress(const Server& server, int n) {
  std::optional<IpAddress> address = ParseIpAddress(server.clients[n].peerAddress);
  if (address && AnyBlockContains(server.settings.exemptBlocks, *address)) return std::nullopt;
  return address;
}

bool AdmitNewcomer(Server& server, int n) {
  if (!IsConnection(server, n)) return false;
  ClientRecord& client = server.clients[n];
  std::optional<IpAddress> address = LimitedAddress(server, n);
  if (!address) return true;
  if (FindActiveBan(server, *address) != nullptr) {
    RecordRefusal(server, n, "banned");
    DisconnectClient(server, n, "Banned");
    return false;
  }
  const char* limit = LimitReached(server, n);
  if (limit == nullptr) {
    client.limitLookDeferred = false;
    return true;
  }
  if (LookAgainLater(server, n)) return false;
  RecordRefusal(server, n, limit);
  DisconnectClient(server, n, kTooManyText);
  return false;
}

void CountIfLingering(Server& server, int n) {
  if (!IsConnection(server, n)) return;
  ClientRecord& client = server.clients[n];
  if (client.linkClosed || client.countedUnregistered || client.regState == RegState::kRegistered ||
      server.now - client.signOnTime < kRegistrationGraceSeconds) {
    return;
  }
  // The address is walked when the connection would start to count (and once more, a
  // pass later, when it was over the limit then), not on every pass.
  const int limit = server.settings.maxunregperaddress;
  if (limit > 0 && LimitedAddress(server, n) && CountOthers(server, n).lingering >= limit) {
    if (!LookAgainLater(server, n)) {
      RecordRefusal(server, n, "unregistered-limit");
      DisconnectClient(server, n, kTooManyText);
    }
    return;
  }
  client.countedUnregistered = true;
  client.limitLookDeferred = false;
}

}  // namespace kelpvane
