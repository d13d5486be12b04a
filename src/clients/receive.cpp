// Receiving into a slot: the bytes, and the first address its connection reports.

#include <string>
#include <utility>

#include "clients/clients.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

std::string ReceiveChunk(Server& server, int n) {
  if (!IsConnection(n)) return {};
  ClientRecord& client = server.clients[n];
  // The first address a connection reports is kept; once known, it is not asked again.
  bool wantAddress = client.peerAddress.empty();
  ReceivedBytes received = ReceiveBytes(server, client.socketHandle, wantAddress);
  if (wantAddress) client.peerAddress = received.peerAddress;
  return std::move(received.text);
}

}  // namespace kelpvane
