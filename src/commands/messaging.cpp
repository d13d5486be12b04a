// PRIVMSG and NOTICE (one handler; only the command word differs on the wire), and the
// requests to the pseudo-user System.

#include <string>
#include <string_view>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// ":prefix COMMAND target :text" with its line end, made in one piece: a channel
// message is relayed to every member from this one text.
std::string RelayedLine(const Server& server, int n, std::string_view target,
                        std::string_view text) {
  const ClientRecord& sender = server.clients[n];
  std::string line;
  line.reserve(sender.nick.size() + sender.userName.size() + sender.hostName.size() +
               server.commandWord.size() + target.size() + text.size() + 10);
  line.push_back(':');
  AppendUserPrefix(line, server, n);
  line.append(1, ' ').append(server.commandWord).append(1, ' ').append(target);
  line.append(" :").append(text).append("\r\n");
  return line;
}

// IRC operators and administrators always speak; anybody else is held back by mode m
// without voice, by mode n from outside, and by a ban.
bool MaySpeak(const Server& server, int n, int c) {
  if (UserHasAnyMode(server, n, "ao")) return true;
  if (ChannelHasAnyMode(server, c, "m") && !MemberHasAnyStatus(server, n, c, "voq")) {
    return false;
  }
  if (ChannelHasAnyMode(server, c, "n") && !ListHas(server.clients[n].channelList, c)) {
    return false;
  }
  return !IsBanned(server, n, c);
}

void SendToChannelTarget(Server& server, int n, const std::string& target,
                         const std::string& text) {
  int c = FindChannel(server, target);
  if (c == 0) {
    SendErrorReply(server, n, kErrNoSuchChannel, target);
    return;
  }
  if (text.empty()) {
    SendErrorReply(server, n, kErrNoTextToSend, "");
    return;
  }
  const std::string& name = server.channels[c].name;
  if (!MaySpeak(server, n, c)) {
    SendErrorReply(server, n, kErrCannotSendToChan, name);
    return;
  }
  // The sender does not hear its own message.
  SendToChannel(server, n, c, RelayedLine(server, n, name, text));
}

void SendStatusListing(Server& server, int n) {
  const std::string head = SystemPrefix(server) + " PRIVMSG " + server.clients[n].nick + " :";
  SendToClient(server, n, head + "Users currently connected:\r\n");
  for (int k = 1; k <= SlotCount(server); ++k) {
    if (server.clients[k].nick.empty()) continue;
    SendToClient(server, n,
                 head + kBold + "Socket" + NumberText(k) + ":" + kBold + " " +
                     UserPrefix(server, k) + "\r\n");
  }
  SendToClient(server, n, head + "End of connection list.\r\n");
}

void SystemCommand(Server& server, int n, std::string_view text) {
  // Only administrators are heard; anybody else gets no reply of any kind.
  if (!IsConnection(server, n) || !UserHasAnyMode(server, n, "a")) return;
  if (ToLower(text) == "status") SendStatusListing(server, n);
}

void SendToNickTarget(Server& server, int n, const std::string& target, const std::string& text) {
  // Requests to System are never answered with an error, not even for an empty text.
  if (ToLower(target) == "system") {
    SystemCommand(server, n, text);
    return;
  }
  int t = FindNick(server, target);
  if (t == 0) {
    if (target.empty()) {
      SendErrorReply(server, n, kErrNoRecipient, server.commandWord);
    } else {
      SendErrorReply(server, n, kErrNoSuchNick, target);
    }
    return;
  }
  if (text.empty()) {
    SendErrorReply(server, n, kErrNoTextToSend, "");
    return;
  }
  const ClientRecord& recipient = server.clients[t];
  SendToClient(server, t, RelayedLine(server, n, recipient.nick, text));
  // The away reply follows the delivery, for NOTICE as for PRIVMSG.
  if (!recipient.awayMessage.empty()) {
    SendToClient(server, n,
                 NumericHead(server, kRplAway, n) + " " + recipient.nick + " :" +
                     recipient.awayMessage + "\r\n");
  }
}

}  // namespace

void HandleMessage(Server& server, int n) {
  // One target only: a comma-separated list is looked up as one name.
  SplitParams(server, server.argumentText, 1);
  const std::string target = server.params[1];
  const std::string text = StripColon(server.argumentText);
  if (!target.empty() && target[0] == '#') {
    SendToChannelTarget(server, n, target, text);
  } else {
    SendToNickTarget(server, n, target, text);
  }
}

}  // namespace kelpvane
