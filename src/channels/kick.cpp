// KICK: up to five channel and nick pairs per line, each tested and carried out alone.

#include <string>

#include "base/lists.h"
#include "channels/channel_commands.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

constexpr int kKickPairLimit = 5;

// Each step overrides the one before: channel status first, then owner protection,
// then the user modes that reach every channel, then the protection of user mode q.
bool MayKick(const Server& server, int kicker, int target, int c) {
  bool allowed = MemberHasAnyStatus(server, kicker, c, "qo");
  if (MemberHasAnyStatus(server, target, c, "q") && !MemberHasAnyStatus(server, kicker, c, "q")) {
    allowed = false;
  }
  if (UserHasAnyMode(server, kicker, "qo")) allowed = true;
  if (UserHasAnyMode(server, target, "q") && !UserHasAnyMode(server, kicker, "q")) {
    allowed = false;
  }
  return allowed;
}

// Why the standard dialect refuses a kick: the kicker is not on the channel, or lacks the
// status for this target.
void RefuseKick(Server& server, int n, int c) {
  const std::string& name = server.channels[c].name;
  if (!ListHas(server.clients[n].channelList, c)) {
    SendErrorReply(server, n, kErrNotOnChannel, name);
  } else {
    SendErrorReply(server, n, kErrChanOpPrivsNeeded, name);
  }
}

void KickPair(Server& server, int n, const std::string& channelName, const std::string& nick,
              const std::string& reason) {
  if (nick.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, server.commandWord);
    return;
  }
  int c = FindChannel(server, channelName);
  if (c == 0) {
    SendErrorReply(server, n, kErrNoSuchChannel, channelName);
    return;
  }
  int target = FindNick(server, nick);
  if (target == 0) {
    SendErrorReply(server, n, kErrNoSuchNick, nick);
    return;
  }
  if (!ListHas(server.clients[target].channelList, c)) {
    // The standard dialect names the fault: the nick is not on that channel.
    if (Standard(server)) {
      SendErrorReply(server, n, kErrUserNotInChannel, nick + " " + server.channels[c].name);
    } else {
      SendErrorReply(server, n, kErrNoSuchNick, channelName + " " + nick);
    }
    return;
  }
  if (!MayKick(server, n, target, c)) {
    // Refused without a word, except in the standard dialect.
    if (Standard(server)) RefuseKick(server, n, c);
    return;
  }

  std::string line = ":" + UserPrefix(server, n) + " KICK " + server.channels[c].name + " " +
                     server.clients[target].nick + " ";
  // The standard dialect keeps the line within 512 bytes.
  line.append(Standard(server) ? CutToRoom(reason, RoomAfter(line.size()))
                               : std::string_view(reason));
  line += "\r\n";
  // The target hears its own kick before it is removed.
  SendToChannel(server, 0, c, line);
  DropMembership(server, target, c);
}

}  // namespace

void HandleKick(Server& server, int n) {
  SplitParams(server, server.argumentText, 2);
  std::string channels = server.params[1];
  std::string nicks = server.params[2];
  // The reason is relayed as received, a leading colon included. The standard dialect
  // reads it as one parameter, and a kick without one gives the kicker's nick.
  std::string reason = server.argumentText;
  if (Standard(server)) {
    reason = LastParam(reason);
    reason =
        ":" + (reason.empty()
                   ? server.clients[n].nick
                   : std::string(CutToRoom(reason, static_cast<std::size_t>(kKickReasonLength))));
  }
  if (reason.empty()) reason = ":No reason given. [" + server.clients[n].nick + "]";
  // In the standard dialect one channel with a list of nicks kicks each of them from it.
  const bool oneChannel = Standard(server) && channels.find(',') == std::string::npos;
  for (int pair = 1; pair <= kKickPairLimit; ++pair) {
    std::string channelName = oneChannel ? channels : TakeListItem(channels);
    std::string nick = TakeListItem(nicks);
    KickPair(server, n, channelName, nick, reason);
    if ((oneChannel ? nicks : channels).empty()) break;
  }
}

}  // namespace kelpvane
