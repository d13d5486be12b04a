// USERHOST and LIST: two queries about users and channels that never answer an error.

#include <algorithm>
#include <string>
#include <utility>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "irc/dialect.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

constexpr int kUserhostNames = 5;

void SendListEntry(Server& server, int n, int c) {
  const ChannelRecord& channel = server.channels[c];
  SendToClient(server, n,
               NumericHead(server, kRplList, n) + " " + channel.name + " " +
                   std::to_string(channel.members.size()) + " :" + channel.topic + "\r\n");
}

// The LIST reply: 321, one 322 for every channel whatever its modes, 323. In the standard
// dialect a list of names after LIST keeps the 322s to the channels it names.
void SendChannelList(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  std::string names = Standard(server) ? server.params[1] : std::string();
  SendToClient(server, n, NumericHead(server, kRplListStart, n) + " Channel :Users  Name\r\n");
  const int last = std::min(server.settings.maxChannels, server.channels.Count());
  // Every channel is listed, whatever its modes.
  for (int c = 1; c <= last && names.empty(); ++c) {
    if (!server.channels[c].name.empty()) SendListEntry(server, n, c);
  }
  while (!names.empty()) {
    int c = FindChannel(server, TakeListItem(names));
    if (c != 0) SendListEntry(server, n, c);
  }
  SendToClient(server, n, NumericHead(server, kRplListEnd, n) + " :End of /LIST\r\n");
}

}  // namespace

void HandleUserhost(Server& server, int n) {
  // The standard dialect also takes the nicks comma-separated, as some client libraries
  // send them; the classic one reads "a,b" as one unknown nick.
  if (Standard(server)) {
    std::replace(server.argumentText.begin(), server.argumentText.end(), ',', ' ');
  }
  SplitParams(server, server.argumentText, kUserhostNames);
  std::string line = NumericHead(server, kRplUserhost, n) + " :";
  for (int k = 1; k <= kUserhostNames; ++k) {
    if (server.params[k].empty()) continue;
    int t = FindNick(server, server.params[k]);
    if (t == 0) continue;  // unknown nicks are left out without an error
    // The classic dialect gives the same "=+" to everybody: neither operators nor away
    // users are marked. The standard one marks an operator "*" and an away user "-".
    const ClientRecord& client = server.clients[t];
    line += client.nick;
    if (Standard(server) && UserHasAnyMode(server, t, "ao")) line += '*';
    line += Standard(server) && !client.awayMessage.empty() ? "=-" : "=+";
    line += client.userName + "@" + client.hostName + " ";
  }
  SendToClient(server, n, WithoutTrailingSpaces(std::move(line)) + "\r\n");
}

void HandleList(Server& server, int n) {
  SendChannelList(server, n);
}

}  // namespace kelpvane
