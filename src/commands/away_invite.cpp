// AWAY and INVITE: the away text that private messages answer with, and telling
// another user about a channel.

#include <string>

#include "base/lists.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {

void HandleAway(Server& server, int n) {
  ClientRecord& client = server.clients[n];
  // The standard dialect drops only the colon that opens the text. Cut to the length the
  // welcome offers as AWAYLEN.
  const std::string away =
      Standard(server) ? LastParam(server.argumentText) : StripColon(server.argumentText);
  client.awayMessage = away.substr(0, static_cast<std::size_t>(server.settings.awayLength));
  if (!client.awayMessage.empty()) {
    const char* text = Standard(server) ? " :You have been marked as being away\r\n"
                                        : " :You are now marked as being away\r\n";
    SendToClient(server, n, NumericHead(server, kRplNowAway, n) + text);
  } else {
    SendToClient(
        server, n,
        NumericHead(server, kRplUnaway, n) + " :You are no longer marked as being away\r\n");
  }
  NotifyAwayChange(server, n);
}

void HandleInvite(Server& server, int n) {
  SplitParams(server, server.argumentText, 2);
  const std::string nick = server.params[1];
  const std::string typedName = server.params[2];
  if (typedName.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "INVITE");
    return;
  }
  int target = FindNick(server, nick);
  if (target == 0) {
    SendErrorReply(server, n, kErrNoSuchNick, nick);
    return;
  }
  int c = FindChannel(server, typedName);
  // The standard dialect lets only members invite to a channel that exists.
  if (Standard(server) && c != 0 && !ListHas(server.clients[n].channelList, c)) {
    SendErrorReply(server, n, kErrNotOnChannel, server.channels[c].name);
    return;
  }
  if (c != 0 && ListHas(server.clients[target].channelList, c)) {
    SendErrorReply(server, n, kErrUserOnChannel,
                   server.clients[target].nick + " " + server.channels[c].name);
    return;
  }
  // Nothing is recorded: the invitation lets nobody past a channel's restrictions.
  const std::string name = c != 0 ? server.channels[c].name : typedName;
  SendToClient(server, n,
               NumericHead(server, kRplInviting, n) + " " + server.clients[target].nick + " " +
                   typedName + "\r\n");
  SendCaused(
      server, target,
      ":" + UserPrefix(server, n) + " INVITE " + server.clients[target].nick + " " + name + "\r\n");
}

}  // namespace kelpvane
