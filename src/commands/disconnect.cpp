// Leaving: DisconnectClient, the only way a client ends, and QUIT.

#include "commands/disconnect.h"

#include <algorithm>
#include <string>

#include "base/ip_address.h"
#include "base/lists.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "clients/slot_schedule.h"
#include "commands/commands.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// The host in the closing line. Before registration a client has none yet; the standard
// dialect names its address there instead of leaving the brackets empty.
std::string ClosingHost(const Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  if (Standard(server) && client.hostName.empty()) return HostForm(client.peerAddress);
  return client.hostName;
}

// What a client leaves with when it gives no reason of its own.
std::string DefaultQuitReason(const Server& server) {
  return "No reason given. [" + server.settings.version + "]";
}

std::string NormaliseReason(const Server& server, std::string reason) {
  if (StripColon(reason).empty()) reason = DefaultQuitReason(server);
  if (reason.compare(0, 2, "::") == 0) reason.erase(0, 1);
  return reason;
}

// The first end of a live client's socket, after its closing line: flushed, then CloseLink;
// a refusal is met by DisconnectClient's second round, which closes outright.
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
  if (!IsConnection(server, n)) return;
  // The next pass must look at the slot, as a pass over every slot would.
  WakeSlot(server, n);
  reason = NormaliseReason(server, std::move(reason));
  ClientRecord& client = server.clients[n];
  if (client.connectRecorded) {
    client.connectRecorded = false;
    server.events.Log("quit",
                      {{"slot", std::to_string(n)}, {"nick", client.nick}, {"reason", reason}});
  }
  if (!client.linkClosed) {
    SendToClient(server, n,
                 "ERROR :Closing Link: [" + ClosingHost(server, n) + "] (" + reason + ")\r\n");
    CloseClientSocket(server, client.socketHandle);
  }
  client.linkClosed = true;
  // Lines the client sent but nobody will run die with it.
  ClearReceiveState(client);

  const std::string peers = CollectPeersAndLeave(server, n);
  const std::string quitLine = ":" + UserPrefix(server, n) + " QUIT :" + reason + "\r\n";
  CausedLine caused{quitLine, {}};
  for (char peer : peers) {
    int p = EntryNumber(peer);
    if (IsConnection(server, p)) SendCaused(server, p, caused);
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

std::size_t QuitReasonRoom(const Server& server, int n) {
  // "ERROR :Closing Link: [" host "] (" reason ")" and ":" prefix " QUIT :" reason.
  const std::size_t closing = 26 + ClosingHost(server, n).size();
  const std::size_t quit = 8 + UserPrefix(server, n).size();
  return RoomAfter(std::max(closing, quit));
}

void HandleQuit(Server& server, int n) {
  // The standard dialect marks the reason as the user's own and keeps it without the
  // colon that only opened the parameter; even an empty one is not the server's default.
  if (Standard(server)) {
    const std::string reason = "Quit: " + LastParam(server.argumentText);
    DisconnectClient(server, n, std::string(CutToRoom(reason, QuitReasonRoom(server, n))));
    return;
  }
  DisconnectClient(server, n, server.argumentText);  // an empty reason gets the default there
}

}  // namespace kelpvane
