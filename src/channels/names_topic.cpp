// NAMES and TOPIC, and the replies that JOIN sends too.

#include <string>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channel_commands.h"
#include "channels/channels.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// A 353 line carries at most this many members.
constexpr int kNamesPerLine = 10;

// Stores a new topic and tells every member, the setter included.
void SetTopic(Server& server, int n, int c, const std::string& text) {
  ChannelRecord& channel = server.channels[c];
  // The standard dialect never cuts inside a UTF-8 character; the classic one cuts bytes.
  const auto length = static_cast<std::size_t>(server.settings.topicLength);
  channel.topic = Standard(server) ? std::string(CutToRoom(text, length)) : text.substr(0, length);
  channel.topicSetter = server.clients[n].nick;
  channel.topicSetAt = server.now;
  // Members see the whole text; only the stored topic is cut. The standard dialect shows
  // the topic as stored, so the line stays within 512 bytes.
  const std::string& shown = Standard(server) ? channel.topic : text;
  SendToChannel(server, 0, c,
                ":" + UserPrefix(server, n) + " TOPIC " + channel.name + " :" + shown + "\r\n");
}

}  // namespace

void HandleNames(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  std::string list = server.params[1];
  if (list.empty() && Standard(server)) {
    SendEndOfNames(server, n, "*");  // the end line alone, as for an unknown channel
    return;
  }
  if (list.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "NAMES");
    return;
  }
  // Any registered client may list any channel; an unknown name gives no line at all in
  // the classic dialect, and the end line alone, with the name as typed, in the standard.
  while (!list.empty()) {
    const std::string typed = TakeListItem(list);
    int c = FindChannel(server, CleanChannelName(server.settings, typed));
    if (c != 0) {
      SendNamesReply(server, n, c);
    } else if (Standard(server)) {
      SendEndOfNames(server, n, typed);
    }
  }
}

void SendNamesReply(Server& server, int n, int c) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  const ChannelRecord& channel = server.channels[c];
  const std::string head = NumericHead(server, kRplNamReply, n) + " = " + channel.name + " :";
  std::string line = head;
  int count = 0;
  const bool longEntries = HasCap(server, n, kCapMultiPrefix | kCapUserhostInNames);
  // The standard dialect lists invisible (+i) members only to the channel's own members.
  const bool hideInvisible = Standard(server) && !ListHas(channel.members, n);
  for (char entry : channel.members) {
    int member = EntryNumber(entry);
    if (!IsConnection(server, member)) continue;
    if (hideInvisible && UserHasAnyMode(server, member, "i")) continue;
    const std::string shown = NamesEntry(server, member, c, n);
    // Entries lengthened by the viewer's capabilities may fill a line before ten do: it
    // goes out full then, without its trailing space.
    if (longEntries && count > 0 && line.size() + shown.size() > kLineLimit) {
      line.pop_back();
      SendToClient(server, n, line + "\r\n");
      line = head;
      count = 0;
    }
    line += shown;
    ++count;
    if (count < kNamesPerLine) {
      line += ' ';
    } else {
      // A full line goes without a trailing space; a shorter last line keeps its own.
      SendToClient(server, n, line + "\r\n");
      line = head;
      count = 0;
    }
  }
  // The standard dialect sends no trailing blank.
  if (count > 0 && Standard(server)) line.pop_back();
  if (count > 0) SendToClient(server, n, line + "\r\n");
  SendEndOfNames(server, n, channel.name);
}

void SendEndOfNames(Server& server, int n, const std::string& name) {
  constexpr std::string_view kTail = " :End of /NAMES list\r\n";
  std::string line = NumericHead(server, kRplEndOfNames, n) + " ";
  // A name as typed may be long; the standard dialect keeps the line within 512 bytes.
  line.append(Standard(server) ? CutToRoom(name, RoomAfter(line.size() + kTail.size() - 2))
                               : std::string_view(name));
  line.append(kTail);
  SendToClient(server, n, line);
}

void HandleTopic(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  const std::string word = server.params[1];
  if (word.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "TOPIC");
    return;
  }
  // The word is looked up as sent: a name without "#" finds nothing.
  int c = FindChannel(server, word);
  if (c == 0) {
    SendErrorReply(server, n, kErrNoSuchChannel, word);
    return;
  }
  // Reading the topic needs membership as well as setting it.
  if (!ListHas(server.channels[c].members, n)) {
    SendErrorReply(server, n, kErrNotOnChannel, word);
    return;
  }
  if (server.argumentText.empty()) {
    SendTopicReply(server, n, c);
    return;
  }
  // Under mode t only owners and operators of the channel may set it; voice is not
  // enough, and IRC operators get no exemption.
  if (ChannelHasAnyMode(server, c, "t") && !MemberHasAnyStatus(server, n, c, "qo")) {
    SendErrorReply(server, n, kErrChanOpPrivsNeeded, server.channels[c].name);
    return;
  }
  // The standard dialect drops only the colon that opens the text.
  SetTopic(server, n, c,
           Standard(server) ? LastParam(server.argumentText) : StripColon(server.argumentText));
}

void SendTopicReply(Server& server, int n, int c) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  const ChannelRecord& channel = server.channels[c];
  if (channel.topic.empty()) {
    SendToClient(
        server, n,
        NumericHead(server, kRplNoTopic, n) + " " + channel.name + " :No topic is set.\r\n");
    return;
  }
  SendToClient(
      server, n,
      NumericHead(server, kRplTopic, n) + " " + channel.name + " :" + channel.topic + "\r\n");
  SendToClient(server, n,
               NumericHead(server, kRplTopicWhoTime, n) + " " + channel.name + " " +
                   channel.topicSetter + NumberText(channel.topicSetAt) + "\r\n");
}

}  // namespace kelpvane
