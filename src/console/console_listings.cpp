// The console's listings of the connection slots and of the channels. Names, hosts and
// channel names are the clients' own choice, so they are shown made safe.

#include <string>
#include <vector>

#include "base/text.h"
#include "console/console_commands.h"
#include "irc/replies.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

namespace {

// The slot number right-aligned in three columns.
std::string SlotNumberText(int n) {
  std::string text = std::to_string(n);
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  return text;
}

std::string SlotStateText(const Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  switch (client.linkState) {
    case LinkState::kListening:
      return ": Waiting for connection...";
    case LinkState::kClosedByPeer:
    case LinkState::kReset:
      return ": Closing connection...";
    case LinkState::kConnected:
      return ": Online (" + ConsoleSafe(UserPrefix(server, n)) +
             " - True IP: " + ConsoleSafe(client.peerAddress) + ")";
    case LinkState::kNeverPolled:
    case LinkState::kNoSocket:
      break;
  }
  return ": No connection.";
}

// One slot's line. An IPv6 address with a cloak of 32 columns would pass the screen's
// width, where a terminal cuts it: its True IP gets a line of its own, under the state.
void WriteSlotLine(Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  if (client.linkState != LinkState::kConnected ||
      client.peerAddress.find(':') == std::string::npos) {
    server.console.WriteLine(SlotNumberText(n) + SlotStateText(server, n));
    return;
  }
  server.console.WriteLine(SlotNumberText(n) + ": Online (" + ConsoleSafe(UserPrefix(server, n)) +
                           ")");
  server.console.WriteLine("     True IP: " + ConsoleSafe(client.peerAddress));
}

}  // namespace

void ShowSlotList(Server& server) {
  server.console.WriteLine("Monitoring connections 1 through" + NumberText(server.scanLimit) +
                           " of" + NumberText(server.settings.maxConnections) + " max:");
  for (int n = 1; n <= server.scanLimit; ++n) WriteSlotLine(server, n);
}

void ShowUsedSlotList(Server& server) {
  std::vector<int> used;
  for (int n = 1; n <= server.scanLimit; ++n) {
    const LinkState state = server.clients[n].linkState;
    if (state == LinkState::kConnected || state == LinkState::kClosedByPeer ||
        state == LinkState::kReset) {
      used.push_back(n);
    }
  }
  server.console.WriteLine(
      "Connections with a client:" + NumberText(static_cast<int>(used.size())) + " of" +
      NumberText(server.settings.maxConnections) + " max.");
  for (int n : used) WriteSlotLine(server, n);
}

void ShowChannelList(Server& server) {
  server.console.Write("Full channel list: ");
  std::string list;
  for (int c = 1; c <= server.channels.Count(); ++c) {
    const ChannelRecord& channel = server.channels[c];
    if (channel.name.empty()) continue;
    list += ConsoleSafe(channel.name) + " (" + std::to_string(channel.members.size()) + "), ";
  }
  if (list.empty()) {
    server.console.WriteLine("No channels currently exist on the server.");
    return;
  }
  list.resize(list.size() - 2);
  server.console.WriteLine(list);
}

}  // namespace kelpvane
