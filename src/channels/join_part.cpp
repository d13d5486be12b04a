// JOIN and PART, and the two membership changes behind them.

#include <string>

#include "base/lists.h"
#include "channels/channel_commands.h"
#include "channels/channels.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// A JOIN takes at most this many items of its list; the rest are ignored.
constexpr int kJoinItemLimit = 4;

void AddMember(Server& server, int n, int c) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  ChannelRecord& channel = server.channels[c];
  ClientRecord& client = server.clients[n];
  if (ListHas(channel.members, n)) return;

  // Status is set afresh on every join, so nothing of an earlier membership carries over.
  // The first member of a channel becomes its operator.
  client.memberStatus[c] = channel.members.empty() ? "o" : "";
  channel.members += NumberChar(n);
  if (!ListHas(client.channelList, c)) client.channelList += NumberChar(c);

  // The joiner is last in the member list, so it hears its JOIN after everybody else.
  SendToChannel(server, 0, c, ":" + UserPrefix(server, n) + " JOIN " + channel.name + "\r\n");
  NotifyAwayJoiner(server, n, c);
  const bool created = channel.members.size() == 1;
  const std::string modeLine =
      ":" + server.settings.hostname + " MODE " + channel.name + " +" + channel.modes + "\r\n";
  // The standard dialect tells of a topic only where there is one, and before the names;
  // the modes of a new channel follow the names, so that 353 and 366 come right after the
  // JOIN.
  if (Standard(server)) {
    if (!channel.topic.empty()) SendTopicReply(server, n, c);
    SendNamesReply(server, n, c);
    if (created) SendToClient(server, n, modeLine);
    return;
  }
  if (created) SendToClient(server, n, modeLine);
  SendNamesReply(server, n, c);
  SendTopicReply(server, n, c);
}

// Joins (or creates) the channel of one cleaned name.
void JoinOne(Server& server, int n, const std::string& name) {
  int c = FindChannel(server, name);
  if (c == 0) c = CreateChannel(server, name);
  if (c == 0) {
    SendErrorReply(server, n, kErrTooManyChannels, name);
    return;
  }
  // Operators and administrators pass every ban.
  if (!UserHasAnyMode(server, n, "ao") && IsBanned(server, n, c)) {
    SendErrorReply(server, n, kErrBannedFromChan, server.channels[c].name);
    return;
  }
  // The standard dialect holds to the limit it advertises (CHANMODES); the classic one
  // only shows it.
  const ChannelRecord& channel = server.channels[c];
  if (Standard(server) && ChannelHasAnyMode(server, c, "l") && !ListHas(channel.members, n) &&
      static_cast<int>(channel.members.size()) >= channel.limit) {
    SendErrorReply(server, n, kErrChannelIsFull, channel.name);
    return;
  }
  AddMember(server, n, c);
}

// `message` is the parting message; empty: none (the classic dialect never carries one).
void PartChannel(Server& server, int n, int c, const std::string& message) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  std::string line = ":" + UserPrefix(server, n) + " PART " + server.channels[c].name;
  if (!message.empty()) {
    line += " :";
    line.append(CutToRoom(message, RoomAfter(line.size())));
  }
  line += "\r\n";
  // Everybody hears it, the parting client included, before anything is removed.
  SendToChannel(server, 0, c, line);
  DropMembership(server, n, c);
}

}  // namespace

void HandleJoin(Server& server, int n) {
  // The second word would be a list of keys; no channel has a key.
  SplitParams(server, server.argumentText, 2);
  std::string list = server.params[1];
  if (list.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "JOIN");
    return;
  }
  // In the standard dialect "JOIN 0" leaves every channel, as PART would, one by one.
  if (list == "0" && Standard(server)) {
    const std::string channels = server.clients[n].channelList;
    for (char entry : channels) PartChannel(server, n, EntryNumber(entry), "");
    return;
  }
  for (int count = 0; !list.empty() && count < kJoinItemLimit; ++count) {
    JoinOne(server, n, CleanChannelName(server.settings, TakeListItem(list)));
  }
}

void HandlePart(Server& server, int n) {
  // A parting message after the list is used by the standard dialect only.
  SplitParams(server, server.argumentText, 1);
  const std::string message = Standard(server) ? LastParam(server.argumentText) : std::string();
  std::string list = server.params[1];
  if (list.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "PART");
    return;
  }
  while (!list.empty()) {
    std::string name = CleanChannelName(server.settings, TakeListItem(list));
    int c = FindChannel(server, name);
    if (c == 0) {
      SendErrorReply(server, n, kErrNoSuchChannel, name);
    } else if (!ListHas(server.channels[c].members, n)) {
      SendErrorReply(server, n, kErrNotOnChannel, name);
    } else {
      PartChannel(server, n, c, message);
    }
  }
}

}  // namespace kelpvane
