// WHO: the classic dialect answers with the end line alone; the standard one first lists
// the users that a channel, a nick or a mask names, as far as the asker may see them.

#include <string>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

bool SharesChannel(const Server& server, int a, int b) {
  for (char entry : server.clients[b].channelList) {
    if (ListHas(server.clients[a].channelList, EntryNumber(entry))) return true;
  }
  return false;
}

// An invisible (+i) user shows only to itself and to those who share a channel with it.
bool VisibleTo(const Server& server, int asker, int t) {
  return asker == t || !UserHasAnyMode(server, t, "i") || SharesChannel(server, asker, t);
}

bool IsIrcOperator(const Server& server, int t) {
  return UserHasAnyMode(server, t, "ao");
}

// "H" here or "G" away, "*" for an IRC operator, then t's status in channel c as the
// asker's capabilities show it (every symbol under multi-prefix, as NAMES does).
std::string WhoFlags(const Server& server, int asker, int t, int c) {
  std::string flags = server.clients[t].awayMessage.empty() ? "H" : "G";
  if (IsIrcOperator(server, t)) flags += '*';
  if (IsChannel(server, c)) flags += MemberPrefixes(server, t, c, asker);
  return flags;
}

// One 352 about user t, seen in channel c (0: in no particular channel, "*").
void SendWhoReply(Server& server, int asker, int t, int c) {
  const ClientRecord& who = server.clients[t];
  const std::string channel = IsChannel(server, c) ? server.channels[c].name : "*";
  std::string line = NumericHead(server, kRplWhoReply, asker) + " " + channel + " " + who.userName +
                     " " + who.hostName + " " + server.settings.hostname + " " + who.nick + " " +
                     WhoFlags(server, asker, t, c) + " :0 ";
  line.append(CutToRoom(who.realName, RoomAfter(line.size()))).append("\r\n");
  SendToClient(server, asker, line);
}

// The members of channel c; an outsider does not see its invisible members.
void ListChannel(Server& server, int asker, int c, bool opersOnly) {
  const bool member = ListHas(server.channels[c].members, asker);
  for (char entry : server.channels[c].members) {
    int t = EntryNumber(entry);
    if (!IsConnection(server, t) || (!member && UserHasAnyMode(server, t, "i"))) continue;
    if (opersOnly && !IsIrcOperator(server, t)) continue;
    SendWhoReply(server, asker, t, c);
  }
}

// A mask with "*" wildcards against the nick, user name, host and real name.
bool MatchesUser(const Server& server, int t, const std::string& lowerMask) {
  const ClientRecord& who = server.clients[t];
  for (const std::string* field : {&who.nick, &who.userName, &who.hostName, &who.realName}) {
    if (WildcardMatch(ToLower(*field), lowerMask)) return true;
  }
  return false;
}

// An exact nick lists that user; anything else is a mask over every visible user ("0" and
// "*" list them all). Each row names the user's first channel, or "*".
void ListUsers(Server& server, int asker, const std::string& mask, bool opersOnly) {
  const int exact = mask.find('*') == std::string::npos ? FindNick(server, mask) : 0;
  const std::string lowerMask = mask == "0" ? std::string("*") : ToLower(mask);
  for (int t = 1; t <= SlotCount(server); ++t) {
    const ClientRecord& who = server.clients[t];
    if (who.regState != RegState::kRegistered || who.nick.empty()) continue;
    if (exact != 0 ? t != exact : !MatchesUser(server, t, lowerMask)) continue;
    if (!VisibleTo(server, asker, t) || (opersOnly && !IsIrcOperator(server, t))) continue;
    const int c = who.channelList.empty() ? 0 : EntryNumber(who.channelList[0]);
    SendWhoReply(server, asker, t, c);
  }
}

void StandardWho(Server& server, int n) {
  // No mask asks for every visible user.
  const std::string mask = server.params[1].empty() ? std::string("*") : server.params[1];
  const bool opersOnly = server.params[2] == "o";
  if (mask[0] == '#') {
    int c = FindChannel(server, mask);
    if (c != 0) ListChannel(server, n, c, opersOnly);
  } else {
    ListUsers(server, n, mask, opersOnly);
  }
  const std::string head = NumericHead(server, kRplEndOfWho, n) + " ";
  const std::string tail = " :End of WHO list";
  SendToClient(
      server, n,
      head + std::string(CutToRoom(mask, RoomAfter(head.size() + tail.size()))) + tail + "\r\n");
}

}  // namespace

void HandleWho(Server& server, int n) {
  if (Standard(server)) {
    SplitParams(server, server.argumentText, 2);
    StandardWho(server, n);
    return;
  }
  SplitParams(server, server.argumentText, 1);
  if (server.params[1].empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "WHO");
    return;
  }
  SendToClient(
      server, n,
      NumericHead(server, kRplEndOfWho, n) + " " + server.params[1] + " :End of /WHO list\r\n");
}

}  // namespace kelpvane
