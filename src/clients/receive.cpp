// Receiving into a slot: the bytes, and the first address its connection reports.

#include <span>
#include <string>

#include "clients/clients.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

std::size_t ReceiveInto(Server& server, int n, std::span<char> buffer) {
  if (!IsConnection(server, n)) return 0;
  ClientRecord& client = server.clients[n];
  // The first address a connection reports is kept; once known, it is not asked again.
  std::string* address = client.peerAddress.empty() ? &client.peerAddress : nullptr;
  return ReceiveBytes(server, client.socketHandle, buffer, address);
}

std::string ReceiveChunk(Server& server, int n) {
  char buffer[kReceiveSize];
  return std::string(buffer, ReceiveInto(server, n, buffer));
}

}  // namespace kelpvane
