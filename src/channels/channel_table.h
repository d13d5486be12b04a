#pragma once
// The channel table: 30 channel slots numbered 1..30 (a slot is free while its name
// is empty), membership on both sides, and the channel commands.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace kelpvane {

struct Server;

struct ChannelRecord {
  std::string name;     // as created, after CleanChannelName; empty = free slot
  std::string members;  // one char per connection number, in joining order
  std::string modes;    // letters without sign, in the order set
  int limit = 0;        // shown while l is set, never enforced
  std::int64_t createdAt = 0;
  std::string topic;
  std::string topicSetter;
  std::int64_t topicSetAt = 0;
  std::array<std::string, kMaxBans + 1> bans;  // slots 1..30, as typed
};

struct ChannelTable {
  std::array<ChannelRecord, kMaxChannels + 1> slots;  // slot 0 unused

  // Channel c (1..30); any other number gives the unused slot 0.
  ChannelRecord& operator[](int c);
  const ChannelRecord& operator[](int c) const;
};

// True for a channel number 1..30.
inline bool IsChannel(int c) {
  return c >= 1 && c <= kMaxChannels;
}

// --- the table and its tests ---

// Channel number of `name` (ASCII case-insensitive), or 0; an empty name gives 0.
int FindChannel(const Server& server, std::string_view name);
// The first free slot set up for `name` with modes "n"; 0 when the table is full.
int CreateChannel(Server& server, const std::string& name);
// Frees a channel that has no member left; sends nothing. Nothing for c below 1.
void DestroyChannel(Server& server, int c);
// Sends `line` to every member of c in joining order except `skip` (0 = nobody).
void SendToChannel(Server& server, int skip, int c, std::string_view line);
// Every other member of connection n's channels, once each, in the order of n's
// channel list and then of each member list; one char per connection number.
std::string ChannelPeers(const Server& server, int n);
// 1 when any of `letters` is among the channel's modes, else 0.
int ChannelHasAnyMode(const Server& server, int c, std::string_view letters);
// 1 when any of `letters` is in connection n's status for channel c, else 0.
int MemberHasAnyStatus(const Server& server, int n, int c, std::string_view letters);
// 1 when any of `letters` is among connection n's user modes, else 0.
int UserHasAnyMode(const Server& server, int n, std::string_view letters);
// "~", "@", "+" for the member's highest status letter, or empty.
std::string StatusSymbol(const Server& server, int n, int c);
void AddStatusLetter(Server& server, int n, int c, char letter);
void RemoveStatusLetter(Server& server, int n, int c, char letter);
// The kept channel characters with "#" in front when needed, cut to 50.
std::string CleanChannelName(const ServerSettings& settings, std::string_view name);
// 1 when the whole `text` matches `mask` ("*" is any run, every other character is
// itself), else 0. Both are compared as given; callers lower-case them.
int WildcardMatch(std::string_view text, std::string_view mask);
// A ban mask made complete: "m" as "m!*@*", "m@h" as "*!m@h", "n!u" as "n!u@*".
std::string CompleteBanMask(std::string_view mask);
// 1 when connection n's prefix matches one of channel c's bans, else 0.
int IsBanned(const Server& server, int n, int c);

// --- JOIN, PART, NAMES, TOPIC ---

void HandleJoin(Server& server, int n);
void HandlePart(Server& server, int n);
void HandleNames(Server& server, int n);
void HandleTopic(Server& server, int n);
void AddMember(Server& server, int n, int c);
void PartChannel(Server& server, int n, int c);
void SendNamesReply(Server& server, int n, int c);
void SendTopicReply(Server& server, int n, int c);

// --- channel modes and KICK ---

// MODE with a target that begins with "#"; `target` already split off.
void HandleChannelMode(Server& server, int n, const std::string& target);
void ChangeChannelModes(Server& server, int n, int c, std::string text);
void HandleKick(Server& server, int n);

}  // namespace kelpvane
