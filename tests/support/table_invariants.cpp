// The tables' invariants, checked from outside: every rule below is one the commands
// rely on without checking it again (a nick found once, a member whose list names the
// channel, a receive buffer that never grows past one chunk over its limit).

#include "support/table_invariants.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/lists.h"
#include "base/text.h"
#include "commands/admission.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane::testing {
namespace {

// A chunk is read only while fewer bytes than 512 wait, and a chunk is at most 1024.
constexpr std::size_t kReceiveBufferBound = 511 + 1024;

std::string Slot(int n) {
  return "slot " + std::to_string(n);
}
std::string Channel(int c) {
  return "channel " + std::to_string(c);
}

// True when no entry of `list` occurs twice.
bool NoRepeats(const std::string& list) {
  // Compares each entry with those after it. For the last entry the search starts at `size()`,
  // which `find` accepts and answers with `npos`, so no bounds check is needed.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list.find(list[i], i + 1) != std::string::npos) return false;
  }
  return true;
}

// A text of exactly `length` bytes passes. The cast makes the comparison unsigned, so a negative
// limit would become a huge one and no text would count as too long.
bool TooLong(const std::string& text, int length) {
  return text.size() > static_cast<std::size_t>(length);
}

// Returns at the first breach, and the order matters: a free slot is settled before the rules for
// named channels apply, and a member number is checked before it is used as an index.
std::string ChannelBreach(const Server& server, int c) {
  const ChannelRecord& channel = server.channels[c];
  // An empty name is what marks a slot as free. Such a slot is sound only without members, and
  // nothing further is checked for it.
  if (channel.name.empty()) {
    return channel.members.empty() ? "" : Channel(c) + " is free but has members";
  }
  if (channel.members.empty()) return Channel(c) + " '" + channel.name + "' has no member";
  if (TooLong(channel.name, server.settings.channelNameLength) ||
      TooLong(channel.topic, server.settings.topicLength)) {
    return Channel(c) + " keeps a name or topic over its length";
  }
  if (!NoRepeats(channel.members)) return Channel(c) + " lists a member twice";
  for (char entry : channel.members) {
    int n = EntryNumber(entry);
    // The number comes out of the list itself, so it must be known to be a connection before
    // `server.clients[n]` is read with it.
    if (!IsConnection(server, n)) return Channel(c) + " lists member number " + std::to_string(n);
    if (!ListHas(server.clients[n].channelList, c)) {
      return Channel(c) + " lists " + Slot(n) + ", whose channel list lacks it";
    }
  }
  // Looking only at lower slots is enough because the caller visits every channel: slots 2 and 5
  // are compared once, when `c` is 5. Free slots are skipped, since their empty names would
  // otherwise all match.
  for (int d = 1; d < c; ++d) {
    if (!server.channels[d].name.empty() &&
        ToLower(server.channels[d].name) == ToLower(channel.name)) {
      return Channel(d) + " and " + Channel(c) + " share the name '" + channel.name + "'";
    }
  }
  return "";
}

// The mirror of `ChannelBreach`: that one goes from a channel to its members, this one from a
// client to its channels. Only both together show that the two lists agree, as either side may
// hold an entry the other lacks.
std::string MembershipBreach(const Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  if (!NoRepeats(client.channelList)) return Slot(n) + " lists a channel twice";
  for (char entry : client.channelList) {
    int c = EntryNumber(entry);
    if (!IsChannel(server, c)) return Slot(n) + " lists channel number " + std::to_string(c);
    if (!ListHas(server.channels[c].members, n)) {
      return Slot(n) + " lists " + Channel(c) + ", whose members lack it";
    }
  }
  // Goes through every channel slot instead of the client's own list, because a status left over
  // from a channel the client is no longer in would not be reached through that list.
  for (int c = 1; c <= server.channels.Count(); ++c) {
    const std::string status = client.memberStatus[static_cast<std::size_t>(c)].str();
    if (status.empty()) continue;
    if (!ListHas(client.channelList, c)) {
      return Slot(n) + " holds status '" + status + "' in " + Channel(c) + " without membership";
    }
    // Accepts the letters q, o and v in any combination, such as "ov", and reports a status
    // holding any other character.
    if (status.find_first_not_of("qov") != std::string::npos) {
      return Slot(n) + " holds status '" + status + "' in " + Channel(c);
    }
  }
  return "";
}

std::string ClientBreach(const Server& server, int n) {
  const ClientRecord& client = server.clients[n];
  // With 511 bytes waiting, one more chunk of 1024 may still be read, so 1535 bytes pass and 1536
  // are a breach.
  if (client.recvBuffer.size() > kReceiveBufferBound) {
    return Slot(n) + " buffers " + std::to_string(client.recvBuffer.size()) + " bytes";
  }
  // A single CR may wait in the buffer. Two in a row would enclose an empty line.
  if (client.recvBuffer.find('\n') != std::string::npos ||
      client.recvBuffer.find("\r\r") != std::string::npos) {
    return Slot(n) + " buffers a line feed or an empty line";
  }
  if (TooLong(client.nick, server.settings.nickLength) ||
      TooLong(client.awayMessage, server.settings.awayLength)) {
    return Slot(n) + " keeps a nick or away text over its length";
  }
  // Either sign is enough: a slot whose link is marked closed counts as gone even while its
  // `linkState` still says connected.
  const bool gone = client.linkClosed || client.linkState != LinkState::kConnected;
  // A nick left in a gone slot would still take part in the comparison in `NickBreach`, and a
  // channel left in its list would still claim a membership.
  if (gone && (!client.nick.empty() || !client.channelList.empty() ||
               client.regState == RegState::kRegistered)) {
    return Slot(n) + " is not connected but keeps nick '" + client.nick + "' or channels";
  }
  if (client.regState == RegState::kRegistered &&
      (client.nick.empty() || client.userName.empty())) {
    return Slot(n) + " is registered without a nick or a user name";
  }
  // Only a live connection still registering past its first seconds counts against
  // maxunregperaddress; any other that did would refuse newcomers for nothing.
  if (client.countedUnregistered && (gone || client.regState == RegState::kRegistered ||
                                     server.now - client.signOnTime < kRegistrationGraceSeconds)) {
    return Slot(n) + " counts as a lingering newcomer but is registered, gone or within its grace";
  }
  // The flag is allowed only while the client is connected and not yet registered.
  if (client.limitLookDeferred && (gone || client.regState == RegState::kRegistered)) {
    return Slot(n) + " waits for a second look at the limits but is registered or gone";
  }
  return MembershipBreach(server, n);
}

// Nicks are told apart without ASCII case, as the server finds them.
std::string NickBreach(const Server& server) {
  // One element more than there are slots, so that a slot number, counted from 1, is the index;
  // element 0 stays unused.
  std::vector<std::string> lowered(static_cast<std::size_t>(server.clients.Count()) + 1);
  for (int n = 1; n <= server.clients.Count(); ++n) {
    const std::string& nick = server.clients[n].nick;
    if (nick.empty()) continue;
    lowered[static_cast<std::size_t>(n)] = ToLower(nick);
    for (int m = 1; m < n; ++m) {
      // Slots without a nick keep an empty string here, which cannot equal the lowered form of a
      // nick that is not empty.
      if (lowered[static_cast<std::size_t>(m)] == lowered[static_cast<std::size_t>(n)]) {
        return Slot(m) + " and " + Slot(n) + " share the nick '" + nick + "'";
      }
    }
  }
  return "";
}

}  // namespace

// Channels are checked first, then clients, then nicks across all clients, and the first sentence
// found is returned. A member whose own list lacks the channel is therefore reported from the
// channel's side, before any client is looked at.
std::string FindTableBreach(const Server& server) {
  for (int c = 1; c <= server.channels.Count(); ++c) {
    std::string breach = ChannelBreach(server, c);
    if (!breach.empty()) return breach;
  }
  for (int n = 1; n <= server.clients.Count(); ++n) {
    std::string breach = ClientBreach(server, n);
    if (!breach.empty()) return breach;
  }
  return NickBreach(server);
}

}  // namespace kelpvane::testing
