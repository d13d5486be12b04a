// The standard dialect's welcome: 001 to 004 in their modern shapes, the ISUPPORT tokens
// the server really honours, and the LUSERS replies, which LUSERS sends on its own too.

#include <algorithm>
#include <string>
#include <string_view>

#include "channels/channel_commands.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "commands/registration.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

constexpr const char* kSupported = " :are supported by this server";

// The user modes a client can hold (OPER grants a, o, q; MODE sets i and x), the channel
// modes, and those of them that take a word.
constexpr const char* kUserModes = "aioqx";
constexpr const char* kChannelModes = "blmnoqtv";
constexpr const char* kChannelModesWithWord = "bloqv";

// A token value with its spaces, backslashes and equals signs escaped, as 005 needs.
std::string TokenValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      out += "\\x20";
    } else if (c == '\\') {
      out += "\\x5C";
    } else if (c == '=') {
      out += "\\x3D";
    } else {
      out += c;
    }
  }
  return out;
}

struct UserCounts {
  int users = 0;      // registered
  int invisible = 0;  // registered and +i
  int operators = 0;  // registered and +o or +a
  int unknown = 0;    // connected, not yet registered
  int channels = 0;
};

// Client n counts as registered: its own welcome is being made.
UserCounts CountUsers(const Server& server, int n) {
  UserCounts counts;
  for (int k = 1; k <= server.clients.Count(); ++k) {
    const ClientRecord& client = server.clients[k];
    if (client.socketHandle <= 0 || client.linkClosed) continue;
    if (client.regState != RegState::kRegistered && k != n) {
      // A slot with a handle but no peer yet is a listener, not a connection.
      if (client.linkState == LinkState::kConnected) ++counts.unknown;
      continue;
    }
    ++counts.users;
    if (UserHasAnyMode(server, k, "i")) ++counts.invisible;
    if (UserHasAnyMode(server, k, "ao")) ++counts.operators;
  }
  for (int c = 1; c <= server.channels.Count(); ++c) {
    if (!server.channels[c].name.empty()) ++counts.channels;
  }
  return counts;
}

std::string Line(const Server& server, int code, int n, const std::string& rest) {
  return NumericHead(server, code, n) + rest + "\r\n";
}

}  // namespace

std::string StandardWelcomeBurst(const Server& server, int n) {
  const ServerSettings& s = server.settings;
  const std::string& nick = server.clients[n].nick;
  return Line(server, kRplWelcome, n,
              " :Welcome to the " + s.network + " Internet Relay Chat Network " + nick) +
         Line(server, kRplYourHost, n,
              " :Your host is " + s.hostname + ", running version " + s.version) +
         Line(server, kRplCreated, n, " :This server was created " + s.createdText) +
         Line(server, kRplMyInfo, n,
              " " + s.hostname + " " + s.version + " " + kUserModes + " " + kChannelModes + " " +
                  kChannelModesWithWord) +
         Line(server, kRplISupport, n,
              " CASEMAPPING=ascii CHANTYPES=# PREFIX=(qov)~@+ CHANMODES=b,,l,mnt NICKLEN=" +
                  std::to_string(s.nickLength) +
                  " CHANNELLEN=" + std::to_string(s.channelNameLength) + " TOPICLEN=" +
                  std::to_string(s.topicLength) + " AWAYLEN=" + std::to_string(s.awayLength) +
                  " NETWORK=" + TokenValue(s.network) + kSupported) +
         // The list limits are those of JOIN, KICK and WHOIS; PART and NAMES take any.
         Line(server, kRplISupport, n,
              " MODES=6 STATUSMSG=~@+ KICKLEN=" + std::to_string(kKickReasonLength) +
                  " MAXTARGETS=1 TARGMAX=PRIVMSG:1,NOTICE:1,JOIN:4,PART:,KICK:5,WHOIS:5,NAMES:" +
                  kSupported);
}

std::string LusersReplies(const Server& server, int n) {
  const UserCounts counts = CountUsers(server, n);
  const std::string users = std::to_string(counts.users);
  // The standard dialect's max is the peak of local users; the welcome being made counts.
  const std::string max = std::to_string(std::max(server.peakUsers, counts.users));
  std::string out =
      Line(server, kRplLuserClient, n,
           " :There are " + std::to_string(counts.users - counts.invisible) + " users and " +
               std::to_string(counts.invisible) + " invisible on 1 servers");
  // RFC 2812 sends these three only for counts that are not zero.
  if (counts.operators > 0) {
    out += Line(server, kRplLuserOp, n,
                " " + std::to_string(counts.operators) + " :operator(s) online");
  }
  if (counts.unknown > 0) {
    out += Line(server, kRplLuserUnknown, n,
                " " + std::to_string(counts.unknown) + " :unknown connection(s)");
  }
  if (counts.channels > 0) {
    out += Line(server, kRplLuserChannels, n,
                " " + std::to_string(counts.channels) + " :channels formed");
  }
  return out + Line(server, kRplLuserMe, n, " :I have " + users + " clients and 0 servers") +
         Line(server, kRplLocalUsers, n,
              " " + users + " " + max + " :Current local users " + users + ", max " + max) +
         Line(server, kRplGlobalUsers, n,
              " " + users + " " + max + " :Current global users " + users + ", max " + max);
}

void HandleLusers(Server& server, int n) {
  SendToClient(server, n, LusersReplies(server, n));
}

}  // namespace kelpvane
