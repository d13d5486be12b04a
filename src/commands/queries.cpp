// The server queries: PING, PONG, VERSION, INFO, MOTD, WHO, ISON and WHOIS.

#include <array>
#include <string>
#include <string_view>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "irc/dialect.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "net/address_time.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// WHOIS answers at most this many names of its list.
constexpr int kWhoisNameLimit = 5;

// The INFO block between its version line and its online-since line.
constexpr std::array<std::string_view, 13> kInfoBody{
    " ",
    "Kelpvane is a freeware IRC server for DOS, written and looked after by a small team.",
    "Its development began as a hobby project, and its team carries it on in the open.",
    "It was written on ordinary machines with ordinary, freely available tools.",
    " ",
    "This software was originally designed to allow an old spare 8088 computer to become a "
    "dedicated IRC server.",
    " ",
    "Many thanks to everybody who tested it:",
    " - the people who ran it on their own machines",
    " - the people who connected every client they could find",
    " - the people who tried hard to break it",
    " - the people who kept it running for weeks on end",
    " ",
};

std::string ChannelNames(const Server& server, int n) {
  std::string names;
  for (char entry : server.clients[n].channelList) {
    int c = EntryNumber(entry);
    if (IsChannel(server, c)) names += server.channels[c].name + " ";
  }
  return names;
}

// Handles the server argument of WHOIS; false when it named another server (402 sent).
bool WhoisServerIsOurs(Server& server, int n) {
  if (server.argumentText.empty()) return true;
  std::string serverName = server.params[1];
  SplitParams(server, server.argumentText, 2);
  if (ToLower(serverName) == ToLower(server.settings.hostname)) return true;
  SendErrorReply(server, n, kErrNoSuchServer, serverName);
  return false;
}

void SendInfo(Server& server, int n) {
  const std::string head = NumericHead(server, kRplInfo, n) + " :";
  std::string block = head + "Server version is " + server.settings.version + "\r\n";
  for (std::string_view text : kInfoBody) block += head + std::string(text) + "\r\n";
  block += head + "This server has been online since " + server.settings.createdText + "\r\n";
  SendToClient(server, n, block);
}

void SendWhoisReply(Server& server, int asker, int target) {
  if (!IsConnection(server, asker) || !IsConnection(server, target)) return;
  const ClientRecord& who = server.clients[target];
  auto head = [&](int code) { return NumericHead(server, code, asker) + " " + who.nick; };
  SendToClient(server, asker,
               head(kRplWhoisUser) + " " + who.userName + " " + who.hostName +
                   " * :" + who.realName + "\r\n");
  SendToClient(
      server, asker,
      WithoutTrailingSpaces(head(kRplWhoisChannels) + " :" + ChannelNames(server, target)) +
          "\r\n");
  SendToClient(server, asker,
               head(kRplWhoisServer) + " " + server.settings.hostname + " :" +
                   server.settings.network + "\r\n");
  if (UserHasAnyMode(server, asker, "ao")) {
    SendToClient(server, asker,
                 head(kRplWhoisActually) + " " + who.peerAddress + " :actually using host\r\n");
  }
  std::int64_t idle = CurrentTimeStamp(server) - who.lastCommandAt;
  SendToClient(server, asker,
               head(kRplWhoisIdle) + NumberText(idle) + NumberText(who.signOnTime) +
                   " :seconds idle, sign on time\r\n");
  SendToClient(server, asker, head(kRplEndOfWhois) + " :End of /WHOIS list\r\n");
}

}  // namespace

void HandlePing(Server& server, int n) {
  const std::string& host = server.settings.hostname;
  if (Standard(server)) {
    // The token is the first parameter, a trailing one whole; a bare PING lacks it, while
    // an empty one names no origin.
    std::string_view token = server.argumentText;
    if (token.empty()) {
      SendErrorReply(server, n, kErrNeedMoreParams, "PING");
      return;
    }
    token = token[0] == ':' ? token.substr(1) : token.substr(0, token.find(' '));
    if (token.empty()) {
      SendErrorReply(server, n, kErrNoOrigin, "");
      return;
    }
    SendToClient(server, n, ":" + host + " PONG " + host + " :" + std::string(token) + "\r\n");
    return;
  }
  SendToClient(server, n, ":" + host + " PONG " + host + " " + server.argumentText + "\r\n");
}

void HandlePong(Server& server, int n) {
  server.clients[n].pongReceived = true;
}

void HandleVersion(Server& server, int n) {
  std::string asked = ReplaceAll(ToLower(server.argumentText), " ", "");
  // A bare VERSION asks about this server.
  if (!asked.empty() && asked != ToLower(server.settings.hostname)) {
    SendErrorReply(server, n, kErrNoSuchServer, server.argumentText);
    return;
  }
  SendToClient(server, n,
               NumericHead(server, kRplVersion, n) + " " + server.settings.version + ". " +
                   server.settings.hostname +
                   " :Kelpvane is an IRC server designed to run only in pure DOS.\r\n");
}

void HandleInfo(Server& server, int n) {
  SendInfo(server, n);
}

void HandleMotd(Server& server, int n) {
  SendMotd(server, n);
}

void SendMotd(Server& server, int n) {
  const std::string& motd = server.settings.motdText;
  if (motd.empty()) {
    SendToClient(server, n, NumericHead(server, kErrNoMotd, n) + " :MOTD File is missing\r\n");
    return;
  }
  SendToClient(server, n,
               NumericHead(server, kRplMotdStart, n) + " :- " + server.settings.hostname +
                   " Message of the Day -\r\n");
  std::size_t start = 0;
  while (start < motd.size()) {
    std::size_t end = motd.find('\r', start);
    if (end == std::string::npos) end = motd.size();
    SendToClient(
        server, n,
        NumericHead(server, kRplMotd, n) + " :- " + motd.substr(start, end - start) + "\r\n");
    start = end + 1;
  }
  SendToClient(server, n, NumericHead(server, kRplEndOfMotd, n) + " :End of /MOTD command.\r\n");
}

void HandleWho(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  if (server.params[1].empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "WHO");
    return;
  }
  SendToClient(
      server, n,
      NumericHead(server, kRplEndOfWho, n) + " " + server.params[1] + " :End of /WHO list\r\n");
}

void HandleIson(Server& server, int n) {
  if (server.argumentText.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "ISON");
    return;
  }
  std::string reply = NumericHead(server, kRplIson, n) + " :";
  std::string rest = server.argumentText;
  while (!rest.empty()) {
    std::string name = TakeWord(rest);
    if (FindNick(server, name) != 0) reply += name + " ";
  }
  SendToClient(server, n, WithoutTrailingSpaces(reply) + "\r\n");
}

void HandleWhois(Server& server, int n) {
  SplitParams(server, server.argumentText, 2);
  if (!WhoisServerIsOurs(server, n)) return;
  if (server.params[1].empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, server.commandWord);
    return;
  }
  std::string list = server.params[1];
  for (int handled = 0; !list.empty() && handled < kWhoisNameLimit; ++handled) {
    std::string name = TakeListItem(list);
    int target = FindNick(server, name);
    if (target != 0) {
      SendWhoisReply(server, n, target);
    } else {
      SendErrorReply(server, n, kErrNoSuchNick, name);
    }
  }
}

}  // namespace kelpvane
