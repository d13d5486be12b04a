// PRIVMSG and NOTICE (one handler; only the command word differs on the wire), and the
// requests to the pseudo-user System.

#include <string>
#include <string_view>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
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

bool IsNotice(const Server& server) {
  return server.commandWord == "NOTICE";
}

// The standard dialect answers no NOTICE with an error (nor with an away text), so two
// programs that notice each other can never start answering each other's answers.
bool AnswersSender(const Server& server) {
  return !Standard(server) || !IsNotice(server);
}

void RefuseMessage(Server& server, int n, int code, std::string_view param) {
  if (AnswersSender(server)) SendErrorReply(server, n, code, param);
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

// The channel `name` names when connection n may send `text` to it; otherwise 0, with the
// refusal sent.
int ChannelToSpeakIn(Server& server, int n, const std::string& name, const std::string& text) {
  int c = FindChannel(server, name);
  if (c == 0) {
    RefuseMessage(server, n, kErrNoSuchChannel, name);
    return 0;
  }
  if (text.empty()) {
    RefuseMessage(server, n, kErrNoTextToSend, "");
    return 0;
  }
  if (!MaySpeak(server, n, c)) {
    RefuseMessage(server, n, kErrCannotSendToChan, server.channels[c].name);
    return 0;
  }
  return c;
}

void SendToChannelTarget(Server& server, int n, const std::string& target,
                         const std::string& text) {
  int c = ChannelToSpeakIn(server, n, target, text);
  if (c == 0) return;
  const std::string& name = server.channels[c].name;
  // The sender does not hear its own message, unless it asked for the echo: then it
  // hears it as the members do, in its place among them or, from outside, after them.
  const std::string line = RelayedLine(server, n, name, text);
  const bool echo = HasCap(server, n, kCapEchoMessage);
  const bool member = ListHas(server.clients[n].channelList, c);
  SendToChannel(server, echo && member ? 0 : n, c, line);
  if (echo && !member) SendCaused(server, n, line);
}

// The status letters of the members that a status prefix before a channel name reaches
// ("@#c": operators and owners); nullptr for a character that is no such prefix.
const char* StatusReach(char prefix) {
  switch (prefix) {
    case '~':
      return "q";
    case '@':
      return "qo";
    case '+':
      return "qov";
    default:
      return nullptr;
  }
}

// The standard dialect's "PRIVMSG @#c": tested as a message to the channel, delivered only
// to the members with that status or a higher one, the prefix kept in the target.
void SendToStatusTarget(Server& server, int n, const std::string& target, const std::string& text) {
  int c = ChannelToSpeakIn(server, n, target.substr(1), text);
  if (c == 0) return;
  const std::string& name = server.channels[c].name;
  const char* reach = StatusReach(target[0]);
  const std::string line = RelayedLine(server, n, target.substr(0, 1) + name, text);
  CausedLine caused{line, {}};
  for (char entry : server.channels[c].members) {
    int member = EntryNumber(entry);
    // The sender does not hear its own message.
    if (member != n && IsConnection(server, member) &&
        MemberHasAnyStatus(server, member, c, reach)) {
      SendCaused(server, member, caused);
    }
  }
  if (HasCap(server, n, kCapEchoMessage)) SendCaused(server, n, caused);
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
      RefuseMessage(server, n, kErrNoRecipient, server.commandWord);
    } else {
      RefuseMessage(server, n, kErrNoSuchNick, target);
    }
    return;
  }
  if (text.empty()) {
    RefuseMessage(server, n, kErrNoTextToSend, "");
    return;
  }
  const ClientRecord& recipient = server.clients[t];
  const std::string line = RelayedLine(server, n, recipient.nick, text);
  CausedLine caused{line, {}};
  SendCaused(server, t, caused);
  // A message to oneself arrives once already.
  if (t != n && HasCap(server, n, kCapEchoMessage)) SendCaused(server, n, caused);
  // The away reply follows the delivery, for NOTICE as for PRIVMSG in the classic dialect.
  if (!recipient.awayMessage.empty() && AnswersSender(server)) {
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
  // The standard dialect drops only the colon that opens the text.
  const std::string text =
      Standard(server) ? LastParam(server.argumentText) : StripColon(server.argumentText);
  if (Standard(server) && target.size() > 1 && target[1] == '#' && StatusReach(target[0])) {
    SendToStatusTarget(server, n, target, text);
  } else if (!target.empty() && target[0] == '#') {
    SendToChannelTarget(server, n, target, text);
  } else {
    SendToNickTarget(server, n, target, text);
  }
}

}  // namespace kelpvane
