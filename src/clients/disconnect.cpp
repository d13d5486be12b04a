// Leaving: DisconnectClient, the only way a client ends, DropMembership and QUIT.

#include <string>

#include "base/lists.h"
#include "channels/channel_table.h"
#include "clients/connection_table.h"
#include "commands/dispatcher.h"
#include "commands/replies.h"
#include "core/server.h"
#include "net/socket_ops.h"

namespace kelpvane {
namespace {

std::string NormaliseReason(const Server& server, std::string reason) {
  if (StripColon(reason).empty()) reason = "No reason given. [" + server.settings.version + "]";
  if (reason.compare(0, 2, "::") == 0) reason.erase(0, 1);
  return reason;
}

void CloseClientSocket(Server& server, int handle) {
  FlushSocket(server, handle);
  CloseLink(server, handle);
}

// The channel peers are gathered before any membership is dropped, so a channel whose
// member list has lost the client is still told.
std::string CollectPeersAndLeave(Server& server, int n) {
  const std::string peers = ChannelPeers(server, n);
  const std::string channels = server.clients[n].channelList;
  for (char entry : channels) DropMembership(server, n, EntryNumber(entry));
  return peers;
}

}  // namespace

void DisconnectClient(Server& server, int n, std::string reason) {
  if (!IsConnection(n)) return;
  reason = NormaliseReason(server, std::move(reason));
  ClientRecord& client = server.clients[n];
  if (client.linkClosed == 0) {
    SendLine(server, client.socketHandle,
             "ERROR :Closing Link: [" + client.hostName + "] (" + reason + ")\r\n");
    CloseClientSocket(server, client.socketHandle);
  }
  client.linkClosed = 1;
  // Lines the client sent but nobody will run die with it.
  client.recvBuffer.clear();
  client.discardingLine = false;

  const std::string peers = CollectPeersAndLeave(server, n);
  const std::string quitLine = ":" + UserPrefix(server, n) + " QUIT :" + reason + "\r\n";
  for (char peer : peers) {
    int p = EntryNumber(peer);
    if (IsConnection(p)) SendLine(server, server.clients[p].socketHandle, quitLine);
  }

  FlushSocket(server, client.socketHandle);
  // The slot forgets the handle below, so a socket that refused to end is closed
  // outright rather than left open with nobody holding it.
  int refused = CloseLink(server, client.socketHandle);
  if (refused != 0 && refused != kCodeNotLiveSocket) CloseSocket(server, client.socketHandle);
  // The service may hand this number out again; the slot must not keep using it.
  client.socketHandle = 0;
  ClearIdentity(client);
}

void DropMembership(Server& server, int n, int c) {
  if (!IsConnection(n) || !IsChannel(c)) return;
  ChannelRecord& channel = server.channels[c];
  ClientRecord& client = server.clients[n];
  std::size_t member = channel.members.find(NumberChar(n));
  if (member == std::string::npos) return;
  channel.members.erase(member, 1);
  std::size_t listed = client.channelList.find(NumberChar(c));
  if (listed == std::string::npos) return;
  client.channelList.erase(listed, 1);
  client.memberStatus[static_cast<std::size_t>(c)].clear();
  if (channel.members.empty()) DestroyChannel(server, c);
}

void HandleQuit(Server& server, int n) {
  std::string reason = server.argumentText;
  if (reason.empty()) reason = "No reason given. [" + server.settings.version + "]";
  DisconnectClient(server, n, reason);
}

}  // namespace kelpvane
