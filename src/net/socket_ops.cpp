#include "net/socket_ops.h"

#include <algorithm>
#include <cstddef>

#include "net/address_time.h"
#include "state/server.h"

namespace kelpvane {

namespace {

constexpr std::size_t kSendPiece = 512;
constexpr int kListenOption = 1;

// The address record table is indexed by handle; nothing outside the pool of a server
// of this many slots is touched.
bool HasAddressRecord(const Server& server, int handle) {
  return handle >= 0 && handle <= HandleCountFor(server.clients.Count());
}

// A record for listening on every local address at `port`.
AddressRecord ListenRecord(int port) {
  AddressRecord record;
  record.address = IpAddress{};
  record.remotePort = 0;
  record.localPort = static_cast<std::uint16_t>(port);
  record.kind = 4;
  return record;
}

LinkState MapPollFailure(int code) {
  switch (code) {
    case kCodeListeningNoPeer:
      return LinkState::kListening;
    case kCodeClosedByPeer:
      return LinkState::kClosedByPeer;
    case kCodeReset:
    case kCodeResetOther:
      return LinkState::kReset;
    case kCodeNotLiveSocket:
      return LinkState::kNoSocket;
    default:
      return LinkState::kConnected;  // an unexpected answer counts as a live link
  }
}

// Offers one piece until it is taken; false when the rest of the text is to be dropped.
bool SendPiece(Server& server, int handle, std::string_view piece) {
  for (int offers = 0; offers <= kSendRetryLimit; ++offers) {
    ServiceAnswer answer = server.sockets.Send(handle, piece);
    if (answer.ok) return true;
    if (answer.value != kCodeNotAcceptedNow) return false;
  }
  return false;
}

}  // namespace

int CreateSocket(Server& server) {
  ServiceAnswer answer = server.sockets.Create();
  return answer.ok ? answer.value : -1;
}

void SetSocketOption(Server& server, int handle, int option, int value) {
  server.sockets.SetOption(handle, option, value);
}

int OpenListener(Server& server, int port) {
  int handle = CreateSocket(server);
  if (handle == -1) return -1;
  if (!HasAddressRecord(server, handle)) {
    // The service handed out a number it promised not to; give it back unused.
    ReleaseSocket(server, handle);
    return -1;
  }
  SetSocketOption(server, handle, kListenOption, 1);
  server.addressRecords[handle] = ListenRecord(port);
  ServiceAnswer answer = server.sockets.Listen(handle, server.addressRecords[handle]);
  SetSocketOption(server, handle, kListenOption, 0);
  if (!answer.ok) {
    // Kept, the handle would be lost to the slot, and retries would use them all up.
    ReleaseSocket(server, handle);
    return -1;
  }
  return answer.value;
}

void ReArmListener(Server& server, int handle) {
  if (!HasAddressRecord(server, handle)) return;
  SetSocketOption(server, handle, kListenOption, 1);
  server.addressRecords[handle] = ListenRecord(server.settings.port);
  server.sockets.Listen(handle, server.addressRecords[handle]);
}

LinkState PollLinkState(Server& server, int handle) {
  if (!HasAddressRecord(server, handle)) return LinkState::kNoSocket;
  ServiceAnswer answer = server.sockets.Poll(handle, server.addressRecords[handle]);
  return answer.ok ? LinkState::kConnected : MapPollFailure(answer.value);
}

std::size_t ReceiveBytes(Server& server, int handle, std::span<char> buffer,
                         std::string* peerAddress) {
  int size = static_cast<int>(std::min(buffer.size(), kReceiveSize));
  IpAddress peer;
  ServiceAnswer answer = server.sockets.Receive(handle, buffer.data(), size, peer);
  // All zeros means the service does not know the address yet.
  if (peerAddress != nullptr && !peer.IsUnknown()) *peerAddress = AddressText(peer);
  return answer.ok ? static_cast<std::size_t>(std::clamp(answer.value, 0, size)) : 0;
}

void SendLine(Server& server, int handle, std::string_view text) {
  while (!text.empty()) {
    std::string_view piece = text.substr(0, std::min(text.size(), kSendPiece));
    if (!SendPiece(server, handle, piece)) return;
    text.remove_prefix(piece.size());
  }
}

void CloseSocket(Server& server, int handle) {
  server.sockets.Close(handle);
}

int CloseLink(Server& server, int handle) {
  ServiceAnswer answer = server.sockets.EndUse(handle);
  if (!answer.ok) return answer.value;
  CloseSocket(server, handle);
  return 0;
}

void FlushSocket(Server& server, int handle) {
  server.sockets.Flush(handle);
}

void ReleaseSocket(Server& server, int handle) {
  server.sockets.ReleaseHandle(handle);
}

void ReleaseAllSockets(Server& server) {
  server.sockets.ReleaseAll();
}

}  // namespace kelpvane
