// KILL: an IRC operator or administrator disconnects a user.

#include <string>

#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "commands/disconnect.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {

void HandleKill(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  const std::string target = server.params[1];
  // The reason is the rest of the line exactly as received, a leading colon included.
  std::string reason = server.argumentText;
  if (target.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, server.commandWord);
    return;
  }
  if (!UserHasAnyMode(server, n, "ao")) {
    SendErrorReply(server, n, kErrNoPrivileges, "");
    return;
  }
  int t = FindNick(server, target);
  if (t == 0) {
    SendErrorReply(server, n, kErrNoSuchNick, target);
    return;
  }
  if (UserHasAnyMode(server, t, "a") && !UserHasAnyMode(server, n, "a")) {
    SendSystemNotice(server, n, "You are only +o, and can't kill a +a administrator.");
    return;
  }
  if (reason.empty()) reason = "No reason specified.";
  server.events.Log(
      "kill",
      {{"by", server.clients[n].nick}, {"nick", server.clients[t].nick}, {"reason", reason}});
  // The killer hears nothing of its own; it sees the QUIT line if it shares a channel.
  DisconnectClient(server, t, "Local kill by " + server.clients[n].nick + " - " + reason);
}

}  // namespace kelpvane
