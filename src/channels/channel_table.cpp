// The channel table: lookups, creation and removal, membership, sending to members,
// and the mode and status tests shared by every channel command.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/lists.h"
#include "base/text.h"
#include "channels/channels.h"
#include "irc/capabilities.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// True when any of `letters` occurs in `held`; no letters give false.
bool HasAny(std::string_view held, std::string_view letters) {
  for (char letter : letters) {
    if (held.find(letter) != std::string_view::npos) return true;
  }
  return false;
}

void SendToEntries(Server& server, int skip, std::string_view entries, std::string_view line) {
  // A member without server-time gets `line` itself; the tag is made only for those with it.
  CausedLine caused{line, {}};
  for (char entry : entries) {
    int member = EntryNumber(entry);
    if (member == skip || !IsConnection(server, member)) continue;
    SendCaused(server, member, caused);
  }
}

}  // namespace

// A linear walk from slot 1 that lower-cases both sides, so "#Chat" finds a channel created as
// "#chat". The lowest matching slot wins, and 0 can mean "not found" because slot 0 is never
// searched.
int FindChannel(const Server& server, std::string_view name) {
  if (name.empty()) return 0;
  const std::string wanted = ToLower(name);
  for (int c = 1; c <= server.channels.Count(); ++c) {
    const std::string& slotName = server.channels[c].name;
    if (!slotName.empty() && ToLower(slotName) == wanted) return c;
  }
  return 0;
}

// Doesn't look for an existing channel of this name, so call FindChannel first, as JoinOne does.
// The new channel has no members; the caller adds the first.
int CreateChannel(Server& server, const std::string& name) {
  for (int c = 1; c <= server.channels.Count(); ++c) {
    ChannelRecord& channel = server.channels[c];
    if (!channel.name.empty()) continue;
    channel.name = name;
    channel.members.clear();
    channel.modes.assign(1, 'n');  // every new channel starts with mode n
    channel.topic.clear();
    channel.topicSetter.clear();
    channel.topicSetAt = 0;
    channel.createdAt = server.now;
    // Counts slots being taken or freed; DestroyChannel does the same, while a membership change
    // that leaves the channel standing does not.
    ++server.channels.changes;
    return c;
  }
  return 0;
}

// Leaves the clients' own channel lists and statuses alone, so it must run only once the last
// member is gone. Otherwise a client would still list number c when another channel takes the
// slot.
void DestroyChannel(Server& server, int c) {
  if (!IsChannel(server, c)) return;
  ChannelRecord& channel = server.channels[c];
  // CreateChannel doesn't clear bans, so any left here would pass to the next channel in this
  // slot.
  for (std::string& ban : channel.bans) ban.clear();
  channel.name.clear();
  channel.members.clear();
  channel.modes.clear();
  channel.topic.clear();
  channel.topicSetter.clear();
  channel.topicSetAt = 0;
  ++server.channels.changes;
}

void DropMembership(Server& server, int n, int c) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  ChannelRecord& channel = server.channels[c];
  ClientRecord& client = server.clients[n];
  if (!ListRemove(channel.members, n)) return;
  if (!ListRemove(client.channelList, c)) return;
  // MemberHasAnyStatus doesn't test membership, so an "o" left behind would still let the departed
  // client pass MayKick.
  client.memberStatus[static_cast<std::size_t>(c)].clear();
  // After this the slot may be free and its name empty, so callers build and send their PART or
  // KICK line first.
  if (channel.members.empty()) DestroyChannel(server, c);
}

void SendToChannel(Server& server, int skip, int c, std::string_view line) {
  if (!IsChannel(server, c)) return;
  // A copy: a send never changes membership, but the list must not move under the walk.
  // It fits on the stack, since a connection is a member once.
  const std::string& live = server.channels[c].members;
  std::array<char, kSlotCeiling> copy{};
  if (live.size() > copy.size()) {
    // The temporary string lives until the call returns, so the view into it stays valid.
    SendToEntries(server, skip, std::string(live), line);
    return;
  }
  std::copy(live.begin(), live.end(), copy.begin());
  // The view ends at the live size, so the unused zero bytes of the array are not read as entries.
  SendToEntries(server, skip, std::string_view(copy.data(), live.size()), line);
}

// The result doubles as the record of who was already seen. If connection 1 shares one channel
// listing 1, 2, 3 and another listing 3, 1, 4, the result is 2, 3, 4.
std::string ChannelPeers(const Server& server, int n) {
  std::string peers;
  if (!IsConnection(server, n)) return peers;
  for (char entry : server.clients[n].channelList) {
    int c = EntryNumber(entry);
    if (!IsChannel(server, c)) continue;
    for (char member : server.channels[c].members) {
      int m = EntryNumber(member);
      if (m != n && !ListHas(peers, m)) peers.push_back(member);
    }
  }
  return peers;
}

bool ChannelHasAnyMode(const Server& server, int c, std::string_view letters) {
  if (!IsChannel(server, c)) return false;
  return HasAny(server.channels[c].modes, letters);
}

bool MemberHasAnyStatus(const Server& server, int n, int c, std::string_view letters) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return false;
  return HasAny(server.clients[n].memberStatus[static_cast<std::size_t>(c)], letters);
}

bool UserHasAnyMode(const Server& server, int n, std::string_view letters) {
  if (!IsConnection(server, n)) return false;
  return HasAny(server.clients[n].userModes, letters);
}

// The order of the tests sets the rank: a member holding both v and o gets "@".
std::string StatusSymbol(const Server& server, int n, int c) {
  if (MemberHasAnyStatus(server, n, c, "q")) return "~";
  if (MemberHasAnyStatus(server, n, c, "o")) return "@";
  if (MemberHasAnyStatus(server, n, c, "v")) return "+";
  return {};
}

// Membership is not tested here, so the caller must do it; AddMember overwrites the status on the
// next join.
void AddStatusLetter(Server& server, int n, int c, char letter) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  server.clients[n].memberStatus[static_cast<std::size_t>(c)].push_back(letter);
}

void RemoveStatusLetter(Server& server, int n, int c, char letter) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return;
  server.clients[n].memberStatus[static_cast<std::size_t>(c)].erase(letter);
}

std::string CleanChannelName(const ServerSettings& settings, std::string_view name) {
  std::string kept = KeepCharacters(name, ToLower(settings.channelChars));
  // Added before the cut, so "#" counts towards the length: with a limit of 50, a 50-character
  // name without it loses its last character. A name with nothing kept becomes "#".
  if (kept.empty() || kept[0] != '#') kept.insert(kept.begin(), '#');
  if (kept.size() > static_cast<std::size_t>(settings.channelNameLength)) {
    kept.resize(static_cast<std::size_t>(settings.channelNameLength));
  }
  return kept;
}

}  // namespace kelpvane
