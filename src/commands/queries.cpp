// The server queries: PING, PONG, VERSION, INFO, MOTD, ISON and WHOIS (WHO has its own
// file).

#include <array>
#include <string>
#include <string_view>

#include "base/ip_address.h"
#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "irc/dialect.h"
#include "irc/line_room.h"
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

// Each name is followed by one space, so "#a" and "#b" give "#a #b " and the caller strips the
// end. Entries are characters that EntryNumber turns into channel numbers; those that are no
// channel now are passed over.
std::string ChannelNames(const Server& server, int n) {
  std::string names;
  for (char entry : server.clients[n].channelList) {
    int c = EntryNumber(entry);
    if (IsChannel(server, c)) names += server.channels[c].name + " ";
  }
  return names;
}

// The standard dialect's 319 lines: each channel with the user's status symbol in front,
// over as many lines as 512 bytes need, and none for a user in no channel.
void SendStandardWhoisChannels(Server& server, int asker, int target, const std::string& head) {
  // A line longer than the head holds at least one channel. That one test decides whether a space
  // is due, whether a full line may be flushed and whether anything is left to send.
  std::string line = head;
  for (char entry : server.clients[target].channelList) {
    int c = EntryNumber(entry);
    if (!IsChannel(server, c)) continue;
    const std::string item = StatusSymbol(server, target, c) + server.channels[c].name;
    // The 1 is the joining space. Without the first test, an item too long for the room after the
    // head would send a line with no channel in it; as it is, such an item goes out on a line of
    // its own.
    if (line.size() > head.size() && line.size() + 1 + item.size() > kLineLimit) {
      SendToClient(server, asker, line + "\r\n");
      line = head;
    }
    if (line.size() > head.size()) line += ' ';
    line += item;
  }
  if (line.size() > head.size()) SendToClient(server, asker, line + "\r\n");
}

// Handles the server argument of WHOIS; false when it named another server (402 sent).
bool WhoisServerIsOurs(Server& server, int n) {
  if (server.argumentText.empty()) return true;
  // Copied first, because the next split fills params again, and HandleWhois then reads params[1]
  // as the list of nicks.
  std::string serverName = server.params[1];
  SplitParams(server, server.argumentText, 2);
  if (ToLower(serverName) == ToLower(server.settings.hostname)) return true;
  SendErrorReply(server, n, kErrNoSuchServer, serverName);
  return false;
}

// The standard dialect's "WHOIS <server> <nick>": the server's name, a mask of it, or a
// nick ("the server that user is on") all name this server.
bool NamesThisServer(const Server& server, const std::string& word) {
  // The host name is the text and the typed word the mask: for a host irc.test, "irc.*" passes.
  // Host names are compared in lower case, while FindNick gets the word as typed.
  const std::string lower = ToLower(word);
  return lower == ToLower(server.settings.hostname) ||
         WildcardMatch(ToLower(server.settings.hostname), lower) || FindNick(server, word) != 0;
}

void SendInfo(Server& server, int n) {
  const std::string head = NumericHead(server, kRplInfo, n) + " :";
  std::string block = head + "Server version is " + server.settings.version + "\r\n";
  for (std::string_view text : kInfoBody) block += head + std::string(text) + "\r\n";
  block += head + "This server has been online since " + server.settings.createdText + "\r\n";
  SendToClient(server, n, block);
}

// Both slots are checked before the target's record is read. The head lambda addresses the reply
// to the asker and names the target, so swapping the two would mislabel the lines below.
void SendWhoisReply(Server& server, int asker, int target) {
  if (!IsConnection(server, asker) || !IsConnection(server, target)) return;
  const ClientRecord& who = server.clients[target];
  auto head = [&](int code) { return NumericHead(server, code, asker) + " " + who.nick; };
  // The fixed part is built up to its colon first, since its length decides how much of the real
  // name still fits.
  std::string userLine = head(kRplWhoisUser) + " " + who.userName + " " + who.hostName + " * :";
  // The standard dialect keeps the line within 512 bytes.
  userLine.append(Standard(server) ? CutToRoom(who.realName, RoomAfter(userLine.size()))
                                   : std::string_view(who.realName));
  SendToClient(server, asker, userLine + "\r\n");
  if (Standard(server)) {
    SendStandardWhoisChannels(server, asker, target, head(kRplWhoisChannels) + " :");
  } else {
    // The classic dialect sends this line even for a user in no channel, with nothing after the
    // colon, and does not split it.
    SendToClient(
        server, asker,
        WithoutTrailingSpaces(head(kRplWhoisChannels) + " :" + ChannelNames(server, target)) +
            "\r\n");
  }
  SendToClient(server, asker,
               head(kRplWhoisServer) + " " + server.settings.hostname + " :" +
                   server.settings.network + "\r\n");
  if (Standard(server) && !who.awayMessage.empty()) {
    SendToClient(server, asker, head(kRplAway) + " :" + who.awayMessage + "\r\n");
  }
  // This test looks at the target's modes, the next one at the asker's. An operator who asks about
  // itself in the standard dialect therefore gets both lines.
  if (Standard(server) && UserHasAnyMode(server, target, "ao")) {
    SendToClient(server, asker, head(kRplWhoisOperator) + " :is an IRC operator\r\n");
  }
  // The real peer address goes to operators alone, in both dialects. Other askers see just
  // hostName, which the welcome replaces with a cloaked form, so dropping this test would undo the
  // cloak.
  if (UserHasAnyMode(server, asker, "ao")) {
    SendToClient(
        server, asker,
        head(kRplWhoisActually) + " " + HostForm(who.peerAddress) + " :actually using host\r\n");
  }
  std::int64_t idle = CurrentTimeStamp(server) - who.lastCommandAt;
  // No separator is written before either number: NumberText has to bring its own leading space,
  // as std::to_string would not.
  SendToClient(server, asker,
               head(kRplWhoisIdle) + NumberText(idle) + NumberText(who.signOnTime) +
                   " :seconds idle, sign on time\r\n");
  // The standard dialect ends the whole query once, after every name (HandleWhois).
  if (!Standard(server)) {
    SendToClient(server, asker, head(kRplEndOfWhois) + " :End of /WHOIS list\r\n");
  }
}

}  // namespace

// The dialects differ in what comes back. For "PING a b" the standard one answers ":a", while the
// classic one echoes "a b" unchanged, and also answers a bare PING.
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
    // Indexing token[0] relies on the empty check above. ":a b" yields "a b", "a b" yields "a",
    // and a lone ":" yields an empty token, which the next test catches.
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

// Any PONG counts: its argument is not compared with anything, and no reply is sent.
void HandlePong(Server& server, int n) {
  server.clients[n].pongReceived = true;
}

void HandleVersion(Server& server, int n) {
  // Spaces are dropped and case is folded for the comparison alone, so an argument of spaces
  // counts as bare. The error reply below still quotes the text as it was typed.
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

// Serves both the MOTD command and the end of the welcome, so a change here also alters what a
// newly connected client receives.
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
  // The text is one string with its rows parted by '\r'. For "a\rb" the first pass sends "a" and
  // moves start to 2; the second finds no '\r', takes the size 3 as the end, sends "b" and stops
  // at 4. A final '\r' adds no empty row, but two in a row do give one.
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

void HandleIson(Server& server, int n) {
  if (server.argumentText.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "ISON");
    return;
  }
  std::string reply = NumericHead(server, kRplIson, n) + " :";
  // TakeWord shortens the string it reads, which is what ends the loop, so it works on a copy and
  // argumentText stays whole.
  std::string rest = server.argumentText;
  while (!rest.empty()) {
    std::string name = TakeWord(rest);
    // Names come back as the asker typed them, not as the holder spells them. Unknown ones are
    // left out silently, and the reply is sent even when none is found.
    if (FindNick(server, name) != 0) reply += name + " ";
  }
  SendToClient(server, n, WithoutTrailingSpaces(reply) + "\r\n");
}

// Both dialects first settle the server argument, so that params[1] holds the nick list by the
// time the shared part below starts.
void HandleWhois(Server& server, int n) {
  SplitParams(server, server.argumentText, 2);
  if (Standard(server) && !server.params[2].empty()) {
    if (!NamesThisServer(server, server.params[1])) {
      SendErrorReply(server, n, kErrNoSuchServer, server.params[1]);
      return;
    }
    // From here the two-word form reads like the short one: "WHOIS bob bob" passes the server test
    // through the nick bob and goes on as "WHOIS bob".
    server.params[1] = server.params[2];
  } else if (!Standard(server) && !WhoisServerIsOurs(server, n)) {
    return;
  }
  // This has to come after the server argument is handled, since either dialect's branch may have
  // put a new value in params[1].
  if (server.params[1].empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, server.commandWord);
    return;
  }
  // TakeListItem eats the list, so a copy is used; the end line below still needs params[1] in
  // full.
  std::string list = server.params[1];
  // Unknown names use up the limit too. Of six names the sixth gets no answer of its own, though
  // it can still appear in the standard dialect's end line.
  for (int handled = 0; !list.empty() && handled < kWhoisNameLimit; ++handled) {
    std::string name = TakeListItem(list);
    int target = FindNick(server, name);
    if (target != 0) {
      SendWhoisReply(server, n, target);
    } else {
      SendErrorReply(server, n, kErrNoSuchNick, name);
    }
  }
  // One end line for the query, unknown names included, with the names as they were typed.
  if (Standard(server)) {
    const std::string head = NumericHead(server, kRplEndOfWhois, n) + " ";
    const std::string tail = " :End of /WHOIS list";
    // The sizes of head and tail are both taken off the room before the cut, so a long list loses
    // names and the closing text stays complete.
    SendToClient(
        server, n,
        head + std::string(CutToRoom(server.params[1], RoomAfter(head.size() + tail.size()))) +
            tail + "\r\n");
  }
}

}  // namespace kelpvane
