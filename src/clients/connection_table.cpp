#include "clients/connection_table.h"

#include "core/server.h"

namespace kelpvane {

// A number outside 1..30 reaches the unused slot 0 rather than memory beyond the table;
// every operation checks its numbers before it gets here.
ClientRecord& ConnectionTable::operator[](int n) {
  return slots[static_cast<std::size_t>(IsConnection(n) ? n : 0)];
}

const ClientRecord& ConnectionTable::operator[](int n) const {
  return slots[static_cast<std::size_t>(IsConnection(n) ? n : 0)];
}

void ClearIdentity(ClientRecord& client) {
  client.regState = kRegNew;
  client.nick.clear();
  client.userName.clear();
  client.realName.clear();
  client.hostName.clear();
  client.userModes.clear();
  for (std::string& status : client.memberStatus) status.clear();
  client.awayMessage.clear();
  client.channelList.clear();
}

void ResetSlot(Server& server, int n) {
  if (!IsConnection(n)) return;
  ClientRecord& client = server.clients[n];
  ClearIdentity(client);
  client.linkClosed = 0;
  client.peerAddress.clear();
}

}  // namespace kelpvane
