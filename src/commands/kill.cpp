// KILL: an IRC operator or administrator disconnects a user.

#include <algorithm>
#include <string>
#include <string_view>

#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "commands/disconnect.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// The standard dialect's kill: the victim sees the KILL line itself, everyone reads the
// comment without the colon that opened it, and the killer gets a confirmation.
void StandardKill(Server& server, int n, int t, std::string_view text) {
  const std::string victim = server.clients[t].nick;
  const std::string killer = server.clients[n].nick;
  // The comment is cut so that each of the lines it goes into stays within 512 bytes:
  // the KILL line, the victim's reason "Killed (killer (comment))" and the notice.
  const std::size_t killLine = 9 + UserPrefix(server, n).size() + victim.size();
  const std::size_t quitReason = 12 + killer.size();
  const std::size_t notice = 21 + server.settings.hostname.size() + killer.size() + victim.size();
  const std::size_t room = std::min(
      {RoomAfter(killLine), RoomAfter(quitReason + (kLineLimit - QuitReasonRoom(server, t))),
       RoomAfter(notice)});
  const std::string comment(CutToRoom(text, room));
  SendToClient(server, t,
               ":" + UserPrefix(server, n) + " KILL " + victim + " :" + comment + "\r\n");
  DisconnectClient(server, t, "Killed (" + killer + " (" + comment + "))");
  if (t == n) return;  // a killer who killed itself is gone
  SendToClient(server, n,
               ":" + server.settings.hostname + " NOTICE " + killer + " :Killed " + victim + " (" +
                   comment + ")\r\n");
}

}  // namespace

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
  if (Standard(server)) reason = LastParam(reason);
  if (reason.empty()) reason = "No reason specified.";
  server.events.Log(
      "kill",
      {{"by", server.clients[n].nick}, {"nick", server.clients[t].nick}, {"reason", reason}});
  if (Standard(server)) {
    StandardKill(server, n, t, reason);
    return;
  }
  // The killer hears nothing of its own; it sees the QUIT line if it shares a channel.
  DisconnectClient(server, t, "Local kill by " + server.clients[n].nick + " - " + reason);
}

}  // namespace kelpvane
