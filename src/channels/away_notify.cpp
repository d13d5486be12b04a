// away-notify: channel peers that asked for it hear when a user sets or clears an away
// text, and hear an away user's text when it joins.

#include <string>

#include "base/lists.h"
#include "channels/channels.h"
#include "irc/capabilities.h"
#include "irc/dialect.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// ":nick!user@host AWAY :text", or without a parameter when the user is back.
std::string AwayLine(const Server& server, int n) {
  std::string line = ":" + UserPrefix(server, n) + " AWAY";
  const std::string& text = server.clients[n].awayMessage;
  if (!text.empty()) line.append(" :").append(text);
  return line + "\r\n";
}

}  // namespace

void NotifyAwayChange(Server& server, int n) {
  // Only the standard dialect has capabilities; classic pays nothing for the peers.
  if (!Standard(server) || !IsConnection(server, n)) return;
  std::string line;
  CausedLine caused{{}, {}};
  for (char peer : ChannelPeers(server, n)) {
    int p = EntryNumber(peer);
    if (!IsConnection(server, p) || !HasCap(server, p, kCapAwayNotify)) continue;
    if (line.empty()) {
      line = AwayLine(server, n);
      caused.line = line;
    }
    SendCaused(server, p, caused);
  }
}

void NotifyAwayJoiner(Server& server, int n, int c) {
  if (!Standard(server) || !IsConnection(server, n) || !IsChannel(server, c)) return;
  if (server.clients[n].awayMessage.empty()) return;
  const std::string line = AwayLine(server, n);
  CausedLine caused{line, {}};
  for (char entry : server.channels[c].members) {
    int member = EntryNumber(entry);
    if (member == n || !IsConnection(server, member) || !HasCap(server, member, kCapAwayNotify))
      continue;
    SendCaused(server, member, caused);
  }
}

}  // namespace kelpvane
