// Registration: NICK and USER, the AUTH notices, the welcome burst and the initial
// user mode and cloaked host.

#include "commands/registration.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "clients/cloak.h"
#include "commands/commands.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

constexpr const char* kSupported = " :are supported by this server";

void SendIllegalNickNotice(Server& server, int n, const std::string& requested) {
  SendSystemNotice(server, n,
                   "The nickname you requested, " + std::string(1, kBold) + requested + kBold +
                       " is marked as illegal. You cannot use it, please use something else.");
}

std::string AuthNotices(const Server& server) {
  const std::string head = ":" + server.settings.hostname + " NOTICE AUTH :*** ";
  return head + "Looking up your hostname...\r\n" + head + "Not checking Ident\r\n" + head +
         "Couldn't look up your hostname\r\n" + head + "If it hangs here, type " + kBold +
         "/NICK NICKNAME" + kBold + " and it should continue.\r\n";
}

int ChannelsInUse(const Server& server) {
  int count = 0;
  for (int c = 1; c <= server.channels.Count(); ++c) {
    if (!server.channels[c].name.empty()) ++count;
  }
  return count;
}

std::string WelcomeBurst(const Server& server, int n) {
  const ServerSettings& s = server.settings;
  const std::string& nick = server.clients[n].nick;
  const std::string count = NumberText(server.onlineCount);
  auto line = [&](int code, const std::string& rest) {
    return NumericHead(server, code, n) + rest + "\r\n";
  };
  return line(kRplWelcome, std::string(" :Welcome to the ") + kBold + s.network + kBold +
                               " Internet Relay Chat Network " + nick) +
         line(kRplYourHost, " :Your host is " + s.hostname + "[127.0.0.1/" +
                                std::to_string(s.port) + "], running " + s.version +
                                " for x86-based DOS") +
         line(kRplCreated, " :This server was created " + s.createdText) +
         line(kRplMyInfo, " " + s.hostname + " " + s.version) +
         line(kRplISupport,
              " NICKLEN=" + std::to_string(s.nickLength) +
                  " PREFIX=(qov)~@+ STATUSMSG=~@+ TOPICLEN=" + std::to_string(s.topicLength) +
                  " NETWORK=" + s.network + " MAXTARGETS=1 CHANTYPES=#" + kSupported) +
         // CHANLIMIT carries the cut length of channel names, as clients have always seen it.
         line(kRplISupport, " CHANLIMIT=#:" + std::to_string(s.channelNameLength) +
                                " CHANMODES=bklmt AWAYLEN=" + std::to_string(s.awayLength) +
                                kSupported) +
         line(kRplLuserClient, " :There are" + count + " users and 0 invisible on 1 server") +
         line(kRplLuserChannels, NumberText(ChannelsInUse(server)) + " :channels formed") +
         line(kRplLuserMe, " :I have" + count + " clients and 1 servers") +
         line(kRplLocalUsers,
              " :Current local users:" + count + "  Max:" + NumberText(s.maxConnections));
}

void Welcome(Server& server, int n) {
  if (Standard(server)) {
    SendToClient(server, n, StandardWelcomeBurst(server, n) + LusersReplies(server, n));
  } else {
    SendToClient(server, n, WelcomeBurst(server, n));
  }
  SendMotd(server, n);
  AddUserModes(server, n, 0, "x");
  server.clients[n].hostName = MakeCloakedHost(server.cloakKey, server.clients[n].peerAddress);
}

// Tells the client and its channel peers (once each) and sets the nick.
void SetNick(Server& server, int n, const std::string& newNick) {
  if (!IsConnection(server, n)) return;
  ClientRecord& client = server.clients[n];
  const std::string line = ":" + UserPrefix(server, n) + " NICK " + newNick + "\r\n";
  // A nick chosen while registering shows in the register event.
  if (client.regState == RegState::kRegistered) {
    server.events.Log("nick",
                      {{"slot", std::to_string(n)}, {"old", client.nick}, {"new", newNick}});
  }
  CausedLine caused{line, {}};
  // The standard dialect tells a client of its nick change only once it is registered.
  if (!client.nick.empty() && (client.regState == RegState::kRegistered || !Standard(server))) {
    SendCaused(server, n, caused);
  }
  for (char peer : ChannelPeers(server, n)) {
    int p = EntryNumber(peer);
    if (IsConnection(server, p)) SendCaused(server, p, caused);
  }
  client.nick = newNick;
}

// A nick the server would change or refuse: a character it does not allow, a reserved
// name, or a first character that is a digit or '-'.
bool IsErroneousNick(const ServerSettings& settings, std::string_view typed,
                     const std::string& cleaned) {
  if (cleaned == " " || cleaned.empty()) return true;
  if (cleaned != typed.substr(0, cleaned.size())) return true;
  if (cleaned.size() < typed.size() &&
      cleaned.size() < static_cast<std::size_t>(settings.nickLength)) {
    return true;
  }
  return (cleaned[0] >= '0' && cleaned[0] <= '9') || cleaned[0] == '-';
}

// The standard dialect's NICK: 431 for none, 432 for an erroneous one, 433 for one in use;
// the user name waits for USER.
void ChangeNickStandard(Server& server, int n, std::string_view typed) {
  if (!typed.empty() && typed[0] == ':') typed.remove_prefix(1);
  if (typed.empty()) {
    SendErrorReply(server, n, kErrNoNicknameGiven, "");
    return;
  }
  const std::string cleaned = CleanNick(server.settings, typed, kStandardNickChars);
  if (IsErroneousNick(server.settings, typed, cleaned)) {
    SendErrorReply(server, n, kErrErroneusNickname, typed);
    return;
  }
  int holder = FindNick(server, cleaned);
  if (holder != 0 && holder != n) {
    SendErrorReply(server, n, kErrNickNameInUse, cleaned);
  } else if (server.clients[n].nick != cleaned) {
    SetNick(server, n, cleaned);
  }
}

// The standard dialect's USER <username> <mode> <unused> :<realname>: 461 without all
// four; the real name is the last parameter, its colon dropped.
void SetUserStandard(Server& server, int n, std::string_view realName) {
  const std::string& userName = server.params[1];
  if (userName.empty() || userName[0] == ':' || server.params[3].empty() || realName.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "USER");
    return;
  }
  if (realName[0] == ':') realName.remove_prefix(1);
  ClientRecord& client = server.clients[n];
  client.userName = userName;
  client.realName = std::string(realName);
}

// Raises the peak of registered users that 265 and 266 name in the standard dialect.
void NotePeakUsers(Server& server) {
  int users = 0;
  for (int k = 1; k <= SlotCount(server); ++k) {
    const ClientRecord& client = server.clients[k];
    if (client.regState == RegState::kRegistered && client.socketHandle > 0 && !client.linkClosed) {
      ++users;
    }
  }
  server.peakUsers = std::max(server.peakUsers, users);
}

}  // namespace

void RegistrationStep(Server& server, int n) {
  if (!IsConnection(server, n)) return;
  ClientRecord& client = server.clients[n];
  if (client.regState == RegState::kNew) {
    SendToClient(server, n, AuthNotices(server));
    client.regState = RegState::kAuthSent;
  } else if (client.regState == RegState::kAuthSent && !client.nick.empty() &&
             !client.userName.empty() && !client.capNegotiating) {
    if (!PasswordAccepted(server, n)) return;
    Welcome(server, n);
    client.regState = RegState::kRegistered;
    NotePeakUsers(server);
    server.events.Log(
        "register",
        {{"slot", std::to_string(n)}, {"nick", client.nick}, {"addr", client.peerAddress}});
    // A registered client holds its slot as a user, never as a lingering newcomer.
    client.countedUnregistered = false;
    client.limitLookDeferred = false;
  }
}

void HandleNick(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  const std::string requested = server.params[1];
  if (Standard(server)) {
    ChangeNickStandard(server, n, requested);
    return;
  }
  std::string cleaned = CleanNick(server.settings, requested);
  if (cleaned == " ") {
    SendIllegalNickNotice(server, n, requested);
    cleaned.clear();
  }
  if (cleaned.empty()) {
    SendErrorReply(server, n, kErrNoNicknameGiven, "");
  } else if (FindNick(server, cleaned) != 0) {
    SendErrorReply(server, n, kErrNickCollision, cleaned);
  } else {
    SetNick(server, n, cleaned);
    if (server.clients[n].userName.empty()) server.clients[n].userName = cleaned;
  }
}

void HandleUser(Server& server, int n) {
  SplitParams(server, server.argumentText, 3);
  std::string_view rest = server.argumentText;
  std::size_t first = rest.find_first_not_of(' ');
  rest = first == std::string_view::npos ? std::string_view() : rest.substr(first);
  ClientRecord& client = server.clients[n];
  if (Standard(server)) {
    SetUserStandard(server, n, rest);
    return;
  }
  client.userName = server.params[1];
  client.realName = StripColon(rest);
}

}  // namespace kelpvane
